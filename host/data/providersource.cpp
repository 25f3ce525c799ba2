/*
 * Supplies fallbacks that turn a whole-packet fetch into a fetch by parts. An empty function
 * stands for no work, and it passes from fetchPacketWork through both forms of fetchPartsWork.
 */
#include "host/data/providersource.h"

ProviderSource::~ProviderSource() = default;

std::function<QByteArray()> ProviderSource::fetchPacketWork(const QString &, const QString &, const QVector<rtl::Param> &)
{
    return {};
}

std::function<void(const ProviderSource::PacketPart &)>
ProviderSource::fetchPartsWork(const QString &providerName, const QString &commandText, const QVector<rtl::Param> &params)
{
    std::function<QByteArray()> whole = fetchPacketWork(providerName, commandText, params);
    if (!whole)
        return {};
    // Nothing is fetched until the returned function is called; it then delivers the whole packet
    // as a single part.
    return [whole = std::move(whole)](const PacketPart &part) { part(whole()); };
}

std::function<void(const ProviderSource::PacketPart &)> ProviderSource::fetchPartsWork(const QString &providerName,
                                                                                       const QString &commandText,
                                                                                       const QVector<rtl::Param> &params,
                                                                                       std::function<void()> &cancel)
{
    // Clears whatever the caller held, as this fallback offers no way to cancel.
    cancel = {};
    return fetchPartsWork(providerName, commandText, params);
}
