#pragma once

#include "server/db/sqlsupport.h"
#include "server/run/loans.h"
#include "server/run/runjournal.h"

#include <QElapsedTimer>
#include <QSqlQuery>
#include <functional>
#include <map>
#include <vector>

namespace qbp::server::run {

// Records loans on one SQLite connection, several loans to a transaction
// (SQLite's cost is its commits): a group takes up to GroupLoans loans or
// GroupMs, whichever comes first, and commits them with the journal lines
// of the group's failed loans, so a loan and its line are durable together.
// Within a group, the loans that pass their checks are marked and recorded
// by set statements of up to ChunkLoans loans, each under a savepoint: the
// update that marks a loan checks its state (a loan that another run took
// first is left alone), and the record takes its balance from the row it
// marks. A chunk whose statements fail is rolled back and done again loan
// by loan, each under a savepoint of its own, so that a failing loan is
// rolled back alone and gets its line. A crash loses at most the group
// under way: its loans are untouched and a rerun treats them.
class GroupWriter
{
public:
    static constexpr int GroupLoans = 1024;
    static constexpr int GroupMs = 20;
    static constexpr int ChunkLoans = 512;

    GroupWriter(db::Database &db, const RunIds &run, RunJournal &journal);

    // Records `work`'s loans; `between` runs after each commit. Slowed down
    // (`pauseMs` > 0), each loan is a group of its own.
    void recordAll(Work &work, int pauseMs, const std::function<void()> &between);

private:
    struct Chunk
    {
        QSqlQuery record, mark;
        int loans = 0; // places for loans in each
    };

    // One group in one transaction; false when no loan was left.
    bool recordGroup(Work &work, int pauseMs);
    // Marks and records `loans` (indices into `work`), which passed their
    // checks; the loans recorded go to `recorded`, the others are finished.
    void writeChunk(Work &work, const std::vector<size_t> &loans, std::vector<size_t> &recorded);
    bool writeSet(Work &work, const std::vector<size_t> &loans, const QString &now, std::vector<size_t> &recorded);
    void writeOneByOne(Work &work, const std::vector<size_t> &loans, const QString &now, std::vector<size_t> &recorded);
    bool markAndRecord(const Loan &loan, const QString &now);
    Chunk &chunkOf(int loans);
    void letOthersWrite();
    void run(QSqlQuery &q);

    QSqlDatabase m_db;
    const RunIds &m_run;
    RunJournal &m_journal;
    QSqlQuery m_begin, m_commit, m_rollback, m_savepoint, m_release, m_rollbackTo, m_mark, m_record, m_recordedOf;
    std::map<int, Chunk> m_chunks;
    Work::Share m_share; // consecutive loans, across groups
    QElapsedTimer m_sinceBreath;
};

} // namespace qbp::server::run
