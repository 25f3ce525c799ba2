/*
 * Opens a Qt SQL connection from configured or coded settings and runs SQL text through it.
 * Settings enter through setSettings(), which drops an open connection; open() turns them into
 * driver parameters, connects and runs the after-connect handler. A statement then has its
 * driver-conditional sections expanded, its named parameters made positional and its values
 * converted for the driver's dialect as they are bound. The methods share a connection name rather
 * than a stored handle: they look the handle up in Qt's registry, so close() can unregister it.
 * Driver errors become rtl::EDatabaseError after password masking.
 */
#include "host/data/sdatabase.h"

#include "platform/core/format.h"
#include "platform/core/inifile.h"
#include "platform/core/installation.h"
#include "platform/core/privatefile.h"
#include "platform/data/dataerror.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>

namespace {

// Numbers the connection names (SDatabase-1, SDatabase-2), because Qt's registry is process-wide
// and keyed by name. Relaxed ordering is enough: only uniqueness matters.
QAtomicInteger<quint64> connectionCounter;

// Expects the id already upper-cased. An empty result means an unknown id, which setSettings() and
// open() both test for.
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

} // namespace

// ---------------------------------------------------------------- SDatabase

SDatabase::SDatabase(QObject *owner)
    : QObject(owner), m_connectionName(QStringLiteral("SDatabase-%1").arg(connectionCounter.fetchAndAddRelaxed(1) + 1))
{
}

SDatabase::~SDatabase()
{
    close();
}

void SDatabase::setSettings(const SConnectionSettings &settings)
{
    // Checked before close(), so an unknown driver leaves the present connection and settings
    // untouched. An empty id passes here; open() deals with it.
    if (!settings.driverId.isEmpty() && qtDriverFor(settings.driverId.toUpper()).isEmpty())
        unknownDriver(settings.driverId);
    close();
    m_settings = settings;
}

void SDatabase::setDriverId(const QString &driverId)
{
    // Goes through setSettings() with a changed copy, so the id is validated and an open
    // connection closed here too.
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
        throw rtl::EDatabaseError(
            QStringLiteral("No se encontró el archivo de configuración de la base de datos '%1'").arg(path));
    if (!ini.SectionExists(section))
        throw rtl::EDatabaseError(QStringLiteral("El archivo '%1' no tiene la sección [%2]").arg(path, section));

    // Filled locally and handed over only at the end, so an error on the way leaves the current
    // settings and connection as they were.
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
    // PasswordEnv wins over Password. A variable that is not set gives an empty password, not an
    // error.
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
    // A relative SQLite path counts from the ini file's directory, not the working directory:
    // data/app.db in /srv/x/Database.ini becomes /srv/x/data/app.db.
    if (s.driverId.toUpper() == QLatin1String("SQLITE") && !s.database.isEmpty() && QDir::isRelativePath(s.database)
        && s.database != QLatin1String(":memory:"))
        s.database = QFileInfo(path).absoluteDir().filePath(s.database);
    setSettings(s);
}

QSqlDatabase SDatabase::connection() const
{
    // The false stops Qt from opening the connection as a side effect of the lookup, which would
    // bypass open() and its handler. Qt allows a connection to be used only on the thread that
    // created it.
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
    // Masking starts at three characters. An empty password must not reach replace(), which would
    // insert the mask between all the characters of the message.
    if (m_settings.password.size() >= 3)
        out.replace(m_settings.password, QStringLiteral("****"));
    return out;
}

void SDatabase::raiseSqlError(const QString &what, const QString &detail) const
{
    // Masks the joined text, so a password is caught in either half. A blank detail adds no
    // dangling colon.
    throw rtl::EDatabaseError(safeMessage(detail.trimmed().isEmpty() ? what : what + QStringLiteral(": ") + detail.trimmed()));
}

