// GrabarLog of 10,000 lines into one run's GN_DLOGE row, beside 10,000 plain
// INSERTs of the same lines, on SQLite (a file) and on PostgreSQL when
// QBP_PG_HOST names a cluster (see bench/README.md).

#include "host/data/sdatabase.h"
#include "library/log/errorlog.h"
#include "library/ugnlibre.h"
#include "platform/core/datetime.h"
#include "platform/core/installation.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

// Both benchmarks write this many lines per iteration and multiply it into the items processed, so
// their reported rates are lines per second and compare directly.
constexpr int Lines = 10'000;

// The %D marks are not SQL: freshDatabase replaces them with the driver's date type before running
// the statement. The key ends in RMT_ERRO and RMT_THRD, so rows of one run must differ in at least
// one of them.
const char *const DdlDloge =
    "CREATE TABLE GN_DLOGE (ACT_USUA VARCHAR(8) NOT NULL, ACT_HORA %D NOT NULL, ACT_ESTA CHAR(1) NOT NULL,"
    " COD_EMPR SMALLINT NOT NULL, RMT_LOGP INTEGER NOT NULL, COD_USUA CHAR(8) NOT NULL, COD_PROG CHAR(8) NOT NULL,"
    " FEC_PROC %D NOT NULL, RMT_ERRO INTEGER NOT NULL, RMT_THRD INTEGER NOT NULL, TXT_ERRO TEXT,"
    " PRIMARY KEY (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, RMT_ERRO, RMT_THRD))";
// The journal of lines not yet folded into the row (as the server's schema has it).
const char *const DdlJournal =
    "CREATE TABLE GN_JLOGE (COD_EMPR SMALLINT NOT NULL, RMT_LOGP INTEGER NOT NULL, COD_USUA CHAR(8) NOT NULL,"
    " COD_PROG CHAR(8) NOT NULL, RMT_THRD INTEGER NOT NULL, RMT_LINE INTEGER NOT NULL, RMT_CORR INTEGER NOT NULL,"
    " FEC_PROC %D NOT NULL, TXT_LINE TEXT, PRIMARY KEY (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, RMT_THRD, RMT_LINE))";
const char *const DdlProgr = "CREATE TABLE GN_PROGR (COD_PROG CHAR(8) NOT NULL PRIMARY KEY)";
// Company 5, run 777, program BPPDICO and thread 3 match what GrabarLogOneRow passes to InicLog.
// Within the key only :E changes from line to line, which gives each line its own row. :U fills
// two columns from one parameter.
const char *const SqlPlainInsert =
    "INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC,"
    " RMT_ERRO, RMT_THRD, TXT_ERRO) VALUES (:U, :H, 'A', 5, 777, :U, 'BPPDICO', :F, :E, 3, :T)";

QString message(int i)
{
    return QStringLiteral("Crédito %1 del empleado %2: no se pudo liquidar la cuota, saldo insuficiente").arg(i).arg(i * 7);
}

rtl::Param param(const char *name, rtl::FieldType type, const rtl::Variant &value)
{
    rtl::Param p(QString::fromLatin1(name), type);
    p.setValue(value);
    return p;
}

struct Database
{
    // Declared before db because members are destroyed in reverse order: the database object goes
    // first, then the directory holding its SQLite file.
    QTemporaryDir dir;
    std::unique_ptr<SDatabase> db;
};

