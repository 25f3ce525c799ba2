// Saving the prepared pages of a 10,000-line report and opening them again,
// beside writing the same pages to PDF (what a user would do instead to keep
// them).

#include "platform/report/paint.h"
#include "platform/report/pdfexport.h"
#include "platform/report/preparedfile.h"
#include "platform/report/report.h"
#include "platform/report/rowsource.h"

#include <QApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "benchapp.h"

namespace {

using namespace rtl::report;

// Rows in the sample report. Its pages are laid out once and shared by the three benchmarks, which
// fetch them before their loops, so saving, opening and PDF export are timed on identical pages
// without the layout cost.
constexpr int Lines = 10000;

// Pages like the error report's: a header with a logo and texts, 6 mm rows
// of bold codes and messages, grey on odd lines, a footer.
const PreparedReport &pages()
{
    // The lambda returns a copy of the prepared pages, so they outlive the local report, link and
    // row source.
    static const PreparedReport prepared = [] {
        // Must come first: Qt needs the application object before fonts and text can be measured.
        ensureApplication();
        Report report;
        DataLink link;
        auto rows = std::make_unique<MemoryRowSource>(QStringList{QStringLiteral("TXT")});
        // Codes run from 100 to 999 and then repeat: row 0 and row 900 both get 100, with
        // employees 1000 and 1900.
        for (int i = 0; i < Lines; ++i)
            rows->append({QStringLiteral("<b>%1</b>  Error al liquidar el préstamo %2 del empleado %3: la cuota supera "
                                         "el saldo pendiente")
                              .arg(100 + i % 900)
                              .arg(i)
                              .arg(1000 + i)});
        // This name must match both the data band's source and the [Lineas."TXT"] expression
        // below, or the rows would not reach the band.
        link.setUserName(QStringLiteral("Lineas"));
        link.setSource(std::move(rows));
        report.addLink(&link);
        QImage logo(160, 100, QImage::Format_RGB32);
        logo.fill(QColor(30, 90, 160));
        Band header{QStringLiteral("Encabezado"), BandKind::PageHeader, 25, {}, true, false, {}, {}};
        header.pictures.push_back({QStringLiteral("Logo"), QRectF(0, 0, 40, 25), logo, {}, {}, true, true});
        TextObject title;
        title.rect = QRectF(40, 3, 120, 5);
        title.content = QStringLiteral("COMPAÑÍA UNO S.A.  Página: [PAGE#]  Fecha: [DATE]");
        title.font.bold = true;
        header.texts.push_back(title);
        Band data{QStringLiteral("Datos"), BandKind::MasterData, 6, QStringLiteral("Lineas"), true, true, {}, {}};
        TextObject line;
        line.rect = QRectF(0, 1, 195.9, 5);
        line.content = QStringLiteral("[Lineas.\"TXT\"]");
        line.html = true;
        line.stretch = true;
        // The test picks odd line numbers, which get the grey background.
        line.highlight = Highlight{[](int n) { return n % 2 != 0; }, QColor(233, 233, 233)};
        data.texts.push_back(line);
        Band footer{QStringLiteral("Pie"), BandKind::PageFooter, 4, {}, false, false, {}, {}};
        TextObject foot;
        foot.rect = QRectF(0, 0, 110, 4);
        foot.content = QStringLiteral("Quelvo: QBPPDICO   Usuario: ADMIN");
        footer.texts.push_back(foot);
        // The list copies the bands, so their texts and pictures must be complete by here;
        // prepare() then has to run before prepared() is read.
        report.bands = {header, data, footer};
        report.prepare();
        return report.prepared();
    }();
    return prepared;
}

void BM_SavePrepared(benchmark::State &state)
{
    const PreparedReport &report = pages();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("r.qbpr"));
    for (auto _ : state)
        savePrepared(report, file);
    // Every iteration overwrites the same file, so the size read here is that of the last save, in
    // units of 1,000,000 bytes.
    state.counters["pages"] = double(report.pages.size());
    state.counters["MB"] = double(QFileInfo(file).size()) / 1e6;
}

void BM_OpenPrepared(benchmark::State &state)
{
    const PreparedReport &report = pages();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("r.qbpr"));
    // Saved once outside the loop, so that only loading is timed.
    savePrepared(report, file);
    for (auto _ : state)
        benchmark::DoNotOptimize(loadPrepared(file).pages.size());
}

void BM_SamePagesToPdf(benchmark::State &state)
{
    const PreparedReport &report = pages();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("r.pdf"));
    // One exporter serves all iterations, so making it is not timed.
    PdfExport pdf;
    for (auto _ : state)
        pdf.exportTo(report, file);
    state.counters["MB"] = double(QFileInfo(file).size()) / 1e6;
}

} // namespace

BENCHMARK(BM_SavePrepared)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_OpenPrepared)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SamePagesToPdf)->Unit(benchmark::kMillisecond)->MinTime(2.0);
