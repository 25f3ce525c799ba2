#pragma once

#include "host/data/sqltext.h"
#include "platform/data/field.h"
#include "platform/sql/transaction.h"
#include "platform/sql/values.h"

#include <QObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <functional>

// Where and how to connect. `driverId` is one of MSSQL, ORA, SQLITE and PG,
// in any letter case: SQLITE opens `database` as a file, PG a server at
// `server`:`port`, MSSQL and ORA go through ODBC (`odbcDriver`, or a DSN or
// a whole ODBC connection string in `database`).
struct SConnectionSettings
{
    QString driverId;
    QString server;
    int port = 0;
    QString database;
    QString userName;
    QString password; // never logged, shown or put into a message
    QString odbcDriver;
    QString options; // Qt connect options ("connect_timeout=5")
};

// A direct database connection over Qt SQL, with the driver id of its
// settings. Every statement goes through expandConditional() before it is
// prepared, and every value is bound, never spliced into the text.
//
// The settings come from configuration: loadSettings() reads the section of
// the installation's database file (installationPath("Database.ini")):
//   [DBGnLibre]
//   DriverID=PG
//   Server=127.0.0.1
//   Port=5432
//   Database=quelvo
//   User_Name=qbp
//   PasswordEnv=QBP_DB_PASSWORD   ; or Password=..., only in a file that
//                                 ; other users cannot read
//   ODBCDriver=...
//   Options=...
// setSettings() sets them in code (tests, the host's own login).
//
// Dates: SQLite has no date type, so date-times are bound and read there as
// text 'YYYY-MM-DD HH:MM:SS.SSS' (dates with a midnight time); the other
// drivers get QDateTime values.
class SDatabase : public QObject
{
    Q_OBJECT

public:
    explicit SDatabase(QObject *owner = nullptr);
    ~SDatabase() override;

    const SConnectionSettings &settings() const noexcept { return m_settings; }
    void setSettings(const SConnectionSettings &settings); // closes an open connection
    // Raises rtl::EDatabaseError when the file or section is missing, the
    // driver id is unknown, or a password sits in a file others can read.
    void loadSettings(const QString &section, const QString &iniPath = {});
    static QString settingsFilePath(); // installationPath("Database.ini")
    // When set, open() without settings given in code reads this section of
    // the installation's database file first.
    const QString &settingsSection() const noexcept { return m_settingsSection; }
    void setSettingsSection(const QString &section) { m_settingsSection = section; }

    // The driver id as configured, and upper-cased for comparisons.
    QString driverId() const { return m_settings.driverId; }
    void setDriverId(const QString &driverId);
    QString driverIdUpper() const { return m_settings.driverId.toUpper(); }

    // Options stored with the component; the library does not act on them.
    bool loginPrompt = false;
    bool sTransac = false;
    int sIsolationLevel = 0;

    // The after-connect event: run on every successful connect, before
    // open() returns and before any dataset uses the new session. An error
    // it throws closes the connection again and reaches the caller of
    // open(). The afterConnect signal follows it, for observers.
    using AfterConnectHandler = std::function<void(QObject *sender)>;
    void setOnAfterConnect(AfterConnectHandler handler) { m_onAfterConnect = std::move(handler); }

    void open();
    void close();
    bool connected() const;
    void setConnected(bool on) { on ? open() : close(); }

    // "{IF MSSQL}…{fi}" and "{IF ORA}…{fi}" (any driver id, markers in any
    // case): the text between the markers stays when the id is this
    // connection's driver id, and goes otherwise; the markers never stay.
    // An "{IF" without its "{fi}" raises rtl::EDatabaseError.
    QString expandConditional(const QString &sql) const;
    static QString expandConditional(const QString &sql, const QString &driverId);

    // Runs a statement that returns no rows; parameters ":NAME" are bound
    // from `params` by name (without regard to case; a name without a
    // parameter is bound as null). Returns the rows affected (-1 unknown).
    int execSQL(const QString &sql, const QVector<rtl::Param> &params = {});

    // A query prepared on this connection (expanded, placeholders bound) and
    // executed; raises rtl::EDatabaseError with the server's message.
    QSqlQuery execQuery(const QString &sql, const QVector<rtl::Param> &params, bool forwardOnly = true);

    void startTransaction();
    void commit();
    void rollback();
    bool inTransaction() const noexcept { return m_inTransaction; }

    // Value conversion by driver: a variant of a declared type into what Qt
    // binds, and a column value back into a variant of a field's type.
    QVariant toSqlValue(const rtl::Variant &value, rtl::FieldType type) const;
    rtl::Variant fromSqlValue(const QVariant &value, rtl::FieldType type) const;
    // The field type that fits a column of a result (SQLite by its declared
    // column type, so DATETIME/TIMESTAMP/DATE columns read as date-times).
    // `size` receives the declared length of a text column (0 when none).
    rtl::FieldType columnType(const QSqlQuery &query, int column, int *size = nullptr) const;
    // The value and type rules of this connection's driver.
    rtl::sql::Dialect dialect() const;

    QSqlDatabase connection() const;
    QString connectionName() const { return m_connectionName; }

    // A message with the password of these settings masked.
    QString safeMessage(const QString &message) const;

signals:
    void afterConnect(QObject *sender);

private:
    void checkConnected() const;
    [[noreturn]] void raiseSqlError(const QString &what, const QString &detail) const;

    SConnectionSettings m_settings;
    AfterConnectHandler m_onAfterConnect;
    QString m_settingsSection;
    QString m_connectionName;
    bool m_inTransaction = false;
};

// A unit of work on one connection: begun by the constructor, rolled back by
// the destructor unless commit() was called.
using STransaction = rtl::sql::Transaction;
