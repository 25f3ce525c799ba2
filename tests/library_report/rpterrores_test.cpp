/*
 * Checks the error report and its helper functions on datasets held in memory, with no server or
 * data module. Plantilla builds the client list, the server rows and the companies, links them to
 * a Report under the names its definition expects, and answers the report's variables. The report
 * tests add lines, call preparar and read the pages it returns. The other tests call
 * copiarErrores, valorVariableRptErrores and the two row adapters directly, mostly on the same
 * datasets.
 */
#include "support.h"

#include "host/data/sclientdataset.h"
#include "library/log/rpterrores.h"
#include "platform/core/error.h"
#include "platform/core/format.h"
#include "platform/data/dataerror.h"
#include "platform/data/dataset.h"
#include "platform/report/report.h"

#include <gtest/gtest.h>

using namespace rtl::report;
using rpttest::isGrey;

namespace {

// The error report over in-memory lists, linked as the data module links it.
struct Plantilla
{
    // The order of these members matters: the links point into the datasets and the report points
    // at the links. Members are destroyed in reverse, so the report goes first and the datasets
    // last.
    rtl::DataSet cliente, empresa;
    SClientDataSet servidor;
    DataLink lnkCliente, lnkServidor, lnkEmpresa;
    Report rpt;
    QString codUsua = QStringLiteral("ADMIN"), codProg = QStringLiteral("QBPPDICO");
    QString titulo = QStringLiteral(" "), definicion = QStringLiteral("Empresa 1, sesión 77");

    Plantilla()
    {
        cliente.setObjectName(QStringLiteral("CdsRptErrores"));
        cliente.addField(QStringLiteral("TXT_ERRO"), rtl::FieldType::String, 1024);
        cliente.createDataSet();
        // The library defines the fields itself, so the rows have the layout it uses.
        // createDataSet then makes the client dataset a local one that needs no connection.
        gnlibre::log::definirQryGnDloge(servidor);
        servidor.createDataSet();
        empresa.addField(QStringLiteral("COD_EMPR"), rtl::FieldType::SmallInt);
        empresa.addField(QStringLiteral("NOM_EMPR"), rtl::FieldType::String, 60);
        empresa.addField(QStringLiteral("NIT_EMPR"), rtl::FieldType::String, 20);
        empresa.addField(QStringLiteral("BMP_REPO"), rtl::FieldType::Blob);
        empresa.addField(QStringLiteral("PAI_EMPR"), rtl::FieldType::SmallInt);
        empresa.createDataSet();
        // The PNG travels as a Latin-1 string, one character for each byte, so the image data
        // passes through the variant unchanged. The second company has a null logo.
        empresa.appendRecord({rtl::Variant::fromInt16(1), QStringLiteral("Compañía Uno S.A."), QStringLiteral("900123456-7"),
                              QString::fromLatin1(rpttest::png(Qt::blue)), rtl::Variant::fromInt16(1)});
        empresa.appendRecord({rtl::Variant::fromInt16(2), QStringLiteral("Otra Empresa"), QStringLiteral("800"),
                              rtl::Variant::null(), rtl::Variant::fromInt16(1)});
        // The report prints the current company, so the tests start on the first one and move on
        // with next when they need the other.
        empresa.first();

        const std::pair<DataLink *, rtl::DataSet *> links[] = {
            {&lnkCliente, &cliente}, {&lnkServidor, &servidor}, {&lnkEmpresa, &empresa}};
        const QString names[] = {gnlibre::log::FuenteErroresCliente, gnlibre::log::FuenteErroresServidor,
                                 gnlibre::log::FuenteEmpresa};
        // Each link gets its name and its source before the report sees it. FilasDataSet gives one
        // report row for each stored row, so a server text of several lines stays in one printed
        // row here.
        for (int i = 0; i < 3; ++i) {
            links[i].first->setUserName(names[i]);
            links[i].first->setSource(std::make_unique<gnlibre::log::FilasDataSet>(links[i].second));
            rpt.addLink(links[i].first);
        }
        gnlibre::log::definirRptErrores(rpt);
        // The lambda reads the members while the report is being prepared, so a test may change
        // the title after construction. It holds this, so a Plantilla must stay where it was made.
        rpt.setOnGetValue([this](const QString &name, rtl::Variant &value) {
            gnlibre::log::valorVariableRptErrores(name, value, codUsua, codProg, titulo, definicion);
        });
    }

