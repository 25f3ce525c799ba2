#include "host/data/sdatabase.h"

#include "platform/core/format.h"
#include "platform/core/inifile.h"
#include "platform/core/installation.h"
#include "platform/core/isodate.h"
#include "platform/core/privatefile.h"
#include "platform/data/dataerror.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>
#include <QSqlResult>
#include <QRegularExpression>

#include <sqlite3.h>

namespace {

QAtomicInteger<quint64> connectionCounter;

QString qtDriverFor(const QString &driverIdUpper)
{
    if (driverIdUpper == QLatin1String("SQLITE"))
        return QStringLiteral("QSQLITE");
    if (driverIdUpper == QLatin1String("PG"))
        return QStringLiteral("QPSQL");
    if (driverIdUpper == QLatin1String("MSSQL") || driverIdUpper == QLatin1String("ORA"))
        return QStringLiteral("QODBC");
    return QString();
}

[[noreturn]] void unknownDriver(const QString &driverId)
{
    throw rtl::EDatabaseError(
        QStringLiteral("Controlador de base de datos desconocido '%1' (se admiten MSSQL, ORA, SQLITE y PG)").arg(driverId));
}

QMetaType metaTypeFor(rtl::FieldType type)
{
    using rtl::FieldType;
    switch (type) {
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::AutoInc:
    case FieldType::ShortInt:
    case FieldType::Byte:
    case FieldType::Word:
        return QMetaType(QMetaType::Int);
    case FieldType::LargeInt:
    case FieldType::LongWord:
        return QMetaType(QMetaType::LongLong);
    case FieldType::Float:
    case FieldType::Single:
    case FieldType::Currency:
    case FieldType::BCD:
        return QMetaType(QMetaType::Double);
    case FieldType::Boolean:
        return QMetaType(QMetaType::Bool);
    case FieldType::Date:
    case FieldType::Time:
    case FieldType::DateTime:
    case FieldType::TimeStamp:
        return QMetaType(QMetaType::QDateTime);
    case FieldType::Blob:
        return QMetaType(QMetaType::QByteArray);
    default:
        return QMetaType(QMetaType::QString);
    }
}

bool isSqlIdentChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

} // namespace

// ---------------------------------------------------------------- statement text

