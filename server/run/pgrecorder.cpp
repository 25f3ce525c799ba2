#include "server/run/pgrecorder.h"

#include "platform/core/error.h"
#include "server/db/pgpipeline.h"

#include <QSqlQuery>

namespace qbp::server::run {

using namespace qbp::server::config;
using namespace qbp::server::db;
using namespace qbp::server::session;

namespace {

// PostgreSQL marks and records a loan in one statement: atomic on its own.
// The record keeps the loan's state, user and time from before the mark,
// read under the row's lock, so that a reversal can put them back.
const QString PgRecordLoan = QStringLiteral(
    "WITH O AS (SELECT COD_EMPR, RMT_PRES, EST_PRES, ACT_USUA, ACT_HORA FROM BP_EMPRE"
    " WHERE COD_EMPR = $3 AND RMT_PRES = $4 AND EST_PRES IN ('A', 'R') FOR UPDATE),"
    " M AS (UPDATE BP_EMPRE P SET EST_PRES = 'D', ACT_USUA = $1, ACT_HORA = CAST($2 AS TIMESTAMP) FROM O"
    " WHERE P.COD_EMPR = O.COD_EMPR AND P.RMT_PRES = O.RMT_PRES"
    " RETURNING P.COD_EMPR, P.RMT_PRES, P.COD_EMPL, P.COD_PRES, P.VAL_PRES - P.CAP_PAGA AS VAL_SALD,"
    " O.EST_PRES AS EST_ANTE, O.ACT_USUA AS USU_ANTE, O.ACT_HORA AS HOR_ANTE)"
    " INSERT INTO BP_DICOB (COD_EMPR, RMT_PRES, COD_EMPL, COD_PRES, CON_DICO, FEC_PROC, VAL_SALD, RMT_LOGP,"
    " ACT_USUA, ACT_HORA, ACT_ESTA, RMT_CORR, EST_ANTE, USU_ANTE, HOR_ANTE)"
    " SELECT COD_EMPR, RMT_PRES, COD_EMPL, COD_PRES, CAST($5 AS SMALLINT), CAST($6 AS TIMESTAMP), VAL_SALD,"
    " CAST($7 AS INTEGER), CAST($1 AS VARCHAR(8)), CAST($2 AS TIMESTAMP), 'A', CAST($8 AS INTEGER),"
    " EST_ANTE, USU_ANTE, HOR_ANTE FROM M");

// Puts `c` back to waiting for the WAL flush when the thread is done with it.
struct SynchronousCommitOff
{
    explicit SynchronousCommitOff(QSqlDatabase &connection)
        : c(connection)
    {
        execute(c, QStringLiteral("SET synchronous_commit = off"));
    }
    ~SynchronousCommitOff() { QSqlQuery(c).exec(QStringLiteral("RESET synchronous_commit")); }
    QSqlDatabase &c;
};

// The parameters of PgRecordLoan that are the run's, as sent.
struct RunParameters
{
    explicit RunParameters(const RunIds &run)
        : user(run.user.toUtf8()), procDate(run.procDate.toUtf8()), session(QByteArray::number(run.session)),
          runNo(QByteArray::number(run.runNo))
    {
    }
    QByteArray user, procDate, session, runNo;
};

QString failureLine(const Loan &loan, const QString &error)
{
    return databaseLine(loan, QStringLiteral("Error de base de datos: %1").arg(error));
}

// Sends loans of `share` until the pipeline is full or there are none left;
// a loan that fails its check is finished here.
void sendLoans(PgPipeline &pipe, const RunParameters &p, Work &work, Work::Share &share, size_t block, int pauseMs)
{
    while (!pipe.full() && !pipe.broken()) {
        const size_t i = work.claim(share, block);
        if (i == Work::None)
            return;
        pauseFor(pauseMs);
        const Loan &loan = work.loan(i);
        const QString failure = checkLoan(loan);
        if (!failure.isEmpty()) {
            work.finish(i, Work::Failed, failure);
            continue;
        }
        const QByteArray now = sqlNowText().toUtf8();
        if (!pipe.send({p.user, now, QByteArray::number(loan.company), QByteArray::number(loan.id),
                        QByteArray::number(loan.conceptCode.toInt32()), p.procDate, p.session, p.runNo},
                       qint64(i)))
            work.finish(i, Work::Failed, failureLine(loan, pipe.error()));
    }
}

// Takes the next answer and finishes its loan: recorded, taken by another
// run, failed, or unknown when the connection broke before it.
void receiveAnswer(PgPipeline &pipe, Work &work)
{
    const PgPipeline::Answer a = pipe.receive();
    const size_t i = size_t(a.tag);
    if (a.ok)
        work.finish(i, a.rows == 1 ? Work::Recorded : Work::Taken);
    else
        work.finish(i, pipe.broken() ? Work::Unknown : Work::Failed, failureLine(work.loan(i), a.error));
}

} // namespace

void recordPipelined(Database &db, const RunIds &run, Work &work, int pauseMs)
{
    QSqlDatabase c = db.connection();
    SynchronousCommitOff commitOff(c);
    const RunParameters parameters(run);
    // Slowed down for watching, each loan is answered before the next goes,
    // and taken one at a time.
    PgPipeline pipe(c, PgRecordLoan, pauseMs > 0 ? 1 : 32);
    Work::Share share;
    struct GiveBack
    {
        Work &work;
        Work::Share &share;
        ~GiveBack() { work.giveBack(share); }
    } giveBack{work, share};
    // Shares of up to 256 loans, at least 64 of them in a run.
    const size_t block = pauseMs > 0 ? 1 : qBound<size_t>(1, work.size() / 64, 256);
    for (;;) {
        sendLoans(pipe, parameters, work, share, block, pauseMs);
        if (pipe.idle())
            break;
        receiveAnswer(pipe, work);
    }
}

PgRecorders::PgRecorders(int count, Database &db, const RunIds &run, Work &work, int pauseMs)
    : m_running(count)
{
    for (int i = 0; i < count; ++i)
        m_threads.emplace_back([this, &db, &run, &work, pauseMs] {
            try {
                recordPipelined(db, run, work, pauseMs);
            } catch (const rtl::Exception &) {
                // A connection that cannot open leaves its share to the others.
            }
            --m_running;
        });
}

void PgRecorders::join()
{
    for (std::thread &t : m_threads)
        if (t.joinable())
            t.join();
}

} // namespace qbp::server::run