// A fresh database with an empty GN_DLOGE; false, and the benchmark skipped,
// when the driver is not here.
bool freshDatabase(benchmark::State &state, const char *driverId, Database &out)
{
    const QString driver = QString::fromLatin1(driverId);
    SConnectionSettings s;
    s.driverId = driver;
    if (driver == QLatin1String("PG")) {
        if (qEnvironmentVariableIsEmpty("QBP_PG_HOST")) {
            state.SkipWithError("QBP_PG_HOST is not set");
            return false;
        }
        s.server = qEnvironmentVariable("QBP_PG_HOST");
        // An unset or non-numeric port gives 0.
        s.port = qEnvironmentVariableIntValue("QBP_PG_PORT");
        s.userName = qEnvironmentVariable("QBP_PG_USER");
        s.database = qEnvironmentVariable("QBP_PG_DATABASE");
    } else {
        s.database = out.dir.filePath(QStringLiteral("bench.db"));
    }
    out.db = std::make_unique<SDatabase>();
    out.db->setSettings(s);
    out.db->open();
    const QString date = driver == QLatin1String("PG") ? QStringLiteral("TIMESTAMP") : QStringLiteral("TEXT");
    // A PostgreSQL database outlives the iteration, so tables left by the previous one must go
    // before the CREATEs. This drops any tables with these names in the database that
    // QBP_PG_DATABASE selects.
    out.db->execSQL(QStringLiteral("DROP TABLE IF EXISTS GN_DLOGE"));
    out.db->execSQL(QStringLiteral("DROP TABLE IF EXISTS GN_PROGR"));
    out.db->execSQL(QStringLiteral("DROP TABLE IF EXISTS GN_JLOGE"));
    // replace() changes every %D, here both ACT_HORA and FEC_PROC.
    out.db->execSQL(QString::fromLatin1(DdlDloge).replace(QStringLiteral("%D"), date));
    out.db->execSQL(QString::fromLatin1(DdlJournal).replace(QStringLiteral("%D"), date));
    out.db->execSQL(QString::fromLatin1(DdlProgr));
    out.db->execSQL(QStringLiteral("INSERT INTO GN_PROGR VALUES ('BPPDICO')"));
    return true;
}

void PlainInserts(benchmark::State &state, const char *driver)
{
    for (auto _ : state) {
        state.PauseTiming();
        // Made anew in each iteration: RMT_ERRO restarts at 0, so a second pass over the same
        // table would break the primary key.
        Database d;
        if (!freshDatabase(state, driver, d))
            return;
        const rtl::TDateTime fecha = rtl::EncodeDate(2024, 3, 5);
        state.ResumeTiming();
        // One statement per line, with no transaction opened around the loop here. The line number
        // goes to :E, while the code inside the text cycles through 0 to 49, as in
        // GrabarLogOneRow.
        for (int i = 0; i < Lines; ++i)
            d.db->execSQL(QString::fromLatin1(SqlPlainInsert),
                          {param("U", rtl::FieldType::String, QStringLiteral("usr1")),
                           param("H", rtl::FieldType::DateTime, rtl::Variant::fromDate(rtl::Now())),
                           param("F", rtl::FieldType::DateTime, rtl::Variant::fromDate(fecha)),
                           param("E", rtl::FieldType::Integer, rtl::Variant::fromInt32(i)),
                           param("T", rtl::FieldType::Memo, gnlibre::log::lineaCodificada(QString::number(i % 50), message(i)))});
    }
    state.SetItemsProcessed(state.iterations() * Lines);
}

void GrabarLogOneRow(benchmark::State &state, const char *driver)
{
    for (auto _ : state) {
        state.PauseTiming();
        Database d;
        if (!freshDatabase(state, driver, d))
            return;
        // Set before the library object is created, so that the installation directory is this
        // iteration's temporary one, on PostgreSQL too.
        rtl::setInstallationDir(d.dir.path());
        // Declared after d and therefore destroyed before it, so the raw database pointer handed
        // to InicLog outlives the library object.
        auto lib = std::make_unique<TDtmGnLibre>();
        lib->InicLog(QStringLiteral("BPPDICO"), 5, 777, d.db.get(), QStringLiteral("usr1"), rtl::EncodeDate(2024, 3, 5),
                     QString(), 3);
        state.ResumeTiming();
        for (int i = 0; i < Lines; ++i)
            lib->GrabarLog(rtl::Variant(qint32(i % 50)), message(i));
        rtl::TDateTime fin = 0;
        // Kept inside the timed part so that lines GrabarLog left pending are paid for here, as
        // the plain inserts pay for theirs.
        lib->CerrarLog(0, fin); // every line written
    }
    state.SetItemsProcessed(state.iterations() * Lines);
}

} // namespace

// Wall-clock time is used because waiting on the disk or the server costs this thread no CPU time.
// The fixed count bounds the run: 2 iterations write 20,000 lines.
BENCHMARK_CAPTURE(PlainInserts, SQLite, "SQLITE")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(GrabarLogOneRow, SQLite, "SQLITE")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
// The captured text must be exactly "PG", since freshDatabase compares it to choose the server
// settings and the TIMESTAMP type.
BENCHMARK_CAPTURE(PlainInserts, PostgreSQL, "PG")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(GrabarLogOneRow, PostgreSQL, "PG")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
