/*
 * Runs GenerarRptError against a live application server and checks the report it leaves behind.
 * Each test fills the two sources of the report: the client list, through GrabarLogCli and
 * CopiarErrores, and GN_DLOGE rows, inserted straight into the database by dloge. generar then
 * shows the preview, closes it from a timer and leaves the prepared pages in RptErrores, where the
 * tests read them as lines, exported files and pixels. The session number returned by login serves
 * as the run number of the rows, so the login comes before everything else.
 */
#include "server/serverfixture.h"
#include "support.h"

#include "host/data/sclientdataset.h"
#include "library/ugnlibre.h"
#include "platform/core/error.h"
#include "platform/data/dataset.h"
#include "platform/report/docxexport.h"
#include "platform/report/paint.h"
#include "platform/report/pdfexport.h"
#include "platform/report/preview.h"
#include "platform/report/report.h"
#include "platform/report/textexport.h"

#include <QApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

using namespace rtl::report;
using qbptest::Backend;
using rpttest::isGrey;

namespace {

// The data module over the reference server: a logged-in connection, the
// company dataset from "DtsPGnEmpre" on company 1, and GN_DLOGE rows.
class GenerarRptErrorTest : public qbptest::ServerTest
{
protected:
    int loans() const override { return 20; }

    void SetUp() override
    {
        ServerTest::SetUp();
        // On a skip the pointers stay null. TearDown still runs, and resetting null pointers does
        // no harm.
        if (IsSkipped())
            return;
        conn = connection();
        conn->setFetchTimeout(std::chrono::seconds(60));
        conn->open();
        session = login(*conn);
        empresas = std::make_unique<SClientDataSet>();
        empresas->setObjectName(QStringLiteral("QryGnEmpre"));
        empresas->setRemoteServer(conn.get());
        empresas->setProviderName(QStringLiteral("DtsPGnEmpre"));
        empresas->open();
        // The page header prints the current row of this dataset, so company 1 must be the row it
        // stands on.
        ASSERT_TRUE(empresas->locate(QStringLiteral("COD_EMPR"), rtl::Variant::fromInt16(1)));
        lib = std::make_unique<TDtmGnLibre>();
        lib->gSmCodigoEmpresa = 1;
        lib->gStCodUsua = QStringLiteral("PRUEBA");
        lib->gStCodProg = QStringLiteral("QBPPDICO");
        // A title of exactly one blank makes the report print its default, "Reporte Errores",
        // which the header check below expects.
        lib->gStTituloRpt = QStringLiteral(" ");
        lib->gStRptDefinicion = QStringLiteral("Proceso Créditos Difícil Cobro");
        lib->InicLog();
    }
    void TearDown() override
    {
        // The module's query and the company dataset both point at the connection, so they are
        // released before it.
        lib.reset();
        empresas.reset();
        conn.reset();
        ServerTest::TearDown();
    }

    // User, program and thread are fixed, with user and program equal to those SetUp gives the
    // module. A test therefore varies only what selects a row, company and run number, along with
    // its order and text.
    void dloge(int empresa, qint32 logp, int erro, const QString &texto)
    {
        sql(QStringLiteral("INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG,"
                           " FEC_PROC, RMT_ERRO, RMT_THRD, TXT_ERRO) VALUES ('PRUEBA', ?, 'A', ?, ?, 'PRUEBA',"
                           " 'QBPPDICO', ?, ?, 1, ?)"),
            {QStringLiteral("2024-03-05 10:00:00.000"), empresa, logp, QStringLiteral("2024-03-05 00:00:00.000"), erro, texto});
    }

    // Runs GenerarRptError, closing the preview once it shows and has laid
    // out every page; returns the number of pages the preview had, also kept
    // in `shown` (-1 when no preview appeared).
    int generar(qint32 logp, bool cliente)
    {
        // Reset on each call, so that a call which throws before the preview cannot leave the page
        // count of an earlier one.
        shown = -1;
        // GenerarRptError does not return while the preview is open, so it has to be closed from
        // inside its event loop. The timer fires there, and going out of scope stops it, also when
        // the call throws.
        QTimer closer;
        closer.setInterval(10);
        QObject::connect(&closer, &QTimer::timeout, [&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *preview = qobject_cast<PreviewWindow *>(w); preview && preview->isVisible() && preview->complete()) {
                    // The count is read only once the preview is complete; earlier it could miss
                    // pages still being laid out.
                    shown = preview->pageCount();
                    preview->reject();
                }
        });
        closer.start();
        lib->GenerarRptError(logp, empresas.get(), cliente);
        return shown;
    }

