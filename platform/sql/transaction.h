#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

namespace rtl::sql {

// The database's own message of a failure, first line only, with statement
// fragments that can quote values left out.
QString errorText(const class QSqlError &error);

// SQLite takes one writer at a time and a waiting writer polls: a writer
// that holds the lock for long stretches (a run's groups of loans) lets
// the others in between them while this counts writers of this process
// waiting for the lock (Transaction's BEGIN counts itself).
class WaitingWriter
{
public:
    WaitingWriter();
    ~WaitingWriter();
    WaitingWriter(const WaitingWriter &) = delete;
    WaitingWriter &operator=(const WaitingWriter &) = delete;
    static int count() noexcept;
};

// BEGIN, COMMIT and ROLLBACK prepared once on a connection, for a loop of
// short transactions. Each raises EDatabaseError with the database's message.
class PreparedTransaction
{
public:
    // `begin` is the statement that opens a transaction ("BEGIN IMMEDIATE").
    PreparedTransaction(QSqlDatabase db, const QString &begin);
    void startTransaction();
    void commit();
    void rollback();

private:
    QSqlQuery m_begin, m_commit, m_rollback;
};

// A unit of work: begun by the constructor, rolled back by the destructor
// unless commit() was called (a failure of that rollback is not reported:
// the error that ended the unit of work is the one that counts).
class Transaction
{
public:
    // On a Qt SQL connection. SQLite takes its write lock at the start
    // (BEGIN IMMEDIATE): a deferred transaction that reads first cannot wait
    // for it later, SQLite refuses the upgrade at once instead of honouring
    // the busy timeout.
    explicit Transaction(QSqlDatabase db);
    // On anything with startTransaction(), commit() and rollback(): a
    // connection component, or a PreparedTransaction.
    template <class Unit>
    requires requires(Unit &u)
    {
        u.startTransaction();
        u.commit();
        u.rollback();
    }
    explicit Transaction(Unit &unit)
        : m_unit(&unit),
          m_commit([](void *u) { static_cast<Unit *>(u)->commit(); }),
          m_rollback([](void *u) { static_cast<Unit *>(u)->rollback(); })
    {
        unit.startTransaction();
        m_open = true;
    }
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    void commit();

private:
    QSqlDatabase m_db;
    void *m_unit = nullptr;
    void (*m_commit)(void *) = nullptr;
    void (*m_rollback)(void *) = nullptr;
    bool m_open = false;
};

} // namespace rtl::sql
