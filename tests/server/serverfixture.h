#pragma once

// A reference server on a fresh database for each test: SQLite in a
// temporary folder, or a database of its own on the PostgreSQL cluster that
// the test command starts (support/postgres.h), skipped without one.

#include "host/data/sdcomconnection.h"
#include "platform/core/installation.h"
#include "platform/data/datapacket.h"
#include "platform/wire/serverregistry.h"
#include "server/db/sqlsupport.h"
#include "server/rpc/appserver.h"
#include "support/postgres.h"

#include <gtest/gtest.h>

#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <memory>
#include <thread>

namespace qbptest {

enum class Backend { SQLite, PostgreSQL };

// Becomes the suffix of the test's name, where GoogleTest accepts only letters, digits and
// underscores, and no duplicates.
inline std::string backendName(const ::testing::TestParamInfo<Backend> &info)
{
    return info.param == Backend::SQLite ? "SQLite" : "PostgreSQL";
}

inline const QString DemoUser = QStringLiteral("PRUEBA");
inline const QString DemoPassword = QStringLiteral("s3creta-de-prueba");
inline const QString ClassicGuid = QStringLiteral("{17CD3402-04B1-4A80-95DB-9BACBBD51556}");
inline const QString ClassicName = QStringLiteral("QBpPdico.QBpPdicoDmr");
inline const QString AltGuid = QStringLiteral("{0D2717E8-CE87-4A23-9749-19D335E621CF}");
inline const QString AltName = QStringLiteral("QBpPdicoBD.QBpPdico");
inline const QString AltToken = QStringLiteral("3b9e07c4d1a6f825");

// The server's settings for a database of its own on the test cluster.
inline qbp::server::config::DatabaseSettings serverSettings(const PgDatabase &db)
{
    const PgCluster c = postgresCluster();
    qbp::server::config::DatabaseSettings s;
    s.kind = qbp::server::config::DatabaseSettings::Kind::PostgreSQL;
    s.host = c.host;
    s.port = c.port;
    s.user = c.user;
    s.name = db.name();
    return s;
}

// Installation folder, database and settings of one test.
class ServerEnv
{
public:
    explicit ServerEnv(Backend backend, int loans = 600)
    {
        rtl::setInstallationDir(m_dir.path());
        settings.port = 0;
        settings.passwordIterations = 1000;
        settings.demo.user = DemoUser;
        settings.demo.password = DemoPassword;
        settings.demo.loans = loans;
        if (backend == Backend::PostgreSQL) {
            m_pg = std::make_unique<PgDatabase>();
            settings.database = serverSettings(*m_pg);
        } else {
            settings.database.file = m_dir.filePath(QStringLiteral("qbpdico.db"));
        }
    }
    ~ServerEnv() { rtl::setInstallationDir(QString()); }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    qbp::server::config::ServerSettings settings;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<PgDatabase> m_pg;
};

// A run's process date as the form sends it: one FEC_PROC row.
inline QString processDatePacket(rtl::TDateTime date, bool required = false)
{
    rtl::FieldDef def;
    def.name = QStringLiteral("FEC_PROC");
    def.type = rtl::FieldType::DateTime;
    def.required = required;
    return QString::fromUtf8(rtl::writeDataPacket({def}, {rtl::DataRow{rtl::Variant::fromDate(date)}}));
}

// The classic login request of `user` for `program`.
inline rtl::Variant loginRequest(const QString &user, const QString &password,
                                 const QString &program = QStringLiteral("QBPPDICO"), qint32 company = 1)
{
    return rtl::VarArrayOf({rtl::Variant(QStringLiteral("QUELVO")), rtl::Variant(user), rtl::Variant(password),
                            rtl::Variant(QStringLiteral("U")), rtl::Variant::fromInt32(company), rtl::Variant(program),
                            rtl::Variant(QStringLiteral("127.0.0.1")), rtl::Variant(QStringLiteral("DCOM")),
                            rtl::Variant(QStringLiteral("N"))});
}

// Logs the demo user in on `c` for `program` and `company`; returns the
// session number.
inline qint32 demoLogin(SDCOMConnection &c, const QString &program = QStringLiteral("QBPPDICO"), qint32 company = 1)
{
    rtl::Variant out = rtl::VarArrayEmpty();
    QString error;
    const rtl::Variant result =
        c.appServer().call(QStringLiteral("ProgramLogin"), loginRequest(DemoUser, DemoPassword, program, company), out, error);
    EXPECT_EQ(result.toInt32(), 0) << error.toStdString();
    return out.arraySize() > 0 ? out.at(0).toInt32() : 0;
}

// A query on `server`'s database, from the calling thread.
inline QSqlQuery serverSql(qbp::server::rpc::AppServer &server, const QString &text, const QVariantList &values = {})
{
    QSqlQuery q(server.database().connection());
    q.prepare(text);
    for (const QVariant &v : values)
        q.addBindValue(v);
    EXPECT_TRUE(q.exec()) << text.toStdString();
    return q;
}
inline qint64 serverScalar(qbp::server::rpc::AppServer &server, const QString &text, const QVariantList &values = {})
{
    QSqlQuery q = serverSql(server, text, values);
    return q.next() ? q.value(0).toLongLong() : -1;
}

// The rows a query gives, each as its values joined by '|', sorted: equal
// texts mean the same rows whatever their order.
inline QString sortedRows(QSqlQuery &q)
{
    QStringList rows;
    while (q.next()) {
        QString row;
        for (int i = 0; i < q.record().count(); ++i)
            row += q.value(i).toString() + QLatin1Char('|');
        rows << row;
    }
    rows.sort();
    return rows.join(QLatin1Char('\n'));
}

// Joins a thread however the test leaves.
struct Joined
{
    std::thread &thread;
    ~Joined()
    {
        if (thread.joinable())
            thread.join();
    }
};

class ServerTest : public ::testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        if (GetParam() == Backend::PostgreSQL)
            QBP_SKIP_WITHOUT_POSTGRES();
        env = std::make_unique<ServerEnv>(GetParam(), loans());
        tune(env->settings);
        server = std::make_unique<qbp::server::rpc::AppServer>(env->settings);
        server->start();
        server->registerIdentities(rtl::wire::serverRegistryPath());
    }
    void TearDown() override
    {
        server.reset();
        env.reset();
    }
    virtual int loans() const { return 600; }
    virtual void tune(qbp::server::config::ServerSettings &) {}

    // A classic connection on this computer.
    std::unique_ptr<SDCOMConnection> connection()
    {
        auto c = std::make_unique<SDCOMConnection>();
        c->setComputerName(QStringLiteral("127.0.0.1"));
        c->setServerGUID(ClassicGuid);
        c->setServerName(ClassicName);
        return c;
    }

    // Logs in; returns the session number.
    static qint32 login(SDCOMConnection &c, const QString &program = QStringLiteral("QBPPDICO"), qint32 company = 1)
    {
        return demoLogin(c, program, company);
    }

    // A query on the server's database, from the test's thread.
    QSqlQuery sql(const QString &text, const QVariantList &values = {}) { return serverSql(*server, text, values); }
    qint64 scalar(const QString &text, const QVariantList &values = {}) { return serverScalar(*server, text, values); }

    std::unique_ptr<ServerEnv> env;
    std::unique_ptr<qbp::server::rpc::AppServer> server;
};

} // namespace qbptest