void SDatabase::open()
{
    // Opening twice is harmless, and the after-connect handler does not run again.
    if (connected())
        return;
    // Settings already present take precedence; once the section is loaded, a later open() reuses
    // it without reading the file again.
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
        // This handle lives in its own block because Qt wants no copies left when removeDatabase()
        // runs, and the handler below may fail and lead to close(). A name still registered is
        // reused, since adding it again would replace the connection.
        QSqlDatabase db =
            QSqlDatabase::contains(m_connectionName) ? connection() : QSqlDatabase::addDatabase(qtDriver, m_connectionName);
        if (!db.isValid())
            throw rtl::EDatabaseError(QStringLiteral("El controlador %1 de Qt SQL no está instalado").arg(qtDriver));
        QString database = m_settings.database;
        // A database text containing '=' is taken as a whole ODBC connection string, and without
        // an ODBC driver name it is passed on as it stands, as a DSN.
        if (qtDriver == QLatin1String("QODBC") && !database.contains(u'=') && !m_settings.odbcDriver.isEmpty()) {
            if (id == QLatin1String("MSSQL")) {
                QString server = m_settings.server;
                if (m_settings.port > 0)
                    server += QStringLiteral(",%1").arg(m_settings.port);
                // With driver X, server db1, port 1433 and database shop:
                // DRIVER={X};SERVER=db1,1433;DATABASE=shop.
                database = QStringLiteral("DRIVER={%1};SERVER=%2;DATABASE=%3").arg(m_settings.odbcDriver, server, database);
            } else {
                // Oracle takes a single DBQ: server db1, port 1521 and database XE give
                // db1:1521/XE. Port and database are left out when not set.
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
            // The error is copied before the handle is released, and the handle is released before
            // the name is removed; otherwise Qt warns that the connection is still in use.
            const QSqlError err = db.lastError();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_connectionName);
            raiseSqlError(QStringLiteral("No se pudo conectar a la base de datos"), err.text());
        }
    }
    // Cleared before the handler runs, so a transaction the handler starts stays recorded.
    m_inTransaction = false;
    try {
        if (m_onAfterConnect)
            m_onAfterConnect(this);
    } catch (...) {
        // A session whose handler failed must not stay open half set up; the signal below is then
        // not emitted either.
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
        // The block ends this handle before removeDatabase(). Queries still held by callers stop
        // working once the connection is removed, so they should be finished first.
        QSqlDatabase db = connection();
        if (db.isOpen())
            db.close();
    }
    // Unregistering makes the next open() add the connection anew, which is how a changed driver
    // id takes effect.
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
    // Text with neither marker returns unchanged. A lone {fi} still goes through the loop, so that
    // it raises.
    if (!sql.contains(QLatin1String("{IF"), Qt::CaseInsensitive) && !sql.contains(QLatin1String("{FI}"), Qt::CaseInsensitive))
        return sql;
    QString out;
    out.reserve(sql.size());
    // A stack of "keep" flags for nested sections.
    QVector<bool> keep;
    // True on an empty stack, so text outside sections stays. Inside nested sections, every
    // enclosing id has to match.
    const auto keeping = [&] { return std::all_of(keep.begin(), keep.end(), [](bool k) { return k; }); };
    qsizetype i = 0;
    const qsizetype n = sql.size();
    while (i < n) {
        if (sql.at(i) == u'{') {
            if (QStringView(sql).mid(i, 4).compare(QLatin1String("{IF "), Qt::CaseInsensitive) == 0) {
                const qsizetype close = sql.indexOf(u'}', i);
                if (close < 0)
                    throw rtl::EDatabaseError(QStringLiteral("Texto condicional sin cerrar: falta '}' tras {IF"));
                // For "{IF MSSQL}" at position 0, the brace is at 9, so mid(4, 5) yields MSSQL and
                // scanning resumes at 10. Markers are read inside dropped sections too, which
                // keeps the nesting balanced.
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
    // Expansion comes first, so parameters in dropped sections are not among the names to bind.
    const QString text = sqltext::toPositional(expandConditional(sql), occurrences);
    QSqlQuery query(connection());
    // Qt requires this before the query is prepared or executed.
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
    // Binding is positional, one value per entry in order, so a name listed twice is bound twice.
    // The first parameter with a matching name wins.
    for (const QString &name : std::as_const(occurrences)) {
        const rtl::Param *param = nullptr;
        for (const rtl::Param &p : params)
            if (p.name().compare(name, Qt::CaseInsensitive) == 0) {
                param = &p;
                break;
            }
        query.addBindValue(param ? toSqlValue(param->value(), param->dataType()) : QVariant(QMetaType(QMetaType::QString)));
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
    // Set only once the driver has accepted. The flag follows these methods alone; a BEGIN sent
    // through execSQL() does not change it.
    m_inTransaction = true;
}

void SDatabase::commit()
{
    checkConnected();
    QSqlDatabase db = connection();
    // A failed commit leaves the flag set, so the caller can still see a transaction to roll back.
    if (!db.commit())
        raiseSqlError(QStringLiteral("No se pudo confirmar la transacción"), db.lastError().text());
    m_inTransaction = false;
}

void SDatabase::rollback()
{
    // Without a connection there is nothing to undo, so cleanup code may call this after the
    // connection is gone.
    if (!connected())
        return;
    QSqlDatabase db = connection();
    // Cleared before the driver is asked: unlike commit(), a failed rollback leaves no transaction
    // recorded.
    m_inTransaction = false;
    if (!db.rollback())
        raiseSqlError(QStringLiteral("No se pudo deshacer la transacción"), db.lastError().text());
}

// ---------------------------------------------------------------- values

rtl::sql::Dialect SDatabase::dialect() const
{
    const QString id = driverIdUpper();
    if (id == QLatin1String("SQLITE"))
        return rtl::sql::Dialect::SQLite;
    if (id == QLatin1String("PG"))
        return rtl::sql::Dialect::PostgreSQL;
    // MSSQL and ORA end here, and so does an empty driver id.
    return rtl::sql::Dialect::Odbc;
}

QVariant SDatabase::toSqlValue(const rtl::Variant &value, rtl::FieldType type) const
{
    return rtl::sql::toSqlValue(value, type, dialect());
}

rtl::Variant SDatabase::fromSqlValue(const QVariant &value, rtl::FieldType type) const
{
    // Reading back depends on the field type alone; binding above also needs the dialect.
    return rtl::sql::fromSqlValue(value, type);
}

rtl::FieldType SDatabase::columnType(const QSqlQuery &query, int column, int *size) const
{
    return rtl::sql::columnType(query, column, dialect(), size);
}