    void lineaCliente(const QString &t) { cliente.appendRecord({t}); }
    // The values follow the field order set by definirQryGnDloge, and a change there has to be
    // repeated here. Company, run, user and program are constant, as nothing filters them in these
    // tests.
    void lineaServidor(int erro, const QString &t)
    {
        servidor.appendRecord({rtl::Variant::fromInt16(1), rtl::Variant::fromInt32(77), QStringLiteral("ADMIN"),
                               QStringLiteral("QBPPDICO"), rtl::Variant::fromDate(rtl::EncodeDate(2024, 3, 5)),
                               rtl::Variant::fromInt32(erro), t});
    }
    // Returns a reference into the report itself, so it must not be used after the Plantilla is
    // gone. Preparing again replaces the pages with the present state of the datasets.
    const PreparedReport &preparar()
    {
        rpt.prepare();
        return rpt.prepared();
    }
};

} // namespace

TEST(RptErrores, ClientLinesThenServerLinesEachBandGreyFromItsFirstLine)
{
    struct Case
    {
        QStringList cliente, servidor;
        std::vector<bool> grey;
    };
    const Case cases[] = {
        {{}, {QStringLiteral("s1"), QStringLiteral("s2"), QStringLiteral("s3")}, {true, false, true}},
        {{QStringLiteral("c1"), QStringLiteral("c2")}, {QStringLiteral("s1"), QStringLiteral("s2")}, {true, false, true, false}},
        {{QStringLiteral("c1")}, {}, {true}},
    };
    // A new Plantilla for each case starts from empty lists. An empty list prints no row at all:
    // the first case begins directly with the server's s1, in grey.
    for (const Case &c : cases) {
        Plantilla p;
        for (const QString &t : c.cliente)
            p.lineaCliente(t);
        for (int i = 0; i < c.servidor.size(); ++i)
            p.lineaServidor(i + 1, c.servidor[i]);
        const auto items = rpttest::dataItems(p.preparar().pages.at(0));
        ASSERT_EQ(items.size(), c.grey.size());
        // The client texts come first in this list because the report prints the whole client band
        // before the server band.
        const QStringList all = c.cliente + c.servidor;
        for (size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i]->lines.at(0).text(), all[int(i)]);
            EXPECT_EQ(isGrey(items[i]), c.grey[i]) << all[int(i)].toStdString();
            // The width is the same for each row, whatever the length of its text or the list it
            // comes from.
            EXPECT_NEAR(items[i]->rect.width(), 195.9, 1e-9);
        }
    }
}

TEST(RptErrores, CodedLineHasTheCodeInBoldThenTwoBlanksAndTheMessage)
{
    Plantilla p;
    p.lineaCliente(QStringLiteral("<b>25</b>  El préstamo no tiene cuota"));
    p.lineaServidor(1, QStringLiteral("<b>7</b>  Primera\r\n<b>8</b>  Segunda"));
    const auto items = rpttest::dataItems(p.preparar().pages.at(0));
    // Two stored rows give two items. The second keeps both of its lines, since the line break
    // splits the text inside the item and not the row.
    ASSERT_EQ(items.size(), 2u);
    const auto &segs = items[0]->lines.at(0).segments;
    // The markup is consumed: "<b>25</b>  El" becomes a bold "25" and a plain rest that still
    // carries the two blanks.
    ASSERT_EQ(segs.size(), 2u);
    EXPECT_EQ(segs[0].text, QStringLiteral("25"));
    EXPECT_TRUE(segs[0].bold);
    EXPECT_EQ(segs[1].text, QStringLiteral("  El préstamo no tiene cuota"));
    EXPECT_FALSE(segs[1].bold);
    ASSERT_EQ(items[1]->lines.size(), 2u); // a server row holds several lines
    EXPECT_EQ(items[1]->lines[1].text(), QStringLiteral("8  Segunda"));
    EXPECT_TRUE(items[1]->lines[1].segments[0].bold);
}