namespace sqltext {

namespace {

// Walks the text and calls `param` for each ":NAME" outside quotes and
// comments, with the position of the colon and the name's length.
template<typename F>
void scanParams(const QString &sql, F param)
{
    const qsizetype n = sql.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = sql.at(i);
        if (c == u'\'' || c == u'"') {
            qsizetype j = i + 1;
            while (j < n) {
                if (sql.at(j) == c) {
                    if (j + 1 < n && sql.at(j + 1) == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            i = j + 1;
        } else if (c == u'-' && i + 1 < n && sql.at(i + 1) == u'-') {
            while (i < n && sql.at(i) != u'\n')
                ++i;
        } else if (c == u'/' && i + 1 < n && sql.at(i + 1) == u'*') {
            const qsizetype end = sql.indexOf(QLatin1String("*/"), i + 2);
            i = end < 0 ? n : end + 2;
        } else if (c == u':') {
            if (i + 1 < n && sql.at(i + 1) == u':') {
                i += 2; // a PostgreSQL cast
                continue;
            }
            qsizetype j = i + 1;
            while (j < n && isSqlIdentChar(sql.at(j)))
                ++j;
            if (j > i + 1 && (i == 0 || sql.at(i - 1) != u':'))
                param(i, j - i - 1);
            i = qMax(j, i + 1);
        } else {
            ++i;
        }
    }
}

} // namespace

QStringList paramNames(const QString &sql)
{
    QStringList names;
    scanParams(sql, [&](qsizetype at, qsizetype length) {
        const QString name = sql.mid(at + 1, length);
        for (const QString &seen : std::as_const(names))
            if (seen.compare(name, Qt::CaseInsensitive) == 0)
                return;
        names.append(name);
    });
    return names;
}

QString toPositional(const QString &sql, QStringList &occurrences)
{
    occurrences.clear();
    QString out;
    out.reserve(sql.size());
    qsizetype last = 0;
    scanParams(sql, [&](qsizetype at, qsizetype length) {
        out += QStringView(sql).mid(last, at - last);
        out += u'?';
        occurrences.append(sql.mid(at + 1, length));
        last = at + 1 + length;
    });
    out += QStringView(sql).mid(last);
    return out;
}

bool isIdentifier(const QString &name)
{
    static const QRegularExpression re(QStringLiteral(R"(^[A-Za-z_][A-Za-z0-9_$#]*(\.[A-Za-z_][A-Za-z0-9_$#]*)*$)"));
    return re.match(name).hasMatch();
}

} // namespace sqltext

// ---------------------------------------------------------------- SDatabase

SDatabase::SDatabase(QObject *owner)
    : QObject(owner)
    , m_connectionName(QStringLiteral("SDatabase-%1").arg(connectionCounter.fetchAndAddRelaxed(1) + 1))
{
}

SDatabase::~SDatabase()
{
    close();
}

void SDatabase::setSettings(const SConnectionSettings &settings)
{
    if (!settings.driverId.isEmpty() && qtDriverFor(settings.driverId.toUpper()).isEmpty())
        unknownDriver(settings.driverId);
    close();
    m_settings = settings;
}

void SDatabase::setDriverId(const QString &driverId)
{
    SConnectionSettings s = m_settings;
    s.driverId = driverId;
    setSettings(s);
}

QString SDatabase::settingsFilePath()
{
    return rtl::installationPath(QStringLiteral("Database.ini"));
}

void SDatabase::loadSettings(const QString &section, const QString &iniPath)
{
    const QString path = iniPath.isEmpty() ? settingsFilePath() : iniPath;
    const rtl::IniFile ini(path);
    if (!ini.loaded())
        throw rtl::EDatabaseError(QStringLiteral("No se encontró el archivo de configuración de la base de datos '%1'").arg(path));
    if (!ini.SectionExists(section))
        throw rtl::EDatabaseError(QStringLiteral("El archivo '%1' no tiene la sección [%2]").arg(path, section));

    SConnectionSettings s;
    s.driverId = ini.ReadString(section, QStringLiteral("DriverID"), QString());
    if (s.driverId.isEmpty())
        throw rtl::EDatabaseError(QStringLiteral("Falta DriverID en la sección [%1] de '%2'").arg(section, path));
    s.server = ini.ReadString(section, QStringLiteral("Server"), QString());
    s.port = ini.ReadInteger(section, QStringLiteral("Port"), 0);
    s.database = ini.ReadString(section, QStringLiteral("Database"), QString());
    s.userName = ini.ReadString(section, QStringLiteral("User_Name"), QString());
    s.odbcDriver = ini.ReadString(section, QStringLiteral("ODBCDriver"), QString());
    s.options = ini.ReadString(section, QStringLiteral("Options"), QString());
    const QString passwordEnv = ini.ReadString(section, QStringLiteral("PasswordEnv"), QString());
    if (!passwordEnv.isEmpty()) {
        s.password = qEnvironmentVariable(passwordEnv.toLocal8Bit().constData());
    } else if (ini.ValueExists(section, QStringLiteral("Password"))) {
        // As with a password file of the database clients: only in a file
        // that nobody else can read.
        if (!rtl::isOwnerOnly(path))
            throw rtl::EDatabaseError(QStringLiteral("El archivo '%1' guarda la contraseña de la base de datos y otros "
                                                     "usuarios pueden leerlo; quite los permisos de lectura de grupo y "
                                                     "de otros (chmod 600) o use PasswordEnv")
                                          .arg(path));
        s.password = ini.ReadString(section, QStringLiteral("Password"), QString());
    }
    if (s.driverId.toUpper() == QLatin1String("SQLITE") && !s.database.isEmpty() && QDir::isRelativePath(s.database)
        && s.database != QLatin1String(":memory:"))
        s.database = QFileInfo(path).absoluteDir().filePath(s.database);
    setSettings(s);
}

QSqlDatabase SDatabase::connection() const
{
    return QSqlDatabase::database(m_connectionName, false);
}

bool SDatabase::connected() const
{
    return QSqlDatabase::contains(m_connectionName) && connection().isOpen();
}

void SDatabase::checkConnected() const
{
    if (!connected())
        throw rtl::EDatabaseError(QStringLiteral("%1: la conexión con la base de datos no está abierta")
                                      .arg(objectName().isEmpty() ? QStringLiteral("SDatabase") : objectName()));
}

QString SDatabase::safeMessage(const QString &message) const
{
    QString out = message;
    if (m_settings.password.size() >= 3)
        out.replace(m_settings.password, QStringLiteral("****"));
    return out;
}

void SDatabase::raiseSqlError(const QString &what, const QString &detail) const
{
    throw rtl::EDatabaseError(safeMessage(detail.trimmed().isEmpty() ? what : what + QStringLiteral(": ") + detail.trimmed()));
}

void SDatabase::open()
{
    if (connected())
        return;
    if (m_settings.driverId.isEmpty() && !m_settingsSection.isEmpty())
        loadSettings(m_settingsSection);
    if (m_settings.driverId.isEmpty())
        throw rtl::EDatabaseError(QStringLiteral("La conexión '%1' no está configurada: falta el controlador (DriverID)")
                                      .arg(objectName().isEmpty() ? m_connectionName : objectName()));
    const QString id = driverIdUpper();
    const QString qtDriver = qtDriverFor(id);
    if (qtDriver.isEmpty())
        unknownDriver(m_settings.driverId);
    {
        QSqlDatabase db = QSqlDatabase::contains(m_connectionName) ? connection()
                                                                    : QSqlDatabase::addDatabase(qtDriver, m_connectionName);
        if (!db.isValid())
            throw rtl::EDatabaseError(QStringLiteral("El controlador %1 de Qt SQL no está instalado").arg(qtDriver));
        QString database = m_settings.database;
        if (qtDriver == QLatin1String("QODBC") && !database.contains(u'=') && !m_settings.odbcDriver.isEmpty()) {
            if (id == QLatin1String("MSSQL")) {
                QString server = m_settings.server;
                if (m_settings.port > 0)
                    server += QStringLiteral(",%1").arg(m_settings.port);
                database = QStringLiteral("DRIVER={%1};SERVER=%2;DATABASE=%3").arg(m_settings.odbcDriver, server, database);
            } else {
                QString dbq = m_settings.server;
                if (m_settings.port > 0)
                    dbq += QStringLiteral(":%1").arg(m_settings.port);
                if (!database.isEmpty())
                    dbq += u'/' + database;
                database = QStringLiteral("DRIVER={%1};DBQ=%2").arg(m_settings.odbcDriver, dbq);
            }
        }
        db.setDatabaseName(database);
        if (qtDriver != QLatin1String("QSQLITE")) {
            db.setHostName(m_settings.server);
            if (m_settings.port > 0)
                db.setPort(m_settings.port);
            db.setUserName(m_settings.userName);
            db.setPassword(m_settings.password);
        }
        db.setConnectOptions(m_settings.options);
        if (!db.open()) {
            const QSqlError err = db.lastError();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_connectionName);
            raiseSqlError(QStringLiteral("No se pudo conectar a la base de datos"), err.text());
        }
    }
    m_inTransaction = false;
    try {
        if (m_onAfterConnect)
            m_onAfterConnect(this);
    } catch (...) {
        close();
        throw;
    }
    emit afterConnect(this);
}

void SDatabase::close()
{
    if (!QSqlDatabase::contains(m_connectionName))
        return;
    {
        QSqlDatabase db = connection();
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
    m_inTransaction = false;
}

// ---------------------------------------------------------------- conditional text

QString SDatabase::expandConditional(const QString &sql) const
{
    return expandConditional(sql, m_settings.driverId);
}

QString SDatabase::expandConditional(const QString &sql, const QString &driverId)
{
    const QString id = driverId.trimmed().toUpper();
    if (!sql.contains(QLatin1String("{IF"), Qt::CaseInsensitive) && !sql.contains(QLatin1String("{FI}"), Qt::CaseInsensitive))
        return sql;
    QString out;
    out.reserve(sql.size());
    // A stack of "keep" flags for nested sections.
    QVector<bool> keep;
    const auto keeping = [&] { return std::all_of(keep.begin(), keep.end(), [](bool k) { return k; }); };
    qsizetype i = 0;
    const qsizetype n = sql.size();
    while (i < n) {
        if (sql.at(i) == u'{') {
            if (QStringView(sql).mid(i, 4).compare(QLatin1String("{IF "), Qt::CaseInsensitive) == 0) {
                const qsizetype close = sql.indexOf(u'}', i);
                if (close < 0)
                    throw rtl::EDatabaseError(QStringLiteral("Texto condicional sin cerrar: falta '}' tras {IF"));
                keep.append(sql.mid(i + 4, close - i - 4).trimmed().toUpper() == id);
                i = close + 1;
                continue;
            }
            if (QStringView(sql).mid(i, 4).compare(QLatin1String("{FI}"), Qt::CaseInsensitive) == 0) {
                if (keep.isEmpty())
                    throw rtl::EDatabaseError(QStringLiteral("Texto condicional no válido: {fi} sin {IF}"));
                keep.removeLast();
                i += 4;
                continue;
            }
        }
        if (keeping())
            out += sql.at(i);
        ++i;
    }
    if (!keep.isEmpty())
        throw rtl::EDatabaseError(QStringLiteral("Texto condicional sin cerrar: falta {fi}"));
    return out;
}

// ---------------------------------------------------------------- statements

QSqlQuery SDatabase::execQuery(const QString &sql, const QVector<rtl::Param> &params, bool forwardOnly)
{
    checkConnected();
    QStringList occurrences;
    const QString text = sqltext::toPositional(expandConditional(sql), occurrences);
    QSqlQuery query(connection());
    query.setForwardOnly(forwardOnly);
    if (occurrences.isEmpty()) {
        // Nothing to bind: run it as it stands (PostgreSQL cannot prepare
        // session and definition statements).
        if (!query.exec(text))
            raiseSqlError(QStringLiteral("Error al ejecutar la sentencia"), query.lastError().text());
        return query;
    }
    if (!query.prepare(text))
        raiseSqlError(QStringLiteral("Error al preparar la sentencia"), query.lastError().text());
    for (const QString &name : std::as_const(occurrences)) {
        const rtl::Param *param = nullptr;
        for (const rtl::Param &p : params)
            if (p.name().compare(name, Qt::CaseInsensitive) == 0) {
                param = &p;
                break;
            }
        query.addBindValue(param ? toSqlValue(param->value(), param->dataType())
                                 : QVariant(QMetaType(QMetaType::QString)));
    }
    if (!query.exec())
        raiseSqlError(QStringLiteral("Error al ejecutar la sentencia"), query.lastError().text());
    return query;
}

int SDatabase::execSQL(const QString &sql, const QVector<rtl::Param> &params)
{
    QSqlQuery query = execQuery(sql, params);
    return query.numRowsAffected();
}

void SDatabase::startTransaction()
{
    checkConnected();
    QSqlDatabase db = connection();
    if (!db.transaction())
        raiseSqlError(QStringLiteral("No se pudo iniciar la transacción"), db.lastError().text());
    m_inTransaction = true;
}

void SDatabase::commit()
{
    checkConnected();
    QSqlDatabase db = connection();
    if (!db.commit())
        raiseSqlError(QStringLiteral("No se pudo confirmar la transacción"), db.lastError().text());
    m_inTransaction = false;
}

void SDatabase::rollback()
{
    if (!connected())
        return;
    QSqlDatabase db = connection();
    m_inTransaction = false;
    if (!db.rollback())
        raiseSqlError(QStringLiteral("No se pudo deshacer la transacción"), db.lastError().text());
}

// ---------------------------------------------------------------- values

QVariant SDatabase::toSqlValue(const rtl::Variant &value, rtl::FieldType type) const
{
    using rtl::FieldType;
    using VT = rtl::Variant::Type;
    if (value.isEmptyOrNull())
        return QVariant(metaTypeFor(type));
    FieldType t = type;
    if (t == FieldType::Unknown) {
        switch (value.type()) {
        case VT::Int8: case VT::Int16: case VT::Int32: case VT::UInt8: case VT::UInt16:
            t = FieldType::Integer;
            break;
        case VT::Int64: case VT::UInt32: case VT::UInt64:
            t = FieldType::LargeInt;
            break;
        case VT::Single: case VT::Double: case VT::Currency: case VT::Decimal:
            t = FieldType::Float;
            break;
        case VT::Date:
            t = FieldType::DateTime;
            break;
        case VT::Boolean:
            t = FieldType::Boolean;
            break;
        default:
            t = FieldType::String;
        }
    }
    const QString id = driverIdUpper();
    switch (t) {
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::AutoInc:
    case FieldType::ShortInt:
    case FieldType::Byte:
    case FieldType::Word:
        return QVariant(value.toInt32());
    case FieldType::LargeInt:
    case FieldType::LongWord:
        return QVariant(qlonglong(value.toInt64()));
    case FieldType::Float:
    case FieldType::Single:
    case FieldType::Currency:
    case FieldType::BCD:
        return QVariant(value.toDouble());
    case FieldType::Boolean:
        return id == QLatin1String("SQLITE") ? QVariant(value.toBool() ? 1 : 0) : QVariant(value.toBool());
    case FieldType::Date:
    case FieldType::Time:
    case FieldType::DateTime:
    case FieldType::TimeStamp: {
        rtl::TDateTime when = value.toDateTime();
        if (t == FieldType::Date)
            when = rtl::DateOf(when);
        if (id == QLatin1String("SQLITE") || id == QLatin1String("PG"))
            return QVariant(rtl::isoDateTimeText(when));
        return QVariant(rtl::ToQDateTime(when));
    }
    case FieldType::Blob:
        return QVariant(value.toString().toLatin1());
    default:
        return QVariant(value.toString());
    }
}

rtl::Variant SDatabase::fromSqlValue(const QVariant &value, rtl::FieldType type) const
{
    using rtl::FieldType;
    using rtl::Variant;
    if (!value.isValid() || value.isNull())
        return Variant::null();
    FieldType t = type;
    const int id = value.metaType().id();
    if (t == FieldType::Unknown) {
        switch (id) {
        case QMetaType::Int: case QMetaType::Short: case QMetaType::UShort: case QMetaType::Char:
        case QMetaType::SChar: case QMetaType::UChar:
            t = FieldType::Integer;
            break;
        case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong: case QMetaType::Long:
        case QMetaType::ULong:
            t = FieldType::LargeInt;
            break;
        case QMetaType::Double: case QMetaType::Float:
            t = FieldType::Float;
            break;
        case QMetaType::Bool:
            t = FieldType::Boolean;
            break;
        case QMetaType::QDateTime: case QMetaType::QDate: case QMetaType::QTime:
            t = FieldType::DateTime;
            break;
        case QMetaType::QByteArray:
            t = FieldType::Blob;
            break;
        default:
            t = FieldType::String;
        }
    }
    bool ok = true;
    switch (t) {
    case FieldType::SmallInt:
        return Variant::fromInt16(qint16(value.toLongLong(&ok)));
    case FieldType::Integer:
    case FieldType::AutoInc:
        if (id == QMetaType::Double || id == QMetaType::QString)
            return Variant::fromInt32(qint32(rtl::Round(value.toDouble())));
        return Variant::fromInt32(qint32(value.toLongLong()));
    case FieldType::ShortInt:
        return Variant::fromInt8(qint8(value.toLongLong()));
    case FieldType::Byte:
        return Variant::fromUInt8(quint8(value.toLongLong()));
    case FieldType::Word:
        return Variant::fromUInt16(quint16(value.toLongLong()));
    case FieldType::LongWord:
        return Variant::fromUInt32(quint32(value.toLongLong()));
    case FieldType::LargeInt:
        return Variant::fromInt64(value.toLongLong());
    case FieldType::Float:
    case FieldType::Single:
    case FieldType::Currency:
    case FieldType::BCD:
        return Variant::fromDouble(value.toDouble());
    case FieldType::Boolean:
        if (id == QMetaType::QString) {
            const QString s = value.toString().trimmed().toLower();
            return Variant::fromBool(s == QLatin1String("1") || s == QLatin1String("t") || s == QLatin1String("true"));
        }
        return Variant::fromBool(value.toBool());
    case FieldType::Date:
    case FieldType::Time:
    case FieldType::DateTime:
    case FieldType::TimeStamp: {
        rtl::TDateTime when = 0;
        if (id == QMetaType::QDateTime) {
            const QDateTime dt = value.toDateTime();
            when = rtl::FromQDateTime(QDateTime(dt.date(), dt.time())); // the wall clock, as stored
        } else if (id == QMetaType::QDate) {
            when = rtl::FromQDate(value.toDate());
        } else if (id == QMetaType::QTime) {
            const QTime tm = value.toTime();
            rtl::TryEncodeTime(tm.hour(), tm.minute(), tm.second(), tm.msec(), when);
        } else if (id == QMetaType::Double || id == QMetaType::Int || id == QMetaType::LongLong) {
            when = value.toDouble();
        } else if (!rtl::readIsoDateTime(value.toString(), when)) {
            throw rtl::EDatabaseError(QStringLiteral("El valor '%1' no es una fecha válida").arg(value.toString()));
        }
        if (t == FieldType::Date)
            when = rtl::DateOf(when);
        return Variant::fromDate(when);
    }
    case FieldType::Blob:
        return Variant::fromString(QString::fromLatin1(value.toByteArray()), Variant::Type::String);
    default:
        return Variant::fromString(value.toString());
    }
}

rtl::FieldType SDatabase::columnType(const QSqlQuery &query, int column, int *size) const
{
    using rtl::FieldType;
    if (size)
        *size = 0;
    if (driverIdUpper() == QLatin1String("SQLITE") && query.result()) {
        const QVariant handle = query.result()->handle();
        if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3_stmt*") == 0) {
            sqlite3_stmt *stmt = *static_cast<sqlite3_stmt *const *>(handle.constData());
            const char *decl = stmt ? sqlite3_column_decltype(stmt, column) : nullptr;
            if (decl) {
                const QString d = QString::fromUtf8(decl).toUpper();
                static const QRegularExpression length(QStringLiteral(R"(\(\s*(\d+))"));
                const QRegularExpressionMatch m = length.match(d);
                if (size && m.hasMatch())
                    *size = m.captured(1).toInt();
                if (d.contains(QLatin1String("DATE")) || d.contains(QLatin1String("TIME")))
                    return d == QLatin1String("DATE") ? FieldType::Date : FieldType::DateTime;
                if (d.contains(QLatin1String("BOOL")))
                    return FieldType::Boolean;
                if (d.contains(QLatin1String("SMALLINT")))
                    return FieldType::SmallInt;
                if (d.contains(QLatin1String("BIGINT")))
                    return FieldType::LargeInt;
                if (d.contains(QLatin1String("INT")))
                    return FieldType::Integer;
                if (d.startsWith(QLatin1String("CHAR")) || d.startsWith(QLatin1String("NCHAR")))
                    return FieldType::FixedChar;
                if (d.contains(QLatin1String("CHAR")))
                    return FieldType::String;
                if (d.contains(QLatin1String("TEXT")) || d.contains(QLatin1String("CLOB")))
                    return FieldType::Memo;
                if (d.contains(QLatin1String("REAL")) || d.contains(QLatin1String("FLOA")) || d.contains(QLatin1String("DOUB"))
                    || d.contains(QLatin1String("NUM")) || d.contains(QLatin1String("DEC")) || d.contains(QLatin1String("MONEY")))
                    return FieldType::Float;
                if (d.contains(QLatin1String("BLOB")))
                    return FieldType::Blob;
            }
        }
    }
    const QSqlField f = query.record().field(column);
    if (driverIdUpper() == QLatin1String("PG")) {
        // By the server's type oid, which tells 16-bit and fixed-width apart.
        switch (f.typeID()) {
        case 21: return FieldType::SmallInt;   // int2
        case 23: return FieldType::Integer;    // int4
        case 20: return FieldType::LargeInt;   // int8
        case 16: return FieldType::Boolean;    // bool
        case 1082: return FieldType::Date;     // date
        case 1114: case 1184: return FieldType::DateTime; // timestamp, timestamptz
        case 25: return FieldType::Memo;       // text
        case 1042:                             // bpchar
        case 1043:                             // varchar
            if (f.length() > 0 && f.length() <= 8000) {
                if (size)
                    *size = f.length();
                return f.typeID() == 1042 ? FieldType::FixedChar : FieldType::String;
            }
            return FieldType::Memo;
        default: break;
        }
    }
    switch (f.metaType().id()) {
    case QMetaType::Int: case QMetaType::Short: case QMetaType::UShort: case QMetaType::Char:
    case QMetaType::SChar: case QMetaType::UChar:
        return FieldType::Integer;
    case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
        return FieldType::LargeInt;
    case QMetaType::Double: case QMetaType::Float:
        return FieldType::Float;
    case QMetaType::Bool:
        return FieldType::Boolean;
    case QMetaType::QDateTime:
        return FieldType::DateTime;
    case QMetaType::QDate:
        return FieldType::Date;
    case QMetaType::QTime:
        return FieldType::Time;
    case QMetaType::QByteArray:
        return FieldType::Blob;
    default:
        if (f.length() > 0 && f.length() <= 8000) {
            if (size)
                *size = f.length();
            return FieldType::String;
        }
        return FieldType::Memo;
    }
}

// ---------------------------------------------------------------- STransaction

STransaction::STransaction(SDatabase &database)
    : m_database(database)
{
    m_database.startTransaction();
}

STransaction::~STransaction()
{
    if (!m_done) {
        try {
            m_database.rollback();
        } catch (...) {
            // the error that ended the unit of work is the one that counts
        }
    }
}

void STransaction::commit()
{
    m_database.commit();
    m_done = true;
}
