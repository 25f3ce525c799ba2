#include "host/data/sclientdataset.h"

#include "platform/data/datapacket.h"

SClientDataSet::SClientDataSet(QObject *owner)
    : rtl::DataSet(owner)
{
}

SClientDataSet::~SClientDataSet() = default;

ProviderSource *SClientDataSet::remoteServer() const
{
    if (m_sourceIsObject && !m_sourceObject)
        return nullptr; // destroyed since
    return m_source;
}

void SClientDataSet::setRemoteServer(ProviderSource *source)
{
    m_source = source;
    QObject *object = dynamic_cast<QObject *>(source);
    m_sourceIsObject = object != nullptr;
    m_sourceObject = object;
}

void SClientDataSet::setCommandText(const QStringList &lines)
{
    QString text;
    for (const QString &line : lines) {
        text += line;
        text += QStringLiteral("\r\n");
    }
    m_commandText = text;
}

QStringList SClientDataSet::commandTextLines() const
{
    QString text = m_commandText;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    QStringList lines = text.split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void SClientDataSet::doOpen()
{
    ProviderSource *source = remoteServer();
    if (!source) {
        if (!m_providerName.isEmpty())
            raise(QStringLiteral("No hay conexión con el servidor de aplicaciones para el proveedor '%1'").arg(m_providerName));
        rtl::DataSet::doOpen(); // an in-memory list
        return;
    }
    if (m_providerName.isEmpty())
        raise(QStringLiteral("Falta el nombre del proveedor"));
    const QByteArray packet = source->fetchPacket(m_providerName, m_commandText, params().items());
    rtl::DataPacket data = rtl::readDataPacket(packet);
    assignData(data.fields, std::move(data.rows));
}

void SClientDataSet::refresh()
{
    checkActive();
    checkBrowseMode();
    const int position = recNo();
    close();
    open();
    if (position > 0)
        setRecNo(position);
}
