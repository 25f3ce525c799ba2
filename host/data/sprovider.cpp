/*
 * Runs a provider's query on a local database and returns its rows as a data packet. The source
 * finds the provider by name, and the provider puts in the caller's SQL and parameters, opens the
 * query and writes it out. The query is closed, and any replaced SQL put back, when the fetch
 * ends.
 */
#include "host/data/sprovider.h"

#include "platform/data/datapacket.h"

namespace {

QStringList splitLines(const QString &text)
{
    QString t = text;
    // Pairs go first; otherwise "a\r\nb" would gain an empty line between a and b.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(u'\r', u'\n');
    QStringList lines = t.split(u'\n');
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

SProvider::SProvider(QObject *owner) : QObject(owner) {}

SProvider::~SProvider() = default;

void SProvider::setDataSet(SQuery *query)
{
    m_dataSet = query;
}

QByteArray SProvider::fetchPacket(const QString &commandText, const QVector<rtl::Param> &params)
{
    SQuery *query = m_dataSet.data();
    if (!query)
        throw rtl::EDatabaseError(QStringLiteral("El proveedor '%1' no tiene un conjunto de datos").arg(objectName()));
    // Copied before the text is replaced, since Restore needs it afterwards.
    const QStringList ownSql = query->sql();
    const bool useCommand = !commandText.trimmed().isEmpty();
    if (useCommand && !allowCommandText)
        throw rtl::EDatabaseError(QStringLiteral("El proveedor '%1' no admite texto de comando").arg(objectName()));

    query->close();
    if (useCommand)
        query->setSQL(splitLines(commandText));
    // Its destructor runs on exceptions too, and after the packet in the return statement is
    // built, so the query is still open while its rows are read.
    struct Restore
    {
        SQuery *query;
        QStringList sql;
        bool active;
        ~Restore()
        {
            query->close();
            if (active)
                query->setSQL(sql);
        }
    } restore{query, ownSql, useCommand};

    // Parameters by name; unnamed ones by position.
    for (int i = 0; i < params.size(); ++i) {
        const rtl::Param &given = params[i];
        // The position counts named parameters too: an unnamed one at index 1 sets the query's
        // second parameter. Those without a match are skipped.
        rtl::Param *target = given.name().isEmpty() ? (i < query->params().count() ? &query->params().at(i) : nullptr)
                                                    : query->params().findParam(given.name());
        if (!target)
            continue;
        // An Unknown type leaves the type the query's parameter already has.
        if (given.dataType() != rtl::FieldType::Unknown)
            target->setDataType(given.dataType());
        target->setValue(given.value());
    }
    query->open();
    return rtl::writeDataPacket(*query);
}

// ---------------------------------------------------------------- SLocalProviderSource

SLocalProviderSource::SLocalProviderSource(SDatabase *database, QObject *owner) : QObject(owner), m_database(database) {}

SLocalProviderSource::~SLocalProviderSource() = default;

SProvider *SLocalProviderSource::addProvider(const QString &name, const QStringList &sql, bool allowCommandText)
{
    auto *provider = new SProvider(this);
    provider->setObjectName(name);
    provider->allowCommandText = allowCommandText;
    // The query belongs to the provider and the provider to this source, so deleting the source
    // deletes both.
    auto *query = new SQuery(provider);
    query->setObjectName(name + QStringLiteral("Qry"));
    query->setDatabase(m_database.data());
    query->setSQL(sql);
    provider->setDataSet(query);
    m_providers.append(provider);
    return provider;
}

void SLocalProviderSource::addProvider(SProvider *provider)
{
    // Ownership stays with the caller.
    m_providers.append(provider);
}

SProvider *SLocalProviderSource::findProvider(const QString &name) const
{
    // Entries of deleted providers read as null and are passed over. Case is ignored, and the
    // first one added wins among equal names.
    for (const QPointer<SProvider> &p : m_providers)
        if (p && p->objectName().compare(name, Qt::CaseInsensitive) == 0)
            return p.data();
    return nullptr;
}

QByteArray SLocalProviderSource::fetchPacket(const QString &providerName, const QString &commandText,
                                             const QVector<rtl::Param> &params)
{
    SProvider *provider = findProvider(providerName);
    if (!provider)
        throw rtl::EDatabaseError(QStringLiteral("No se encontró el proveedor '%1'").arg(providerName));
    return provider->fetchPacket(commandText, params);
}
