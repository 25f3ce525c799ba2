// The server's SQLite file is never replaced behind its back: a file deleted
// or replaced while the server serves makes it refuse every call and stop;
// a file that existed once is never made again, empty, in its place; a
// read-only file is refused at start and by the check, naming its mode.

#include "server/childsettings.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <cstdio>

using namespace qbptest;
using rtl::Variant;

namespace {

// A login and a call to the child on `port`; the first error text.
QString callProgreso(int port)
{
    rtl::wire::registerServer({ClassicGuid, ClassicName, QStringLiteral("127.0.0.1:%1").arg(port)},
                              rtl::wire::serverRegistryPath());
    SDCOMConnection c;
    try {
        QString error;
        Variant out = loginToChild(c, error);
        if (!error.isEmpty())
            return error;
        out = rtl::VarArrayEmpty();
        c.appServer().call(QStringLiteral("Progreso"), rtl::VarArrayOf({Variant::fromInt16(1), Variant::fromInt32(1)}), out,
                           error);
        return error;
    } catch (const rtl::Exception &e) {
        return e.message();
    }
}

enum class Loss { Deleted, Replaced };

} // namespace

class LostDatabaseFile : public ::testing::TestWithParam<std::tuple<Loss, bool>>
{};

// Deleted or replaced while serving, noticed at the next call or by the
// periodic check with no call at all: the server stops, and does not start
// again on a fresh database in its place.
TEST_P(LostDatabaseFile, StopsTheServerAndIsNeverMadeAgainEmpty)
{
    const auto [loss, byCall] = GetParam();
    ServerEnv env(Backend::SQLite, 200);
    const QString ini = env.path(QStringLiteral("servidor.ini"));
    writeChildSettings(env, ini, 0, {{QStringLiteral("Servidor/RevisionProcesosMs"), byCall ? 3'600'000 : 200}});
    const QString file = env.settings.database.file;
    {
        auto server = ServerProcess::started(env.path(QString()), {QStringLiteral("--settings"), ini});
        ASSERT_TRUE(server->waitListening()) << server->output().toStdString();
        EXPECT_TRUE(callProgreso(server->port()).isEmpty());
        EXPECT_TRUE(QFileInfo::exists(file + QStringLiteral("-creada")));
        if (loss == Loss::Deleted) {
            ASSERT_TRUE(QFile::remove(file));
        } else {
            const QString copy = file + QStringLiteral(".copia");
            ASSERT_TRUE(QFile::copy(file, copy));
            ASSERT_EQ(std::rename(QFile::encodeName(copy).constData(), QFile::encodeName(file).constData()), 0);
        }
        const QString expected = loss == Loss::Deleted ? QStringLiteral("ya no existe") : QStringLiteral("fue reemplazada");
        if (byCall) {
            const QString refusal = callProgreso(server->port());
            EXPECT_TRUE(refusal.contains(expected)) << refusal.toStdString();
            EXPECT_TRUE(refusal.contains(file)) << refusal.toStdString();
        }
        ASSERT_TRUE(server->process().waitForFinished(20'000))
            << "the server went on serving: " << server->output().toStdString();
        EXPECT_TRUE(server->output().contains(expected)) << server->output().toStdString();
    }
    if (loss == Loss::Replaced)
        return;
    // Started again: refused, naming the file, and nothing is created.
    auto again = ServerProcess::started(env.path(QString()), {QStringLiteral("--settings"), ini});
    EXPECT_FALSE(again->waitListening());
    EXPECT_NE(again->process().exitCode(), 0);
    EXPECT_TRUE(again->output().contains(QStringLiteral("No existe la base de datos %1").arg(file)))
        << again->output().toStdString();
    EXPECT_FALSE(QFileInfo::exists(file));
}

INSTANTIATE_TEST_SUITE_P(Faults, LostDatabaseFile,
                         ::testing::Combine(::testing::Values(Loss::Deleted, Loss::Replaced), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<Loss, bool>> &info) {
    return std::string(std::get<0>(info.param) == Loss::Deleted ? "Deleted" : "Replaced")
           + (std::get<1>(info.param) ? "_AtTheNextCall" : "_ByThePeriodicCheck");
});

// What a start finds: only a first start that asks for the demo creates
// the database; a read-only one is refused by the server and by the check,
// each naming the mode.
TEST(DatabaseFileAtStart, IsCreatedOnlyForTheDemoAndRefusedWhenReadOnly)
{
    {
        SCOPED_TRACE("no database, no demo asked");
        ServerEnv env(Backend::SQLite, 200);
        env.settings.demo.user.clear();
        const QString ini = env.path(QStringLiteral("servidor.ini"));
        writeChildSettings(env, ini, 0, {{QStringLiteral("Demo/Usuario"), QString()}});
        auto server = ServerProcess::started(env.path(QString()), {QStringLiteral("--settings"), ini});
        EXPECT_FALSE(server->waitListening());
        EXPECT_TRUE(server->output().contains(QStringLiteral("No existe la base de datos %1 y la configuración no pide"
                                                             " los datos de demostración")
                                                  .arg(env.settings.database.file)))
            << server->output().toStdString();
        EXPECT_FALSE(QFileInfo::exists(env.settings.database.file));
    }
    SCOPED_TRACE("read-only database");
    ServerEnv env(Backend::SQLite, 200);
    const QString ini = env.path(QStringLiteral("servidor.ini"));
    writeChildSettings(env, ini, 0);
    {
        auto first = ServerProcess::started(env.path(QString()), {QStringLiteral("--settings"), ini});
        ASSERT_TRUE(first->waitListening()) << first->output().toStdString();
    }
    const QString file = env.settings.database.file;
    ASSERT_TRUE(QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    const QString named = QStringLiteral("La base de datos %1 es de solo lectura (permisos 0444)").arg(file);
    auto server = ServerProcess::started(env.path(QString()), {QStringLiteral("--settings"), ini});
    EXPECT_FALSE(server->waitListening());
    EXPECT_TRUE(server->output().contains(named)) << server->output().toStdString();
    auto check = ServerProcess::started(env.path(QString()), {QStringLiteral("--settings"), ini, QStringLiteral("--verificar")});
    check->process().waitForFinished(60'000);
    EXPECT_NE(check->process().exitCode(), 0);
    EXPECT_TRUE(check->output().contains(named)) << check->output().toStdString();
    EXPECT_FALSE(check->output().contains(QStringLiteral("su dueño debe ser"))) << check->output().toStdString();
}
