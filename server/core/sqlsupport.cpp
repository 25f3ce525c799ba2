/*
 * Gives each thread its own connection to a database, because a QSqlDatabase may be used only in
 * the thread that created it, and converts values between Qt SQL and the rtl types. Callers take a
 * connection, prepare or execute statements on it and wrap writes in a Transaction, which rolls
 * back unless committed. Failures to open, prepare, execute, begin or commit are raised as
 * rtl::EDatabaseError with the driver's text. Dates are bound as text in a fixed layout that
 * readSqlDate parses back.
 */
#include "server/core/sqlsupport.h"

#include "platform/data/dataerror.h"

#include <QDateTime>
#include <QMutex>
#include <QSqlError>
#include <QSqlRecord>
#include <atomic>
#include <map>

namespace qbp::server {

namespace {

// Gives every Database its own number, so a connection a thread still holds for a destroyed
// Database is not taken for one of a newer object.
std::atomic<int> g_nextId{1};

// The connections this thread opened, by database id; removed when the
// thread ends.
struct ThreadConnections
{
    // Names are kept instead of QSqlDatabase handles, since a live handle would count as a use of
    // the connection when removeDatabase is called.
    std::map<int, QString> names;
    ~ThreadConnections()
    {
        for (const auto &[id, name] : names)
            drop(name);
    }
    static void drop(const QString &name)
    {
        {
            // The handle lives in an inner block because it must be gone before removeDatabase, or
            // Qt warns that the connection is still in use. Passing false keeps the lookup from
            // reopening a closed connection.
            QSqlDatabase db = QSqlDatabase::database(name, false);
            if (db.isValid())
                db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
};

// Being per thread, the map needs no lock, but a thread can reach only its own entries.
thread_local ThreadConnections t_connections;

QString errorText(const QSqlError &error)
{
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.text().trimmed();
    return text;
}

} // namespace

Database::Database(DatabaseSettings settings)
    : m_settings(std::move(settings))
    , m_dialect(m_settings.kind == DatabaseSettings::Kind::PostgreSQL ? Dialect::PostgreSQL : Dialect::SQLite)
    , m_id(g_nextId++)
{
}

Database::~Database()
{
    // Closes only the connection of the destroying thread; those of other threads are closed when
    // these end.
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
    // Leaves out the password, as this text goes into the error raised when opening fails.
    return QStringLiteral("PostgreSQL %1@%2:%3/%4")
        .arg(m_settings.user, m_settings.host)
        .arg(m_settings.port)
        .arg(m_settings.name);
}

QString Database::open(QSqlDatabase &db) const
{
    // Name and options must be set before open() to take effect. The SQLite timeout is in
    // milliseconds, so a statement waits up to 30 s for a lock; the PostgreSQL one is in seconds.
    if (m_dialect == Dialect::SQLite) {
        db.setDatabaseName(m_settings.file);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000"));
    } else {
        db.setHostName(m_settings.host);
        db.setPort(m_settings.port);
        db.setDatabaseName(m_settings.name);
        db.setUserName(m_settings.user);
        db.setPassword(m_settings.password);
        db.setConnectOptions(QStringLiteral("connect_timeout=10"));
    }
    // Returned and not thrown, so that connection() can first remove the name it registered.
    if (!db.open())
        return errorText(db.lastError());
    if (m_dialect == Dialect::SQLite) {
        // SQLite keeps foreign_keys and synchronous per connection, so they are set at each open;
        // without the former, foreign keys are not enforced by default.
        QSqlQuery pragma(db);
        pragma.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        pragma.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
        pragma.exec(QStringLiteral("PRAGMA foreign_keys=ON"));
    }
    return {};
}

QSqlDatabase Database::connection()
{
    // An open connection is reused. If the recorded one has closed, a new one is opened under
    // another name and replaces it only once that succeeds, so after a failure the next call tries
    // again.
    auto it = t_connections.names.find(m_id);
    if (it != t_connections.names.end()) {
        QSqlDatabase db = QSqlDatabase::database(it->second, false);
        if (db.isOpen())
            return db;
    }
    // Connection names are shared by the whole process, so the id alone would clash between
    // threads; the serial tells them apart, as in "qbp-server-1-3".
    static std::atomic<int> serial{0};
    const QString name = QStringLiteral("qbp-server-%1-%2").arg(m_id).arg(++serial);
    QSqlDatabase db = QSqlDatabase::addDatabase(
        m_dialect == Dialect::SQLite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL"), name);
    const QString failure = open(db);
    if (!failure.isEmpty()) {
        // Lets go of the handle first, as removeDatabase expects no remaining user.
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
    // Has to be set before the query runs. The rows can then be read only once, from first to
    // last, which spares the driver from caching them.
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        throw rtl::EDatabaseError(QStringLiteral("Error de base de datos: %1").arg(errorText(query.lastError())));
    return query;
}

void execute(QSqlQuery &query)
{
    if (!query.exec())
        throw rtl::EDatabaseError(QStringLiteral("Error de base de datos: %1").arg(errorText(query.lastError())));
}

void execute(QSqlDatabase db, const QString &sql)
{
    QSqlQuery query(db);
    if (!query.exec(sql))
        throw rtl::EDatabaseError(QStringLiteral("Error de base de datos: %1").arg(errorText(query.lastError())));
}

Transaction::Transaction(QSqlDatabase db)
    : m_db(std::move(db))
{
    if (!m_db.transaction())
        throw rtl::EDatabaseError(
            QStringLiteral("No se pudo iniciar la transacción: %1").arg(errorText(m_db.lastError())));
    // If the begin fails, the constructor throws and the destructor does not run, so there is no
    // rollback without a transaction.
    m_open = true;
}

Transaction::~Transaction()
{
    if (m_open)
        m_db.rollback();
}

void Transaction::commit()
{
    // The flag is cleared only after success, so a failed commit is still rolled back by the
    // destructor.
    if (!m_db.commit())
        throw rtl::EDatabaseError(
            QStringLiteral("No se pudo confirmar la transacción: %1").arg(errorText(m_db.lastError())));
    m_open = false;
}

QString sqlDateText(rtl::TDateTime value)
{
    quint16 y, m, d, h, n, s, z;
    rtl::DecodeDate(value, y, m, d);
    rtl::DecodeTime(value, h, n, s, z);
    // Fixed widths with the largest unit first, as in "2024-03-05 14:07:09.250", make text order
    // equal date order.
    return QString::asprintf("%04u-%02u-%02u %02u:%02u:%02u.%03u", y, m, d, h, n, s, z);
}

rtl::TDateTime readSqlDate(const QVariant &value)
{
    if (value.isNull() || !value.isValid())
        return 0;
    QDate date;
    QTime time;
    if (value.typeId() == QMetaType::QDateTime) {
        const QDateTime dt = value.toDateTime();
        date = dt.date();
        time = dt.time();
    } else if (value.typeId() == QMetaType::QDate) {
        date = value.toDate();
        time = QTime(0, 0);
    } else {
        // Ten characters of date, one separator of any kind, then the time. "2024-03-05" alone
        // means midnight; "14:07:09" fails the pattern with milliseconds and is read by the
        // shorter one. An unreadable date raises, while an unreadable time counts as midnight.
        const QString text = value.toString().trimmed();
        date = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
        const QString rest = text.mid(11);
        time = rest.isEmpty() ? QTime(0, 0) : QTime::fromString(rest.left(12), QStringLiteral("HH:mm:ss.zzz"));
        if (!time.isValid())
            time = QTime::fromString(rest.left(8), QStringLiteral("HH:mm:ss"));
        if (!date.isValid())
            throw rtl::EDatabaseError(QStringLiteral("Fecha no válida en la base de datos: %1").arg(text));
    }
    rtl::TDateTime out = 0;
    rtl::TryEncodeDate(date.year(), date.month(), date.day(), out);
    rtl::TDateTime t = 0;
    if (time.isValid())
        rtl::TryEncodeTime(time.hour(), time.minute(), time.second(), time.msec(), t);
    return rtl::ComposeDateTime(out, t);
}

rtl::Variant readColumn(const QVariant &value, rtl::FieldType type)
{
    using F = rtl::FieldType;
    // NULL stays null here and does not become 0 or empty text.
    if (value.isNull() || !value.isValid())
        return rtl::Variant::null();
    switch (type) {
    case F::SmallInt: return rtl::Variant::fromInt16(static_cast<qint16>(value.toInt()));
    case F::Integer:
    case F::AutoInc: return rtl::Variant::fromInt32(value.toInt());
    case F::LargeInt: return rtl::Variant::fromInt64(value.toLongLong());
    case F::ShortInt: return rtl::Variant::fromInt8(static_cast<qint8>(value.toInt()));
    case F::Byte: return rtl::Variant::fromUInt8(static_cast<quint8>(value.toUInt()));
    case F::Word: return rtl::Variant::fromUInt16(static_cast<quint16>(value.toUInt()));
    case F::LongWord: return rtl::Variant::fromUInt32(value.toUInt());
    case F::Boolean: return rtl::Variant::fromBool(value.toBool());
    case F::Float:
    case F::BCD: return rtl::Variant::fromDouble(value.toDouble());
    case F::Single: return rtl::Variant::fromSingle(value.toFloat());
    case F::Currency: return rtl::Variant::fromCurrency(value.toDouble());
    case F::Date:
    case F::Time:
    case F::DateTime:
    case F::TimeStamp: return rtl::Variant::fromDate(readSqlDate(value));
    // Latin-1 maps each byte to the one character with the same code, so binary content keeps its
    // length and values.
    case F::Blob: return rtl::Variant::fromString(QString::fromLatin1(value.toByteArray()));
    default: return rtl::Variant::fromString(value.toString());
    }
}

QVariant bindValue(const rtl::Variant &value, rtl::FieldType type)
{
    using F = rtl::FieldType;
    // Nulls carry a type matching what a value of that field would be bound as; dates get a text
    // null because they are bound as text.
    if (value.isEmptyOrNull()) {
        if (rtl::isIntegerType(type))
            return QVariant(QMetaType::fromType<int>());
        if (rtl::isFloatType(type))
            return QVariant(QMetaType::fromType<double>());
        return QVariant(QMetaType::fromType<QString>());
    }
    if (rtl::isDateType(type))
        return sqlDateText(value.toDateTime());
    if (rtl::isIntegerType(type) || type == F::Boolean)
        return QVariant::fromValue<qlonglong>(value.toInt64());
    if (rtl::isFloatType(type))
        return value.toDouble();
    return value.toString();
}

} // namespace qbp::server
