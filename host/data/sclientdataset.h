#pragma once

#include "host/data/providersource.h"
#include "platform/data/datapacket.h"
#include "platform/data/dataset.h"

#include <QPointer>
#include <QStringList>

// A client dataset whose rows come from a provider: open() asks the remote
// server for the provider's packet (with the command text and parameters)
// and loads it; close() drops the rows. Without a remote server it is a
// plain in-memory dataset (createDataSet, loadFromPacket).
class SClientDataSet : public rtl::DataSet
{
    Q_OBJECT

public:
    explicit SClientDataSet(QObject *owner = nullptr);
    ~SClientDataSet() override;

    // The source is not owned; one that is also a QObject is forgotten
    // when it is destroyed.
    ProviderSource *remoteServer() const;
    void setRemoteServer(ProviderSource *source);

    const QString &providerName() const noexcept { return m_providerName; }
    void setProviderName(const QString &name) { m_providerName = name; }

    // The statement sent to the provider: one text that may hold line
    // breaks. From lines, each line is followed by "\r\n".
    const QString &commandText() const noexcept { return m_commandText; }
    void setCommandText(const QString &text) { m_commandText = text; }
    void setCommandText(const QStringList &lines);
    QStringList commandTextLines() const; // split at line breaks, no empty last line

    void refresh() override; // fetches again, keeps the position

    // True while open() receives the rows of a fetch in parts: the dataset
    // is browsing the rows that have arrived (rowsAppended tells of each
    // part) and open() has not returned; the selection is not whole yet.
    bool fetching() const noexcept { return m_fetching; }

    // Options stored with the component; the library does not act on them.
    qint16 sCompany = 0;
    bool sAuditFields = false;

protected:
    void doOpen() override;

private:
    void receiveParts(const std::function<void(const ProviderSource::PacketPart &)> &work, const std::function<void()> &cancel);
    void takePart(rtl::DataPacket part);

    ProviderSource *m_source = nullptr;
    QPointer<QObject> m_sourceObject; // set when the source is a QObject
    bool m_sourceIsObject = false;
    QString m_providerName;
    QString m_commandText;
    bool m_fetching = false;
    bool m_partsMapped = false;          // later parts' rows need converting to the fields
    QVector<int> m_partColumns;          // for each field, its column in the parts
    QVector<rtl::FieldDef> m_partFields; // the first part's
    int m_partRowCount = 0;              // rows taken so far
};
