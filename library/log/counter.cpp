#include "library/log/counter.h"

#include "host/data/sdatabase.h"
#include "platform/core/error.h"

#include <QSqlQuery>
#include <QVariant>
#include <algorithm>

namespace gnlog {

namespace {

// The read holds the counter row until the transaction ends.
const char *const SqlReadCounter =
    " SELECT RMT_MAXI  FROM GN_CORMT {IF MSSQL}WITH (UPDLOCK, HOLDLOCK){fi}"
    " WHERE (COD_EMPR = :P_COD_EMPR) AND  (UPPER (NOM_TABL) = UPPER (:P_NOM_TABL)) "
    "{IF PG}FOR UPDATE{fi}{IF ORA}FOR UPDATE{fi}";
const char *const SqlMaxHead = " SELECT MAX (";
const char *const SqlMaxAs = ") AS SECUENCIAL ";
const char *const SqlMaxFrom = " FROM ";
const char *const SqlMaxWhere = " WHERE (COD_EMPR = :P_COD_EMPR) ";
const char *const SqlInsertCounter = " INSERT INTO GN_CORMT  VALUES (:P_COD_EMPR, UPPER (:P_NOM_TABL), :P_RMT_MAXI) ";
const char *const SqlUpdateCounter =
    " UPDATE GN_CORMT SET RMT_MAXI = :P_RMT_MAXI  WHERE (COD_EMPR = :P_COD_EMPR) AND  (UPPER (NOM_TABL) = UPPER (:P_NOM_TABL)) ";
// A counter that does not exist yet has no row to hold: its first writer
// holds the table instead (other writers wait; plain reads go on).
const char *const SqlLockCounters = "LOCK TABLE GN_CORMT IN EXCLUSIVE MODE";

const char *const SqlBeginImmediate = "BEGIN IMMEDIATE";
const char *const SqlCommit = "COMMIT";
const char *const SqlRollback = "ROLLBACK";

bool isNamePart(const QString &part)
{
    if (part.isEmpty() || part.front().isDigit())
        return false;
    return std::all_of(part.begin(), part.end(), [](QChar c) {
        return c == u'_' || c.isLetter() || (c >= u'0' && c <= u'9');
    });
}

// One transaction on the connection, or the caller's when one is open
// already. SQLite takes its write lock at the start (BEGIN IMMEDIATE), so a
// reader never has to upgrade; the others begin through the connection.
class CounterTransaction
{
public:
    explicit CounterTransaction(SDatabase &db)
        : m_db(db), m_sqlite(db.driverIdUpper() == u"SQLITE"), m_joined(db.inTransaction())
    {
        begin();
    }
    ~CounterTransaction()
    {
        if (m_open) {
            try {
                rollback();
            } catch (...) {
                // The first error is the one the caller sees.
            }
        }
    }
    CounterTransaction(const CounterTransaction &) = delete;
    CounterTransaction &operator=(const CounterTransaction &) = delete;

    bool joined() const noexcept { return m_joined; }

    void begin()
    {
        if (m_joined)
            return;
        if (m_sqlite)
            m_db.execSQL(QString::fromLatin1(SqlBeginImmediate));
        else
            m_db.startTransaction();
        m_open = true;
    }
    void commit()
    {
        if (!m_open)
            return;
        m_open = false;
        if (m_sqlite)
            m_db.execSQL(QString::fromLatin1(SqlCommit));
        else
            m_db.commit();
    }
    void rollback()
    {
        if (!m_open)
            return;
        m_open = false;
        if (m_sqlite)
            m_db.execSQL(QString::fromLatin1(SqlRollback));
        else
            m_db.rollback();
    }

private:
    SDatabase &m_db;
    bool m_sqlite;
    bool m_joined;
    bool m_open = false;
};

struct CounterRow
{
    bool found = false;
    bool isNull = true;
    qint64 value = 0;
};

rtl::Param param(const char *name, rtl::FieldType type, const rtl::Variant &value)
{
    rtl::Param p(QString::fromLatin1(name), type);
    p.setValue(value);
    return p;
}

CounterRow readCounter(SDatabase &db, const QVector<rtl::Param> &params)
{
    QSqlQuery q = db.execQuery(QString::fromLatin1(SqlReadCounter), params);
    CounterRow row;
    if (q.next()) {
        row.found = true;
        const QVariant v = q.value(0);
        row.isNull = v.isNull();
        row.value = row.isNull ? 0 : v.toLongLong();
    }
    return row;
}

qint64 readMaximum(SDatabase &db, const QString &table, const QString &column, const QVector<rtl::Param> &params)
{
    const QString sql = QString::fromLatin1(SqlMaxHead) + column + QString::fromLatin1(SqlMaxAs)
        + QString::fromLatin1(SqlMaxFrom) + table + QString::fromLatin1(SqlMaxWhere);
    QSqlQuery q = db.execQuery(sql, params);
    if (!q.next())
        return 0;
    const QVariant v = q.value(0);
    return v.isNull() ? 0 : v.toLongLong();
}

} // namespace

bool esIdentificadorSimple(const QString &name)
{
    const QStringList parts = name.split(u'.');
    return parts.size() <= 2 && std::all_of(parts.begin(), parts.end(), isNamePart);
}

void validarNombresRMT(const QString &table, const QString &column)
{
    if (!esIdentificadorSimple(table))
        throw rtl::Exception(QStringLiteral("GenerarRMT: el nombre de tabla '%1' no es válido; use solo letras, dígitos y "
                                            "guion bajo, con un prefijo de esquema opcional")
                                 .arg(table));
    if (!esIdentificadorSimple(column))
        throw rtl::Exception(QStringLiteral("GenerarRMT: el nombre de columna '%1' no es válido; use solo letras, "
                                            "dígitos y guion bajo")
                                 .arg(column));
}

qint32 generarRMT(SDatabase &db, qint16 company, const QString &table, const QString &column)
{
    validarNombresRMT(table, column);
    const QVector<rtl::Param> key = {
        param("P_COD_EMPR", rtl::FieldType::Integer, rtl::Variant::fromInt32(company)),
        param("P_NOM_TABL", rtl::FieldType::String, table),
    };
    const QVector<rtl::Param> byCompany = {key.front()};
    const QString driver = db.driverIdUpper();

    CounterTransaction tx(db);
    CounterRow counter = readCounter(db, key);
    if (!counter.found && !tx.joined() && (driver == u"PG" || driver == u"ORA")) {
        // Start over holding the table; someone may have created it meanwhile.
        tx.rollback();
        tx.begin();
        db.execSQL(QString::fromLatin1(SqlLockCounters));
        counter = readCounter(db, key);
    }
    const qint64 highest = readMaximum(db, table, column, byCompany);
    const qint64 next = counter.isNull ? highest + 1 : std::max(counter.value, highest) + 1;

    QVector<rtl::Param> write = key;
    write.append(param("P_RMT_MAXI", rtl::FieldType::Integer, rtl::Variant::fromInt32(qint32(next))));
    // A counter row whose number is null is given one, not doubled.
    db.execSQL(QString::fromLatin1(counter.found ? SqlUpdateCounter : SqlInsertCounter), write);
    tx.commit();
    return qint32(next);
}

} // namespace gnlog
