#pragma once

#include "platform/data/field.h"

#include <QByteArray>
#include <QString>
#include <QVector>
#include <functional>

// The transport boundary of SClientDataSet: whatever serves a provider's
// rows (the application server's connection, a local provider over a
// database) answers a fetch with an XML data packet.
class ProviderSource
{
public:
    virtual ~ProviderSource();

    // The rows of `providerName`, selected by its own statement or by
    // `commandText` when that is not empty, with `params` bound by name.
    // Failures raise rtl::Exception (or a derived error) with the server's
    // message.
    virtual QByteArray fetchPacket(const QString &providerName, const QString &commandText,
                                   const QVector<rtl::Param> &params) = 0;

    // The same fetch, made ready on the caller's thread, as work that may
    // run on any thread while the caller keeps handling its events; empty
    // when this source fetches only on its own thread (the default). The
    // source must outlive the work.
    virtual std::function<QByteArray()> fetchPacketWork(const QString &providerName, const QString &commandText,
                                                        const QVector<rtl::Param> &params);

    // The same fetch as work that hands each complete packet of the next
    // rows to its argument as it arrives (the first holds the first rows),
    // made ready on the caller's thread like fetchPacketWork; the handler
    // may raise to stop the fetch. The default hands on fetchPacketWork's
    // one packet as the only part; empty when that is empty.
    // An empty packet says that the fetch starts again from the first rows
    // (the source lost its server and asks another): the parts before it
    // are void.
    using PacketPart = std::function<void(QByteArray)>;
    virtual std::function<void(const PacketPart &)> fetchPartsWork(const QString &providerName, const QString &commandText,
                                                                   const QVector<rtl::Param> &params);
    // The same, with a way to give the work up from another thread: `cancel`
    // receives a function that ends a work waiting on its server soon (with
    // a failure), or stays empty when the source has none (the default).
    virtual std::function<void(const PacketPart &)> fetchPartsWork(const QString &providerName, const QString &commandText,
                                                                   const QVector<rtl::Param> &params,
                                                                   std::function<void()> &cancel);
};
