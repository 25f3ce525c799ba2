// The application server under load: a provider fetch of company 1's selected loans
// into a client dataset beside the sqlite3 shell running the same SELECT on
// the same file, and "Procesar" (one transaction per loan) beside one
// set-based UPDATE doing the same marking, on SQLite and on PostgreSQL.
//
// QBP_BENCH_LOANS sets the number of loans the selection picks (100000);
// QBP_BENCH_DIR, a folder where the SQLite database is kept between runs
// (and then the PostgreSQL tables are kept too); QBP_BENCH_CONNECTIONS, the
// PostgreSQL connections of a run (8);
// the PostgreSQL cases need QBP_PG_HOST, QBP_PG_PORT, QBP_PG_USER and
// QBP_PG_DATABASE (a database the benchmark may fill).
#include "bench/server/perloanfloor.h"
#include "host/data/sclientdataset.h"
#include "host/data/sdcomconnection.h"
#include "platform/core/installation.h"
#include "platform/data/datapacket.h"
#include "platform/wire/serverregistry.h"
#include "server/db/schema.h"
#include "server/db/sqlsupport.h"
#include "server/db/statements.h"
#include "server/rpc/appserver.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

namespace {

using qbp::server::config::DatabaseSettings;
using rtl::Variant;

const QString User = QStringLiteral("BENCH");
const QString Password = QStringLiteral("bench-clave");
// Loans with a concept are two thirds of the demo's; 'A' and 'R' seven tenths.
const QString WithConcept = QStringLiteral("  AND MA.CON_DICO > 0");
const rtl::TDateTime Limit = rtl::EncodeDate(2030, 1, 1);

int selectedLoans()
{
    const int n = qEnvironmentVariableIntValue("QBP_BENCH_LOANS");
    return n > 0 ? n : 100'000;
}

QCoreApplication &app()
{
    static int argc = 1;
    static char name[] = "bench_server";
    static char *argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

struct Fixture
{
    QTemporaryDir dir;
    std::unique_ptr<qbp::server::rpc::AppServer> server;
    std::unique_ptr<SDCOMConnection> connection;
    qint32 session = 0;
    qint64 selected = 0;
};

std::map<int, std::unique_ptr<Fixture>> &fixtures()
{
    static std::map<int, std::unique_ptr<Fixture>> all;
    return all;
}

// kind 0 SQLite, 1 PostgreSQL; nullptr when the backend is not available.
Fixture *fixture(int kind)
{
    auto &slot = fixtures()[kind];
    if (slot)
        return slot.get();
    if (kind == 1 && qEnvironmentVariable("QBP_PG_HOST").isEmpty())
        return nullptr;
    app();
    auto f = std::make_unique<Fixture>();
    rtl::setInstallationDir(f->dir.path());
    qbp::server::config::ServerSettings s;
    s.port = 0;
    s.passwordIterations = 1000;
    s.demo.user = User;
    s.demo.password = Password;
    // About 0.47 of the demo's loans are selected with a concept, and the
    // run's company, 1, holds 0.6 of them.
    s.demo.loans = int(selectedLoans() / (0.465 * 0.6));
    if (const int n = qEnvironmentVariableIntValue("QBP_BENCH_CONNECTIONS"); n > 0)
        s.runConnections = n;
    if (kind == 1) {
        s.database.kind = DatabaseSettings::Kind::PostgreSQL;
        s.database.host = qEnvironmentVariable("QBP_PG_HOST");
        s.database.port = qEnvironmentVariableIntValue("QBP_PG_PORT");
        s.database.user = qEnvironmentVariable("QBP_PG_USER");
        s.database.name = qEnvironmentVariable("QBP_PG_DATABASE");
    } else {
        // QBP_BENCH_DIR keeps the SQLite database between runs (made once).
        const QString keep = qEnvironmentVariable("QBP_BENCH_DIR");
        s.database.file = (keep.isEmpty() ? f->dir.path() : keep) + QStringLiteral("/bench.db");
    }
    f->server = std::make_unique<qbp::server::rpc::AppServer>(s);
    if (kind == 1 && qEnvironmentVariable("QBP_BENCH_DIR").isEmpty()) {
        QSqlDatabase c = f->server->database().connection();
        for (const QString &t : c.tables())
            qbp::server::db::execute(c, QStringLiteral("DROP TABLE %1 CASCADE").arg(t));
    }
    f->server->start();
    f->server->registerIdentities(rtl::wire::serverRegistryPath());
    f->connection = std::make_unique<SDCOMConnection>();
    f->connection->setComputerName(QStringLiteral("127.0.0.1"));
    f->connection->setServerGUID(s.classic.classId);
    f->connection->setServerName(s.classic.programId);
    Variant out = rtl::VarArrayEmpty();
    QString error;
    f->connection->appServer().call(
        QStringLiteral("ProgramLogin"),
        rtl::VarArrayOf({Variant(QStringLiteral("B")), Variant(User), Variant(Password), Variant(QStringLiteral("U")),
                         Variant::fromInt32(1), Variant(QStringLiteral("QBPPDICO")), Variant(QStringLiteral("127.0.0.1")),
                         Variant(QStringLiteral("DCOM")), Variant(QStringLiteral("N"))}),
        out, error);
    f->session = out.at(0).toInt32();
    slot = std::move(f);
    return slot.get();
}

void reset(Fixture &f)
{
    QSqlDatabase c = f.server->database().connection();
    qbp::server::db::execute(c, QStringLiteral("UPDATE BP_EMPRE SET EST_PRES = 'A' WHERE EST_PRES = 'D'"));
    qbp::server::db::execute(c, QStringLiteral("DELETE FROM BP_DICOB"));
    qbp::server::db::execute(c, QStringLiteral("DELETE FROM GN_DLOGE"));
    // Every case starts from a clean file: the log checkpointed, the old
    // row versions gone.
    if (f.server->database().dialect() == qbp::server::db::Dialect::SQLite)
        qbp::server::db::execute(c, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    else
        qbp::server::db::execute(c, QStringLiteral("VACUUM ANALYZE BP_EMPRE, BP_DICOB, GN_DLOGE"));
}

void BM_ProviderFetch_ClientDataSet(benchmark::State &state)
{
    Fixture *f = fixture(0);
    reset(*f);
    double firstRowsMs = 0;
    for (auto _ : state) {
        SClientDataSet ds;
        ds.setRemoteServer(f->connection.get());
        ds.setProviderName(QStringLiteral("DtsPBpPdico"));
        ds.setCommandText(qbp::server::db::sql::selectionText() + WithConcept + QStringLiteral("\r\n"));
        ds.params().createParam(rtl::FieldType::DateTime, QStringLiteral("P_FEC_CAPI")).setAsDateTime(Limit);
        // The first rows are there when the dataset browses while it fetches.
        QElapsedTimer clock;
        QObject::connect(&ds, &rtl::DataSet::stateChange, &ds, [&] {
            if (ds.fetching())
                firstRowsMs += clock.nsecsElapsed() / 1e6;
        });
        clock.start();
        ds.open();
        f->selected = ds.recordCount();
        benchmark::DoNotOptimize(f->selected);
    }
    state.counters["rows"] = double(f->selected);
    state.counters["first_rows_ms"] = firstRowsMs / double(state.iterations());
}

// The same rows as one packet, read whole: the fetch as it was before parts.
void BM_ProviderFetch_OnePacket(benchmark::State &state)
{
    Fixture *f = fixture(0);
    reset(*f);
    rtl::Params params;
    params.createParam(rtl::FieldType::DateTime, QStringLiteral("P_FEC_CAPI")).setAsDateTime(Limit);
    const QString text = qbp::server::db::sql::selectionText() + WithConcept + QStringLiteral("\r\n");
    for (auto _ : state) {
        const rtl::DataPacket read =
            rtl::readDataPacket(f->connection->fetchPacket(QStringLiteral("DtsPBpPdico"), text, params.items()));
        benchmark::DoNotOptimize(read.rows.size());
    }
}

// The parts of a fetch, each alone: Qt SQL running the SELECT on the
// server's connection and handing over every value, the packet writer on
// the rows the fetch brought, and the packet reader on those bytes.
void BM_FetchPart_QtSqlSelect(benchmark::State &state)
{
    Fixture *f = fixture(0);
    reset(*f);
    QString text = qbp::server::db::sql::selectionText() + WithConcept + QStringLiteral("\r\n  AND PR.COD_EMPR = 1");
    qint64 values = 0;
    for (auto _ : state) {
        QSqlQuery q = qbp::server::db::prepare(f->server->database().connection(), text);
        q.bindValue(QStringLiteral(":P_FEC_CAPI"), qbp::server::db::sqlDateText(Limit));
        qbp::server::db::execute(q);
        values = 0;
        while (q.next())
            for (int i = 0; i < 31; ++i)
                values += q.value(i).isNull() ? 0 : 1;
        benchmark::DoNotOptimize(values);
    }
    state.counters["values"] = double(values);
}

std::unique_ptr<SClientDataSet> fetchedLoans(Fixture &f)
{
    auto ds = std::make_unique<SClientDataSet>();
    ds->setRemoteServer(f.connection.get());
    ds->setProviderName(QStringLiteral("DtsPBpPdico"));
    ds->setCommandText(qbp::server::db::sql::selectionText() + WithConcept + QStringLiteral("\r\n"));
    ds->params().createParam(rtl::FieldType::DateTime, QStringLiteral("P_FEC_CAPI")).setAsDateTime(Limit);
    ds->open();
    return ds;
}

void BM_FetchPart_PacketWrite(benchmark::State &state)
{
    Fixture *f = fixture(0);
    reset(*f);
    const auto ds = fetchedLoans(*f);
    qint64 bytes = 0;
    for (auto _ : state) {
        bytes = rtl::writeDataPacket(*ds).size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = double(bytes);
}

void BM_FetchPart_PacketRead(benchmark::State &state)
{
    Fixture *f = fixture(0);
    reset(*f);
    const QByteArray packet = rtl::writeDataPacket(*fetchedLoans(*f));
    for (auto _ : state) {
        rtl::DataPacket read = rtl::readDataPacket(packet);
        benchmark::DoNotOptimize(read.rows.size());
    }
}

void BM_Sqlite3Shell_SameSelect(benchmark::State &state)
{
    Fixture *f = fixture(0);
    QString text = qbp::server::db::sql::selectionText() + WithConcept + QStringLiteral("\r\n  AND PR.COD_EMPR = 1");
    text.replace(QStringLiteral(":P_FEC_CAPI"), QStringLiteral("'%1'").arg(qbp::server::db::sqlDateText(Limit)));
    for (auto _ : state) {
        QProcess shell;
        shell.setStandardOutputFile(QProcess::nullDevice());
        shell.start(QStringLiteral("sqlite3"), {f->server->settings().database.file, text});
        shell.waitForFinished(-1);
        if (shell.exitCode() != 0)
            state.SkipWithError("sqlite3 failed");
    }
}

void procesar(benchmark::State &state, int kind)
{
    Fixture *f = fixture(kind);
    if (!f) {
        state.SkipWithError("QBP_PG_HOST is not set");
        return;
    }
    const QString packet = [] {
        rtl::FieldDef d;
        d.name = QStringLiteral("FEC_PROC");
        d.type = rtl::FieldType::DateTime;
        return QString::fromUtf8(rtl::writeDataPacket({d}, {rtl::DataRow{Variant::fromDate(Limit)}}));
    }();
    qint64 loans = 0, recorded = 0, logged = 0;
    for (auto _ : state) {
        state.PauseTiming();
        reset(*f);
        state.ResumeTiming();
        Variant request =
            rtl::VarArrayOf({Variant(qbp::server::db::sql::selectionText() + WithConcept + QStringLiteral("\r\n")),
                             Variant::fromInt32(1), Variant::fromInt32(f->session), Variant(packet), Variant::fromInt32(0)});
        Variant out = rtl::VarArrayEmpty();
        QString error;
        f->connection->appServer().call(QStringLiteral("Procesar"), request, out, error);
        loans += out.at(1).toInt32();
        recorded += out.at(2).toInt32();
        logged += out.at(3).toInt32();
    }
    state.SetItemsProcessed(loans);
    // A few loans have figures that do not make a balance; all the others
    // must be recorded.
    state.counters["recorded"] = double(recorded);
    state.counters["errors"] = double(logged);
    if (logged * 50 > loans)
        state.SkipWithError("the run left more than 2% of its loans with errors");
}

void setBasedUpdate(benchmark::State &state, int kind)
{
    Fixture *f = fixture(kind);
    if (!f) {
        state.SkipWithError("QBP_PG_HOST is not set");
        return;
    }
    QSqlDatabase c = f->server->database().connection();
    qint64 loans = 0;
    for (auto _ : state) {
        state.PauseTiming();
        reset(*f);
        state.ResumeTiming();
        qbp::server::db::Transaction tx(c);
        QSqlQuery q = qbp::server::db::prepare(
            c, QStringLiteral(
                   "UPDATE BP_EMPRE SET EST_PRES = 'D', ACT_USUA = ?, ACT_HORA = ?"
                   " WHERE COD_EMPR = 1 AND EST_PRES IN ('A', 'R') AND FEC_CAPI <= ? AND EXISTS (SELECT 1 FROM BP_MAPRE MA"
                   " WHERE MA.COD_EMPR = BP_EMPRE.COD_EMPR AND MA.COD_PRES = BP_EMPRE.COD_PRES AND MA.CON_DICO > 0)"));
        q.addBindValue(User);
        q.addBindValue(qbp::server::db::sqlDateText(rtl::Now()));
        q.addBindValue(qbp::server::db::sqlDateText(Limit));
        qbp::server::db::execute(q);
        loans += q.numRowsAffected();
        tx.commit();
    }
    state.SetItemsProcessed(loans);
}

// SQLite's own cost for the run's per-loan transactions (the same
// statements through the sqlite3 library, prepared once, a commit each):
// the floor for a run that keeps one transaction per loan.
void BM_PerLoanCommits_Sqlite3(benchmark::State &state)
{
    Fixture *f = fixture(0);
    const std::string file = f->server->settings().database.file.toStdString();
    const std::string date = qbp::server::db::sqlDateText(Limit).toStdString();
    qint64 loans = 0;
    for (auto _ : state) {
        state.PauseTiming();
        reset(*f);
        state.ResumeTiming();
        try {
            loans += qbp::bench::perLoanCommits(file, 1, date, date).loans;
        } catch (const std::exception &e) {
            state.SkipWithError(e.what());
        }
    }
    state.SetItemsProcessed(loans);
}

void BM_Procesar_SQLite(benchmark::State &state)
{
    procesar(state, 0);
}
void BM_SetBasedUpdate_SQLite(benchmark::State &state)
{
    setBasedUpdate(state, 0);
}
void BM_Procesar_PostgreSQL(benchmark::State &state)
{
    procesar(state, 1);
}
void BM_SetBasedUpdate_PostgreSQL(benchmark::State &state)
{
    setBasedUpdate(state, 1);
}

} // namespace

BENCHMARK(BM_ProviderFetch_ClientDataSet)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ProviderFetch_OnePacket)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Sqlite3Shell_SameSelect)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FetchPart_QtSqlSelect)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FetchPart_PacketWrite)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FetchPart_PacketRead)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Procesar_SQLite)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PerLoanCommits_Sqlite3)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SetBasedUpdate_SQLite)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Procesar_PostgreSQL)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SetBasedUpdate_PostgreSQL)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The fixtures go before the program's static objects: their servers'
// threads still need Qt SQL when they end, and their folders are removed.
// `bench_server --per-loan-floor FILE COMPANY PROCESS-DATE LIMIT` runs
// the per-loan floor once on FILE and prints "per_loan_ms <ms> <loans>"
// (bench/e2e/e2e.sh uses it on its copies).
int main(int argc, char **argv)
{
    if (argc == 6 && std::string(argv[1]) == "--per-loan-floor") {
        try {
            const qbp::bench::PerLoanFloor r = qbp::bench::perLoanCommits(argv[2], std::atoi(argv[3]), argv[4], argv[5]);
            std::printf("per_loan_ms %.1f %lld\n", r.milliseconds, r.loans);
            return 0;
        } catch (const std::exception &e) {
            std::fprintf(stderr, "bench_server: %s\n", e.what());
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fixtures().clear();
    return 0;
}
