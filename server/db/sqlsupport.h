#pragma once

#include "platform/core/datetime.h"
#include "platform/core/isodate.h"
#include "platform/core/variant.h"
#include "platform/data/field.h"
#include "platform/sql/transaction.h"
#include "platform/sql/values.h"
#include "server/config/serverconfig.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

namespace qbp::server::db {

// The server's databases are SQLite and PostgreSQL.
using rtl::sql::Dialect;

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

using rtl::sql::WaitingWriter;

// A transaction that rolls back unless commit() was called.
using rtl::sql::Transaction;

// Dates are stored and bound in one text form with the time part,
// "yyyy-MM-dd HH:mm:ss.zzz": SQLite compares them as text, PostgreSQL
// reads the literal as a timestamp.
inline QString sqlDateText(rtl::TDateTime value)
{
    return rtl::isoDateTimeText(value);
}
// The local clock's date-time in that form.
QString sqlNowText();
// Text or QDateTime; null gives 0.
inline rtl::TDateTime readSqlDate(const QVariant &value)
{
    return rtl::sql::readDate(value);
}

} // namespace qbp::server::db
