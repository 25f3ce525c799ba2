// The flag log: the flag file, GN_DLOGF rows and their running numbers.

#include "library/ugnlibre.h"
#include "support.h"

#include "host/data/squery.h"
#include "platform/core/datetime.h"
#include "platform/core/error.h"
#include "platform/core/installation.h"

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QVariant>

using logtest::FechaProceso;

namespace {

// The "<missing>" marker keeps a file that cannot be opened apart from one that is merely empty,
// so a failed comparison shows which of the two happened.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The library with its own connection configured in the installation's
// Database.ini, pointing at the test database.
class FlagLogTest : public logtest::LibraryTest
{
protected:
    // The ini gets the same settings as m_db, so rows the library writes over its own connection
    // can be read back through m_db.
    void prepare() override { logtest::writeDatabaseIni(m_dir.path(), logtest::settingsFor(driver(), m_dir)); }
};

} // namespace

TEST_P(FlagLogTest, FlagsGoToTheFileAndToGN_DLOGFWithRunningNumbers)
{
    const QString file = m_dir.filePath("banderas/2024/corrida.txt");
    // The fixture passed usr1 to InicLog. With the user emptied, the usr2 in the rows below can
    // only come from the InicBanderas argument.
    lib->gStCodUsua.clear();
    lib->InicBanderas(file, m_db.get(), "usr2", FechaProceso);
    EXPECT_TRUE(lib->gBoBanderasAbierto);
    EXPECT_EQ(lib->gStCodUsua, "usr2") << "an empty user takes the argument";
    ASSERT_NE(lib->gQrTemporalB, nullptr);
    // The work query for flags runs on the library's own connection, while the four queries
    // checked next stay on the connection the caller handed in.
    EXPECT_EQ(lib->gQrTemporalB->database(), lib->DBGnLibre);
    for (SQuery *q : {lib->QryTemporal, lib->QryInsGnDloge, lib->QryUpdGnDloge, lib->QryGnProgr})
        EXPECT_EQ(q->database(), m_db.get());
    ASSERT_EQ(lib->gDataIB.arraySize(), 3);
    EXPECT_TRUE(lib->gDataIB.at(0).identical(rtl::Variant::fromInt16(5)));
    EXPECT_EQ(lib->gDataIB.at(1).toString(), "GN_DLOGF");
    EXPECT_EQ(lib->gDataIB.at(2).toString(), "RMT_FLAG");

    lib->GenerarBandera("Inicio de la liquidación");
    lib->GenerarBandera("Fin");
    EXPECT_TRUE(lib->DBGnLibre->connected()) << "configured from Database.ini";

    // Ordering by RMT_FLAG makes the expected list follow the running numbers, not the order in
    // which the database happens to return the rows.
    QSqlQuery q = m_db->execQuery("SELECT RMT_FLAG, TXT_FLAG, COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, ACT_USUA, ACT_ESTA"
                                  " FROM GN_DLOGF ORDER BY RMT_FLAG",
                                  {});
    QStringList rows;
    while (q.next()) {
        QStringList cells;
        for (int i = 0; i < 8; ++i)
            cells << q.value(i).toString().trimmed();
        rows << cells.join('|');
    }
    // Company 5, run 777 and the program come from the fixture's InicLog call. The program was
    // passed as "bppdico" and is stored in upper case.
    EXPECT_EQ(rows, QStringList({"1|Inicio de la liquidación|5|777|usr2|BPPDICO|usr2|A", "2|Fin|5|777|usr2|BPPDICO|usr2|A"}));
    // GN_CORMT keeps the last number given for each company and table: 2 after two flags, so the
    // flag of the later run below gets 3.
    EXPECT_EQ(logtest::scalar(*m_db, "SELECT RMT_MAXI FROM GN_CORMT WHERE COD_EMPR = 5 AND NOM_TABL = 'GN_DLOGF'"), "2");

    lib->CerrarBanderas(0, 0);
    EXPECT_FALSE(lib->gBoBanderasAbierto);
    EXPECT_EQ(lib->gQrTemporalB, nullptr);
    lib->CerrarBanderas(0, 0); // nothing left to close or release
    EXPECT_EQ(readAll(file), "Inicio de la liquidación\nFin\n");

    // A later run appends to the same file and goes on numbering.
    lib->InicBanderas(file, m_db.get(), "usr2", FechaProceso);
    lib->GenerarBandera("Otra");
    lib->CerrarBanderas(0, 0);
    EXPECT_EQ(readAll(file), "Inicio de la liquidación\nFin\nOtra\n");
    EXPECT_EQ(logtest::scalar(*m_db, "SELECT TXT_FLAG FROM GN_DLOGF WHERE RMT_FLAG = 3"), "Otra");
}

TEST_P(FlagLogTest, AFlagThatCannotBeWrittenTakesNoNumber)
{
    lib->InicBanderas(m_dir.filePath("banderas.txt"), m_db.get(), "usr1", FechaProceso);
    // InicBanderas has already opened the log, so GenerarBandera gets past that check and fails
    // only when it writes the line.
    lib->gTxArcBand.close(); // the file is gone from under the log
    EXPECT_THROW(lib->GenerarBandera("perdida"), rtl::EInOutError);
    // A failed write must leave both tables as they were. Even the counter row is absent, so the
    // next flag that succeeds would still start the numbering.
    EXPECT_EQ(logtest::count(*m_db, "SELECT * FROM GN_DLOGF"), 0);
    EXPECT_EQ(logtest::count(*m_db, "SELECT * FROM GN_CORMT"), 0);
}

LOGTEST_BOTH_DRIVERS(FlagLogTest);

TEST(FlagLogBeforeInicBanderas, FailsBeforeAnyDatabaseWork)
{
    QTemporaryDir home; // no Database.ini: touching the database would fail otherwise
    rtl::setInstallationDir(home.path());
    TDtmGnLibre lib;
    // A plain try block is used because the message matters too: it has to name the call that was
    // left out.
    try {
        lib.GenerarBandera("sin iniciar");
        FAIL() << "there is no work query";
    } catch (const rtl::Exception &e) {
        EXPECT_TRUE(e.message().contains("InicBanderas")) << e.what();
    }
    EXPECT_FALSE(lib.DBGnLibre->connected());
    // The installation folder is shared by the whole process, so it is put back before the
    // temporary folder goes away.
    rtl::setInstallationDir(QString());
}
