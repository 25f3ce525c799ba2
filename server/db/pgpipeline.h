#pragma once

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>
#include <QVector>
#include <deque>

struct pg_conn;

namespace qbp::server::db {

// One prepared statement executed many times on a PostgreSQL connection
// without waiting for each answer before sending the next (libpq's pipeline
// mode, on the connection that Qt opened). A synchronisation point follows
// every execution, so each runs and commits as its own transaction, and one
// that fails leaves the others alone. At most `window` executions wait for
// their answers at a time. While a pipeline lives, nothing else may use its
// connection.
class PgPipeline
{
public:
    // Prepares `sql` ($1, $2... placeholders); raises EDatabaseError.
    PgPipeline(QSqlDatabase db, const QString &sql, int window);
    ~PgPipeline(); // waits for what is on its way and leaves pipeline mode
    PgPipeline(const PgPipeline &) = delete;
    PgPipeline &operator=(const PgPipeline &) = delete;

    bool full() const noexcept { return int(m_waiting.size()) >= m_window; }
    bool idle() const noexcept { return m_waiting.empty(); }
    // The connection failed: nothing more can be sent.
    bool broken() const noexcept { return !m_error.isEmpty(); }
    const QString &error() const noexcept { return m_error; }

    // Queues one execution with its parameters as text (a null array is
    // SQL NULL). False when the connection failed.
    bool send(const QVector<QByteArray> &params, qint64 tag);

    // The answer to the oldest execution still waiting.
    struct Answer
    {
        qint64 tag = 0;
        bool ok = false;
        int rows = 0;  // rows the statement changed
        QString error; // the database's message when not ok
    };
    Answer receive();

private:
    void fail(const QString &message);

    pg_conn *m_conn = nullptr;
    QByteArray m_name; // of the prepared statement
    int m_window;
    std::deque<qint64> m_waiting;
    QString m_error;
    bool m_piped = false;
};

} // namespace qbp::server::db
