#include "server/run/pgrecorder.h"

#include "platform/core/error.h"
#include "server/run/runjournal.h"

#include <QElapsedTimer>
#include <QSet>
#include <QSqlQuery>
#include <QStringList>

namespace qbp::server::run {

using namespace qbp::server::config;
using namespace qbp::server::db;
using namespace qbp::server::session;

namespace {

// The records of a chunk, from its loans' rows still 'A' or 'R', locked
// until the group commits; each keeps the loan's state, user and time from
// before the mark, for a reversal to put back. Returns the loans recorded.
const QString RecordChunk = QStringLiteral(
    "INSERT INTO BP_DICOB (COD_EMPR, RMT_PRES, COD_EMPL, COD_PRES, CON_DICO, FEC_PROC, VAL_SALD, RMT_LOGP,"
    " ACT_USUA, ACT_HORA, ACT_ESTA, RMT_CORR, EST_ANTE, USU_ANTE, HOR_ANTE)"
    " SELECT PR.COD_EMPR, PR.RMT_PRES, PR.COD_EMPL, PR.COD_PRES, L.C, CAST(? AS TIMESTAMP), PR.VAL_PRES - PR.CAP_PAGA,"
    " CAST(? AS INTEGER), CAST(? AS VARCHAR(8)), CAST(? AS TIMESTAMP), 'A', CAST(? AS INTEGER), PR.EST_PRES,"
    " PR.ACT_USUA, PR.ACT_HORA"
    " FROM UNNEST(CAST(? AS INTEGER[]), CAST(? AS SMALLINT[])) AS L (P, C)"
    " JOIN BP_EMPRE PR ON PR.COD_EMPR = CAST(? AS SMALLINT) AND PR.RMT_PRES = L.P"
    " WHERE PR.EST_PRES IN ('A', 'R') FOR UPDATE OF PR RETURNING RMT_PRES");
// Then the mark of the same rows.
const QString MarkChunk =
    QStringLiteral("UPDATE BP_EMPRE SET EST_PRES = 'D', ACT_USUA = ?, ACT_HORA = CAST(? AS TIMESTAMP)"
                   " WHERE COD_EMPR = CAST(? AS SMALLINT) AND RMT_PRES = ANY (CAST(? AS INTEGER[])) AND EST_PRES IN ('A', 'R')");

// One connection's groups.
class GroupRecorder
{
public:
    GroupRecorder(QSqlDatabase db, const RunIds &run, Work &work, int pauseMs)
        : m_db(db), m_run(run), m_work(work), m_pause(pauseMs), m_journal(db, run)
    {
        m_record = prepare(m_db, RecordChunk);
        m_mark = prepare(m_db, MarkChunk);
    }

    // Gives back what is left of its share when it stops on a failure.
    ~GroupRecorder() { m_work.giveBack(m_share); }

    // One group in one transaction; false when no loan was left.
    bool recordGroup()
    {
        const int groupLoans = m_pause > 0 ? 1 : PgGroups::GroupLoans;
        // Consecutive loans a chunk at a time: the connections work on
        // different pages and the run's frontier follows the groups.
        const size_t block = m_pause > 0 ? 1 : size_t(PgGroups::ChunkLoans);
        // Slowed down for watching, the pause is outside the transaction.
        pauseFor(m_pause);
        m_taken.clear();
        m_lines.clear();
        m_recorded.clear();
        bool more = true, committing = false;
        try {
            execute(m_db, QStringLiteral("BEGIN"));
            QElapsedTimer elapsed;
            elapsed.start();
            std::vector<size_t> chunk;
            chunk.reserve(PgGroups::ChunkLoans);
            for (int n = 0; n < groupLoans && (n == 0 || elapsed.elapsed() < PgGroups::GroupMs); ++n) {
                const size_t i = m_work.claim(m_share, block);
                if (i == Work::None) {
                    more = false;
                    break;
                }
                m_taken.push_back(i);
                const Loan &loan = m_work.loan(i);
                const QString failure = checkLoan(loan);
                if (!failure.isEmpty()) {
                    m_work.setFailure(i, failure);
                    m_lines.emplace_back(i, Work::Failed);
                    continue;
                }
                if (!chunk.empty()
                    && (m_work.loan(chunk.front()).company != loan.company || int(chunk.size()) == PgGroups::ChunkLoans)) {
                    writeChunk(chunk);
                    chunk.clear();
                }
                chunk.push_back(i);
            }
            if (!chunk.empty())
                writeChunk(chunk);
            m_journal.write(m_work, m_lines); // the group's lines commit with its loans
            committing = true;
            execute(m_db, QStringLiteral("COMMIT"));
        } catch (const rtl::Exception &e) {
            lose(e.message(), committing);
            throw;
        }
        for (size_t i : m_recorded)
            m_work.finish(i, Work::Recorded, {}, true);
        for (const auto &[i, state] : m_lines)
            m_work.finish(i, state, state == Work::Failed ? m_work.failure(i) : QString(), true);
        return more;
    }

private:
    // Marks and records `loans` under a savepoint; a chunk that fails is
    // rolled back and done loan by loan.
    void writeChunk(const std::vector<size_t> &loans)
    {
        const QString now = sqlNowText();
        execute(m_db, QStringLiteral("SAVEPOINT PRESTAMOS"));
        QString error;
        try {
            const size_t before = m_recorded.size();
            if (writeSet(loans, now)) {
                execute(m_db, QStringLiteral("RELEASE PRESTAMOS"));
                return;
            }
            m_recorded.resize(before);
        } catch (const rtl::Exception &e) {
            error = e.message();
        }
        // Fails when the connection is lost: then the group is lost.
        execute(m_db, QStringLiteral("ROLLBACK TO PRESTAMOS"));
        execute(m_db, QStringLiteral("RELEASE PRESTAMOS"));
        if (loans.size() > 1) {
            for (size_t i : loans)
                writeChunk({i});
            return;
        }
        const size_t i = loans.front();
        if (error.isEmpty()) {
            // Its row changed between the record and the mark: left as it is.
            m_lines.emplace_back(i, Work::Taken);
        } else {
            m_work.setFailure(i, databaseLine(m_work.loan(i), error));
            m_lines.emplace_back(i, Work::Failed);
        }
    }

