#pragma once

#include "platform/core/datetime.h"
#include "platform/core/variant.h"
#include "platform/data/field.h"
#include "server/config/serverconfig.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

namespace qbp::server::db {

enum class Dialect { SQLite, PostgreSQL };

// The server's database: one Qt SQL connection per thread that uses it
// (Qt SQL connections must stay on the thread that opened them), opened on
// first use and dropped when the thread ends or the database is destroyed.
class Database
{
public:
    explicit Database(config::DatabaseSettings settings);
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    Dialect dialect() const noexcept { return m_dialect; }
    const config::DatabaseSettings &settings() const noexcept { return m_settings; }
    // "SQLite /path/file.db" or "PostgreSQL qbp@host:port/name"; no password.
    QString describe() const;

    // This thread's connection; raises EDatabaseError when it cannot open.
    QSqlDatabase connection();

private:
    config::DatabaseSettings m_settings;
    Dialect m_dialect;
    int m_id;
    QString open(QSqlDatabase &db) const;
};

// Runs `sql` with positional or named values bound; raises EDatabaseError
// with the database's message (the statement itself is not shown).
QSqlQuery prepare(QSqlDatabase db, const QString &sql);
void execute(QSqlQuery &query);
void execute(QSqlDatabase db, const QString &sql);

// The next number of one of the server's own counters (GN_CORMT, company 0,
// named by `table`), inside the caller's transaction. The counter's row is
// made once, from the highest `column` already in `table`, by whichever
// caller comes first (the others' inserts do nothing, so concurrent first
// callers never collide); its update takes the lock that orders them.
// `table` and `column` are the server's own names, never outside input.
qint32 nextServerNumber(QSqlDatabase db, const QString &table, const QString &column);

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

// A transaction that rolls back unless commit() was called.
class Transaction
{
public:
    explicit Transaction(QSqlDatabase db);
    ~Transaction();
    void commit();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

private:
    QSqlDatabase m_db;
    bool m_open = false;
};

// Dates are stored and bound in one text form with the time part,
// "yyyy-MM-dd HH:mm:ss.zzz": SQLite compares them as text, PostgreSQL
// reads the literal as a timestamp.
QString sqlDateText(rtl::TDateTime value);
// The local clock's date-time in that form.
QString sqlNowText();
rtl::TDateTime readSqlDate(const QVariant &value); // text or QDateTime; null gives 0

// A column value as a variant of the field type's kind (Null for SQL NULL).
rtl::Variant readColumn(const QVariant &value, rtl::FieldType type);
// A variant bound as a value of the given field type.
QVariant bindValue(const rtl::Variant &value, rtl::FieldType type);

} // namespace qbp::server::db
