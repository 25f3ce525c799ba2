#include "server/db/sqlsupport.h"

#include "platform/data/dataerror.h"
#include "platform/wire/fault.h"

#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlRecord>
#include <atomic>
#include <map>

#include <libpq-fe.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace qbp::server::db {

using namespace qbp::server::config;

namespace {

std::atomic<int> g_nextId{1};

// Whether this thread's registry below exists: a database object that
// outlives it (a static one, destroyed after the thread's objects) must not
// touch it.
thread_local bool t_registered = false;

// The connections this thread opened, by database id; removed when the
// thread ends.
struct ThreadConnections
{
    std::map<int, QString> names;
    ThreadConnections() { t_registered = true; }
    ~ThreadConnections()
    {
        t_registered = false;
        for (const auto &[id, name] : names)
            drop(name);
    }
    static void drop(const QString &name)
    {
        {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            if (db.isValid())
                db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
};

thread_local ThreadConnections t_connections;

// The database file holds password hashes and payroll data: a new one is
// created here, empty, for its owner only, before SQLite opens it. SQLite
// gives its companions (-wal, -shm, -journal) the database file's mode.
void createOwnerOnly(const QString &file)
{
    if (file.isEmpty() || file == QLatin1String(":memory:") || file.startsWith(QLatin1String("file:")))
        return;
    const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd); // an empty file is a new database
    // Otherwise it exists already, or SQLite reports why it cannot be made.
}

using rtl::sql::errorText;

// Whether a PostgreSQL connection kept open between calls still has its
// server: one restarted meanwhile closed it, and its first statement would
// fail. Asks nothing when nothing arrived on an idle connection; when
// something did (the server's farewell, a closed socket), reads it and, if
// the connection still looks open, makes sure with a statement.
bool stillConnected(QSqlDatabase &db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    PGconn *conn = handle.isValid() ? *static_cast<PGconn *const *>(handle.data()) : nullptr;
    if (!conn || PQstatus(conn) != CONNECTION_OK)
        return false;
    pollfd fd{PQsocket(conn), POLLIN, 0};
    if (fd.fd < 0)
        return false;
    if (::poll(&fd, 1, 0) == 0)
        return true;
    if (PQconsumeInput(conn) == 0 || PQstatus(conn) != CONNECTION_OK)
        return false;
    // Results on their way (a pipeline, a statement running) are no sign.
    if (PQtransactionStatus(conn) != PQTRANS_IDLE || PQpipelineStatus(conn) != PQ_PIPELINE_OFF)
        return true;
    QSqlQuery probe(db);
    return probe.exec(QStringLiteral("SELECT 1"));
}

// Qt's PostgreSQL driver writes bound values into the statement it sends,
// where a NUL would end it early; neither database keeps one in a text.
void refuseNul(const QSqlQuery &query)
{
    for (const QVariant &v : query.boundValues())
        if (v.typeId() == QMetaType::QString && static_cast<const QString *>(v.constData())->contains(QChar(0)))
            throw rtl::wire::ERemoteError(rtl::wire::FaultKind::BadArguments,
                                          QStringLiteral("Un valor de la solicitud contiene el carácter nulo (NUL), que la"
                                                         " base de datos no admite"));
}

} // namespace

Database::Database(DatabaseSettings settings)
    : m_settings(std::move(settings)),
      m_dialect(m_settings.kind == DatabaseSettings::Kind::PostgreSQL ? Dialect::PostgreSQL : Dialect::SQLite),
      m_id(g_nextId++)
{
}

Database::~Database()
{
    if (!t_registered)
        return; // the thread's connections are gone already, or never were
    auto it = t_connections.names.find(m_id);
    if (it != t_connections.names.end()) {
        ThreadConnections::drop(it->second);
        t_connections.names.erase(it);
    }
}

QString Database::describe() const
{
    if (m_dialect == Dialect::SQLite)
        return QStringLiteral("SQLite %1").arg(m_settings.file);
    return QStringLiteral("PostgreSQL %1@%2:%3/%4")
        .arg(m_settings.user, m_settings.host)
        .arg(m_settings.port)
        .arg(m_settings.name);
}

QString Database::open(QSqlDatabase &db) const
{
    if (m_dialect == Dialect::SQLite) {
        createOwnerOnly(m_settings.file);
        db.setDatabaseName(m_settings.file);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000"));
    } else {
        db.setHostName(m_settings.host);
        db.setPort(m_settings.port);
        db.setDatabaseName(m_settings.name);
        db.setUserName(m_settings.user);
        db.setPassword(m_settings.password);
        // Notices ("already exists, skipping") are no news for the log.
        db.setConnectOptions(QStringLiteral("connect_timeout=10;options='-c client_min_messages=warning'"));
    }
    if (!db.open())
        return errorText(db.lastError());
    if (m_dialect == Dialect::SQLite) {
        QSqlQuery pragma(db);
        // A new file only: a run commits every loan, and each commit writes
        // the pages it changed to the log, so smaller pages write less.
        pragma.exec(QStringLiteral("PRAGMA page_size=2048"));
        // Commits append to the log without waiting for the disk; only a
        // checkpoint syncs. Every transaction stays atomic: an operating
        // system crash or power cut can lose the commits made since the
        // last checkpoint, never half of one.
        pragma.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        pragma.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
        // Checkpoints (and their syncs) every 8000 pages rather than 1000,
        // and a log that grew past 64 MB shrinks back after one.
        pragma.exec(QStringLiteral("PRAGMA wal_autocheckpoint=8000"));
        pragma.exec(QStringLiteral("PRAGMA journal_size_limit=67108864"));
        pragma.exec(QStringLiteral("PRAGMA foreign_keys=ON"));
        // No memory map: every page of the file read through one would stay
        // in the server's resident memory (the whole file over a large
        // run); reads through SQLite's page cache cost no more.
        pragma.exec(QStringLiteral("PRAGMA mmap_size=0"));
    }
    return {};
}

QSqlDatabase Database::connection()
{
    auto it = t_connections.names.find(m_id);
    if (it != t_connections.names.end()) {
        QSqlDatabase db = QSqlDatabase::database(it->second, false);
        // A connection whose server went away is opened again, not handed on.
        if (db.isOpen() && (m_dialect != Dialect::PostgreSQL || stillConnected(db)))
            return db;
    }
    static std::atomic<int> serial{0};
    const QString name = QStringLiteral("qbp-server-%1-%2").arg(m_id).arg(++serial);
    QSqlDatabase db =
        QSqlDatabase::addDatabase(m_dialect == Dialect::SQLite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL"), name);
    const QString failure = open(db);
    if (!failure.isEmpty()) {
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        throw rtl::EDatabaseError(QStringLiteral("No se pudo abrir la base de datos %1: %2").arg(describe(), failure));
    }
    if (it != t_connections.names.end()) {
        ThreadConnections::drop(it->second);
        it->second = name;
    } else {
        t_connections.names.emplace(m_id, name);
    }
    return db;
}

QSqlQuery prepare(QSqlDatabase db, const QString &sql)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        throw rtl::EDatabaseError(QStringLiteral("Error de base de datos: %1").arg(errorText(query.lastError())));
    return query;
}

void execute(QSqlQuery &query)
{
    refuseNul(query);
    if (!query.exec())
        throw rtl::EDatabaseError(QStringLiteral("Error de base de datos: %1").arg(errorText(query.lastError())));
}

void execute(QSqlDatabase db, const QString &sql)
{
    QSqlQuery query(db);
    if (!query.exec(sql))
        throw rtl::EDatabaseError(QStringLiteral("Error de base de datos: %1").arg(errorText(query.lastError())));
}

qint32 nextServerNumber(QSqlDatabase db, const QString &table, const QString &column)
{
    QSqlQuery first = prepare(db, QStringLiteral("INSERT INTO GN_CORMT (COD_EMPR, NOM_TABL, RMT_MAXI)"
                                                 " SELECT 0, '%1', COALESCE(MAX(%2), 0) FROM %1"
                                                 " WHERE 1 = 1 ON CONFLICT DO NOTHING")
                                      .arg(table, column));
    execute(first);
    QSqlQuery bump = prepare(db, QStringLiteral("UPDATE GN_CORMT SET RMT_MAXI = RMT_MAXI + 1"
                                                " WHERE COD_EMPR = 0 AND NOM_TABL = ?"));
    bump.addBindValue(table);
    execute(bump);
    QSqlQuery read = prepare(db, QStringLiteral("SELECT RMT_MAXI FROM GN_CORMT WHERE COD_EMPR = 0 AND NOM_TABL = ?"));
    read.addBindValue(table);
    execute(read);
    if (!read.next())
        throw rtl::EDatabaseError(QStringLiteral("No se pudo obtener el número siguiente de %1").arg(table));
    const qint32 number = read.value(0).toInt();
    read.finish();
    return number;
}

QString sqlNowText()
{
    // The zone's offset is looked up again once a second: looking it up for
    // every row costs more than the row.
    thread_local bool known = false;
    thread_local qint64 checkedAt = 0;
    thread_local qint64 offsetMs = 0;
    const qint64 utc = QDateTime::currentMSecsSinceEpoch();
    if (!known || utc - checkedAt >= 1000 || utc < checkedAt) {
        known = true;
        offsetMs = qint64(QDateTime::fromMSecsSinceEpoch(utc).offsetFromUtc()) * 1000;
        checkedAt = utc;
    }
    const qint64 local = utc + offsetMs;
    const qint64 day = local >= 0 ? local / 86'400'000 : (local - 86'399'999) / 86'400'000;
    const qint64 ms = local - day * 86'400'000;
    rtl::TDateTime time = 0;
    rtl::TryEncodeTime(int(ms / 3'600'000), int(ms / 60'000 % 60), int(ms / 1000 % 60), int(ms % 1000), time);
    return sqlDateText(rtl::ComposeDateTime(rtl::EncodeDate(1970, 1, 1) + double(day), time));
}

} // namespace qbp::server::db
