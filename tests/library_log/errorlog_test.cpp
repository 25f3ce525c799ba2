// The error log: cleaned and coded lines, the run's GN_DLOGE row on real
// databases, the client-side list and the title file.

#include "library/log/errorlog.h"
#include "library/ugnlibre.h"
#include "support.h"

#include "host/data/squery.h"
#include "platform/core/datetime.h"
#include "platform/core/error.h"
#include "platform/core/installation.h"
#include "platform/data/dataset.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QTest>
#include <QVariant>

using logtest::FechaProceso;
using logtest::scalar;

namespace {

// One GN_DLOGE row. dlogeRows fills it by position, so the order of the members must follow the
// order of the selected columns.
struct DlogeRow
{
    int empresa, logP, erro, hilo;
    QString usuario, programa, esta, actUsua, fecProc, texto;
};

// Returns the rows sorted by thread and then by run. User and program are trimmed, so padding in
// those two columns does not affect a comparison; the other texts are returned as stored.
std::vector<DlogeRow> dlogeRows(SDatabase &db)
{
    QSqlQuery q = db.execQuery(QStringLiteral("SELECT COD_EMPR, RMT_LOGP, RMT_ERRO, RMT_THRD, COD_USUA, COD_PROG, ACT_ESTA,"
                                              " ACT_USUA, FEC_PROC, TXT_ERRO FROM GN_DLOGE ORDER BY RMT_THRD, RMT_LOGP"),
                               {});
    std::vector<DlogeRow> rows;
    while (q.next())
        rows.push_back({q.value(0).toInt(), q.value(1).toInt(), q.value(2).toInt(), q.value(3).toInt(),
                        q.value(4).toString().trimmed(), q.value(5).toString().trimmed(), q.value(6).toString(),
                        q.value(7).toString(), q.value(8).toString(), q.value(9).toString()});
    return rows;
}

// Stands between the lines of one row's text and not after the last one.
const QString Crlf = QStringLiteral("\r\n");

// The library module on the test database, after InicLog with arguments.
class ErrorLogTest : public logtest::LibraryTest
{
protected:
    // Finds the row by thread number alone and takes the lowest run if there are several. The
    // marker text keeps a missing row apart from a row whose text is empty.
    QString textOfThread(int hilo)
    {
        for (const DlogeRow &r : dlogeRows(*m_db))
            if (r.hilo == hilo)
                return r.texto;
        return QStringLiteral("<no row>");
    }
};

} // namespace

