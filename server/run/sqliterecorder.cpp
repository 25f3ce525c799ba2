#include "server/run/sqliterecorder.h"

#include "platform/core/error.h"

namespace qbp::server::run {

using namespace qbp::server::config;
using namespace qbp::server::db;
using namespace qbp::server::session;

LoanWriter::LoanWriter(Database &db, const RunIds &run)
    : m_db(db.connection()), m_run(run)
{
    m_begin = prepare(m_db, QStringLiteral("BEGIN IMMEDIATE"));
    m_commit = prepare(m_db, QStringLiteral("COMMIT"));
    m_rollback = prepare(m_db, QStringLiteral("ROLLBACK"));
    m_mark = prepare(m_db, QStringLiteral("UPDATE BP_EMPRE SET EST_PRES = 'D', ACT_USUA = ?, ACT_HORA = ?"
                                          " WHERE COD_EMPR = ? AND RMT_PRES = ? AND EST_PRES IN ('A', 'R')"));
    // The record comes first: it keeps the loan's state, user and time from
    // before the mark, for a reversal to put back.
    m_record = prepare(m_db, QStringLiteral(
        "INSERT INTO BP_DICOB (COD_EMPR, RMT_PRES, COD_EMPL, COD_PRES, CON_DICO, FEC_PROC, VAL_SALD, RMT_LOGP,"
        " ACT_USUA, ACT_HORA, ACT_ESTA, RMT_CORR, EST_ANTE, USU_ANTE, HOR_ANTE)"
        " SELECT COD_EMPR, RMT_PRES, COD_EMPL, COD_PRES, ?, ?, VAL_PRES - CAP_PAGA, ?, ?, ?, 'A', ?, EST_PRES, ACT_USUA,"
        " ACT_HORA FROM BP_EMPRE WHERE COD_EMPR = ? AND RMT_PRES = ? AND EST_PRES IN ('A', 'R')"));
}


bool LoanWriter::record(const Loan &loan, const QString &now)
{
    execute(m_begin);
    try {
        if (!markAndRecord(loan, now)) {
            execute(m_rollback);
            return false;
        }
        execute(m_commit);
        return true;
    } catch (const rtl::Exception &) {
        m_rollback.exec(); // the transaction goes whatever failed in it
        throw;
    }
}

// The mark and the record of one loan, inside the caller's transaction.
bool LoanWriter::markAndRecord(const Loan &loan, const QString &now)
{
    int i = 0;
    m_record.bindValue(i++, loan.conceptCode.toInt32());
    m_record.bindValue(i++, m_run.procDate);
    m_record.bindValue(i++, m_run.session);
    m_record.bindValue(i++, m_run.user);
    m_record.bindValue(i++, now);
    m_record.bindValue(i++, m_run.runNo);
    m_record.bindValue(i++, loan.company);
    m_record.bindValue(i++, loan.id);
    execute(m_record);
    if (m_record.numRowsAffected() != 1)
        return false; // no longer 'A' or 'R'
    i = 0;
    m_mark.bindValue(i++, m_run.user);
    m_mark.bindValue(i++, now);
    m_mark.bindValue(i++, loan.company);
    m_mark.bindValue(i++, loan.id);
    execute(m_mark);
    return true;
}

void recordOneByOne(LoanWriter &writer, Work &work, int pauseMs, const std::function<void()> &between)
{
    Work::Share share;
    for (size_t i = work.claim(share, 1); i != Work::None; i = work.claim(share, 1)) {
        pauseFor(pauseMs);
        const Loan &loan = work.loan(i);
        QString failure = checkLoan(loan);
        Work::State state = Work::Failed;
        if (failure.isEmpty()) {
            try {
                state = writer.record(loan, sqlNowText()) ? Work::Recorded : Work::Taken;
            } catch (const rtl::Exception &e) {
                failure = databaseLine(loan, e.message());
            }
        }
        work.finish(i, state, failure);
        between();
    }
}

} // namespace qbp::server::run
