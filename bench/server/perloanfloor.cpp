/*
 * Measures the cost of per-loan transactions through the sqlite3 library. Db holds the connection
 * and the statements prepared on it, and turns SQLite errors into exceptions. perLoanCommits
 * collects all the keys first, then opens one transaction per key: the UPDATE claims the loan, and
 * the INSERT runs only if exactly one row was claimed. The statements are prepared once and reset
 * after each run, so a pass of the loop binds only what differs between loans.
 */
#include "perloanfloor.h"

#include <sqlite3.h>

#include <chrono>
#include <stdexcept>
#include <utility>
#include <vector>

namespace qbp::bench {

namespace {

class Db
{
public:
    explicit Db(const std::string &file)
    {
        // Without SQLITE_OPEN_CREATE a missing file is an error, not a new empty database.
        if (sqlite3_open_v2(file.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            fail("open");
        // A locked database is retried for up to 30 seconds before SQLite reports it busy.
        sqlite3_busy_timeout(m_db, 30000);
    }
    ~Db() { sqlite3_close_v2(m_db); }
    Db(const Db &) = delete;
    Db &operator=(const Db &) = delete;

    void exec(const char *sql)
    {
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            fail(sql);
    }
    sqlite3_stmt *prepare(const char *sql)
    {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
            fail(sql);
        m_statements.push_back(s);
        return s;
    }
    // Runs a statement that returns no rows and resets it.
    void run(sqlite3_stmt *s)
    {
        if (sqlite3_step(s) != SQLITE_DONE)
            fail(sqlite3_sql(s));
        sqlite3_reset(s);
    }
    int changes() const { return sqlite3_changes(m_db); }
    // sqlite3_errmsg describes the latest call on the connection, so call this before any other
    // SQLite call.
    [[noreturn]] void fail(const char *what) const { throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(m_db)); }
    void finalize()
    {
        for (sqlite3_stmt *s : m_statements)
            sqlite3_finalize(s);
        m_statements.clear();
    }

private:
    sqlite3 *m_db = nullptr;
    std::vector<sqlite3_stmt *> m_statements;
};

// SQLITE_STATIC makes SQLite keep the pointer without copying the text: v must stay alive and
// unchanged while the statement can still run with it.
void bindText(sqlite3_stmt *s, int i, const std::string &v)
{
    sqlite3_bind_text(s, i, v.data(), int(v.size()), SQLITE_STATIC);
}

} // namespace

PerLoanFloor perLoanCommits(const std::string &file, int company, const std::string &procDate, const std::string &limit)
{
    Db db(file);
    // The server's settings for its connections.
    db.exec("PRAGMA journal_mode=WAL");
    // In WAL mode NORMAL syncs at checkpoints and not at each commit, which weighs heavily on the
    // per-loan figure.
    db.exec("PRAGMA synchronous=NORMAL");
    db.exec("PRAGMA wal_autocheckpoint=8000");
    db.exec("PRAGMA mmap_size=1073741824");
    const std::string user = "DEMO";

    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::pair<int, int>> keys; // RMT_PRES, CON_DICO
    {
        sqlite3_stmt *q =
            db.prepare("SELECT PR.RMT_PRES, MA.CON_DICO FROM BP_EMPRE PR JOIN BP_MAPRE MA ON MA.COD_EMPR = PR.COD_EMPR"
                       " AND MA.COD_PRES = PR.COD_PRES WHERE PR.COD_EMPR = ?1 AND PR.EST_PRES IN ('A', 'R') AND PR.FEC_CAPI <= ?2"
                       " AND MA.CON_DICO > 0 AND PR.VAL_PRES > 0 AND PR.CAP_PAGA >= 0 AND PR.CAP_PAGA < PR.VAL_PRES"
                       " ORDER BY PR.RMT_PRES");
        sqlite3_bind_int(q, 1, company);
        bindText(q, 2, limit);
        int rc;
        while ((rc = sqlite3_step(q)) == SQLITE_ROW)
            keys.emplace_back(sqlite3_column_int(q, 0), sqlite3_column_int(q, 1));
        // The loop also ends on an error, which must not pass for the end of the rows.
        if (rc != SQLITE_DONE)
            db.fail("SELECT");
        sqlite3_reset(q);
    }
    sqlite3_stmt *begin = db.prepare("BEGIN IMMEDIATE");
    sqlite3_stmt *commit = db.prepare("COMMIT");
    sqlite3_stmt *rollback = db.prepare("ROLLBACK");
    sqlite3_stmt *mark = db.prepare("UPDATE BP_EMPRE SET EST_PRES = 'D', ACT_USUA = ?1, ACT_HORA = ?2"
                                    " WHERE COD_EMPR = ?3 AND RMT_PRES = ?4 AND EST_PRES IN ('A', 'R')");
    // The balance comes from the loan's own row: VAL_PRES 1000 and CAP_PAGA 250 give VAL_SALD 750.
    // ?2 fills both FEC_PROC and ACT_HORA.
    sqlite3_stmt *record =
        db.prepare("INSERT INTO BP_DICOB (COD_EMPR, RMT_PRES, COD_EMPL, COD_PRES, CON_DICO, FEC_PROC, VAL_SALD, RMT_LOGP,"
                   " ACT_USUA, ACT_HORA, ACT_ESTA, RMT_CORR)"
                   " SELECT COD_EMPR, RMT_PRES, COD_EMPL, COD_PRES, ?1, ?2, VAL_PRES - CAP_PAGA, 1, ?3, ?2, 'A', 1 FROM BP_EMPRE"
                   " WHERE COD_EMPR = ?4 AND RMT_PRES = ?5");
    // Bindings survive sqlite3_reset, so the values common to all loans are bound once, before the
    // loop.
    bindText(mark, 1, user);
    bindText(mark, 2, procDate);
    sqlite3_bind_int(mark, 3, company);
    bindText(record, 2, procDate);
    bindText(record, 3, user);
    sqlite3_bind_int(record, 4, company);
    PerLoanFloor out;
    for (const auto &[id, conceptCode] : keys) {
        db.run(begin);
        sqlite3_bind_int(mark, 4, id);
        db.run(mark);
        // Zero rows means the loan is no longer 'A' or 'R', for instance because its key came
        // twice from the join. The rollback closes the transaction so that the next BEGIN can
        // succeed, and the loan is not counted.
        if (db.changes() != 1) {
            db.run(rollback);
            continue;
        }
        sqlite3_bind_int(record, 1, conceptCode);
        sqlite3_bind_int(record, 5, id);
        db.run(record);
        db.run(commit);
        ++out.loans;
    }
    out.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    db.finalize();
    return out;
}

} // namespace qbp::bench
