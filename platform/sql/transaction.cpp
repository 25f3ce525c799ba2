/*
 * Runs units of work as database transactions and turns driver failures into exceptions.
 * Transaction opens its unit on construction and closes it through commit() or, failing that, its
 * destructor; it works either on a QSqlDatabase directly or, through two stored function pointers,
 * on another object such as PreparedTransaction. A process-wide atomic counter, raised and lowered
 * by WaitingWriter objects, tells a long-running writer that others are queued for SQLite's lock.
 */
#include "platform/sql/transaction.h"

#include "platform/data/dataerror.h"

#include <QRegularExpression>

#include <QSqlError>
#include <atomic>

namespace rtl::sql {

QString errorText(const QSqlError &error)
{
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.text().trimmed();
    // PostgreSQL's DETAIL and CONTEXT lines that follow the first can quote
    // bound values.
    const qsizetype end = text.indexOf(QLatin1Char('\n'));
    if (end >= 0)
        text.truncate(end);
    // Statement fragments quoted in the message ("at or near", "invalid
    // input syntax … : \"…\"") can hold values: they are left out.
    static const QRegularExpression quoted(QStringLiteral("(near|:) \"[^\"]*(\"|$)"));
    // The `$` alternative covers a quotation whose closing mark was cut off with the later lines.
    // For example, `near "42": syntax error` becomes `near "(omitido)": syntax error`.
    text.replace(quoted, QStringLiteral("\\1 \"(omitido)\""));
    return text.trimmed();
}

namespace {

std::atomic<int> g_waitingWriters{0};

[[noreturn]] void fail(const QString &what, const QSqlError &error)
{
    throw EDatabaseError(QStringLiteral("%1: %2").arg(what, errorText(error)));
}

QSqlQuery prepared(QSqlDatabase db, const QString &sql)
{
    // Preparing here makes a bad statement fail when the object is built, not in the middle of a
    // loop.
    QSqlQuery query(db);
    if (!query.prepare(sql))
        fail(QStringLiteral("Error de base de datos"), query.lastError());
    return query;
}

} // namespace

WaitingWriter::WaitingWriter()
{
    ++g_waitingWriters;
}

WaitingWriter::~WaitingWriter()
{
    --g_waitingWriters;
}

int WaitingWriter::count() noexcept
{
    return g_waitingWriters.load();
}

PreparedTransaction::PreparedTransaction(QSqlDatabase db, const QString &begin)
    : m_begin(prepared(db, begin)),
      m_commit(prepared(db, QStringLiteral("COMMIT"))),
      m_rollback(prepared(db, QStringLiteral("ROLLBACK")))
{
}

void PreparedTransaction::startTransaction()
{
    if (!m_begin.exec())
        fail(QStringLiteral("No se pudo iniciar la transacción"), m_begin.lastError());
}

void PreparedTransaction::commit()
{
    if (!m_commit.exec())
        fail(QStringLiteral("No se pudo confirmar la transacción"), m_commit.lastError());
}

void PreparedTransaction::rollback()
{
    if (!m_rollback.exec())
        fail(QStringLiteral("No se pudo deshacer la transacción"), m_rollback.lastError());
}

Transaction::Transaction(QSqlDatabase db) : m_db(std::move(db))
{
    if (m_db.driverName() == QLatin1String("QSQLITE")) {
        QSqlQuery begin(m_db);
        // Counted only while BEGIN IMMEDIATE waits: leaving this block lowers the count again, on
        // success and on an exception alike.
        const WaitingWriter waiting;
        if (!begin.exec(QStringLiteral("BEGIN IMMEDIATE")))
            fail(QStringLiteral("No se pudo iniciar la transacción"), begin.lastError());
    } else if (!m_db.transaction()) {
        fail(QStringLiteral("No se pudo iniciar la transacción"), m_db.lastError());
    }
    // Set last, since a constructor that throws has nothing to roll back.
    m_open = true;
}

Transaction::~Transaction()
{
    if (!m_open)
        return;
    // A null m_unit means the transaction belongs to m_db.
    if (!m_unit) {
        m_db.rollback();
        return;
    }
    try {
        m_rollback(m_unit);
    } catch (const Exception &) {
        // the error that ended the unit of work is the one that counts
    }
}

void Transaction::commit()
{
    if (!m_unit) {
        if (!m_db.commit())
            fail(QStringLiteral("No se pudo confirmar la transacción"), m_db.lastError());
    } else {
        m_commit(m_unit);
    }
    // Reached only when the commit succeeded; if it threw, m_open stays true and the destructor
    // still rolls back.
    m_open = false;
}

} // namespace rtl::sql
