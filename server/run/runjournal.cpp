/*
 * Gives each finished loan that ends as failed or already taken its row in GN_JLOGE, under the
 * run's keys and the loan's position in the selection. Outcomes come from Work::takeOutcomes(),
 * pass through insertAll(), which settles the Unknown ones by asking the database, and are then
 * inserted in blocks or singly. drain() opens its own transactions and tells Work what the lookups
 * found after each commit, while write() works inside its caller's transaction and reports nothing
 * back. The statements are prepared once in the constructor and rebound for each use, so they stay
 * tied to that connection.
 */
#include "server/run/runjournal.h"

#include "server/run/doubtfulcollection.h"

namespace qbp::server::run {

using namespace qbp::server::config;
using namespace qbp::server::db;
using namespace qbp::server::session;

RunJournal::RunJournal(QSqlDatabase db, const RunIds &run) : m_db(db), m_run(run)
{
    m_insert = prepare(m_db, insertText(1));
    // Each row binds 8 values, so this statement carries 64 x 8 = 512 placeholders; a larger Rows
    // raises the number the database must accept.
    m_insertRows = prepare(m_db, insertText(Rows));
    m_recorded =
        prepare(m_db, QStringLiteral("SELECT COUNT(*) FROM BP_DICOB WHERE COD_EMPR = ? AND RMT_PRES = ? AND RMT_CORR = ?"));
    m_journaled = prepare(m_db, QStringLiteral("SELECT TXT_LINE FROM GN_JLOGE WHERE COD_EMPR = ? AND RMT_LOGP = ?"
                                               " AND COD_USUA = ? AND COD_PROG = ? AND RMT_THRD = 0 AND RMT_LINE = ?"));
}

void RunJournal::drain(Work &work)
{
    const std::vector<size_t> finished = work.takeOutcomes();
    if (finished.empty())
        return;
    // A burst of outcomes (a run whose loans fail their checks at once)
    // commits a piece at a time: the first lines are durable without
    // waiting for the last ones to be written.
    for (size_t from = 0; from < finished.size(); from += CommitRows) {
        // With 1200 outcomes the pieces hold 512, 512 and 176: qMin stops the last one at the end
        // of the list.
        const std::vector<size_t> piece(finished.begin() + qint64(from),
                                        finished.begin() + qint64(qMin(finished.size(), from + CommitRows)));
        Lines settled;
        Transaction tx(m_db);
        insertAll(work, piece, settled);
        tx.commit();
        // Work hears of the looked-up loans only once their rows are committed; when the commit
        // throws, none of this piece is settled.
        for (const auto &[i, state] : settled)
            work.settle(i, state, state == Work::Failed ? work.failure(i) : QString());
    }
}

void RunJournal::write(Work &work)
{
    const std::vector<size_t> finished = work.takeOutcomes();
    // insertAll() needs it, but it stays empty while the caller passes no Unknown outcome.
    Lines settled;
    insertAll(work, finished, settled);
}

void RunJournal::insertAll(Work &work, const std::vector<size_t> &finished, Lines &settled)
{
    Lines lines;
    lines.reserve(finished.size());
    for (size_t i : finished) {
        Work::State state = work.state(i);
        if (state == Work::Unknown) {
            const Loan &loan = work.loan(i);
            m_recorded.bindValue(0, loan.company);
            m_recorded.bindValue(1, loan.id);
            m_recorded.bindValue(2, m_run.runNo);
            execute(m_recorded);
            const bool recorded = m_recorded.next() && m_recorded.value(0).toInt() > 0;
            m_recorded.finish();
            if (recorded) {
                // A recorded loan gets no journal row: RunLog::durableCounts() adds records and
                // journal rows, and would count it twice.
                settled.emplace_back(i, Work::Recorded);
                continue;
            }
            // Its group may have committed its journal row before the
            // connection broke.
            m_journaled.bindValue(0, m_run.company);
            m_journaled.bindValue(1, m_run.session);
            m_journaled.bindValue(2, m_run.user);
            m_journaled.bindValue(3, m_run.program);
            // Work counts positions from 0 and RMT_LINE from 1, so this must match what insert()
            // binds.
            m_journaled.bindValue(4, qint32(i + 1));
            execute(m_journaled);
            const bool journaled = m_journaled.next();
            // A row with a null line means already taken, one with text means failed. With no row
            // the loan also becomes Failed, and only then is a row added below.
            const bool taken = journaled && m_journaled.value(0).isNull();
            m_journaled.finish();
            state = taken ? Work::Taken : Work::Failed;
            settled.emplace_back(i, state);
            if (journaled)
                continue;
        }
        lines.emplace_back(i, state);
    }
    write(work, lines);
}

void RunJournal::write(const Work &work, const Lines &lines)
{
    size_t next = 0;
    // 150 lines go as two statements of 64 and 22 single ones. The unsigned difference cannot
    // wrap, as next never passes lines.size().
    for (; lines.size() - next >= size_t(Rows); next += Rows)
        insert(m_insertRows, work, lines, next, Rows);
    for (; next < lines.size(); ++next)
        insert(m_insert, work, lines, next, 1);
}

QString RunJournal::insertText(int rows)
{
    QString text = QStringLiteral("INSERT INTO GN_JLOGE (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, RMT_THRD, RMT_LINE,"
                                  " RMT_CORR, FEC_PROC, TXT_LINE) VALUES ");
    for (int r = 0; r < rows; ++r)
        text += r ? QStringLiteral(", (?, ?, ?, ?, 0, ?, ?, ?, ?)") : QStringLiteral("(?, ?, ?, ?, 0, ?, ?, ?, ?)");
    return text;
}

void RunJournal::insert(QSqlQuery &q, const Work &work, const std::vector<std::pair<size_t, Work::State>> &lines, size_t from,
                        int rows)
{
    // Runs on across the rows instead of restarting: the second row takes placeholders 8 to 15.
    // The binds must keep the column order of insertText().
    int k = 0;
    for (size_t r = from; r < from + size_t(rows); ++r) {
        const auto &[i, state] = lines[r];
        q.bindValue(k++, m_run.company);
        q.bindValue(k++, m_run.session);
        q.bindValue(k++, m_run.user);
        q.bindValue(k++, m_run.program);
        q.bindValue(k++, qint32(i + 1));
        q.bindValue(k++, m_run.runNo);
        q.bindValue(k++, m_run.procDate);
        // The null has to be a real one, since COUNT(TXT_LINE) in RunLog::durableCounts() tells
        // errors from taken loans by it.
        q.bindValue(k++, state == Work::Taken ? QVariant(QMetaType::fromType<QString>()) : QVariant(work.failure(i)));
    }
    execute(q);
}

// Touches only rows whose RMT_CORR is 0, so the lines journalled under any other run number stay.
// User and program match whatever their case or outer spaces.
void deleteLibraryJournalLines(QSqlDatabase db, qint16 company, qint32 log, const QString &user, const QString &program)
{
    QSqlQuery q = prepare(db, QStringLiteral("DELETE FROM GN_JLOGE WHERE COD_EMPR = ? AND RMT_LOGP = ? AND RMT_CORR = 0"
                                             " AND UPPER(LTRIM(RTRIM(COD_USUA))) = UPPER(LTRIM(RTRIM(?)))"
                                             " AND UPPER(LTRIM(RTRIM(COD_PROG))) = UPPER(LTRIM(RTRIM(?)))"));
    q.addBindValue(company);
    q.addBindValue(log);
    q.addBindValue(user);
    q.addBindValue(program);
    execute(q);
}

} // namespace qbp::server::run
