#pragma once

#include "server/db/sqlsupport.h"
#include "server/run/loans.h"

#include <QSqlQuery>
#include <utility>
#include <vector>

namespace qbp::server::run {

// The outcomes of a run that are not records, each committed to GN_JLOGE
// as soon as the run's thread takes it: a failed loan's error line, a loan
// already taken (no line). A loan whose connection broke before its answer
// is looked up: recorded by this run, journaled with its group, or failed.
class RunJournal
{
public:
    // Lines go in by statements of this many rows (one round trip each on
    // PostgreSQL), the rest one by one.
    static constexpr int Rows = 64;
    // Outcomes committed together by drain(), at most.
    static constexpr size_t CommitRows = 512;

    RunJournal(QSqlDatabase db, const RunIds &run);

    // Commits the outcomes finished since the last call.
    void drain(Work &work);
    // Writes them in the caller's transaction (none of them Unknown).
    void write(Work &work);

    // A loan and the outcome its journal row tells (Failed or Taken).
    using Lines = std::vector<std::pair<size_t, Work::State>>;
    // Writes the rows of `lines` in the caller's transaction; each Failed
    // loan's line is already `work.failure(i)`.
    void write(const Work &work, const Lines &lines);

private:
    // The rows of `finished`; the Unknown ones looked up go to `settled`.
    void insertAll(Work &work, const std::vector<size_t> &finished, Lines &settled);
    static QString insertText(int rows);
    // A journal row per loan of lines[from, from + rows): its position in
    // the selection, and its error line (none for a loan already taken).
    void insert(QSqlQuery &q, const Work &work, const std::vector<std::pair<size_t, Work::State>> &lines, size_t from, int rows);

    QSqlDatabase m_db;
    const RunIds &m_run;
    QSqlQuery m_insert, m_insertRows, m_recorded, m_journaled;
};

} // namespace qbp::server::run