    // Reads the pages the report keeps after the preview has closed. Only the data bands count, so
    // headers and footers do not get in the way of the expected lists.
    QStringList dataLines() const
    {
        QStringList out;
        for (const Page &p : lib->RptErrores->prepared().pages)
            out += rpttest::lines(p, BandKind::MasterData);
        return out;
    }

    // Declared before the dataset and the module, and so destroyed after them, which keeps their
    // pointers to it valid even without TearDown.
    std::unique_ptr<SDCOMConnection> conn;
    qint32 session = 0;
    int shown = -1;
    std::unique_ptr<SClientDataSet> empresas;
    std::unique_ptr<TDtmGnLibre> lib;
};

// A real dataset writes the packet, so escaping and field definitions are those of the data layer.
// TEX_EROR is the field CopiarErrores reads, not the TXT_ERRO of the list it fills.
QString packet(const QStringList &texts)
{
    rtl::DataSet ds;
    ds.addField(QStringLiteral("TEX_EROR"), rtl::FieldType::Memo);
    ds.createDataSet();
    for (const QString &t : texts)
        ds.appendRecord({t});
    return ds.xmlData();
}

// A missing archive or entry gives an empty array, so the checks on the content fail instead of
// the test stopping here.
QByteArray zipEntry(const QString &file, const QString &entry)
{
    QuaZip zip(file);
    if (!zip.open(QuaZip::mdUnzip) || !zip.setCurrentFile(entry))
        return QByteArray();
    QuaZipFile f(&zip);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST_P(GenerarRptErrorTest, ShowsTheClientListThenTheRunsRowsOfTheCompany)
{
    // Three client lines and two matching server rows make six printed rows, as the first server
    // row holds two lines. The last two inserts differ from the wanted rows in company or in run
    // number alone, and must not appear.
    lib->GrabarLogCli(25, QStringLiteral("Préstamo sin cuota"));
    lib->CopiarErrores(packet({QStringLiteral("Copiado uno"), QStringLiteral("Copiado dos")}));
    dloge(1, session, 1, QStringLiteral("<b>1001</b>  Servidor uno\r\n<b>1002</b>  Servidor dos"));
    dloge(1, session, 2, QStringLiteral("<b>1003</b>  Servidor tres"));
    dloge(2, session, 1, QStringLiteral("De la empresa 2"));
    dloge(1, session + 1, 1, QStringLiteral("De otra sesión"));

    EXPECT_EQ(generar(session, false), 1);
    EXPECT_EQ(dataLines(), (QStringList{QStringLiteral("25  Préstamo sin cuota"), QStringLiteral("Copiado uno"),
                                        QStringLiteral("Copiado dos"), QStringLiteral("1001  Servidor uno"),
                                        QStringLiteral("1002  Servidor dos"), QStringLiteral("1003  Servidor tres")}));
    const Page &page = lib->RptErrores->prepared().pages.at(0);
    const auto items = rpttest::dataItems(page);
    ASSERT_EQ(items.size(), 6u);
    // Each band from grey; each line of a server row a row of its own.
    const bool grey[] = {true, false, true, true, false, true};
    // The shading starts again with each band: three client rows end on grey, and the first server
    // row at index 3 is grey again instead of carrying on with white.
    for (size_t i = 0; i < items.size(); ++i)
        EXPECT_EQ(isGrey(items[i]), grey[i]) << i;
    const QStringList header = rpttest::lines(page, BandKind::PageHeader);
    EXPECT_EQ(header.mid(0, 4),
              (QStringList{empresas->fieldByName(QStringLiteral("NOM_EMPR"))->asString(),
                           QStringLiteral("NIT: ") + empresas->fieldByName(QStringLiteral("NIT_EMPR"))->asString(),
                           QStringLiteral("Reporte Errores"), QStringLiteral("Proceso Créditos Difícil Cobro")}));
    EXPECT_TRUE(std::any_of(page.items.begin(), page.items.end(), [](const Item &i) { return !i.image.isNull(); }));
    EXPECT_TRUE(lib->QryGnDloge->active()); // stays open on the company's connection
    EXPECT_EQ(lib->QryGnDloge->remoteServer(), conn.get());

    // pBoCliente changes nothing; gSmCodigoEmpresa selects the company's rows.
    const QStringList before = dataLines();
    EXPECT_EQ(generar(session, true), 1);
    EXPECT_EQ(dataLines(), before);
    // The row of company 2 was stored under the first session number, so the calls below still
    // pass that number and not the one this login returns.
    login(*conn, QStringLiteral("QBPPDICO"), 2); // the server binds a session to its company
    lib->gSmCodigoEmpresa = 2;
    EXPECT_EQ(generar(session, false), 1);
    // The client list is still in the module and prints its three lines first. The company dataset
    // has not moved from company 1, so the change of rows comes from gSmCodigoEmpresa.
    EXPECT_EQ(dataLines().mid(3), QStringList{QStringLiteral("De la empresa 2")});
}

TEST_P(GenerarRptErrorTest, TheShownReportExportsToPdfWordAndText)
{
    lib->GrabarLogCli(25, QStringLiteral("Préstamo sin cuota"));
    QStringList largo;
    for (int i = 1; i <= 90; ++i)
        largo.append(QStringLiteral("<b>%1</b>  Préstamo %1 sin concepto de difícil cobro").arg(1000 + i));
    // All 90 lines go into a single GN_DLOGE row. At 6 mm a line they need 540 mm, while a page of
    // 792 pt is about 279 mm high, so the row has to be split.
    dloge(1, session, 1, largo.join(QStringLiteral("\r\n")));
    const int pages = generar(session, false);
    ASSERT_GE(pages, 2); // the server row splits over the pages
    const PreparedReport &prepared = lib->RptErrores->prepared();
    QTemporaryDir dir;

    const QString pdf = dir.filePath(QStringLiteral("errores.pdf"));
    // The exports work on the pages already prepared for the preview, which is why the page count
    // of the PDF must equal the one the preview showed.
    lib->frxPDFExport->exportTo(prepared, pdf);
    const QString info = rpttest::run(QStringLiteral("pdfinfo"), {pdf});
    for (const QString &expected :
         {QStringLiteral("Title:\\s+Reporte de Errores Quelvo HCM"), QStringLiteral("Subject:\\s+Reporte de Errores Quelvo HCM"),
          QStringLiteral("Author:\\s+QBpPdico"), QStringLiteral("Creator:\\s+QBpPdico"),
          QStringLiteral("Pages:\\s+%1\\n").arg(pages), QStringLiteral("Page size:\\s+612 x 792 pts")})
        EXPECT_TRUE(info.contains(QRegularExpression(expected))) << expected.toStdString() << "\n" << info.toStdString();
    // The layout option pads columns with blanks. Runs of blanks are reduced to one, so the two
    // blanks after each code appear as one in the searches below.
    const QString text = rpttest::run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")})
                             .replace(QRegularExpression(QStringLiteral(" +")), QStringLiteral(" "));
    qsizetype at = text.indexOf(QStringLiteral("25 Préstamo sin cuota"));
    ASSERT_GE(at, 0) << text.toStdString();
    // Each search starts at the previous hit and must land beyond it, which proves that no line is
    // lost and that the order holds across the page breaks.
    for (int i = 1; i <= 90; ++i) {
        const qsizetype next = text.indexOf(QStringLiteral("%1 Préstamo %1 sin").arg(1000 + i), at);
        ASSERT_GT(next, at) << i;
        at = next;
    }
    EXPECT_TRUE(text.contains(QStringLiteral("Quelvo: QBPPDICO")));
    EXPECT_TRUE(text.contains(QStringLiteral("Página: %1").arg(pages)));

    const QString txt = dir.filePath(QStringLiteral("errores.txt"));
    lib->frxSimpleTextExport->exportTo(prepared, txt);
    QFile f(txt);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    // Keeps only lines that open with a code and two blanks, dropping headers and footers: one
    // client line and 90 server lines make 91.
    const QStringList data = lines.filter(QRegularExpression(QStringLiteral("^\\d+  Préstamo")));
    ASSERT_EQ(data.size(), 91);
    EXPECT_EQ(data.first(), QStringLiteral("25  Préstamo sin cuota"));
    EXPECT_EQ(data.last(), QStringLiteral("1090  Préstamo 1090 sin concepto de difícil cobro"));

    const QString docx = dir.filePath(QStringLiteral("errores.docx"));
    lib->frxDOCXExport1->exportTo(prepared, docx);
    const QByteArray xml = zipEntry(docx, QStringLiteral("word/document.xml"));
    // The code must be a text run of its own, because bold applies to a whole run and the message
    // after it is plain.
    const qsizetype code = xml.indexOf("<w:t xml:space=\"preserve\">25</w:t>");
    ASSERT_GE(code, 0);
    // Searching backwards finds the start of the run holding the code, so the bold mark found in
    // between belongs to that run and not to a neighbour.
    const qsizetype run = xml.lastIndexOf("<w:r>", code);
    EXPECT_TRUE(xml.mid(run, code - run).contains("<w:b/>"));
    // A missing code gives -1 from indexOf, which fails this comparison too, so presence and order
    // are checked together.
    EXPECT_LT(code, xml.indexOf("1001</w:t>"));
    EXPECT_LT(xml.indexOf("1001</w:t>"), xml.indexOf("1090</w:t>"));
    EXPECT_FALSE(zipEntry(docx, QStringLiteral("word/media/image1.png")).isEmpty()); // the logo
    EXPECT_TRUE(zipEntry(docx, QStringLiteral("docProps/core.xml")).contains("<dc:creator>QBpPdico</dc:creator>"));

    // The rendered first page: the client line grey; each line of the server
    // row a row of its own, 6 mm apart, grey and white in turn from grey, as
    // a list of one error per row prints; white between the rows.
    const double dpi = 96;
    const QImage image = renderPage(prepared.pages.at(0), dpi);
    const auto items = rpttest::dataItems(prepared.pages.at(0));
    ASSERT_GT(items.size(), 20u);
    // Rectangles are in millimetres and the image in pixels, so positions are scaled by 96 / 25.4:
    // a 6 mm step is about 22.7 pixels.
    auto at_ = [&](double x, double y) { return image.pixelColor(int(x * dpi / 25.4), int(y * dpi / 25.4)); };
    const QColor grey(233, 233, 233), white(Qt::white);
    // The sample lies 3 mm inside the right edge, away from the start of the text, so it reads the
    // background of the row.
    EXPECT_EQ(at_(items[0]->rect.right() - 3, items[0]->rect.center().y()), grey);
    // Index 0 is the client line, so server line k carries the code 1000 + k, and the odd ones are
    // grey because the server band begins at k = 1.
    for (size_t k = 1; k < items.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(items[k]->lines.size(), 1u);
        EXPECT_EQ(items[k]->lines.at(0).text(), QStringLiteral("%1  Préstamo %1 sin concepto de difícil cobro").arg(1000 + k));
        EXPECT_EQ(isGrey(items[k]), k % 2 == 1);
        EXPECT_EQ(at_(items[k]->rect.right() - 3, items[k]->rect.center().y()), k % 2 == 1 ? grey : white);
        EXPECT_EQ(at_(items[k]->rect.right() - 3, items[k]->rect.top() - 0.5), white);
        // Only the distance between two server lines is fixed at 6 mm. The step from the client
        // line to the first of them crosses two bands and is left out.
        if (k > 1) {
            EXPECT_NEAR(items[k]->rect.top() - items[k - 1]->rect.top(), 6.0, 1e-9);
        }
    }
}

TEST_P(GenerarRptErrorTest, ServerFailuresReachTheCallerBeforeThePreview)
{
    // A connection that has not logged in: the provider refuses.
    auto other = connection();
    // The connection is open but has no session, so the failure comes from the provider's refusal
    // and not from the transport.
    other->open();
    empresas->setRemoteServer(other.get());
    EXPECT_THROW(generar(session, false), rtl::Exception);
    // Still -1, so the error came before any preview was seen.
    EXPECT_EQ(shown, -1);

    // No connection at all, or a server that is gone.
    empresas->setRemoteServer(nullptr);
    try {
        generar(session, false);
        ADD_FAILURE() << "no error without a connection";
    } catch (const rtl::Exception &e) {
        // The message is checked as well, so that an unrelated exception does not pass for the
        // missing connection.
        EXPECT_TRUE(e.message().contains(QStringLiteral("servidor de aplicaciones"))) << e.message().toStdString();
    }
    EXPECT_EQ(shown, -1);
    // The dataset goes back to the logged-in connection, so that the loss of the server is the
    // only thing wrong in the next step.
    empresas->setRemoteServer(conn.get());
    // Stopping the server comes after the other server cases, since they need it running.
    server.reset();
    EXPECT_THROW(generar(session, false), rtl::Exception);
    EXPECT_EQ(shown, -1);
    EXPECT_THROW(lib->GenerarRptError(session, nullptr, false), rtl::Exception);
}

INSTANTIATE_TEST_SUITE_P(Backends, GenerarRptErrorTest, ::testing::Values(Backend::SQLite, Backend::PostgreSQL),
                         qbptest::backendName);
