/*
 * Checks the transaction guard against a real SQLite file: work done under it stays only after
 * commit(), and leaving the scope without one, normally or by an exception, undoes it. The guard
 * is built in turn over the connection itself, over prepared statements and over a component that
 * counts the calls it receives. Inserts and row counts go through the fixture's single connection,
 * so rows() is read after a guard's scope has closed, when the result is settled.
 */
#include "platform/sql/transaction.h"

#include "platform/core/error.h"

#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A SQLite file with one table T(N), on its own connection.
class SqlTransaction : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // A named connection leaves Qt's default one alone, and TearDown needs the same name to
        // remove it.
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(dir.filePath(QStringLiteral("t.db")));
        ASSERT_TRUE(db.open());
        ASSERT_TRUE(QSqlQuery(db).exec(QStringLiteral("CREATE TABLE T (N INTEGER)")));
    }
    void TearDown() override
    {
        db.close();
        // Qt wants no QSqlDatabase object referring to a connection when it is removed, so the
        // member is emptied first.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }
    void insert(int n)
    {
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO T VALUES (%1)").arg(n)));
    }
    int rows()
    {
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM T")) && q.next());
        return q.value(0).toInt();
    }

    const QString name = QStringLiteral("sql-transaction-test");
    QTemporaryDir dir;
    QSqlDatabase db;
};

// A connection component as the host's: counts what the guard asked of it.
struct Unit
{
    // A copy of the fixture's handle on the same connection, so insert() works inside the
    // transaction begun here.
    QSqlDatabase db;
    int begun = 0, committed = 0, rolledBack = 0;
    bool failRollback = false;
    void startTransaction()
    {
        ++begun;
        db.transaction();
    }
    void commit()
    {
        ++committed;
        db.commit();
    }
    void rollback()
    {
        ++rolledBack;
        db.rollback();
        // Thrown after the database has rolled back, so the row is really gone and just the report
        // of it fails.
        if (failRollback)
            throw rtl::Exception(QStringLiteral("sin conexión"));
    }
};

} // namespace

TEST_F(SqlTransaction, WorkIsKeptOnlyWhenCommitted)
{
    {
        rtl::sql::Transaction tx(db);
        insert(1);
    }
    EXPECT_EQ(rows(), 0);
    try {
        rtl::sql::Transaction tx(db);
        insert(2);
        throw rtl::Exception(QStringLiteral("falla"));
    } catch (const rtl::Exception &) {
    }
    EXPECT_EQ(rows(), 0);
    {
        rtl::sql::Transaction tx(db);
        insert(3);
        tx.commit();
    }
    EXPECT_EQ(rows(), 1);
}

TEST_F(SqlTransaction, PreparedStatementsServeOneTransactionAfterAnother)
{
    rtl::sql::PreparedTransaction prepared(db, QStringLiteral("BEGIN IMMEDIATE"));
    // Passes 0 and 2 commit, 1 and 3 roll back at the end of the loop body, which leaves 2 of the
    // 4 rows.
    for (int i = 0; i < 4; ++i) {
        rtl::sql::Transaction tx(prepared);
        insert(i);
        if (i % 2 == 0)
            tx.commit();
    }
    EXPECT_EQ(rows(), 2);
    // A transaction left open makes the next BEGIN fail with the database's reason.
    prepared.startTransaction();
    EXPECT_THROW(prepared.startTransaction(), rtl::Exception);
    // The refused BEGIN left the first transaction open, and this ends it.
    prepared.rollback();
}

TEST_F(SqlTransaction, AUnitIsRolledBackOnceUnlessCommittedAndItsFailureIsNotRaised)
{
    Unit unit{db};
    {
        rtl::sql::Transaction tx(unit);
        insert(1);
        tx.commit();
    }
    {
        rtl::sql::Transaction tx(unit);
        insert(2);
    }
    // Two guards: the first commits and must not roll back afterwards, the second rolls back once.
    EXPECT_EQ(std::tuple(unit.begun, unit.committed, unit.rolledBack), std::tuple(2, 1, 1));
    EXPECT_EQ(rows(), 1);
    unit.failRollback = true;
    EXPECT_NO_THROW({ rtl::sql::Transaction tx(unit); });
    EXPECT_EQ(unit.rolledBack, 2);
}