TEST(RptErrores, HeaderAndFooterShowTheCompanyTheRunAndThePage)
{
    struct Case
    {
        QString titulo;
        QString impreso;
    };
    // Only a title of exactly one blank is replaced by the default. An empty title or two blanks
    // leave the title line empty, and an empty impreso stands for a header with no such line.
    const Case cases[] = {{QStringLiteral(" "), QStringLiteral("Reporte Errores")},
                          {QString(), QString()},
                          {QStringLiteral("  "), QString()}, // blanks print as an empty line
                          {QStringLiteral("Créditos de difícil cobro"), QStringLiteral("Créditos de difícil cobro")}};
    for (const Case &c : cases) {
        Plantilla p;
        p.titulo = c.titulo;
        p.lineaCliente(QStringLiteral("x"));
        const Page &page = p.preparar().pages.at(0);
        const QStringList header = rpttest::lines(page, BandKind::PageHeader);
        const QString today = rtl::DateToStr(rtl::Date());
        QStringList expected = {QStringLiteral("Compañía Uno S.A."), QStringLiteral("NIT: 900123456-7")};
        // Empty lines are not among those the helper returns, so the expected header is one entry
        // shorter in these cases: five lines before the time instead of six.
        if (!c.impreso.isEmpty())
            expected.append(c.impreso);
        expected += {QStringLiteral("Empresa 1, sesión 77"), QStringLiteral("Página: 1"), QStringLiteral("Fecha: ") + today};
        EXPECT_EQ(header.mid(0, expected.size()), expected) << c.titulo.toStdString();
        // The one line beyond the expected ones is the time, checked by its label only because its
        // value changes with every run.
        ASSERT_EQ(header.size(), expected.size() + 1);
        EXPECT_TRUE(header.last().startsWith(QStringLiteral("Hora: ")));
        EXPECT_EQ(rpttest::lines(page, BandKind::PageFooter),
                  (QStringList{QStringLiteral("Quelvo: QBPPDICO"), QStringLiteral("Usuario: ADMIN"),
                               QStringLiteral("QBpPdico - Quelvo HCM"), QStringLiteral("Generado por QBpPdico")}));
    }

    // The logo comes from the current company's BMP_REPO, centred in 40 x 25 mm.
    Plantilla p;
    p.lineaCliente(QStringLiteral("x"));
    const Page &page = p.preparar().pages.at(0);
    const auto logo =
        std::find_if(page.items.begin(), page.items.end(), [](const Item &i) { return i.kind == Item::Kind::Picture; });
    ASSERT_NE(logo, page.items.end());
    ASSERT_FALSE(logo->image.isNull());
    // The picture made for company 1 is plain blue, so a single pixel is enough to show that this
    // image was decoded.
    EXPECT_EQ(logo->image.pixelColor(5, 5), QColor(Qt::blue));
    EXPECT_NEAR(logo->imageRect.width(), 40, 1e-9); // 80 x 50 px fills 40 x 25 mm
    EXPECT_NEAR(logo->imageRect.top(), 10, 1e-9);
    // Moving the cursor is all it takes: the report reads the current company again when it is
    // prepared the next time.
    p.empresa.next(); // a company without logo
    EXPECT_TRUE(std::none_of(p.preparar().pages.at(0).items.begin(), p.preparar().pages.at(0).items.end(),
                             [](const Item &i) { return !i.image.isNull(); }));
    EXPECT_EQ(rpttest::lines(p.rpt.prepared().pages.at(0), BandKind::PageHeader).at(0), QStringLiteral("Otra Empresa"));
}

TEST(RptErrores, VariablesAreSuppliedByExactName)
{
    struct Case
    {
        const char *name;
        const char *value; // nullptr: left as it came
    };
    // The last two names differ from known ones in letter case alone and must not be answered. A
    // name that is not known leaves the value as it came, so the report can go on with it.
    const Case cases[] = {
        {"gStCodUsua", "ADMIN"},       {"gStNomProg", "QBPPDICO"}, {"gStTituloReporte", "Reporte Errores"},
        {"gStRptDefinicion", "Def"},   {"gStDateFormat", nullptr}, {"gSmCodEmpr", nullptr},
        {"gsttituloreporte", nullptr}, {"GSTCODUSUA", nullptr},
    };
    for (const Case &c : cases) {
        // A starting value that no case expects as an answer makes an untouched variable easy to
        // tell from one that was set.
        rtl::Variant value = QStringLiteral("entrada");
        gnlibre::log::valorVariableRptErrores(QString::fromLatin1(c.name), value, QStringLiteral("ADMIN"),
                                              QStringLiteral("QBPPDICO"), QStringLiteral(" "), QStringLiteral("Def"));
        EXPECT_EQ(value.toString(), c.value ? QString::fromLatin1(c.value) : QStringLiteral("entrada")) << c.name;
    }
}

namespace {

// Writes the texts as a packet through the data layer, in the one field copiarErrores looks for.
// With no texts it gives a packet that has its field definition but no rows.
QString paquete(const QStringList &textos)
{
    rtl::DataSet ds;
    ds.addField(QStringLiteral("TEX_EROR"), rtl::FieldType::Memo);
    ds.createDataSet();
    for (const QString &t : textos)
        ds.appendRecord({t});
    return ds.xmlData();
}

// Reads the list from the first row to the end, moving its cursor on the way.
QStringList textos(rtl::DataSet &ds)
{
    QStringList out;
    for (ds.first(); !ds.eof(); ds.next())
        out.append(ds.fieldByName(QStringLiteral("TXT_ERRO"))->asString());
    return out;
}

} // namespace

