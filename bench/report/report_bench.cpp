// The error report of 10,000 lines to PDF, beside the floor: the same lines
// drawn with QPdfWriter and plain drawText at the same pitch and font. The
// real shape of a run's report, all its lines in one GN_DLOGE row, at
// 10,000, 100,000 and 240,000 lines: through the error report, and as one
// band of that many lines through the layout alone; the floor for those is
// enscript and ps2pdf on the same lines (timed by bench/e2e/report-floor.sh).

#include "host/data/sclientdataset.h"
#include "library/log/rpterrores.h"
#include "platform/data/dataset.h"
#include "platform/report/docxexport.h"
#include "platform/report/pdfexport.h"
#include "platform/report/report.h"
#include "platform/report/textexport.h"
#include "platform/report/textlayout.h"

#include <QApplication>
#include <QBuffer>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "benchapp.h"

namespace {

using namespace rtl::report;

constexpr int Lines = 10000;

QString message(int i)
{
    return QStringLiteral("Error al liquidar el préstamo %1 del empleado %2: la cuota supera el saldo pendiente")
        .arg(i)
        .arg(1000 + i);
}

QString codedLine(int i)
{
    return QStringLiteral("<b>%1</b>  ").arg(100 + i % 900) + message(i);
}

QString plainLine(int i)
{
    return QStringLiteral("%1  ").arg(100 + i % 900) + message(i);
}

// All the lines in one text, CR LF between them, as in a run's GN_DLOGE row.
QString oneRow(int lines)
{
    QString text;
    text.reserve(qsizetype(lines) * 96);
    for (int i = 0; i < lines; ++i) {
        if (i > 0)
            text += QLatin1String("\r\n");
        text += codedLine(i);
    }
    return text;
}

QByteArray logo()
{
    QImage image(160, 100, QImage::Format_RGB32);
    image.fill(QColor(30, 90, 160));
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// The error report linked as the data module links it, with every line in
// the client-side list.
struct ErrorReport
{
    rtl::DataSet cliente, empresa;
    SClientDataSet servidor;
    DataLink links[3];
    Report rpt;
    PdfExport pdf;

    // clientLines rows in the client list; serverLines lines in one GN_DLOGE
    // row, as the server's run writes them.
    explicit ErrorReport(int clientLines = Lines, int serverLines = 0)
    {
        cliente.addField(QStringLiteral("TXT_ERRO"), rtl::FieldType::String, 1024);
        cliente.createDataSet();
        for (int i = 0; i < clientLines; ++i)
            cliente.appendRecord({codedLine(i)});
        gnlibre::log::definirQryGnDloge(servidor);
        servidor.createDataSet();
        if (serverLines > 0)
            servidor.appendRecord({rtl::Variant::fromInt16(1), rtl::Variant::fromInt32(77), QStringLiteral("ADMIN"),
                                   QStringLiteral("QBPPDICO"), rtl::Variant::fromDate(45000), rtl::Variant::fromInt32(0),
                                   oneRow(serverLines)});
        empresa.addField(QStringLiteral("NOM_EMPR"), rtl::FieldType::String, 60);
        empresa.addField(QStringLiteral("NIT_EMPR"), rtl::FieldType::String, 20);
        empresa.addField(QStringLiteral("BMP_REPO"), rtl::FieldType::Blob);
        empresa.createDataSet();
        empresa.appendRecord({QStringLiteral("Compañía Uno S.A."), QStringLiteral("900123456-7"), QString::fromLatin1(logo())});

        rtl::DataSet *sets[] = {&cliente, &servidor, &empresa};
        const QString names[] = {gnlibre::log::FuenteErroresCliente, gnlibre::log::FuenteErroresServidor,
                                 gnlibre::log::FuenteEmpresa};
        for (int i = 0; i < 3; ++i) {
            links[i].setUserName(names[i]);
            if (sets[i] == &servidor)
                links[i].setSource(std::make_unique<gnlibre::log::LineasDataSet>(sets[i], QStringLiteral("TXT_ERRO")));
            else
                links[i].setSource(std::make_unique<gnlibre::log::FilasDataSet>(sets[i]));
            rpt.addLink(&links[i]);
        }
        gnlibre::log::definirRptErrores(rpt);
        rpt.setOnGetValue([](const QString &name, rtl::Variant &value) {
            gnlibre::log::valorVariableRptErrores(name, value, QStringLiteral("ADMIN"), QStringLiteral("QBPPDICO"),
                                                  QStringLiteral(" "), QStringLiteral("Empresa 1, sesión 77"));
        });
        TextExport text;
        DocxExport docx;
        gnlibre::log::configurarExportaciones(pdf, text, docx);
    }
};

void BM_ErrorReportToPdf(benchmark::State &state)
{
    ensureApplication();
    ErrorReport report;
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("errores.pdf"));
    for (auto _ : state) {
        report.rpt.prepare();
        report.pdf.exportTo(report.rpt.prepared(), file);
    }
    state.counters["pages"] = double(report.rpt.prepared().pages.size());
}

void BM_ErrorReportLayoutOnly(benchmark::State &state)
{
    ensureApplication();
    ErrorReport report;
    for (auto _ : state) {
        report.rpt.prepare();
        benchmark::DoNotOptimize(report.rpt.prepared().pages.size());
    }
}

// The real shape: every line in the one row of the server's list.
void BM_ErrorReportOneRowToPdf(benchmark::State &state)
{
    ensureApplication();
    ErrorReport report(0, int(state.range(0)));
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("errores.pdf"));
    for (auto _ : state) {
        report.rpt.prepare();
        report.pdf.exportTo(report.rpt.prepared(), file);
    }
    state.counters["pages"] = double(report.rpt.prepared().pages.size());
    state.counters["us_per_line"] = benchmark::Counter(
        double(state.range(0)) * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One band of that many lines (a text object that grows), laid out alone:
// the band is split at every page.
void BM_OneBandLayout(benchmark::State &state)
{
    ensureApplication();
    const int lines = int(state.range(0));
    Report rpt;
    DataLink link;
    auto rows = std::make_unique<MemoryRowSource>(QStringList{QStringLiteral("TXT")});
    rows->append({oneRow(lines)});
    link.setUserName(QStringLiteral("Filas"));
    link.setSource(std::move(rows));
    rpt.addLink(&link);
    Band band{QStringLiteral("Datos"), BandKind::MasterData, 6, QStringLiteral("Filas"), true, true, {}, {}};
    TextObject t;
    t.rect = QRectF(0, 1, 195.9, 5);
    t.content = QStringLiteral("[Filas.\"TXT\"]");
    t.html = true;
    t.stretch = true;
    band.texts.push_back(t);
    rpt.bands.push_back(band);
    for (auto _ : state) {
        rpt.prepare();
        benchmark::DoNotOptimize(rpt.prepared().pages.size());
    }
    state.counters["pages"] = double(rpt.prepared().pages.size());
    state.counters["us_per_line"] =
        benchmark::Counter(double(lines) * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The floor: the same lines, 6 mm apart between the same margins, with
// the same font, drawn one drawText each.
void BM_PlainDrawTextToPdf(benchmark::State &state)
{
    ensureApplication();
    QStringList lines;
    for (int i = 0; i < Lines; ++i)
        lines.append(plainLine(i));
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("plano.pdf"));
    FontSpec fontSpec;
    int pages = 0;
    for (auto _ : state) {
        QPdfWriter writer(file);
        writer.setPageSize(QPageSize(QPageSize::Letter));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter(&writer);
        painter.setFont(reportFont(fontSpec, false, false));
        const double px = writer.resolution() / 25.4;
        const double top = 10 + 25, bottom = 279.4 - 10 - 4;
        double y = top;
        pages = 1;
        for (const QString &line : lines) {
            if (y + 6 > bottom) {
                writer.newPage();
                ++pages;
                y = top;
            }
            painter.drawText(QPointF(10.5 * px, (y + 4) * px), line);
            y += 6;
        }
    }
    state.counters["pages"] = pages;
}

} // namespace

BENCHMARK(BM_ErrorReportToPdf)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_ErrorReportLayoutOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ErrorReportOneRowToPdf)
    ->Arg(10000)
    ->Arg(24000)
    ->Arg(100000)
    ->Arg(240000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK(BM_OneBandLayout)->Arg(2400)->Arg(24000)->Arg(240000)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PlainDrawTextToPdf)->Unit(benchmark::kMillisecond)->MinTime(3.0);
