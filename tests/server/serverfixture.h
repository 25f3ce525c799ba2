#pragma once

// A reference server on a fresh database for each test: SQLite in a
// temporary folder, or a database of its own on the PostgreSQL cluster that
// the test command starts (QBP_PG_*); the PostgreSQL cases skip when
// QBP_PG_HOST is unset.

#include "host/data/sdcomconnection.h"
#include "platform/core/installation.h"
#include "platform/rpc/serverregistry.h"
#include "server/rpc/appserver.h"
#include "server/db/sqlsupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <atomic>
#include <memory>

namespace qbptest {

// Qt SQL and the server need an application object.
class QtApp : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "qbp-test";
            static char *argv[] = {name, nullptr};
            m_app = std::make_unique<QCoreApplication>(argc, argv);
        }
    }
    void TearDown() override { m_app.reset(); }

private:
    std::unique_ptr<QCoreApplication> m_app;
};

enum class Backend { SQLite, PostgreSQL };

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

// A PostgreSQL database created for one test and dropped after it.
class PgDatabase
{
public:
    static bool available() { return !qEnvironmentVariable("QBP_PG_HOST").isEmpty(); }

    PgDatabase()
    {
        static std::atomic<int> serial{0};
        m_name = QStringLiteral("qbp_srv_%1_%2").arg(QCoreApplication::applicationPid()).arg(++serial);
        admin([&](QSqlDatabase &db) {
            QSqlQuery q(db);
            if (!q.exec(QStringLiteral("CREATE DATABASE %1").arg(m_name)))
                ADD_FAILURE() << "CREATE DATABASE failed";
        });
    }
    ~PgDatabase()
    {
        admin([&](QSqlDatabase &db) {
            QSqlQuery q(db);
            q.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_name));
        });
    }
    qbp::server::DatabaseSettings settings() const
    {
        qbp::server::DatabaseSettings s;
        s.kind = qbp::server::DatabaseSettings::Kind::PostgreSQL;
        s.host = qEnvironmentVariable("QBP_PG_HOST");
        s.port = qEnvironmentVariableIntValue("QBP_PG_PORT");
        s.user = qEnvironmentVariable("QBP_PG_USER", QStringLiteral("qbp"));
        s.name = m_name;
        return s;
    }
    const QString &name() const { return m_name; }

private:
    template <typename F>
    void admin(F &&f)
    {
        const QString conn = QStringLiteral("qbp-admin-") + m_name;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), conn);
            db.setHostName(qEnvironmentVariable("QBP_PG_HOST"));
            db.setPort(qEnvironmentVariableIntValue("QBP_PG_PORT"));
            db.setUserName(qEnvironmentVariable("QBP_PG_USER", QStringLiteral("qbp")));
            db.setDatabaseName(qEnvironmentVariable("QBP_PG_DATABASE", QStringLiteral("qbp_test")));
            if (db.open())
                f(db);
            else
                ADD_FAILURE() << "cannot reach the PostgreSQL cluster";
            db.close();
        }
        QSqlDatabase::removeDatabase(conn);
    }
    QString m_name;
};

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
            settings.database = m_pg->settings();
        } else {
            settings.database.file = m_dir.filePath(QStringLiteral("qbpdico.db"));
        }
    }
    ~ServerEnv() { rtl::setInstallationDir(QString()); }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    qbp::server::ServerSettings settings;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<PgDatabase> m_pg;
};

class ServerTest : public ::testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        if (GetParam() == Backend::PostgreSQL && !PgDatabase::available())
            GTEST_SKIP() << "QBP_PG_HOST is not set: no PostgreSQL cluster for this run";
        env = std::make_unique<ServerEnv>(GetParam(), loans());
        tune(env->settings);
        server = std::make_unique<qbp::server::AppServer>(env->settings);
        server->start();
        server->registerIdentities(rtl::rpc::serverRegistryPath());
    }
    void TearDown() override
    {
        server.reset();
        env.reset();
    }
    virtual int loans() const { return 600; }
    virtual void tune(qbp::server::ServerSettings &) {}

    // A classic connection on this computer.
    std::unique_ptr<SDCOMConnection> connection()
    {
        auto c = std::make_unique<SDCOMConnection>();
        c->setComputerName(QStringLiteral("127.0.0.1"));
        c->setServerGUID(ClassicGuid);
        c->setServerName(ClassicName);
        return c;
    }

    static rtl::Variant loginRequest(const QString &user, const QString &password, const QString &program = QStringLiteral("QBPPDICO"))
    {
        return rtl::VarArrayOf({rtl::Variant(QStringLiteral("QUELVO")), rtl::Variant(user), rtl::Variant(password),
                                rtl::Variant(QStringLiteral("U")), rtl::Variant::fromInt32(1), rtl::Variant(program),
                                rtl::Variant(QStringLiteral("127.0.0.1")), rtl::Variant(QStringLiteral("DCOM")),
                                rtl::Variant(QStringLiteral("N"))});
    }

    // Logs in; returns the session number.
    static qint32 login(SDCOMConnection &c, const QString &program = QStringLiteral("QBPPDICO"))
    {
        rtl::Variant out = rtl::VarArrayEmpty();
        QString error;
        const rtl::Variant result = c.appServer().call(QStringLiteral("ProgramLogin"), loginRequest(DemoUser, DemoPassword, program), out, error);
        EXPECT_EQ(result.toInt32(), 0) << error.toStdString();
        return out.arraySize() > 0 ? out.at(0).toInt32() : 0;
    }

    // A query on the server's database, from the test's thread.
    QSqlQuery sql(const QString &text, const QVariantList &values = {})
    {
        QSqlQuery q(server->database().connection());
        q.prepare(text);
        for (const QVariant &v : values)
            q.addBindValue(v);
        EXPECT_TRUE(q.exec()) << text.toStdString();
        return q;
    }
    qint64 scalar(const QString &text, const QVariantList &values = {})
    {
        QSqlQuery q = sql(text, values);
        return q.next() ? q.value(0).toLongLong() : -1;
    }

    std::unique_ptr<ServerEnv> env;
    std::unique_ptr<qbp::server::AppServer> server;
};

} // namespace qbptest