// Each tag gets one turn in a fixed order. In "[ODB[Phys]C]z" removing [Phys] forms [ODBC], whose
// turn is still to come, so "z" is left. In "[Phy[ODBC]s] x" the [Phys] that appears comes after
// its turn and stays. Blanks around a tag are kept.
TEST(DepurarMensaje, RemovesTheDriverTagsInOrderIgnoringCase)
{
    const std::pair<const char *, const char *> cases[] = {
        {"[Microsoft][ODBC][SQL Server Native Client 11.0][SQL Server]Violación de PRIMARY KEY en dbo.GN_DLOGE",
         "Violación de PRIMARY KEY en GN_DLOGE"},
        {"[PHYS][odbc] sin conexión", " sin conexión"},
        {"[FireDAC][Phys][ODBC] error", " error"},
        {"DBO.TABLA y Dbo.otra", "TABLA y otra"},
        {"[SQL Server Native Client 10.0]a[SQL Server Native Client 12.0]b", "ab"},
        // Each tag is removed from what the tags before it left.
        {"[ODB[Phys]C]z", "z"},
        {"[Phy[ODBC]s] x", "[Phys] x"},
        {"  sin etiquetas  ", "  sin etiquetas  "},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(gnlibre::log::depurarMensaje(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

// Halves are rounded away from zero, so 2.5 gives 3 and -2.5 gives -3. A text code is not
// converted, and true is written as -1.
TEST(TextoCodigo, WritesNumbersAsWholeNumbersAndOtherCodesAsText)
{
    const std::pair<rtl::Variant, const char *> cases[] = {
        {rtl::Variant(qint32(1234)), "1234"}, {rtl::Variant(12.5), "13"}, {rtl::Variant(2.5), "3"},
        {rtl::Variant(-2.5), "-3"},           {rtl::Variant("12"), "12"}, {rtl::Variant("abc"), "abc"},
        {rtl::Variant(true), "-1"},           {rtl::Variant(), "0"},      {rtl::Variant("E-17"), "E-17"},
    };
    for (const auto &[code, text] : cases)
        EXPECT_EQ(gnlibre::log::textoCodigo(code), QString::fromUtf8(text)) << text;
    // A null variant is not the same as an unset one: the unset one above gives "0", while null
    // has no text and throws.
    EXPECT_THROW(gnlibre::log::textoCodigo(rtl::Variant::null()), rtl::EVariantTypeCastError);
}

TEST(LineaCodificada, MarksTheCodeBoldAndCutsTheWholeLine)
{
    EXPECT_EQ(gnlibre::log::lineaCodificada("7", "mensaje"), "<b>7</b>  mensaje");
    // The limit of 1024 includes the markup. "<b>7</b>" and two blanks take 10 characters, which
    // leaves 1014 for the message.
    const QString line = gnlibre::log::lineaCodificada("7", QString(3000, u'x'));
    EXPECT_EQ(line.size(), 1024);
    EXPECT_EQ(line, QStringLiteral("<b>7</b>  ") + QString(1024 - 10, u'x'));
}

TEST(RaisePrefixed, KeepsTheClassAndPutsThePrefixFirst)
{
    try {
        try {
            throw rtl::EInOutError("disco lleno");
        } catch (...) {
            // Must run inside a handler: it receives only the prefix and takes the error itself
            // from the exception being handled.
            gnlibre::log::raisePrefixed("Error GrabarLog: ");
        }
    } catch (const rtl::EInOutError &e) {
        EXPECT_EQ(e.message(), "Error GrabarLog: disco lleno");
        return;
    }
    FAIL() << "the error lost its class";
}

// Company 5, run 777, thread 3 and user usr1 are not arguments of GrabarLog; they come from the
// InicLog call made by the fixture.
TEST_P(ErrorLogTest, TheFirstLineInsertsTheRunsRowWithTheCodeInBoldAndNoDriverTags)
{
    lib->GrabarLog(rtl::Variant(qint32(1234)),
                   "[Phys][ODBC][Microsoft][SQL Server Native Client 11.0][SQL Server]No se pudo liquidar");
    EXPECT_TRUE(lib->gBoIndErro);
    const auto rows = dlogeRows(*m_db);
    ASSERT_EQ(rows.size(), 1u);
    const DlogeRow &r = rows.front();
    EXPECT_EQ(r.texto, "<b>1234</b>  No se pudo liquidar");
    EXPECT_EQ(r.empresa, 5);
    EXPECT_EQ(r.logP, 777);
    // The code 1234 goes only into the text; RMT_ERRO stays 0.
    EXPECT_EQ(r.erro, 0);
    EXPECT_EQ(r.hilo, 3);
    EXPECT_EQ(r.usuario, "usr1");
    EXPECT_EQ(r.actUsua, "usr1");
    EXPECT_EQ(r.programa, "BPPDICO");
    EXPECT_EQ(r.esta, "A");
    // Only the date is compared, which leaves the form of any time after it open.
    EXPECT_TRUE(r.fecProc.startsWith("2024-03-05")) << r.fecProc.toStdString();
}

TEST_P(ErrorLogTest, LinesOfOneRunAndThreadGoToOneRowInOrder)
{
    lib->GrabarLog(rtl::Variant(qint32(1)), "uno");
    // Lines for the database are not trimmed: taking out the tag leaves the blanks on both sides
    // of it, so the stored line is "  dos  ".
    lib->GrabarLogQ2("  dos [ODBC] ");
    lib->GrabarLog(rtl::Variant("X9"), "[SQL SERVER]tres");
    // Another thread of the same run has a row of its own.
    lib->InicLog("BPPDICO", 5, 777, m_db.get(), "usr1", FechaProceso, QString(), 4);
    lib->GrabarLog(rtl::Variant(12.5), "cuatro");
    // The same run and thread on another process date extends the same row,
    // and so does a user code written in another case.
    lib->gStCodUsua = "USR1  ";
    // The empty user argument leaves "USR1  " in place. Since the line "cinco" must still reach
    // the row written for usr1, the row is matched without regard to case or trailing blanks, and
    // the process date is no part of its key.
    lib->InicLog("BPPDICO", 5, 777, m_db.get(), "", FechaProceso + 1, QString(), 3);
    lib->GrabarLogQ2("cinco");

    const auto rows = dlogeRows(*m_db);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(textOfThread(3), "<b>1</b>  uno" + Crlf + "  dos  " + Crlf + "<b>X9</b>  tres" + Crlf + "cinco");
    EXPECT_EQ(textOfThread(4), "<b>13</b>  cuatro");
}

// The cut applies to each line on its own and not to the row, so the text as a whole grows well
// past 1024 characters.
TEST_P(ErrorLogTest, EachLineIsCutTo1024CharactersAndTagOnlyMessagesLeaveTheirCode)
{
    lib->GrabarLog(rtl::Variant(qint32(7)), QString(3000, u'a'));
    lib->GrabarLogQ2(QString(3000, u'b'));
    // With its tags removed the message is empty, which leaves the bold code and its two blanks.
    lib->GrabarLog(rtl::Variant(qint32(8)), "[ODBC][Firedac]");
    // Becomes an empty line but still counts as one, so the row's text ends with a separator.
    lib->GrabarLogQ2("[Microsoft]");
    EXPECT_EQ(textOfThread(3), "<b>7</b>  " + QString(1014, u'a') + Crlf + QString(1024, u'b') + Crlf + "<b>8</b>  " + Crlf);
}

TEST_P(ErrorLogTest, AFailureCarriesThePrefixAndStoresNothing)
{
    lib->GrabarLog(rtl::Variant(qint32(1)), "uno");
    m_db->execSQL("DROP TABLE GN_DLOGE");
    // Cleared after the first line had set it, so that finding it true later proves that the
    // failing call set it.
    lib->gBoIndErro = false;
    try {
        lib->GrabarLog(rtl::Variant(qint32(2)), "dos");
        FAIL() << "the table is gone";
    } catch (const rtl::EDatabaseError &e) {
        EXPECT_TRUE(e.message().startsWith("Error GrabarLog: ")) << e.what();
    }
    EXPECT_TRUE(lib->gBoIndErro) << "set before anything can fail";

    // A code that has no text fails before the prefix is put on.
    try {
        // The code is turned into text before the part that adds the prefix, so the conversion
        // error arrives with its own message.
        lib->GrabarLog(rtl::Variant::null(), "tres");
        FAIL() << "a null code has no text";
    } catch (const rtl::EVariantTypeCastError &e) {
        EXPECT_FALSE(e.message().startsWith("Error GrabarLog: ")) << e.what();
    }
}

TEST_P(ErrorLogTest, ARowRemovedDuringTheRunIsStartedAgain)
{
    lib->GrabarLog(rtl::Variant(qint32(1)), "uno");
    // The row disappears without the library being told. The next line must notice that there is
    // nothing to extend and insert a new row, so "uno" is lost and "dos" has no separator in front
    // of it.
    m_db->execSQL("DELETE FROM GN_DLOGE");
    lib->GrabarLog(rtl::Variant(qint32(2)), "dos");
    lib->GrabarLog(rtl::Variant(qint32(3)), "tres");
    EXPECT_EQ(dlogeRows(*m_db).size(), 1u);
    EXPECT_EQ(textOfThread(3), "<b>2</b>  dos" + Crlf + "<b>3</b>  tres");
}

TEST_P(ErrorLogTest, ALargeRowGetsEveryLineInOrder)
{
    // Past the size at which lines are gathered: the row is complete after
    // the short wait of the timer, and again after more lines and CerrarLog.
    QString expected;
    auto log = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            const QString message =
                QStringLiteral("Crédito %1 del empleado %2: saldo insuficiente para la cuota").arg(i).arg(i * 7);
            lib->GrabarLog(rtl::Variant(qint32(i % 50)), message);
            expected += (i ? Crlf : QString()) + gnlibre::log::lineaCodificada(QString::number(i % 50), message);
        }
    };
    log(0, 1500);
    // Makes sure that the text is really past the size where gathering starts; with a larger limit
    // or shorter messages the test would pass without reaching that path.
    ASSERT_GT(expected.size(), gnlibre::log::DlogeWriter::DirectLimit * 2);
    // The timer's turn, however late a busy machine gives it.
    for (QDeadlineTimer limit(30'000); textOfThread(3) != expected && !limit.hasExpired();)
        QTest::qWait(gnlibre::log::DlogeWriter::MaxDelayMs);
    // The loop above waits inside Qt's event loop, without which the timer could not fire, and
    // gives up after 30 seconds. This comparison then shows what is still missing.
    EXPECT_EQ(textOfThread(3), expected);

    log(1500, 1700);
    // The start values differ from anything CerrarLog would stamp, so a change to either is
    // visible.
    rtl::TDateTime inicio = 1, fin = 0;
    // Called with no wait after the last lines, so CerrarLog itself has to write whatever is still
    // gathered.
    lib->CerrarLog(inicio, fin);
    EXPECT_EQ(textOfThread(3), expected);
    EXPECT_EQ(inicio, 1) << "CerrarLog only stamps the end";
    // A TDateTime counts days, so 1.0 / 24 / 60 allows one minute.
    EXPECT_NEAR(fin, rtl::Now(), 1.0 / 24 / 60);
}

// Past the row's direct limit each line is in the journal as soon as
// GrabarLog returns, folded into the row in order; inside a caller's
// transaction the journal and the fold are part of it.
TEST_P(ErrorLogTest, LinesPastTheLimitAreInTheJournalUntilFolded)
{
    for (bool callersTransaction : {false, true}) {
        // textOfThread looks only at the thread, and both passes use thread 3, so the first pass's
        // row must be gone before the second.
        m_db->execSQL("DELETE FROM GN_DLOGE");
        lib->InicLog(QStringLiteral("bppdico"), 5, callersTransaction ? 778 : 779, m_db.get(), QStringLiteral("usr1"),
                     FechaProceso, QString(), 3);
        if (callersTransaction)
            m_db->startTransaction();
        QString expected;
        int journaled = 0;
        for (int i = 0; i < 600; ++i) {
            const QString message = QStringLiteral("Línea %1 de un registro grande, con texto suficiente para crecer").arg(i);
            lib->GrabarLogQ2(message);
            expected += (i ? Crlf : QString()) + message;
            // Keeps the highest count seen, because a fold during the loop can empty the journal
            // and a single count at the end might find nothing.
            journaled = std::max(journaled, logtest::count(*m_db, "SELECT * FROM GN_JLOGE"));
        }
        EXPECT_GT(journaled, 0) << "lines past the limit went to the journal";
        lib->VolcarLog();
        // In the second pass this runs before the commit. It reads through the same connection, so
        // it sees the transaction's own changes.
        EXPECT_EQ(logtest::count(*m_db, "SELECT * FROM GN_JLOGE"), 0);
        if (callersTransaction)
            m_db->commit();
        EXPECT_EQ(textOfThread(3), expected) << callersTransaction;
    }
}

TEST_P(ErrorLogTest, AGatheredLineTheTimerCouldNotWriteIsReportedAndKept)
{
    // Each line is 80 characters: 10 for the code part and 70 for the message. The loop stops once
    // i * 80 reaches DirectLimit, so the row is at least that long.
    for (int i = 0; gnlibre::log::DlogeWriter::DirectLimit > i * 80; ++i)
        lib->GrabarLog(rtl::Variant(qint32(1)), QString(70, u'x'));
    // Writes out everything gathered so far, so that the next line is the only one left waiting.
    lib->VolcarLog();
    lib->GrabarLog(rtl::Variant(qint32(2)), "pendiente"); // a short line waits on a large row
    m_db->execSQL("DROP TABLE GN_DLOGE");
    // Running the event loop lets the timer try its write while the table is missing. That failure
    // has no caller to go to, so it has to be kept for the next call.
    QTest::qWait(3 * gnlibre::log::DlogeWriter::MaxDelayMs);
    QCoreApplication::processEvents(); // the timer, due by now, even if the wait's last pass came early
    try {
        lib->GrabarLog(rtl::Variant(qint32(3)), "otra");
        FAIL() << "the failed write is reported by the next call";
    } catch (const rtl::EDatabaseError &e) {
        EXPECT_TRUE(e.message().startsWith("Error GrabarLog: ")) << e.what();
    }
    // Brings the table back empty: the long lines went with the old one. The final text also shows
    // that "otra", whose call reported the failure, was not stored.
    logtest::createSchema(*m_db);
    lib->VolcarLog();
    EXPECT_EQ(textOfThread(3), "<b>2</b>  pendiente") << "the waiting line is written once the table is back";
}

TEST_P(ErrorLogTest, InicLogSetsTheRunAndHandsOverTheConnection)
{
    // The flag and the client line are left over on purpose, so that the checks below prove that
    // InicLog clears them.
    lib->gBoIndErro = true;
    lib->GrabarLogQ2Cli("antes");
    lib->gStCodUsua = "ana";
    lib->InicLog("bppdico", 9, 4242, m_db.get(), "otro", FechaProceso + 2, "SELECT 1", 11);
    EXPECT_EQ(lib->gStCodUsua, "ana") << "a user code already set stays";
    EXPECT_EQ(lib->gStCodProg, "BPPDICO") << "normalised through GN_PROGR";
    EXPECT_EQ(lib->gSmCodigoEmpresa, 9);
    EXPECT_EQ(lib->gInRmtLogP, 4242);
    EXPECT_EQ(lib->gInRmtThrd, 11);
    EXPECT_EQ(lib->gDtFecProc, FechaProceso + 2);
    EXPECT_FALSE(lib->gBoIndErro);
    EXPECT_TRUE(lib->CdsRptErrores->active());
    EXPECT_EQ(lib->CdsRptErrores->recordCount(), 0);
    // Each of these queries must run on the caller's connection; one left on another would write
    // or read outside the caller's transaction.
    for (SQuery *q : {lib->QryTemporal, lib->QryInsGnDloge, lib->QryUpdGnDloge, lib->QryGnProgr})
        EXPECT_EQ(q->database(), m_db.get()) << q->objectName().toStdString();
    EXPECT_FALSE(lib->QryGnProgr->active());
    EXPECT_FALSE(lib->DBGnLibre->connected()) << "the library's own connection is not used by the error log";

    lib->InicLog("nadie", 9, 4242, m_db.get(), "", FechaProceso, QString(), 11);
    // The code is emptied rather than left at the previous BPPDICO, so a failed lookup does not
    // credit lines to the wrong program.
    EXPECT_EQ(lib->gStCodProg, "") << "a program GN_PROGR does not know";

    // No program name: the running program's name, looked up the same way.
    if (driver() == logtest::Sqlite)
        m_db->execSQL("INSERT INTO GN_PROGR VALUES ('TEST_LIBRARY_LOG', 'Pruebas', 'qbp', '2024-01-01', 'A')");
    lib->InicLog("", 9, 4242, m_db.get(), "", FechaProceso, QString(), 11);
    // The program's row was added only on SQLite; on the other driver the lookup finds nothing and
    // the code is empty.
    EXPECT_EQ(lib->gStCodProg, driver() == logtest::Sqlite ? "TEST_LIBRARY_LOG" : "");
}

// Unlike lines for the database, client lines are trimmed at both ends, after the tags are
// removed: "  [ODBC]uno  " becomes "uno".
TEST_P(ErrorLogTest, ClientLinesAreCleanedTrimmedCutAndResetByInicLog)
{
    lib->gBoIndErro = false;
    lib->GrabarLogCli(rtl::Variant(12.5), "  [ODBC]uno  ");
    EXPECT_TRUE(lib->gBoIndErro);
    lib->GrabarLogQ2Cli("  dos [Microsoft] ");
    lib->GrabarLogCli(rtl::Variant(qint32(1)), QString(3000, u'c'));
    rtl::DataSet &list = *lib->CdsRptErrores;
    QStringList lines;
    for (list.first(); !list.eof(); list.next())
        lines << list.fieldByName("TXT_ERRO")->asString();
    EXPECT_EQ(lines, QStringList({"<b>13</b>  uno", "dos", "<b>1</b>  " + QString(1014, u'c')}));
    EXPECT_EQ(logtest::count(*m_db, "SELECT * FROM GN_DLOGE"), 0) << "client lines never reach the database";

    // The form without arguments is enough to empty the list and clear the flag.
    lib->InicLog();
    EXPECT_FALSE(lib->gBoIndErro);
    EXPECT_EQ(list.recordCount(), 0);
}

TEST_P(ErrorLogTest, TitlesGoToTheRunsTextFileInTheInstallationFolder)
{
    lib->GrabarTitulo("Proceso de prueba");
    // Titles are written as given: the tag stays, and each title is followed by a blank and a line
    // break.
    lib->GrabarTitulo("[ODBC] sin limpiar");
    EXPECT_TRUE(lib->gBoArchivoAbierto);
    const QString first = lib->ArchivoLogErrores();
    EXPECT_EQ(first, QDir(m_dir.path()).filePath("Log/BPPDICO_777.txt"));

    // Only the run number changes, from 777 to 778, and that alone leads to another file, because
    // the name is made from program and run.
    lib->InicLog("bppdico", 5, 778, m_db.get(), "usr1", FechaProceso, QString(), 3);
    EXPECT_FALSE(lib->gBoArchivoAbierto) << "a new run closes the previous run's file";
    lib->GrabarTitulo("Otra corrida");

    // ArchivoLogErrores now names the new run's file, which is why the first path was saved
    // earlier. Nothing closes the second file before it is read, so a title must be in the file by
    // the time GrabarTitulo returns.
    QFile a(first), b(lib->ArchivoLogErrores());
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), "Proceso de prueba \n[ODBC] sin limpiar \n");
    EXPECT_EQ(b.readAll(), "Otra corrida \n");
}

LOGTEST_BOTH_DRIVERS(ErrorLogTest);

TEST(ErrorLogBeforeInicLog, ClientLinesFailAndNothingIsStored)
{
    TDtmGnLibre lib;
    EXPECT_FALSE(lib.CdsRptErrores->active());
    EXPECT_THROW(lib.GrabarLogCli(rtl::Variant(qint32(1)), "uno"), rtl::Exception);
    EXPECT_THROW(lib.GrabarLogQ2Cli("dos"), rtl::Exception);
    // The flag is set even though both calls failed, so it tells that an error was logged or
    // attempted, not that a line was kept.
    EXPECT_TRUE(lib.gBoIndErro);
    // Opens the list that the failed calls lacked; it starts empty, so their lines were not saved
    // for later.
    lib.InicLog();
    EXPECT_EQ(lib.CdsRptErrores->recordCount(), 0);
}
