/*
 * Reads runs from GN_CORRI for history, lookups and refusal texts, and keeps the parameters and
 * error lines of a run. The lookups share readRuns, which lists the newest run first and passes
 * every row to withLiveCounts, so a run still 'P' shows its durable counts rather than those in
 * its row. Error lines are read from the journal GN_JLOGE until keepRunLines copies them to
 * GN_CORLE; runLines looks for that copy first.
 */
#include "server/run/runhistory.h"

#include "platform/core/format.h"
#include "platform/core/locale.h"
#include "proto/statements.h"

#include <QSqlQuery>
#include <QThread>
#include <cmath>

#ifndef QBP_VERSION
// Used when the build does not define a version; the value is recorded with the run's parameters
// and goes into its hash.
#define QBP_VERSION "0"
#endif

namespace qbp::server::run {

using namespace qbp::server::db;
using rtl::Variant;

namespace {

// The order is tied to readRecord, which takes the values by index.
const QString Columns =
    QStringLiteral("RMT_CORR, COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, IND_ESTA, FEC_PROC, NUM_MESE, FEC_CAPI, FEC_INIC, FEC_FINA,"
                   " NUM_REGI, NRO_REGI, NRO_PROC, NRO_ERRO, VAL_SALD, USU_REVE, FEC_REVE, VER_PROG");

RunRecord readRecord(const QSqlQuery &q)
{
    RunRecord r;
    r.runNo = q.value(0).toInt();
    r.company = qint16(q.value(1).toInt());
    r.session = q.value(2).toInt();
    r.user = q.value(3).toString().trimmed();
    r.program = q.value(4).toString().trimmed();
    r.state = q.value(5).toString().trimmed();
    r.procDate = readSqlDate(q.value(6));
    r.months = q.value(7).toInt();
    r.limit = readSqlDate(q.value(8));
    r.started = readSqlDate(q.value(9));
    r.ended = readSqlDate(q.value(10));
    r.selected = q.value(11).toInt();
    r.treated = q.value(12).toInt();
    r.recorded = q.value(13).toInt();
    r.errors = q.value(14).toInt();
    r.balance = q.value(15).toDouble();
    r.reversedBy = q.value(16).toString().trimmed();
    r.reversedAt = readSqlDate(q.value(17));
    r.version = q.value(18).toString().trimmed();
    return r;
}

// A run under way counts what is durable: its records and journal lines.
void withLiveCounts(QSqlDatabase db, RunRecord &r)
{
    if (r.state != QLatin1String("P"))
        return;
    QSqlQuery recorded =
        prepare(db, QStringLiteral("SELECT COUNT(*), SUM(VAL_SALD) FROM BP_DICOB WHERE COD_EMPR = ? AND RMT_CORR = ?"));
    recorded.addBindValue(r.company);
    recorded.addBindValue(r.runNo);
    execute(recorded);
    // An aggregate without GROUP BY returns a row even when nothing matches; the NULL sum then
    // reads as 0.
    if (recorded.next()) {
        r.recorded = recorded.value(0).toInt();
        r.balance = recorded.value(1).toDouble();
    }
    QSqlQuery journal = prepare(db, QStringLiteral("SELECT COUNT(TXT_LINE), COUNT(*) FROM GN_JLOGE WHERE RMT_CORR = ?"));
    journal.addBindValue(r.runNo);
    execute(journal);
    if (journal.next()) {
        // COUNT(TXT_LINE) skips rows without text, so it gives the errors, while COUNT(*) takes in
        // each journal row. With 90 records and 10 journal rows, 4 of them with text, the run
        // shows 90 recorded, 4 errors and 100 treated.
        r.errors = journal.value(0).toInt();
        r.treated = journal.value(1).toInt() + r.recorded;
    }
}

// `where` and `rows` are put into the statement as text, so `where` must be fixed SQL; what varies
// goes in through `values`, one per question mark and in the same order.
std::vector<RunRecord> readRuns(QSqlDatabase db, const QString &where, const QVariantList &values, int rows)
{
    QSqlQuery q = prepare(
        db, QStringLiteral("SELECT %1 FROM GN_CORRI WHERE %2 ORDER BY RMT_CORR DESC LIMIT %3").arg(Columns, where).arg(rows));
    for (const QVariant &v : values)
        q.addBindValue(v);
    execute(q);
    std::vector<RunRecord> runs;
    while (q.next())
        runs.push_back(readRecord(q));
    // The list is complete and the query finished before withLiveCounts opens further queries on
    // the same connection.
    q.finish();
    for (RunRecord &r : runs)
        withLiveCounts(db, r);
    return runs;
}

std::optional<RunRecord> first(std::vector<RunRecord> runs)
{
    if (runs.empty())
        return std::nullopt;
    return std::move(runs.front());
}

Variant dateOrNull(rtl::TDateTime d)
{
    return d == 0 ? Variant::null() : Variant::fromDate(d);
}

} // namespace

int RunRecord::seconds() const
{
    // A run without an end is timed up to now. Dates count days, so a quarter of an hour is about
    // 0.0104167, which times 86400 rounds to 900; a negative span, as after a clock set back,
    // gives 0.
    const rtl::TDateTime end = ended != 0 ? ended : rtl::Now();
    return qMax(0, int(std::llround((end - started) * 86400.0)));
}

Variant RunRecord::toVariant() const
{
    rtl::VariantArray a(qbp::contract::CorridaCampos);
    using namespace qbp::contract;
    a[CorridaNumero] = Variant::fromInt32(runNo);
    a[CorridaEmpresa] = Variant::fromInt32(company);
    a[CorridaSesion] = Variant::fromInt32(session);
    a[CorridaUsuario] = Variant::fromString(user);
    a[CorridaEstado] = Variant::fromString(state);
    a[CorridaNombreEstado] = Variant::fromString(nombreEstadoCorrida(state.isEmpty() ? QChar() : state.at(0)));
    a[CorridaFechaProceso] = dateOrNull(procDate);
    a[CorridaMeses] = Variant::fromInt32(months);
    a[CorridaLimite] = dateOrNull(limit);
    a[CorridaInicio] = dateOrNull(started);
    a[CorridaFin] = dateOrNull(ended);
    a[CorridaSeleccionados] = Variant::fromInt32(selected);
    a[CorridaTratados] = Variant::fromInt32(treated);
    a[CorridaRegistrados] = Variant::fromInt32(recorded);
    a[CorridaConError] = Variant::fromInt32(errors);
    a[CorridaSaldo] = Variant::fromDouble(balance);
    a[CorridaDuracion] = Variant::fromInt32(seconds());
    a[CorridaReversadaPor] = Variant::fromString(reversedBy);
    a[CorridaReversadaEl] = dateOrNull(reversedAt);
    a[CorridaVersion] = Variant::fromString(version);
    return Variant::fromArray(std::move(a));
}

QString programVersion()
{
    return QStringLiteral(QBP_VERSION);
}

std::optional<RunRecord> readRun(QSqlDatabase db, qint32 runNo)
{
    return first(readRuns(db, QStringLiteral("RMT_CORR = ?"), {runNo}, 1));
}

std::optional<RunRecord> latestRunOf(QSqlDatabase db, qint16 company, const QString &user, bool runningOnly)
{
    // Both sides are trimmed and upper-cased, so padding and letter case do not hide a user's
    // runs.
    QString where = QStringLiteral("COD_EMPR = ? AND UPPER(TRIM(COD_USUA)) = ?");
    if (runningOnly)
        where += QStringLiteral(" AND IND_ESTA = 'P'");
    return first(readRuns(db, where, {company, user.trimmed().toUpper()}, 1));
}

std::vector<RunRecord> runHistory(QSqlDatabase db, qint16 company, qint32 before, int rows)
{
    // `before` pages backwards by run number, and 0 or less means the first page: with 20 rows and
    // a company holding runs 1 to 100, the first call gives 100 to 81, and 81 as `before` gives 80
    // to 61.
    if (before > 0)
        return readRuns(db, QStringLiteral("COD_EMPR = ? AND RMT_CORR < ?"), {company, before}, rows);
    return readRuns(db, QStringLiteral("COD_EMPR = ?"), {company}, rows);
}

std::optional<RunRecord> runningRunOf(QSqlDatabase db, qint16 company)
{
    return first(readRuns(db, QStringLiteral("COD_EMPR = ? AND IND_ESTA = 'P'"), {company}, 1));
}

// sealRun hashes these three columns, so they must be set before the run is sealed and left alone
// afterwards.
void recordRunParameters(QSqlDatabase db, qint32 runNo, const RunRequest &request)
{
    QSqlQuery q = prepare(db, QStringLiteral("UPDATE GN_CORRI SET NUM_MESE = ?, FEC_CAPI = ?, VER_PROG = ? WHERE RMT_CORR = ?"));
    q.addBindValue(request.months);
    q.addBindValue(sqlDateText(request.limit));
    q.addBindValue(programVersion());
    q.addBindValue(runNo);
    execute(q);
}

void keepRunLines(QSqlDatabase db, qint16 company, qint32 runNo)
{
    // Deleting first makes a repeated call replace the copy instead of adding a second one.
    QSqlQuery del = prepare(db, QStringLiteral("DELETE FROM GN_CORLE WHERE RMT_CORR = ?"));
    del.addBindValue(runNo);
    execute(del);
    // A run without error lines yields NULL and so gets no row; runLines then falls back to the
    // journal. The casts give types to parameters that stand alone in a select list.
    QSqlQuery ins = prepare(
        db,
        QStringLiteral(
            "INSERT INTO GN_CORLE (RMT_CORR, COD_EMPR, TXT_ERRO) SELECT CAST(:C AS INTEGER), CAST(:E AS SMALLINT), T FROM (SELECT %1 AS T) L"
            " WHERE T IS NOT NULL")
            .arg(journalLinesExpression(db, QStringLiteral(":R"))));
    ins.bindValue(QStringLiteral(":C"), runNo);
    ins.bindValue(QStringLiteral(":E"), company);
    ins.bindValue(QStringLiteral(":R"), runNo);
    execute(ins);
}

// `runNo` is spliced in as SQL, so pass a placeholder or a column, not user text. Both dialects
// join with CR LF, as runLines does, and give NULL when there are no lines.
QString journalLinesExpression(QSqlDatabase db, const QString &runNo)
{
    if (db.driverName() == QLatin1String("QPSQL"))
        return QStringLiteral("(SELECT string_agg(TXT_LINE, chr(13) || chr(10) ORDER BY RMT_LINE) FROM GN_JLOGE"
                              " WHERE RMT_CORR = %1 AND TXT_LINE IS NOT NULL)")
            .arg(runNo);
    // An aggregate over an ordered subquery takes its rows in that order.
    return QStringLiteral("(SELECT group_concat(TXT_LINE, char(13, 10)) FROM (SELECT TXT_LINE FROM GN_JLOGE"
                          " WHERE RMT_CORR = %1 AND TXT_LINE IS NOT NULL ORDER BY RMT_LINE))")
        .arg(runNo);
}

QString runLines(QSqlDatabase db, qint32 runNo)
{
    QSqlQuery kept = prepare(db, QStringLiteral("SELECT TXT_ERRO FROM GN_CORLE WHERE RMT_CORR = ?"));
    kept.addBindValue(runNo);
    execute(kept);
    if (kept.next())
        return kept.value(0).toString();
    kept.finish();
    QSqlQuery journal = prepare(db, QStringLiteral("SELECT TXT_LINE FROM GN_JLOGE WHERE RMT_CORR = ? AND TXT_LINE IS NOT NULL"
                                                   " ORDER BY RMT_LINE"));
    journal.addBindValue(runNo);
    execute(journal);
    QStringList lines;
    while (journal.next())
        lines << journal.value(0).toString();
    return lines.join(QStringLiteral("\r\n"));
}

QString moneyText(double amount)
{
    return rtl::FormatRecordedAmount(amount);
}

qint64 cents(double amount)
{
    // Rounded, not truncated: 0.29 times 100 is 28.999999999999996 in a double and must still give
    // 29.
    return std::llround(amount * 100.0);
}

QString companyBusyText(QSqlDatabase db, qint16 company)
{
    const QString by = runningRunText(db, company);
    return QStringLiteral("Ya hay un proceso en ejecución para la empresa %1%2; espere a que termine antes de iniciar otro.")
        .arg(company)
        .arg(by.isEmpty() ? QString() : QStringLiteral(", ") + by);
}

QString runningRunText(QSqlDatabase db, qint16 company)
{
    // The lock's holder may be between taking it and recording its run.
    std::optional<RunRecord> running = runningRunOf(db, company);
    // Up to ten more looks, 20 ms apart, so at least 200 ms pass before an empty text is returned;
    // companyBusyText then leaves the details out.
    for (int i = 0; i < 10 && !running; ++i) {
        QThread::msleep(20);
        running = runningRunOf(db, company);
    }
    if (!running)
        return {};
    return QStringLiteral("iniciado por el usuario %1 el %2")
        .arg(running->user,
             rtl::FormatDateTime(QStringLiteral("dd/mm/yyyy hh:nn:ss"), running->started, rtl::FormatSettings::invariant()));
}

} // namespace qbp::server::run
