/*
 * Undoes a finished run in one transaction: it takes the company's lock, checks the run's state
 * and records, copies the earlier loan state kept in BP_DICOB back into BP_EMPRE, deletes those
 * records and marks the GN_CORRI row 'R'. Each check that fails returns early with a Spanish
 * refusal, before any data has changed. The order matters: the records are the source of the
 * restore, so they are deleted only after the loans are back.
 */
#include "server/run/reversal.h"

#include "platform/core/format.h"
#include "platform/core/locale.h"
#include "server/run/runhistory.h"
#include "server/run/runlock.h"

#include <QSqlQuery>
#include <QThread>

namespace qbp::server::run {

using namespace qbp::server::db;

namespace {

QString when(const QVariant &value)
{
    return rtl::FormatDateTime(QStringLiteral("dd/mm/yyyy hh:nn:ss"), readSqlDate(value), rtl::FormatSettings::invariant());
}

// The first loans of the run whose row is no longer as the run left it.
QString changedLoans(QSqlDatabase db, qint16 company, qint32 runNo)
{
    // A loan counts as untouched only while it is in state 'D' with the same user and time stamp
    // as its record, so a later edit shows even if the state is again 'D'.
    QSqlQuery q =
        prepare(db, QStringLiteral("SELECT P.RMT_PRES, P.EST_PRES, P.ACT_USUA, P.ACT_HORA FROM BP_DICOB D JOIN BP_EMPRE P"
                                   " ON P.COD_EMPR = D.COD_EMPR AND P.RMT_PRES = D.RMT_PRES"
                                   " WHERE D.COD_EMPR = ? AND D.RMT_CORR = ?"
                                   " AND (P.EST_PRES <> 'D' OR P.ACT_USUA <> D.ACT_USUA OR P.ACT_HORA <> D.ACT_HORA)"
                                   " ORDER BY P.RMT_PRES LIMIT 4"));
    q.addBindValue(company);
    q.addBindValue(runNo);
    execute(q);
    QStringList loans;
    while (q.next()) {
        // The query asks for four rows but only three are named; a fourth merely shows that there
        // are more. With five changed loans the text lists three and ends in "y otros".
        if (loans.size() == 3) {
            loans << QStringLiteral("y otros");
            break;
        }
        loans << QStringLiteral("%1 (estado %2, modificado por %3 el %4)")
                     .arg(q.value(0).toInt())
                     .arg(q.value(1).toString().trimmed(), q.value(2).toString().trimmed(), when(q.value(3)));
    }
    return loans.join(QStringLiteral(", "));
}

// Runs a COUNT query whose two placeholders must be the company and then the run, in that order.
qint64 count(QSqlDatabase db, const QString &text, qint16 company, qint32 runNo)
{
    QSqlQuery q = prepare(db, text);
    q.addBindValue(company);
    q.addBindValue(runNo);
    execute(q);
    return q.next() ? q.value(0).toLongLong() : 0;
}

} // namespace

Reversal reverseRun(session::CallContext &ctx, qint16 company, qint32 runNo)
{
    Reversal out;
    const QString cannot = QStringLiteral("No se puede reversar la corrida %1: ").arg(runNo);
    RunLock companyLock(ctx.db, company, CompanyLockSession);
    QSqlDatabase db = ctx.db.connection();
    if (!companyLock.tryLock()) {
        // The text may come back empty, when the holder has no 'P' row to show; the refusal then
        // leaves the parenthesis out.
        const QString by = runningRunText(db, company);
        out.refusal =
            QStringLiteral("No se puede reversar la corrida %1 mientras haya un proceso en ejecución para la empresa %2%3.")
                .arg(runNo)
                .arg(company)
                .arg(by.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(by));
        return out;
    }
    Transaction tx(db);
    // A write first: on SQLite it takes the database's lock before anything is read.
    QSqlQuery lock = prepare(db, QStringLiteral("UPDATE GN_CORRI SET IND_ESTA = IND_ESTA WHERE RMT_CORR = ?"));
    lock.addBindValue(runNo);
    execute(lock);
    // PostgreSQL: the run's loans are locked until the end, so that none
    // changes between the checks and the restore.
    if (ctx.db.dialect() == Dialect::PostgreSQL) {
        QSqlQuery rows =
            prepare(db, QStringLiteral("SELECT RMT_PRES FROM BP_EMPRE WHERE COD_EMPR = ? AND RMT_PRES IN"
                                       " (SELECT RMT_PRES FROM BP_DICOB WHERE COD_EMPR = ? AND RMT_CORR = ?) FOR UPDATE"));
        rows.addBindValue(company);
        rows.addBindValue(company);
        rows.addBindValue(runNo);
        execute(rows);
    }
    // Read after the locking write, so the state checked below cannot be changed by another
    // transaction until this one ends.
    const std::optional<RunRecord> run = readRun(db, runNo);
    if (!run || run->company != company) {
        out.refusal = cannot + QStringLiteral("no existe en la empresa %1.").arg(company);
        return out;
    }
    // The company lock being free does not rule out 'P': a run cut short keeps that state until it
    // is closed.
    if (run->state == QLatin1String("P")) {
        out.refusal = cannot + QStringLiteral("sigue en ejecución.");
        return out;
    }
    if (run->state == QLatin1String("R")) {
        out.refusal = cannot
                      + QStringLiteral("ya fue reversada por %1 el %2.")
                            .arg(run->reversedBy, rtl::FormatDateTime(QStringLiteral("dd/mm/yyyy hh:nn:ss"), run->reversedAt,
                                                                      rtl::FormatSettings::invariant()));
        return out;
    }
    const qint64 records =
        count(db, QStringLiteral("SELECT COUNT(*) FROM BP_DICOB WHERE COD_EMPR = ? AND RMT_CORR = ?"), company, runNo);
    // A lower count means that some records carry another run's number or are gone: with 500
    // recorded and 498 left, two loans could not be restored, so none is.
    if (records != run->recorded) {
        out.refusal = cannot
                      + QStringLiteral("registró %1 créditos y hoy solo %2 registros son suyos: una corrida posterior"
                                       " o un cambio a mano tomó los demás.")
                            .arg(run->recorded)
                            .arg(records);
        return out;
    }
    if (const QString changed = changedLoans(db, company, runNo); !changed.isEmpty()) {
        out.refusal = cannot + QStringLiteral("estos créditos cambiaron después de la corrida: %1.").arg(changed);
        return out;
    }
    if (count(db, QStringLiteral("SELECT COUNT(*) FROM BP_DICOB WHERE COD_EMPR = ? AND RMT_CORR = ? AND EST_ANTE IS NULL"),
              company, runNo)
        > 0) {
        out.refusal = cannot
                      + QStringLiteral("sus registros no guardan el estado anterior de los créditos (versión anterior del"
                                       " programa).");
        return out;
    }
    // Correlated by company and loan but not by run, so it relies on one BP_DICOB row for each
    // loan; the WHERE of the update limits the loans to this run's.
    const QString before = QStringLiteral("(SELECT D.%1 FROM BP_DICOB D WHERE D.COD_EMPR = BP_EMPRE.COD_EMPR"
                                          " AND D.RMT_PRES = BP_EMPRE.RMT_PRES)");
    QSqlQuery restore = prepare(db, QStringLiteral("UPDATE BP_EMPRE SET EST_PRES = %1, ACT_USUA = %2, ACT_HORA = %3"
                                                   " WHERE COD_EMPR = ? AND RMT_PRES IN"
                                                   " (SELECT RMT_PRES FROM BP_DICOB WHERE COD_EMPR = ? AND RMT_CORR = ?)")
                                        .arg(before.arg(QStringLiteral("EST_ANTE")), before.arg(QStringLiteral("USU_ANTE")),
                                             before.arg(QStringLiteral("HOR_ANTE"))));
    restore.addBindValue(company);
    restore.addBindValue(company);
    restore.addBindValue(runNo);
    execute(restore);
    out.loans = restore.numRowsAffected();
    QSqlQuery drop = prepare(db, QStringLiteral("DELETE FROM BP_DICOB WHERE COD_EMPR = ? AND RMT_CORR = ?"));
    drop.addBindValue(company);
    drop.addBindValue(runNo);
    execute(drop);
    // Slowed down for watching, the reversal holds its transaction a while.
    if (ctx.settings.pauseMsPerLoan > 0)
        QThread::msleep(ulong(qMin(60000, ctx.settings.pauseMsPerLoan * qMax(1, out.loans))));
    QSqlQuery mark =
        prepare(db, QStringLiteral("UPDATE GN_CORRI SET IND_ESTA = 'R', USU_REVE = ?, FEC_REVE = ? WHERE RMT_CORR = ?"));
    mark.addBindValue(ctx.instance.user);
    mark.addBindValue(sqlNowText());
    mark.addBindValue(runNo);
    execute(mark);
    tx.commit();
    out.done = true;
    // Taken from the row read before the records were deleted; the mark leaves VAL_SALD as it was.
    out.balance = run->balance;
    return out;
}

} // namespace qbp::server::run
