#include "server/run/sqliterecorder.h"

#include "platform/core/error.h"

#include <QElapsedTimer>
#include <QThread>

namespace qbp::server::run {

using namespace qbp::server::db;

namespace {

// A record keeps the loan's state, user and time from before the mark, for
// a reversal to put back: records are written first, from the rows still
// 'A' or 'R', then those rows are marked.
const QString RecordColumns =
    QStringLiteral("INSERT INTO BP_DICOB (COD_EMPR, RMT_PRES, COD_EMPL, COD_PRES, CON_DICO, FEC_PROC, VAL_SALD, RMT_LOGP,"
                   " ACT_USUA, ACT_HORA, ACT_ESTA, RMT_CORR, EST_ANTE, USU_ANTE, HOR_ANTE)");

// "?, ?, …" or "(?, ?, ?), (?, ?, ?), …": `count` times `one`.
QString repeated(const QString &one, int count)
{
    QStringList parts;
    parts.reserve(count);
    for (int i = 0; i < count; ++i)
        parts << one;
    return parts.join(QStringLiteral(", "));
}

// Puts the transaction under way back when the group does not commit it.
struct OpenGroup
{
    QSqlQuery &rollback;
    bool open = true;
    ~OpenGroup()
    {
        if (open)
            rollback.exec();
    }
};

} // namespace

GroupWriter::GroupWriter(Database &db, const RunIds &run, RunJournal &journal)
    : m_db(db.connection()), m_run(run), m_journal(journal)
{
    m_begin = prepare(m_db, QStringLiteral("BEGIN IMMEDIATE"));
    m_commit = prepare(m_db, QStringLiteral("COMMIT"));
    m_rollback = prepare(m_db, QStringLiteral("ROLLBACK"));
    m_savepoint = prepare(m_db, QStringLiteral("SAVEPOINT PRESTAMOS"));
    m_release = prepare(m_db, QStringLiteral("RELEASE PRESTAMOS"));
    m_rollbackTo = prepare(m_db, QStringLiteral("ROLLBACK TO PRESTAMOS"));
    m_mark = prepare(m_db, QStringLiteral("UPDATE BP_EMPRE SET EST_PRES = 'D', ACT_USUA = ?, ACT_HORA = ?"
                                          " WHERE COD_EMPR = ? AND RMT_PRES = ? AND EST_PRES IN ('A', 'R')"));
    m_record = prepare(
        m_db,
        RecordColumns
            + QStringLiteral(
                " SELECT COD_EMPR, RMT_PRES, COD_EMPL, COD_PRES, ?, ?, VAL_PRES - CAP_PAGA, ?, ?, ?, 'A', ?, EST_PRES, ACT_USUA,"
                " ACT_HORA FROM BP_EMPRE WHERE COD_EMPR = ? AND RMT_PRES = ? AND EST_PRES IN ('A', 'R')"));
    m_sinceBreath.start();
    m_recordedOf =
        prepare(m_db, QStringLiteral("SELECT COUNT(*) FROM BP_DICOB WHERE COD_EMPR = ? AND RMT_PRES = ? AND RMT_CORR = ?"));
}

void GroupWriter::recordAll(Work &work, int pauseMs, const std::function<void()> &between)
{
    while (recordGroup(work, pauseMs))
        between();
    between();
}

bool GroupWriter::recordGroup(Work &work, int pauseMs)
{
    const int groupLoans = pauseMs > 0 ? 1 : GroupLoans;
    const size_t block = pauseMs > 0 ? 1 : size_t(ChunkLoans);
    // Slowed down for watching, the pause is outside the transaction.
    pauseFor(pauseMs);
    {
        const WaitingWriter waiting;
        execute(m_begin);
    }
    QElapsedTimer elapsed;
    elapsed.start();
    OpenGroup group{m_rollback};
    std::vector<size_t> chunk, recorded;
    chunk.reserve(ChunkLoans);
    recorded.reserve(groupLoans);
    bool more = true;
    for (int taken = 0; taken < groupLoans && (taken == 0 || elapsed.elapsed() < GroupMs); ++taken) {
        const size_t i = work.claim(m_share, block);
        if (i == Work::None) {
            more = false;
            break;
        }
        const Loan &loan = work.loan(i);
        const QString failure = checkLoan(loan);
        if (!failure.isEmpty()) {
            work.finish(i, Work::Failed, failure);
            continue;
        }
        if (!chunk.empty() && (work.loan(chunk.front()).company != loan.company || int(chunk.size()) == ChunkLoans)) {
            writeChunk(work, chunk, recorded);
            chunk.clear();
        }
        chunk.push_back(i);
    }
    if (!chunk.empty())
        writeChunk(work, chunk, recorded);
    m_journal.write(work); // the group's lines commit with its loans
    execute(m_commit);
    group.open = false;
    for (size_t i : recorded)
        work.finish(i, Work::Recorded);
    letOthersWrite();
    return more;
}

// Writers of this process waiting for the lock take it now (up to a
// group's time); those of other processes, or writing outside a
// transaction, find it free a few milliseconds every quarter of a second.
void GroupWriter::letOthersWrite()
{
    for (int i = 0; i < GroupMs && WaitingWriter::count() > 0; ++i)
        QThread::msleep(1);
    if (m_sinceBreath.elapsed() >= 250) {
        QThread::msleep(3);
        m_sinceBreath.restart();
    }
}

void GroupWriter::writeChunk(Work &work, const std::vector<size_t> &loans, std::vector<size_t> &recorded)
{
    const QString now = sqlNowText();
    execute(m_savepoint);
    try {
        if (writeSet(work, loans, now, recorded)) {
            execute(m_release);
            return;
        }
    } catch (const rtl::Exception &) {
        // Undone below, then loan by loan.
    }
    // Fails when SQLite has rolled back the whole transaction (a full disk,
    // an I/O error): then the group is lost and the run stops here.
    execute(m_rollbackTo);
    execute(m_release);
    writeOneByOne(work, loans, now, recorded);
}

// The chunk in two statements; false when they do not agree (not all of
// it could be taken as it stood), to be done loan by loan.
bool GroupWriter::writeSet(Work &work, const std::vector<size_t> &loans, const QString &now, std::vector<size_t> &recorded)
{
    Chunk &c = chunkOf(int(loans.size()));
    const QVariant none(QMetaType::fromType<int>()); // the places past the chunk's loans match no row
    int k = 0;
    for (size_t i : loans) {
        const Loan &loan = work.loan(i);
        c.record.bindValue(k++, loan.company);
        c.record.bindValue(k++, loan.id);
        c.record.bindValue(k++, loan.conceptCode.toInt32());
    }
    for (int pad = int(loans.size()); pad < c.loans; ++pad)
        for (int col = 0; col < 3; ++col)
            c.record.bindValue(k++, none);
    c.record.bindValue(k++, m_run.procDate);
    c.record.bindValue(k++, m_run.session);
    c.record.bindValue(k++, m_run.user);
    c.record.bindValue(k++, now);
    c.record.bindValue(k++, m_run.runNo);
    execute(c.record);
    const int records = c.record.numRowsAffected();
    k = 0;
    c.mark.bindValue(k++, m_run.user);
    c.mark.bindValue(k++, now);
    c.mark.bindValue(k++, work.loan(loans.front()).company);
    for (size_t i : loans)
        c.mark.bindValue(k++, work.loan(i).id);
    for (int pad = int(loans.size()); pad < c.loans; ++pad)
        c.mark.bindValue(k++, none);
    execute(c.mark);
    if (c.mark.numRowsAffected() != records)
        return false;
    if (records == int(loans.size())) {
        recorded.insert(recorded.end(), loans.begin(), loans.end());
        return true;
    }
    // Some were taken by another run first: which ones, by their records.
    for (size_t i : loans) {
        const Loan &loan = work.loan(i);
        m_recordedOf.bindValue(0, loan.company);
        m_recordedOf.bindValue(1, loan.id);
        m_recordedOf.bindValue(2, m_run.runNo);
        execute(m_recordedOf);
        const bool mine = m_recordedOf.next() && m_recordedOf.value(0).toInt() > 0;
        m_recordedOf.finish();
        if (mine)
            recorded.push_back(i);
        else
            work.finish(i, Work::Taken);
    }
    return true;
}

void GroupWriter::writeOneByOne(Work &work, const std::vector<size_t> &loans, const QString &now, std::vector<size_t> &recorded)
{
    for (size_t i : loans) {
        const Loan &loan = work.loan(i);
        execute(m_savepoint);
        try {
            const bool mine = markAndRecord(loan, now);
            execute(m_release);
            if (mine)
                recorded.push_back(i);
            else
                work.finish(i, Work::Taken);
        } catch (const rtl::Exception &e) {
            execute(m_rollbackTo); // as above: fails when the group is lost
            execute(m_release);
            work.finish(i, Work::Failed, databaseLine(loan, e.message()));
        }
    }
}

// The record and the mark of one loan; false when it was no longer 'A' or 'R'.
bool GroupWriter::markAndRecord(const Loan &loan, const QString &now)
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
        return false;
    i = 0;
    m_mark.bindValue(i++, m_run.user);
    m_mark.bindValue(i++, now);
    m_mark.bindValue(i++, loan.company);
    m_mark.bindValue(i++, loan.id);
    execute(m_mark);
    return true;
}

