#include "library/log/counter.h"

#include "host/data/sdatabase.h"
#include "platform/core/error.h"

#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <cmath>
#include <limits>

namespace gnlibre::log {

namespace {

// The read holds the counter row until the transaction ends.
const char *const SqlReadCounter = " SELECT RMT_MAXI  FROM GN_CORMT {IF MSSQL}WITH (UPDLOCK, HOLDLOCK){fi}"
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
    return std::all_of(part.begin(), part.end(), [](QChar c) { return c == u'_' || c.isLetter() || (c >= u'0' && c <= u'9'); });
}

// One transaction on the connection, or the caller's when one is open
// already. SQLite takes its write lock at the start (BEGIN IMMEDIATE), so a
// reader never has to upgrade; the others begin through the connection.
class CounterTransaction
{
public:
    explicit CounterTransaction(SDatabase &db) : m_db(db), m_sqlite(db.driverIdUpper() == u"SQLITE"), m_joined(db.inTransaction())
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

[[noreturn]] void failDoesNotFit(const QString &table, const QString &column, qint16 company, const QString &last)
{
    throw rtl::Exception(QStringLiteral("GenerarRMT: el número siguiente de la columna %1 de %2 para la empresa %3 no "
                                        "cabe en un entero de 32 bits (de -2147483648 a 2147483647): el último número "
                                        "es %4; no se cambió nada")
                             .arg(column, table)
                             .arg(company)
                             .arg(last));
}

// A stored number as a whole 64-bit value; false for one that is not whole
// or does not fit (a real or decimal column, a text).
bool wholeNumber(const QVariant &v, qint64 &out)
{
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) {
        const double d = v.toDouble();
        // 2^63 is the first double above the 64-bit range.
        if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0) || d != std::trunc(d))
            return false;
        out = qint64(d);
        return true;
    }
    bool ok = false;
    out = v.toLongLong(&ok);
    return ok;
}

struct Stored
{
    bool isNull = true;
    qint64 value = 0;
    QString text; // as read, for a message
};

Stored readStored(const QVariant &v)
{
    Stored s;
    s.isNull = v.isNull();
    if (s.isNull)
        return s;
    s.text = v.toString();
    if (!wholeNumber(v, s.value))
        s.value = std::numeric_limits<qint64>::max(); // fits nothing: refused below
    return s;
}

CounterRow readCounter(SDatabase &db, const QVector<rtl::Param> &params, Stored &stored)
{
    QSqlQuery q = db.execQuery(QString::fromLatin1(SqlReadCounter), params);
    CounterRow row;
    stored = Stored();
    if (q.next()) {
        row.found = true;
        stored = readStored(q.value(0));
        row.isNull = stored.isNull;
        row.value = stored.value;
    }
    return row;
}

Stored readMaximum(SDatabase &db, const QString &table, const QString &column, const QVector<rtl::Param> &params)
{
    const QString sql = QString::fromLatin1(SqlMaxHead) + column + QString::fromLatin1(SqlMaxAs) + QString::fromLatin1(SqlMaxFrom)
                        + table + QString::fromLatin1(SqlMaxWhere);
    QSqlQuery q = db.execQuery(sql, params);
    if (!q.next())
        return {};
    return readStored(q.value(0));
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
    Stored storedCounter;
    CounterRow counter = readCounter(db, key, storedCounter);
    if (!counter.found && !tx.joined() && (driver == u"PG" || driver == u"ORA")) {
        // Start over holding the table; someone may have created it meanwhile.
        tx.rollback();
        tx.begin();
        db.execSQL(QString::fromLatin1(SqlLockCounters));
        counter = readCounter(db, key, storedCounter);
    }
    const Stored highest = readMaximum(db, table, column, byCompany);
    const bool counterRules = !counter.isNull && counter.value >= highest.value;
    const qint64 last = counterRules ? counter.value : highest.value;
    // The next number must be a 32-bit one; nothing is written otherwise
    // (the transaction rolls back).
    if (last >= std::numeric_limits<qint32>::max() || last < qint64(std::numeric_limits<qint32>::min()) - 1) {
        const QString lastText = counterRules ? storedCounter.text : highest.isNull ? QStringLiteral("0") : highest.text;
        failDoesNotFit(table, column, company, lastText);
    }
    const qint64 next = last + 1;

    QVector<rtl::Param> write = key;
    write.append(param("P_RMT_MAXI", rtl::FieldType::Integer, rtl::Variant::fromInt32(qint32(next))));
    // A counter row whose number is null is given one, not doubled.
    db.execSQL(QString::fromLatin1(counter.found ? SqlUpdateCounter : SqlInsertCounter), write);
    tx.commit();
    return qint32(next);
}

} // namespace gnlibre::log
