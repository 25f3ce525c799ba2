// The process form under load, against the reference server in-process on
// SQLite: the search of about 100,000 selected loans shown in the grid
// (time and peak memory) beside the sqlite3 shell running the same SELECT
// on the same file, and the longest time the interface thread is blocked
// during a whole run over that selection.
//
// QBP_BENCH_LOANS sets the number of loans the selection picks (100000).
#include "host/data/sclientdataset.h"
#include "host/forms/dbgrid.h"
#include "host/forms/qsdbqbe.h"
#include "host/session/application.h"
#include "host/session/mensajes.h"
#include "host/session/ugnproce.h"
#include "library/ugnlibre.h"
#include "platform/core/installation.h"
#include "platform/report/pdfexport.h"
#include "platform/report/preview.h"
#include "platform/wire/serverregistry.h"
#include "process/dbpdico.h"
#include "process/ubpdico.h"
#include "process/uestproc.h"
#include "server/db/sqlsupport.h"
#include "server/db/statements.h"
#include "server/rpc/appserver.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>

namespace {

const QString User = QStringLiteral("BENCH");
const QString Password = QStringLiteral("bench-clave");
// The company's 6 months before this process date: every loan qualifies by
// date; the states 'A' and 'R' are seven tenths of the demo's loans.
const QDate Proceso(2030, 7, 1);

// Ticks of the interface thread every millisecond while started: each gap
// between two ticks, in ms, goes to `onGap` (a long one is a blocked window).
class TickGaps
{
public:
    explicit TickGaps(std::function<void(double)> onGap) : m_onGap(std::move(onGap))
    {
        m_tick.setTimerType(Qt::PreciseTimer);
        m_tick.setInterval(1);
        QObject::connect(&m_tick, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last >= 0)
                m_onGap(double(now - m_last) / 1e6);
            m_last = now;
        });
    }
    void start()
    {
        m_last = -1;
        m_clock.start();
        m_tick.start();
    }
    void stop() { m_tick.stop(); }

private:
    std::function<void(double)> m_onGap;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    QTimer m_tick;
};

int selectedLoans()
{
    const int n = qEnvironmentVariableIntValue("QBP_BENCH_LOANS");
    return n > 0 ? n : 100'000;
}

// Peak resident memory of this process (kB); reset() starts a new peak.
struct PeakMemory
{
    static void reset()
    {
        QFile f(QStringLiteral("/proc/self/clear_refs"));
        if (f.open(QIODevice::WriteOnly))
            f.write("5");
    }
    static qint64 kb(const char *key)
    {
        QFile f(QStringLiteral("/proc/self/status"));
        if (!f.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray &line : f.readAll().split('\n'))
            if (line.startsWith(key))
                return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toLongLong();
        return 0;
    }
};

struct Fixture
{
    QTemporaryDir dir;
    std::unique_ptr<qbp::server::rpc::AppServer> server;
    QPointer<TFrmBpPdico> form;
};

// Made on first use; freed by main() before the application object, so
// that the server's database connections go while Qt SQL is still there.
std::unique_ptr<Fixture> gFixture;

Fixture &fixture()
{
    std::unique_ptr<Fixture> &f = gFixture;
    if (f)
        return *f;
    f = std::make_unique<Fixture>();
    rtl::setInstallationDir(f->dir.path());
    qbp::server::config::ServerSettings s;
    s.port = 0;
    s.passwordIterations = 1000;
    s.demo.user = User;
    s.demo.password = Password;
    s.demo.loans = int(selectedLoans() / 0.7);
    s.database.file = f->dir.filePath(QStringLiteral("bench.db"));
    f->server = std::make_unique<qbp::server::rpc::AppServer>(s);
    f->server->start();
    f->server->registerIdentities(rtl::wire::serverRegistryPath());

    gStProtocolo = QStringLiteral("DCOM");
    gStAliasCnx = QStringLiteral("BENCH");
    gStParSrv = QStringLiteral("127.0.0.1");
    gStParUsu = User;
    gStParPas = Password;
    gStParEmp = QStringLiteral("1");
    gStServerGUID = s.classic.classId;
    gStServerName = s.classic.programId;
    DtmGnLibre = new TDtmGnLibre(Application());
    DtmBpPdico = new TDtmBpPdico(Application());
    f->form = new TFrmBpPdico;
    f->form->FormCreate();
    f->form->resize(698, 530);
    f->form->show();
    f->form->FijarFechaProceso(Proceso);
    return *f;
}

