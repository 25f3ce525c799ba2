/*
 * Runs one prepared statement many times through libpq's pipeline mode, without a round trip for
 * each execution. send queues an execution with its synchronisation point and remembers the tag;
 * receive reads up to the next such point and pairs what it finds with the oldest tag, as answers
 * arrive in the order sent. send does not enforce the window, so the caller must call receive when
 * full() is true. The first connection failure is kept in m_error; from then on send refuses and
 * receive returns the remaining tags with that error.
 */
#include "server/db/pgpipeline.h"

#include "platform/data/dataerror.h"

#include <QSqlDriver>
#include <QVariant>
#include <atomic>
#include <libpq-fe.h>

namespace qbp::server::db {

namespace {

// Shared by the whole process, so two pipelines never prepare the same name on one connection:
// qbp_pipeline_1, then qbp_pipeline_2.
std::atomic<int> g_serial{0};

QString message(const PGresult *result, PGconn *conn)
{
    const char *text = result ? PQresultErrorMessage(result) : nullptr;
    if (!text || !*text)
        text = PQerrorMessage(conn);
    return QString::fromUtf8(text).trimmed();
}

// Every result of one execution, up to and including its synchronisation.
struct Results
{
    ExecStatusType status = PGRES_PIPELINE_SYNC;
    int rows = 0;
    QString error;
    bool synced = false;
};

} // namespace

PgPipeline::PgPipeline(QSqlDatabase db, const QString &sql, int window)
    : m_window(qMax(1, window))
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    // Qt names the handle's type by the structure behind the typedef.
    if (!handle.isValid() || (qstrcmp(handle.typeName(), "PGconn*") != 0 && qstrcmp(handle.typeName(), "pg_conn*") != 0))
        throw rtl::EDatabaseError(QStringLiteral("Error de base de datos: la conexión no es de PostgreSQL"));
    // The variant holds the pointer itself, so constData() is the address of a PGconn pointer. The
    // connection still belongs to Qt and is not closed here.
    m_conn = *static_cast<PGconn *const *>(handle.constData());
    if (!m_conn || PQstatus(m_conn) != CONNECTION_OK)
        throw rtl::EDatabaseError(QStringLiteral("Error de base de datos: la conexión con PostgreSQL no está abierta"));

    m_name = QByteArrayLiteral("qbp_pipeline_") + QByteArray::number(++g_serial);
    PGresult *prepared = PQprepare(m_conn, m_name.constData(), sql.toUtf8().constData(), 0, nullptr);
    const bool ok = PQresultStatus(prepared) == PGRES_COMMAND_OK;
    // Copied before PQclear, which frees the result's text.
    const QString why = ok ? QString() : message(prepared, m_conn);
    PQclear(prepared);
    if (!ok)
        throw rtl::EDatabaseError(QStringLiteral("Error de base de datos: %1").arg(why));
    if (PQenterPipelineMode(m_conn) != 1)
        throw rtl::EDatabaseError(QStringLiteral("Error de base de datos: %1").arg(message(nullptr, m_conn)));
    m_piped = true;
}

PgPipeline::~PgPipeline()
{
    // libpq refuses to leave pipeline mode while results are pending, and PQexec does not work
    // inside it, so the order is drain, exit, then DEALLOCATE.
    while (!m_waiting.empty() && !broken())
        receive();
    if (m_piped && !broken() && PQexitPipelineMode(m_conn) == 1)
        PQclear(PQexec(m_conn, ("DEALLOCATE " + m_name).constData()));
}

void PgPipeline::fail(const QString &why)
{
    // The first cause is kept over later ones. The text must not be empty, because broken() tests
    // just that.
    if (m_error.isEmpty())
        m_error = why.isEmpty() ? QStringLiteral("se perdió la conexión con la base de datos") : why;
}

bool PgPipeline::send(const QVector<QByteArray> &params, qint64 tag)
{
    if (broken())
        return false;
    QVector<const char *> values;
    values.reserve(params.size());
    // The pointers refer to the bytes in params, which outlive the call. An empty array that is
    // not null goes as an empty text, not as NULL.
    for (const QByteArray &p : params)
        values.push_back(p.isNull() ? nullptr : p.constData());
    if (PQsendQueryPrepared(m_conn, m_name.constData(), int(values.size()), values.constData(), nullptr, nullptr, 0) != 1
        || PQpipelineSync(m_conn) != 1) {
        fail(message(nullptr, m_conn));
        return false;
    }
    // Added only once the statement and its synchronisation point are both queued, so each tag has
    // one point for receive to stop at.
    m_waiting.push_back(tag);
    // Once the window is full, the next receive waits: send what is queued.
    if (full() && PQflush(m_conn) != 0) {
        fail(message(nullptr, m_conn));
        return false;
    }
    return true;
}

PgPipeline::Answer PgPipeline::receive()
{
    Answer answer;
    // With nothing waiting, the answer has ok false and an empty error; idle() tells this apart
    // from a failed statement.
    if (m_waiting.empty())
        return answer;
    answer.tag = m_waiting.front();
    m_waiting.pop_front();
    if (broken()) {
        answer.error = m_error;
        return answer;
    }
    if (PQflush(m_conn) != 0) {
        fail(message(nullptr, m_conn));
        answer.error = m_error;
        return answer;
    }
    // The statement's result, the end of its results (a null), then the
    // synchronisation point.
    Results r;
    bool sawStatement = false;
    while (!r.synced) {
        PGresult *result = PQgetResult(m_conn);
        if (!result) {
            // A lost connection also yields null, and without this test the loop would never end.
            if (PQstatus(m_conn) != CONNECTION_OK) {
                fail(message(nullptr, m_conn));
                answer.error = m_error;
                return answer;
            }
            continue; // between the statement's results and the sync
        }
        const ExecStatusType status = PQresultStatus(result);
        if (status == PGRES_PIPELINE_SYNC) {
            r.synced = true;
        } else if (!sawStatement) {
            sawStatement = true;
            r.status = status;
            // An update of one row reports "1"; a command that counts no rows reports an empty
            // text, which atoi turns into 0.
            if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
                r.rows = atoi(PQcmdTuples(result));
            else
                r.error = message(result, m_conn);
        }
        PQclear(result);
    }
    answer.ok = sawStatement && (r.status == PGRES_COMMAND_OK || r.status == PGRES_TUPLES_OK);
    answer.rows = r.rows;
    answer.error = answer.ok ? QString() : (r.error.isEmpty() ? QStringLiteral("la sentencia no se ejecutó") : r.error);
    return answer;
}

} // namespace qbp::server::db
