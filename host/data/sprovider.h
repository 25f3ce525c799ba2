#pragma once

#include "host/data/providersource.h"
#include "host/data/squery.h"

#include <QObject>
#include <QPointer>

// A named provider over a query: a fetch binds the parameters, opens the
// query, returns its rows as a data packet and closes it. A command text is
// run in place of the query's own statement only when allowCommandText is
// set (as the toolkit's provider option); otherwise it is refused.
class SProvider : public QObject
{
    Q_OBJECT

public:
    explicit SProvider(QObject *owner = nullptr);
    ~SProvider() override;

    SQuery *dataSet() const { return m_dataSet.data(); }
    void setDataSet(SQuery *query);
    bool allowCommandText = false;

    QByteArray fetchPacket(const QString &commandText, const QVector<rtl::Param> &params);

private:
    QPointer<SQuery> m_dataSet;
};

// A ProviderSource in the same process: the providers it owns or was given
// (found by object name, without regard to case) over queries on one
// database.
class SLocalProviderSource : public QObject, public ProviderSource
{
    Q_OBJECT

public:
    explicit SLocalProviderSource(SDatabase *database, QObject *owner = nullptr);
    ~SLocalProviderSource() override;

    SDatabase *database() const { return m_database.data(); }
    // A provider named `name` over a new query with `sql` on the database.
    SProvider *addProvider(const QString &name, const QStringList &sql = {}, bool allowCommandText = false);
    void addProvider(SProvider *provider); // not owned
    SProvider *findProvider(const QString &name) const;

    // Raises rtl::EDatabaseError "No se encontró el proveedor 'X'" for an
    // unknown name.
    QByteArray fetchPacket(const QString &providerName, const QString &commandText, const QVector<rtl::Param> &params) override;

private:
    QPointer<SDatabase> m_database;
    QVector<QPointer<SProvider>> m_providers;
};
