/*
 * Checks how the library's connection is set up and what the module reads from its installation
 * folder. sessionSetUp runs against a callback that records statements, so it needs no database,
 * while the connection tests open the module's real connection with and without settings. The
 * TextsFile tests write Version/Textos.ini in a temporary folder and read the version number and
 * the server date format back through the module. The installation folder is set through a global
 * function, so a value set by one test stays in force until it is cleared.
 */
#include "support/testdb.h"

#include "host/data/squery.h"
#include "library/data/session.h"
#include "library/ugnlibre.h"
#include "platform/core/installation.h"
#include "platform/core/locale.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testdb::TestDatabase;

// The driver id is compared whole and without regard to case: "MsSql" gets both statements, but
// "MSSQL2012" and "ORACLE" get none. The order counts too, because the recorded list is compared
// as a list.
TEST(SessionSetUp, StatementsByDriverId)
{
    const QStringList mssql = {QStringLiteral("SET NOCOUNT OFF"), QStringLiteral("SET DATEFORMAT dmy")};
    const QStringList ora = {QStringLiteral("ALTER SESSION SET NLS_DATE_FORMAT = 'DD/MM/YYYY'")};
    struct Case
    {
        const char *driver;
        QStringList statements;
    } cases[] = {
        {"MSSQL", mssql},  {"mssql", mssql}, {"MsSql", mssql}, {"ORA", ora}, {"Ora", ora},
        {"MSSQL2012", {}}, {"ORACLE", {}},   {"SQLITE", {}},   {"PG", {}},   {"", {}},
    };
    for (const Case &c : cases) {
        QStringList ran;
        gnlibre::data::sessionSetUp(QString::fromUtf8(c.driver), [&](const QString &sql) { ran.append(sql); });
        EXPECT_EQ(ran, c.statements) << c.driver;
    }
    // A statement the server rejects stops the set-up there.
    QStringList ran;
    EXPECT_THROW(gnlibre::data::sessionSetUp(
                     QStringLiteral("MSSQL"),
                     [&](const QString &sql) {
        // Recorded before throwing, so the list shows that the first statement was tried and that
        // SET DATEFORMAT was not reached.
        ran.append(sql);
        throw rtl::EDatabaseError(QStringLiteral("rechazada"));
                     }),
                 rtl::EDatabaseError);
    EXPECT_EQ(ran, QStringList{QStringLiteral("SET NOCOUNT OFF")});
}

class LibraryConnection : public ::testing::TestWithParam<std::string>
{};

TEST_P(LibraryConnection, ConnectsThroughItsAfterConnectHandler)
{
    QBP_SKIP_WITHOUT_PG(GetParam());
    TestDatabase db(QString::fromStdString(GetParam()));
    TDtmGnLibre lib;
    EXPECT_FALSE(lib.DBGnLibre->connected()); // creating the module connects nothing
    lib.DBGnLibre->setSettings(db.settings());
    int connects = 0;
    // Connected in addition to whatever the module does on connecting. It counts one per real
    // connection, so open, close and open again give 2.
    QObject::connect(lib.DBGnLibre, &SDatabase::afterConnect, [&](QObject *) { ++connects; });
    lib.DBGnLibre->open();
    lib.DBGnLibre->close();
    lib.DBGnLibre->open();
    EXPECT_EQ(connects, 2);
    // The session is usable by the module's queries.
    lib.DBGnLibre->execSQL(TestDatabase::createGnDloge(db.isSqlite()));
    // All five parameters need a value before the query is opened directly. The table was created
    // just above and has no rows, so an empty result means that the statement itself ran.
    lib.QryInsGnDloge->params().at(0).setAsSmallInt(1);
    lib.QryInsGnDloge->params().at(1).setAsInteger(1);
    lib.QryInsGnDloge->params().at(2).setAsString(QStringLiteral("U"));
    lib.QryInsGnDloge->params().at(3).setAsString(QStringLiteral("P"));
    lib.QryInsGnDloge->params().at(4).setAsInteger(0);
    lib.QryInsGnDloge->open();
    EXPECT_TRUE(lib.QryInsGnDloge->isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Drivers, LibraryConnection, ::testing::ValuesIn(testdb::drivers()));

TEST(LibraryConnection, UnconfiguredConnectionSaysSo)
{
    QTemporaryDir dir;
    // The folder is new and empty, so there are no settings to find, and the error has to name the
    // file that is lacking.
    rtl::setInstallationDir(dir.path());
    TDtmGnLibre lib;
    try {
        lib.DBGnLibre->open();
        FAIL() << "opened without settings";
    } catch (const rtl::EDatabaseError &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("Database.ini"))) << e.message().toStdString();
    }
    rtl::setInstallationDir(QString());
}