// The statements of a chunk of up to `loans` loans: the records first,
// then the mark of the same rows. They are prepared for the powers of two
// only, each once, the places past a chunk's loans left empty: a statement
// for every size of chunk met would be hundreds of large statements kept
// for the run's length.
GroupWriter::Chunk &GroupWriter::chunkOf(int loans)
{
    int places = 1;
    while (places < loans)
        places *= 2;
    loans = places;
    auto it = m_chunks.find(loans);
    if (it != m_chunks.end())
        return it->second;
    Chunk c;
    c.loans = loans;
    c.record = prepare(m_db, QStringLiteral("WITH L (E, P, C) AS (VALUES %1) ").arg(repeated(QStringLiteral("(?, ?, ?)"), loans))
                                 + RecordColumns
                                 + QStringLiteral(" SELECT PR.COD_EMPR, PR.RMT_PRES, PR.COD_EMPL, PR.COD_PRES, L.C, ?,"
                                                  " PR.VAL_PRES - PR.CAP_PAGA, ?, ?, ?, 'A', ?, PR.EST_PRES, PR.ACT_USUA,"
                                                  " PR.ACT_HORA FROM L JOIN BP_EMPRE PR"
                                                  " ON PR.COD_EMPR = L.E AND PR.RMT_PRES = L.P WHERE PR.EST_PRES IN ('A', 'R')"));
    c.mark = prepare(m_db, QStringLiteral("UPDATE BP_EMPRE SET EST_PRES = 'D', ACT_USUA = ?, ACT_HORA = ?"
                                          " WHERE COD_EMPR = ? AND RMT_PRES IN (%1) AND EST_PRES IN ('A', 'R')")
                               .arg(repeated(QStringLiteral("?"), loans)));
    return m_chunks.emplace(loans, std::move(c)).first->second;
}

} // namespace qbp::server::run