TEST(CopiarErrores, AppendsThePacketsRowsAfterThoseInTheList)
{
    Plantilla p;
    rtl::DataSet aux;
    p.lineaCliente(QStringLiteral("previa"));
    const QString dos = paquete({QStringLiteral("<b>3</b>  uno"), QStringLiteral("dos")});
    // The work dataset is loaded anew by each call while the list grows: two calls with two rows
    // each leave five lines after "previa", but only two records in aux.
    gnlibre::log::copiarErrores(aux, p.cliente, dos);
    gnlibre::log::copiarErrores(aux, p.cliente, dos);
    EXPECT_EQ(textos(p.cliente), (QStringList{QStringLiteral("previa"), QStringLiteral("<b>3</b>  uno"), QStringLiteral("dos"),
                                              QStringLiteral("<b>3</b>  uno"), QStringLiteral("dos")}));
    EXPECT_EQ(aux.recordCount(), 2); // the last packet only

    // A longer text keeps its first 1024 characters; an empty packet copies nothing.
    const QString largo = QString(1000, u'a') + QString(2000, u'b');
    // The text has 3000 characters, and the list's field holds 1024, so 1000 times "a" and 24
    // times "b" remain.
    gnlibre::log::copiarErrores(aux, p.cliente, paquete({largo}));
    gnlibre::log::copiarErrores(aux, p.cliente, paquete({}));
    gnlibre::log::copiarErrores(aux, p.cliente, QString());
    const QStringList after = textos(p.cliente);
    // Five lines from before and the shortened one make six, so neither of the two empty packets
    // added a line.
    ASSERT_EQ(after.size(), 6);
    EXPECT_EQ(after.last(), largo.left(1024));
}

TEST(CopiarErrores, ABadPacketFailsWithTheDataLayersErrorAndKeepsTheList)
{
    rtl::DataSet otro;
    otro.addField(QStringLiteral("OTRO"), rtl::FieldType::String, 10);
    otro.createDataSet();
    otro.appendRecord({QStringLiteral("x")});
    const QString sinCampo = otro.xmlData();
    // Three ways to fail: XML that breaks off, text that is no XML, and a proper packet without
    // the TEX_EROR field. The last can be loaded, so the missing field has to be noticed before
    // the list is touched.
    for (const QString &malo : {QStringLiteral("<DATAPACKET"), QStringLiteral("no es xml"), sinCampo}) {
        Plantilla p;
        rtl::DataSet aux;
        p.lineaCliente(QStringLiteral("previa"));
        EXPECT_THROW(gnlibre::log::copiarErrores(aux, p.cliente, malo), rtl::EDatabaseError) << malo.toStdString();
        EXPECT_EQ(textos(p.cliente), QStringList{QStringLiteral("previa")});
    }
}

TEST(FilasDataSet, ReadsTheVisibleRowsAndTheCurrentOne)
{
    Plantilla p;
    for (const char *t : {"uno", "dos", "tres", "cuatro"})
        p.lineaCliente(QString::fromLatin1(t));
    // An adapter over the same list the report uses. It keeps no copy of the rows, so the filter
    // and the close below show through it at once.
    gnlibre::log::FilasDataSet filas(&p.cliente);
    EXPECT_EQ(filas.rowCount(), 4);
    // Row numbers count from 0, so row 2 is the third line, and field names match in any letter
    // case.
    EXPECT_EQ(filas.text(2, QStringLiteral("txt_erro")), QStringLiteral("tres"));
    EXPECT_FALSE(filas.hasField(QStringLiteral("NADA")));

    // The filter hides "dos" and leaves uno, tres and cuatro. Rows are numbered among the visible
    // ones, so row 1 is now "tres".
    p.cliente.setFilter(QStringLiteral("TXT_ERRO <> 'dos'"));
    p.cliente.setFiltered(true);
    p.cliente.last();
    ASSERT_EQ(filas.rowCount(), 3);
    EXPECT_EQ(filas.currentRow(), 2);
    EXPECT_EQ(filas.text(1, QStringLiteral("TXT_ERRO")), QStringLiteral("tres"));
    // Row 1 was read while the list stood on its last row. recNo counts from 1 and currentRow from
    // 0, so 3 and 2 name the same row.
    EXPECT_EQ(p.cliente.recNo(), 3); // reading does not move the list

    p.cliente.close();
    // A closed list counts as empty and has no current row; asking for either does not fail.
    EXPECT_EQ(filas.rowCount(), 0);
    EXPECT_EQ(filas.currentRow(), -1);
}