// The module is a member, so it is built before SetUp sets the folder. The tests therefore rely on
// the file being looked up at each call and not when the module is created.
class TextsFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        rtl::setInstallationDir(dir.path());
        // QFile does not create folders, so without this write() could not open the file.
        QDir(dir.path()).mkpath(QStringLiteral("Version"));
    }
    void TearDown() override { rtl::setInstallationDir(QString()); }

    void write(const QByteArray &text)
    {
        // Truncate drops the previous text, so each case sees only its own lines.
        QFile f(dir.filePath(QStringLiteral("Version/Textos.ini")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }

    QTemporaryDir dir;
    TDtmGnLibre lib;
};

// 65 is the answer whenever no usable number is found: no file, no section, no key, an empty
// value, or trailing text as in "90x". Names match in either case. The result is 16-bit, so 70000
// comes back as 70000 - 65536 = 4464.
TEST_F(TextsFile, VersionMSSQL)
{
    EXPECT_EQ(lib.VersionMSSQL(), 65); // no file
    struct Case
    {
        const char *ini;
        qint16 version;
    } cases[] = {
        {"[VERSION]\nMSSQL=90\n", 90},      {"[version]\nmssql = 100\n", 100}, {"[VERSION]\nMSSQL=90x\n", 65},
        {"[VERSION]\nMSSQL=\n", 65},        {"[VERSION]\nOTRA=1\n", 65},       {"[OTRA]\nMSSQL=90\n", 65},
        {"[VERSION]\nMSSQL=70000\n", 4464},
    };
    for (const Case &c : cases) {
        write(c.ini);
        EXPECT_EQ(lib.VersionMSSQL(), c.version) << c.ini; // read again each time
    }
}

TEST_F(TextsFile, FechaServidor)
{
    // Pins the format settings for this scope, so the expected texts do not depend on the
    // machine's locale.
    rtl::ScopedFormatSettings fs(rtl::FormatSettings::invariant());
    const rtl::TDateTime date = rtl::EncodeDate(2018, 1, 5);
    const QString missing = QStringLiteral("No se ha configurado un formato para fecha de servidor");
    const auto failure = [&]() -> QString {
        try {
            lib.FechaServidor(date);
        } catch (const rtl::Exception &e) {
            return e.message();
        }
        return QStringLiteral("<sin error>");
    };
    // No file has been written yet. An empty Formato and a missing section must end in the same
    // message below.
    EXPECT_EQ(failure(), missing);
    write("[FormatoFechaServidor]\nFormato=dd/mm/yyyy\n");
    EXPECT_EQ(lib.FechaServidor(date), QStringLiteral("05/01/2018"));
    write("[formatofechaservidor]\nFORMATO=yyyymmdd\n");
    EXPECT_EQ(lib.FechaServidor(date), QStringLiteral("20180105"));
    // The quoted part is copied as it stands; only yyyy-mm-dd is read as a pattern.
    write("[FormatoFechaServidor]\nFormato='Fecha 'yyyy-mm-dd\n");
    EXPECT_EQ(lib.FechaServidor(date), QStringLiteral("Fecha 2018-01-05"));
    write("[FormatoFechaServidor]\nFormato=\n");
    EXPECT_EQ(failure(), missing);
    write("[Otra]\nFormato=dd\n");
    EXPECT_EQ(failure(), missing);
}