    // The chunk's two statements; false when they do not agree.
    bool writeSet(const std::vector<size_t> &loans, const QString &now)
    {
        QStringList ids, concepts;
        ids.reserve(qsizetype(loans.size()));
        concepts.reserve(qsizetype(loans.size()));
        for (size_t i : loans) {
            const Loan &loan = m_work.loan(i);
            ids << QString::number(loan.id);
            concepts << QString::number(loan.conceptCode.toInt32());
        }
        const QString idArray = QLatin1Char('{') + ids.join(QLatin1Char(',')) + QLatin1Char('}');
        const qint16 company = m_work.loan(loans.front()).company;
        int k = 0;
        m_record.bindValue(k++, m_run.procDate);
        m_record.bindValue(k++, m_run.session);
        m_record.bindValue(k++, m_run.user);
        m_record.bindValue(k++, now);
        m_record.bindValue(k++, m_run.runNo);
        m_record.bindValue(k++, idArray);
        m_record.bindValue(k++, QLatin1Char('{') + concepts.join(QLatin1Char(',')) + QLatin1Char('}'));
        m_record.bindValue(k++, company);
        execute(m_record);
        QSet<qint32> recorded;
        while (m_record.next())
            recorded.insert(m_record.value(0).toInt());
        m_record.finish();
        k = 0;
        m_mark.bindValue(k++, m_run.user);
        m_mark.bindValue(k++, now);
        m_mark.bindValue(k++, company);
        m_mark.bindValue(k++, idArray);
        execute(m_mark);
        if (m_mark.numRowsAffected() != recorded.size())
            return false;
        for (size_t i : loans) {
            if (recorded.contains(m_work.loan(i).id))
                m_recorded.push_back(i);
            else
                m_lines.emplace_back(i, Work::Taken); // another run took it first
        }
        return true;
    }

    // The group did not commit: its loans are untouched, each with its
    // error line for the run's thread to journal. When the commit itself
    // failed its outcome is unknown, to be looked up.
    void lose(const QString &error, bool committing) noexcept
    {
        try {
            if (!committing)
                QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
            for (size_t i : m_taken) {
                if (m_work.failure(i).isEmpty())
                    m_work.setFailure(i, databaseLine(m_work.loan(i), error));
                m_work.finish(i, committing ? Work::Unknown : Work::Failed, m_work.failure(i));
            }
        } catch (...) {
            // Only allocation can fail here; the caller reports the error.
        }
    }

    QSqlDatabase m_db;
    const RunIds &m_run;
    Work &m_work;
    const int m_pause;
    RunJournal m_journal;
    QSqlQuery m_record, m_mark;
    Work::Share m_share; // consecutive loans, across groups
    std::vector<size_t> m_taken, m_recorded;
    RunJournal::Lines m_lines;
};

} // namespace

void recordGroups(Database &db, const RunIds &run, Work &work, int pauseMs)
{
    GroupRecorder recorder(db.connection(), run, work, pauseMs);
    while (recorder.recordGroup()) {}
}

PgRecorders::PgRecorders(int count, Database &db, const RunIds &run, Work &work, int pauseMs) : m_running(count)
{
    for (int i = 0; i < count; ++i)
        m_threads.emplace_back([this, &db, &run, &work, pauseMs] {
            try {
                // Named for whoever watches the database's sessions.
                execute(db.connection(), QStringLiteral("SET application_name = 'qbp-registro'"));
                recordGroups(db, run, work, pauseMs);
            } catch (const rtl::Exception &) {
                // A connection that cannot open or is lost leaves its share
                // to the others; its group's loans carry the error.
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