// The server's rows as the report reads them: one row per line of TXT_ERRO,
// the other fields those of the line's stored row.
TEST(LineasDataSet, EachLineOfTheTextIsARowOfItsOwn)
{
    // CRLF, LF and a lone CR each end a line. A break at the end of the text adds no further row,
    // a blank line in the middle does, and an empty text still gives one empty row, so a stored
    // row never vanishes from the report.
    const struct
    {
        const char *texto;
        QStringList lineas;
    } casos[] = {
        {"", {QString()}},
        {"una", {QStringLiteral("una")}},
        {"<b>1001</b>  uno\r\n<b>1002</b>  dos", {QStringLiteral("<b>1001</b>  uno"), QStringLiteral("<b>1002</b>  dos")}},
        {"uno\r\n", {QStringLiteral("uno")}},
        {"\r\n", {QString()}},
        {"uno\n\ntres", {QStringLiteral("uno"), QString(), QStringLiteral("tres")}},
        {"uno\rdos\r\n\r\ncuatro", {QStringLiteral("uno"), QStringLiteral("dos"), QString(), QStringLiteral("cuatro")}},
    };
    for (const auto &c : casos) {
        SCOPED_TRACE(c.texto);
        Plantilla p;
        // The adapter is made before the rows are added, so it has to notice that the dataset has
        // changed since.
        gnlibre::log::LineasDataSet lineas(&p.servidor, QStringLiteral("TXT_ERRO"));
        // A row before and after the one under test, to see the mapping.
        for (const auto &[erro, texto] : {std::pair{7, QStringLiteral("antes")}, std::pair{8, QString::fromUtf8(c.texto)},
                                          std::pair{9, QStringLiteral("después\r\notra")}})
            p.servidor.appendRecord({rtl::Variant::fromInt16(1), rtl::Variant::fromInt32(77), QStringLiteral("ADMIN"),
                                     QStringLiteral("QBPPDICO"), rtl::Variant::fromDate(45000), rtl::Variant::fromInt32(erro),
                                     texto});
        const int n = int(c.lineas.size());
        // The row before adds one line and the row after adds two. For "uno\n\ntres" n is 3, so
        // there are 6 rows: antes at 0, the case at 1 to 3, después at 4 and otra at 5.
        ASSERT_EQ(lineas.rowCount(), n + 3);
        EXPECT_EQ(lineas.text(0, QStringLiteral("TXT_ERRO")), QStringLiteral("antes"));
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(lineas.text(1 + i, QStringLiteral("txt_erro")), c.lineas[i]) << i;
            // Each line repeats the number of the stored row it came from, which shows that the
            // mapping from line to row is right.
            EXPECT_EQ(lineas.text(1 + i, QStringLiteral("RMT_ERRO")), QStringLiteral("8"));
            // The bytes are those of the single line in UTF-8, not of the whole stored text.
            EXPECT_EQ(lineas.bytes(1 + i, QStringLiteral("TXT_ERRO")), c.lineas[i].toUtf8());
        }
        EXPECT_EQ(lineas.text(n + 1, QStringLiteral("TXT_ERRO")), QStringLiteral("después"));
        EXPECT_EQ(lineas.text(n + 2, QStringLiteral("TXT_ERRO")), QStringLiteral("otra"));
        EXPECT_EQ(lineas.text(n + 2, QStringLiteral("RMT_ERRO")), QStringLiteral("9"));
        EXPECT_EQ(lineas.text(n + 3, QStringLiteral("TXT_ERRO")), QString()); // past the end
        EXPECT_TRUE(lineas.hasField(QStringLiteral("COD_EMPR")));
        EXPECT_FALSE(lineas.hasField(QStringLiteral("NADA")));

        // The current stored row is its first line.
        p.servidor.first();
        p.servidor.next();
        p.servidor.next();
        // The cursor stands on the third stored row, whose first line comes after "antes" and the
        // n lines of the case, hence n + 1.
        EXPECT_EQ(lineas.currentRow(), n + 1);
        p.servidor.close();
        // Closing must also discard the line positions worked out before, or the adapter would go
        // on reporting rows that are gone.
        EXPECT_EQ(lineas.rowCount(), 0);
        EXPECT_EQ(lineas.currentRow(), -1);
    }
}
