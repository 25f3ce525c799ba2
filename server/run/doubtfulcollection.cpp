#include "server/run/doubtfulcollection.h"

#include "platform/wire/fault.h"
#include "server/db/checkpointer.h"
#include "server/run/pgrecorder.h"
#include "server/run/recovery.h"
#include "server/run/runhistory.h"
#include "server/run/runjournal.h"
#include "server/run/runlock.h"
#include "server/run/runlog.h"
#include "server/run/runrequest.h"
#include "server/run/sqliterecorder.h"

#include <QElapsedTimer>
#include <QThread>
#include <optional>

namespace qbp::server::run {

using namespace qbp::server::config;
using namespace qbp::server::db;
using namespace qbp::server::session;

namespace {

// A run whose rows are made: records its loans and keeps its rows and
// journal up to date as it goes.
class LoanRun
{
public:
    LoanRun(CallContext &ctx, const RunIds &ids, Selection &selection, RunLog &log, RunJournal &journal)
        : m_ctx(ctx),
          m_ids(ids),
          m_log(log),
          m_journal(journal),
          m_work(
              selection.size(), [&selection](size_t from, size_t count) { return selection.read(from, count); }, ctx.stopping),
          m_pause(ctx.settings.pauseMsPerLoan)
    {
        m_outcome.total = ids.total;
        m_sinceProgress.start();
        m_sinceDrain.start();
    }

    RunOutcome run()
    {
        try {
            if (m_ctx.db.dialect() == Dialect::SQLite)
                recordOnSqlite();
            else
                recordOnPostgres();
            journalAndAdvance();
        } catch (const std::exception &) {
            closeAfterFailure();
            throw;
        }
        return m_log.close(!m_work.complete(), last());
    }

private:
    void recordOnSqlite()
    {
        // SQLite takes one writer at a time: more connections would only queue.
        GroupWriter writer(m_ctx.db, m_ids, m_journal);
        Checkpointer checkpointer(m_ctx.db);
        writer.recordAll(m_work, m_pause, [this] { progress(); });
    }

    // Connections that record loans, one for each chunk of them at most;
    // this thread follows them and keeps the run's rows.
    void recordOnPostgres()
    {
        const int loans = int(m_work.size());
        const int chunks = (loans + PgGroups::ChunkLoans - 1) / PgGroups::ChunkLoans;
        const int count = qBound(1, chunks, qMax(1, m_ctx.settings.runConnections));
        PgRecorders recorders(loans == 0 ? 0 : count, m_ctx.db, m_ids, m_work, m_pause);
        follow(recorders);
        recorders.join();
        // What no recorder could take (their connections failed) goes here.
        if (!m_work.allTaken() && !m_ctx.stopping.load())
            recordWhatIsLeft();
    }

    void follow(const PgRecorders &recorders)
    {
        try {
            while (recorders.running()) {
                QThread::msleep(m_pause > 0 ? qBound(1, m_pause, 50) : 20);
                m_work.feed();
                progress();
            }
        } catch (const std::exception &) {
            m_work.halt(); // the run's rows could not be written: stop here
            throw;
        }
    }

    void recordWhatIsLeft()
    {
        try {
            recordGroups(m_ctx.db, m_ids, m_work, m_pause);
        } catch (const rtl::Exception &e) {
            Work::Share share;
            for (size_t i = m_work.claim(share, 1); i != Work::None; i = m_work.claim(share, 1))
                m_work.finish(i, Work::Failed, databaseLine(m_work.loan(i), e.message()));
        }
    }

    // Outcomes to the journal every 20 ms, a few hundred loans' lines in one
    // commit rather than one commit each; the registry's picture every
    // 250 ms; both as each loan finishes while the run is slowed down.
    void progress()
    {
        if (m_pause <= 0 && m_sinceDrain.elapsed() < 20)
            return;
        m_sinceDrain.restart();
        const bool moved = journalAndAdvance();
        if (((m_pause > 0 && moved) || m_sinceProgress.elapsed() >= 250) && !m_work.complete()) {
            m_log.write(last(), m_outcome, QStringLiteral("Procesando créditos de difícil cobro"));
            m_sinceProgress.restart();
        }
    }

    // Commits the outcomes finished since and moves the frontier over them;
    // true when it moved.
    bool journalAndAdvance()
    {
        m_journal.drain(m_work);
        QStringList lines; // the error lines are folded from the journal at the close
        const Loan *l = m_work.advance(m_outcome, lines);
        if (l)
            m_last = *l; // a copy: the loans passed are let go
        return l != nullptr;
    }

    // Closes what can be closed; if the database is gone the run stays 'P'
    // and is closed as interrupted by the next start or run.
    void closeAfterFailure() noexcept
    {
        try {
            m_journal.drain(m_work);
            m_log.close(true, last());
        } catch (const std::exception &) {
        }
    }

    CallContext &m_ctx;
    const RunIds &m_ids;
    RunLog &m_log;
    RunJournal &m_journal;
    Work m_work;
    RunOutcome m_outcome;
    const int m_pause;
    const Loan *last() const { return m_last ? &*m_last : nullptr; }

    std::optional<Loan> m_last;
    QElapsedTimer m_sinceProgress, m_sinceDrain;
};

} // namespace

RunOutcome runDoubtfulCollection(CallContext &ctx, const rtl::Variant &request, qint32 *begun)
{
    const RunRequest r = readRunRequest(request);
    // One run at a time per company, whatever the session.
    RunLock companyLock(ctx.db, r.company, CompanyLockSession);
    if (!companyLock.tryLock())
        throw rtl::wire::ERemoteError(rtl::wire::FaultKind::BadArguments, companyBusyText(ctx.db.connection(), r.company));
    RunLock lock(ctx.db, r.company, r.session);
    holdRunLock(lock, r.company, r.session);
    recoverRuns(ctx.db, std::pair{r.company, r.session});

    RunIds ids{r.company, r.session, ctx.instance.user, ctx.instance.program, sqlDateText(r.procDate)};
    RunLog log(ctx.db, ids);
    Selection selection(log.db(), r.conditions, ids.company, r.limit);
    ids.total = int(selection.size());
    ids.runNo = log.begin(ids.total);
    if (begun)
        *begun = ids.runNo;
    recordRunParameters(log.db(), ids.runNo, r);
    RunJournal journal(log.db(), ids);
    return LoanRun(ctx, ids, selection, log, journal).run();
}

} // namespace qbp::server::run