void reset(Fixture &f)
{
    QSqlDatabase c = f.server->database().connection();
    qbp::server::db::execute(c, QStringLiteral("UPDATE BP_EMPRE SET EST_PRES = 'A' WHERE EST_PRES = 'D'"));
    qbp::server::db::execute(c, QStringLiteral("DELETE FROM BP_DICOB"));
}

// The search button's work and the grid's first screen; the milliseconds
// of each part go to the two counters when given.
void buscarYMostrar(TFrmBpPdico &form, double *searchMs = nullptr, double *gridMs = nullptr)
{
    QElapsedTimer t;
    t.start();
    DtmBpPdico->QryBpPdico->close();
    form.QSDBQbe1->BuscarSinDialogo({});
    if (searchMs)
        *searchMs += double(t.nsecsElapsed()) / 1e6;
    t.restart();
    const QPixmap screen = form.DBGrid1->grab();
    benchmark::DoNotOptimize(screen.cacheKey());
    if (gridMs)
        *gridMs += double(t.nsecsElapsed()) / 1e6;
}

void BM_BuscarYMostrarEnGrilla(benchmark::State &state)
{
    Fixture &f = fixture();
    reset(f);
    qint64 peakKb = 0, baseKb = 0, rows = 0;
    double searchMs = 0, gridMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        DtmBpPdico->QryBpPdico->close();
        QCoreApplication::processEvents();
        baseKb = PeakMemory::kb("VmRSS:");
        PeakMemory::reset();
        state.ResumeTiming();
        buscarYMostrar(*f.form, &searchMs, &gridMs);
        state.PauseTiming();
        peakKb = qMax(peakKb, PeakMemory::kb("VmHWM:") - baseKb);
        rows = f.form->DBGrid1->model()->rowCount();
        state.ResumeTiming();
    }
    state.counters["rows"] = double(rows);
    state.counters["peak_MB"] = double(peakKb) / 1024;
    state.counters["search_ms"] = searchMs / double(state.iterations());
    state.counters["grid_ms"] = gridMs / double(state.iterations());
}

void BM_Sqlite3Shell_SameSelect(benchmark::State &state)
{
    Fixture &f = fixture();
    QString text = qbp::server::db::sql::selectionText();
    text.replace(QStringLiteral(":P_FEC_CAPI"),
                 QStringLiteral("'%1'").arg(qbp::server::db::sqlDateText(
                     TFrmBpPdico::FechaCapitalizacion(rtl::FromQDate(Proceso), f.form->gInNroMeses))));
    // GNU time reports the shell's own peak memory (a child of this process
    // would count the pages it shares with it).
    const bool timed = QFile::exists(QStringLiteral("/usr/bin/time"));
    qint64 peakKb = 0;
    for (auto _ : state) {
        QProcess shell;
        shell.setStandardOutputFile(QProcess::nullDevice());
        const QStringList args{f.server->settings().database.file, text};
        if (timed)
            shell.start(QStringLiteral("/usr/bin/time"),
                        QStringList{QStringLiteral("-f"), QStringLiteral("%M"), QStringLiteral("sqlite3")} + args);
        else
            shell.start(QStringLiteral("sqlite3"), args);
        shell.waitForFinished(-1);
        if (shell.exitCode() != 0)
            state.SkipWithError("sqlite3 failed");
        if (timed)
            peakKb = qMax(peakKb, QString::fromLatin1(shell.readAllStandardError()).trimmed().split(u'\n').last().toLongLong());
    }
    if (timed)
        state.counters["peak_MB"] = double(peakKb) / 1024;
}

// A whole run, from the click to the summary: a 1 ms timer on the interface
// thread measures the longest gap between its ticks; "Actualizar" is clicked
// every two seconds meanwhile, as a user watching would.
void BM_BloqueoDeInterfazEnUnaCorrida(benchmark::State &state)
{
    Fixture &f = fixture();
    double maxBlockMs = 0, maxWaitBlockMs = 0, maxSearchBlockMs = 0;
    qint64 selected = 0;
    for (auto _ : state) {
        state.PauseTiming();
        reset(f);
        DtmBpPdico->QryBpPdico->close();
        state.ResumeTiming();

        double worst = 0, worstWaiting = 0, worstSearching = 0;
        bool searching = true;
        TickGaps gaps([&](double gap) {
            (searching ? worstSearching : worst) = std::max(searching ? worstSearching : worst, gap);
            if (f.form->EnEjecucion())
                worstWaiting = std::max(worstWaiting, gap);
        });
        QTimer watcher;
        watcher.setInterval(2000);
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            if (f.form->EnEjecucion())
                f.form->BitBtnActualizar->click();
        });
        gaps.start();
        // The search and the grid's first screen, then the run's click.
        buscarYMostrar(*f.form);
        selected = DtmBpPdico->QryBpPdico->recordCount();
        QCoreApplication::processEvents();
        searching = false;
        watcher.start();
        {
            TCapturaMensajes mensajes;
            f.form->BitBtnAcepta->click();
            if (f.form->UltimoResumen().isEmpty())
                state.SkipWithError("the run did not end with a summary");
        }
        // The clean-up's last events.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 50)
            QCoreApplication::processEvents();
        gaps.stop();
        watcher.stop();
        maxBlockMs = std::max(maxBlockMs, worst);
        maxWaitBlockMs = std::max(maxWaitBlockMs, worstWaiting);
        maxSearchBlockMs = std::max(maxSearchBlockMs, worstSearching);
    }
    LiberarEstado();
    state.counters["rows"] = double(selected);
    state.counters["max_block_search_ms"] = maxSearchBlockMs;
    state.counters["max_block_ms"] = maxBlockMs;
    state.counters["max_block_while_running_ms"] = maxWaitBlockMs;
}

// The error report of a run over the selection, from the click on its
// button: the time until the preview shows its first page, until its last
// page is laid out, and of the PDF written from the preview; the longest
// gap of a 1 ms timer on the interface thread over all of it and in each of
// those three parts (the first includes reading the run's rows from the
// server); the peak memory the report adds.
void BM_BloqueoDeInterfazEnElReporte(benchmark::State &state)
{
    Fixture &f = fixture();
    double worst = 0, worstPart[4] = {}, firstPageMs = 0, lastPageMs = 0, exportMs = 0, firstPages = 0, pages = 0;
    qint64 peakKb = 0;
    QTemporaryDir out;
    for (auto _ : state) {
        state.PauseTiming();
        reset(f);
        DtmBpPdico->QryBpPdico->close();
        buscarYMostrar(*f.form);
        {
            TCapturaMensajes mensajes;
            f.form->BitBtnAcepta->click();
        }
        QCoreApplication::processEvents();
        const qint64 baseKb = PeakMemory::kb("VmRSS:");
        PeakMemory::reset();
        state.ResumeTiming();

        QElapsedTimer clock;
        int step = 0; // until the first page, the last, the PDF written, after
        TickGaps gaps([&](double gap) {
            worst = std::max(worst, gap);
            worstPart[step] = std::max(worstPart[step], gap);
        });
        // Follows the preview: its first page, its last, then the PDF.
        QTimer driver;
        driver.setInterval(2);
        QObject::connect(&driver, &QTimer::timeout, [&] {
            auto *preview = qobject_cast<rtl::report::PreviewWindow *>(QApplication::activeModalWidget());
            if (!preview || step == 3)
                return;
            if (step == 0) {
                firstPageMs = double(clock.nsecsElapsed()) / 1e6;
                firstPages = preview->pageCount();
                step = 1;
            }
            if (step == 1 && preview->complete()) {
                lastPageMs = double(clock.nsecsElapsed()) / 1e6;
                pages = preview->pageCount();
                step = 2;
                const qint64 start = clock.nsecsElapsed();
                preview->exportTo(*DtmGnLibre->frxPDFExport, out.filePath(QStringLiteral("errores.pdf")));
                exportMs = double(clock.nsecsElapsed() - start) / 1e6;
                step = 3;
                preview->accept();
            }
        });
        clock.start();
        gaps.start();
        driver.start();
        f.form->BitBtnError->click();
        gaps.stop();
        driver.stop();
        if (step != 3)
            state.SkipWithError("the error report's preview did not show");
        peakKb = std::max(peakKb, PeakMemory::kb("VmHWM:") - baseKb);
    }
    state.counters["max_block_ms"] = worst;
    state.counters["max_block_to_first_page_ms"] = worstPart[0];
    state.counters["max_block_to_last_page_ms"] = worstPart[1];
    state.counters["max_block_pdf_ms"] = worstPart[2];
    state.counters["first_page_ms"] = firstPageMs;
    state.counters["pages_at_first_page"] = firstPages;
    state.counters["last_page_ms"] = lastPageMs;
    state.counters["pdf_from_preview_ms"] = exportMs;
    state.counters["pages"] = pages;
    state.counters["report_peak_kb"] = double(peakKb);
}

BENCHMARK(BM_BuscarYMostrarEnGrilla)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Sqlite3Shell_SameSelect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BloqueoDeInterfazEnUnaCorrida)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_BloqueoDeInterfazEnElReporte)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    char *qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gFixture) {
        delete gFixture->form.data();
        gFixture.reset();
    }
    return 0;
}
