/*
 * Converts values between the platform's Variant and Qt's QVariant in both directions, and works
 * out which field type suits a result column. Binding goes through toSqlValue, where the dialect
 * decides how dates and booleans are sent; reading goes through fromSqlValue, which hands date
 * types to readDate. columnType asks the database's own type information first and falls back to
 * Qt's meta type. The functions share no mutable state, so they can be called in any order, but a
 * value should be read back with the field type it was bound with, above all for blobs.
 */
#include "platform/sql/values.h"

#include "platform/core/format.h"
#include "platform/core/isodate.h"
#include "platform/data/dataerror.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSqlField>
#include <QSqlRecord>
#include <QSqlResult>

#include <sqlite3.h>

namespace rtl::sql {

namespace {

// Gives the type of a typed null. Types without a case of their own, Unknown among them, give a
// string null.
QMetaType metaTypeFor(FieldType type)
{
    switch (type) {
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::AutoInc:
    case FieldType::ShortInt:
    case FieldType::Byte:
    case FieldType::Word: return QMetaType(QMetaType::Int);
    case FieldType::LargeInt:
    case FieldType::LongWord: return QMetaType(QMetaType::LongLong);
    case FieldType::Float:
    case FieldType::Single:
    case FieldType::Currency:
    case FieldType::BCD: return QMetaType(QMetaType::Double);
    case FieldType::Boolean: return QMetaType(QMetaType::Bool);
    case FieldType::Date:
    case FieldType::Time:
    case FieldType::DateTime:
    case FieldType::TimeStamp: return QMetaType(QMetaType::QDateTime);
    case FieldType::Blob: return QMetaType(QMetaType::QByteArray);
    default: return QMetaType(QMetaType::QString);
    }
}

// Unsigned 32-bit values go to LargeInt because they may exceed a signed Integer: 3000000000 would
// not fit.
FieldType typeOfVariant(Variant::Type kind)
{
    using VT = Variant::Type;
    switch (kind) {
    case VT::Int8:
    case VT::Int16:
    case VT::Int32:
    case VT::UInt8:
    case VT::UInt16: return FieldType::Integer;
    case VT::Int64:
    case VT::UInt32:
    case VT::UInt64: return FieldType::LargeInt;
    case VT::Single:
    case VT::Double:
    case VT::Currency:
    case VT::Decimal: return FieldType::Float;
    case VT::Date: return FieldType::DateTime;
    case VT::Boolean: return FieldType::Boolean;
    default: return FieldType::String;
    }
}

// Used when the caller gives no field type. Dates and times alone become DateTime here, whereas
// columnType keeps them apart as Date and Time.
FieldType typeOfValue(int metaType)
{
    switch (metaType) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar: return FieldType::Integer;
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong: return FieldType::LargeInt;
    case QMetaType::Double:
    case QMetaType::Float: return FieldType::Float;
    case QMetaType::Bool: return FieldType::Boolean;
    case QMetaType::QDateTime:
    case QMetaType::QDate:
    case QMetaType::QTime: return FieldType::DateTime;
    case QMetaType::QByteArray: return FieldType::Blob;
    default: return FieldType::String;
    }
}

// SQLite's declared column type ("VARCHAR(40)", "DATETIME"), read from the
// statement itself: Qt reports every SQLite column by its stored value.
bool sqliteColumnType(const QSqlQuery &query, int column, FieldType &type, int *size)
{
    if (!query.result())
        return false;
    // The driver hands out its native statement inside a variant. The cast below reads that
    // variant's storage as a sqlite3_stmt pointer, so it is valid only after the type name has
    // been checked.
    const QVariant handle = query.result()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3_stmt*") != 0)
        return false;
    sqlite3_stmt *stmt = *static_cast<sqlite3_stmt *const *>(handle.constData());
    // SQLite has a declared type only for a column taken straight from a table; an expression such
    // as COUNT(*) gives null, and the caller then goes by Qt's type.
    const char *decl = stmt ? sqlite3_column_decltype(stmt, column) : nullptr;
    if (!decl)
        return false;
    const QString d = QString::fromUtf8(decl).toUpper();
    // Takes the first number after the opening parenthesis: "VARCHAR(40)" gives 40 and
    // "NUMERIC(10,2)" gives 10.
    static const QRegularExpression length(QStringLiteral(R"(\(\s*(\d+))"));
    const QRegularExpressionMatch m = length.match(d);
    if (size && m.hasMatch())
        *size = m.captured(1).toInt();
    // The tests look for words inside the declaration, so their order matters. SMALLINT and BIGINT
    // must come before INT, which both contain, and the CHAR prefix before the general CHAR test:
    // "CHAR(5)" is FixedChar, while "VARCHAR(40)" does not start with CHAR and becomes String.
    const auto has = [&d](const char *word) { return d.contains(QLatin1String(word)); };
    // Only a declaration that is exactly "DATE" drops the time of day; "DATETIME", "TIMESTAMP" and
    // "TIME" become DateTime.
    if (has("DATE") || has("TIME"))
        type = d == QLatin1String("DATE") ? FieldType::Date : FieldType::DateTime;
    else if (has("BOOL"))
        type = FieldType::Boolean;
    else if (has("SMALLINT"))
        type = FieldType::SmallInt;
    else if (has("BIGINT"))
        type = FieldType::LargeInt;
    else if (has("INT"))
        type = FieldType::Integer;
    else if (d.startsWith(QLatin1String("CHAR")) || d.startsWith(QLatin1String("NCHAR")))
        type = FieldType::FixedChar;
    else if (has("CHAR"))
        type = FieldType::String;
    else if (has("TEXT") || has("CLOB"))
        type = FieldType::Memo;
    else if (has("REAL") || has("FLOA") || has("DOUB") || has("NUM") || has("DEC") || has("MONEY"))
        type = FieldType::Float;
    else if (has("BLOB"))
        type = FieldType::Blob;
    else
        return false;
    return true;
}

// PostgreSQL's type oid, which tells 16-bit and fixed-width apart.
bool postgresColumnType(const QSqlField &f, FieldType &type, int *size)
{
    // Types not listed return false and are left to the Qt meta type switch in columnType.
    switch (f.typeID()) {
    case 21: type = FieldType::SmallInt; return true; // int2
    case 23: type = FieldType::Integer; return true;  // int4
    case 20: type = FieldType::LargeInt; return true; // int8
    case 16: type = FieldType::Boolean; return true;  // bool
    case 1082: type = FieldType::Date; return true;   // date
    case 1114:
    case 1184: type = FieldType::DateTime; return true; // timestamp, timestamptz
    case 25: type = FieldType::Memo; return true;       // text
    case 1042:                                          // bpchar
    case 1043:                                          // varchar
        // A declared length from 1 to 8000 makes a sized text field: varchar(40) gives String with
        // size 40. Without a length, or above that limit, the column becomes a Memo and size stays
        // at the 0 set by columnType.
        if (f.length() > 0 && f.length() <= 8000) {
            if (size)
                *size = f.length();
            type = f.typeID() == 1042 ? FieldType::FixedChar : FieldType::String;
        } else {
            type = FieldType::Memo;
        }
        return true;
    default: return false;
    }
}

} // namespace

QVariant toSqlValue(const Variant &value, FieldType type, Dialect dialect)
{
    // The null carries a type so that the driver knows what kind of parameter it binds. With
    // Unknown it is a string null, as an empty value has no kind to go by.
    if (value.isEmptyOrNull())
        return QVariant(metaTypeFor(type));
    // An explicit field type wins over the variant's kind: a Double bound to an Integer field is
    // sent as an integer.
    const FieldType t = type == FieldType::Unknown ? typeOfVariant(value.type()) : type;
    switch (t) {
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::AutoInc:
    case FieldType::ShortInt:
    case FieldType::Byte:
    case FieldType::Word: return QVariant(value.toInt32());
    case FieldType::LargeInt:
    case FieldType::LongWord: return QVariant(qlonglong(value.toInt64()));
    case FieldType::Float:
    case FieldType::Single:
    case FieldType::Currency:
    case FieldType::BCD: return QVariant(value.toDouble());
    // SQLite has no boolean type, so true and false are bound as 1 and 0, the values fromSqlValue
    // turns back into a boolean.
    case FieldType::Boolean: return dialect == Dialect::SQLite ? QVariant(value.toBool() ? 1 : 0) : QVariant(value.toBool());
    case FieldType::Date:
    case FieldType::Time:
    case FieldType::DateTime:
    case FieldType::TimeStamp: {
        TDateTime when = value.toDateTime();
        // A Date field must not carry a time of day, or equality with a stored date would fail.
        // The test uses t, not type, though a variant of unknown field type arrives here as
        // DateTime and keeps its time.
        if (t == FieldType::Date)
            when = DateOf(when);
        if (dialect == Dialect::Odbc)
            return QVariant(ToQDateTime(when));
        return QVariant(isoDateTimeText(when));
    }
    // Blobs travel in strings with one character per byte: byte 0xE9 is U+00E9 and returns as
    // 0xE9. fromSqlValue does the reverse with fromLatin1. Only characters up to U+00FF survive,
    // so real text must not be bound as a Blob.
    case FieldType::Blob: return QVariant(value.toString().toLatin1());
    default: return QVariant(value.toString());
    }
}

// Switches on how the driver delivered the value, not on the column's type, because one date
// column may arrive as text, a number or a Qt date depending on the database.
TDateTime readDate(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return 0;
    switch (value.typeId()) {
    case QMetaType::QDateTime: {
        const QDateTime dt = value.toDateTime();
        // Rebuilding from date and time drops any time zone or offset, so 10:00 stored as UTC
        // stays 10:00 rather than moving to local time.
        return FromQDateTime(QDateTime(dt.date(), dt.time())); // the wall clock, as stored
    }
    case QMetaType::QDate: return FromQDate(value.toDate());
    case QMetaType::QTime: {
        const QTime tm = value.toTime();
        TDateTime when = 0;
        TryEncodeTime(tm.hour(), tm.minute(), tm.second(), tm.msec(), when);
        return when;
    }
    // A number is taken as a day count with the time as its fraction, so 2.5 is noon of day 2.
    case QMetaType::Double:
    case QMetaType::Int:
    case QMetaType::LongLong: return value.toDouble();
    default: break;
    }
    const QString text = value.toString();
    TDateTime out = 0;
    if (readIsoDatePrefix(text, out))
        return out;
    throw EDatabaseError(QStringLiteral("Fecha no válida en la base de datos: %1").arg(text.trimmed()));
}

// The counterpart of toSqlValue. The result's kind follows the field type even when the driver
// delivered something else, so callers get the same kind from every database.
Variant fromSqlValue(const QVariant &value, FieldType type)
{
    if (!value.isValid() || value.isNull())
        return Variant::null();
    const int id = value.metaType().id();
    const FieldType t = type == FieldType::Unknown ? typeOfValue(id) : type;
    switch (t) {
    // The narrowing casts here and below keep only the low bits, so the field type has to be wide
    // enough: 40000 read as SmallInt would give -25536.
    case FieldType::SmallInt: return Variant::fromInt16(qint16(value.toLongLong()));
    case FieldType::Integer:
    case FieldType::AutoInc:
        // Integers delivered as a double or as text go through a double and are rounded. Text such
        // as "12.0" would not convert as an integer, but gives 12 this way.
        if (id == QMetaType::Double || id == QMetaType::QString)
            return Variant::fromInt32(qint32(Round(value.toDouble())));
        return Variant::fromInt32(qint32(value.toLongLong()));
    case FieldType::ShortInt: return Variant::fromInt8(qint8(value.toLongLong()));
    case FieldType::Byte: return Variant::fromUInt8(quint8(value.toLongLong()));
    case FieldType::Word: return Variant::fromUInt16(quint16(value.toLongLong()));
    case FieldType::LongWord: return Variant::fromUInt32(quint32(value.toLongLong()));
    case FieldType::LargeInt: return Variant::fromInt64(value.toLongLong());
    case FieldType::Float:
    case FieldType::BCD: return Variant::fromDouble(value.toDouble());
    case FieldType::Single: return Variant::fromSingle(value.toFloat());
    case FieldType::Currency: return Variant::fromCurrency(value.toDouble());
    case FieldType::Boolean:
        // Text needs its own test because QVariant::toBool takes any text other than empty, "0"
        // and "false" as true, and so would read "f" as true. Here whatever is not "1", "t" or
        // "true" is false.
        if (id == QMetaType::QString) {
            const QString s = value.toString().trimmed().toLower();
            return Variant::fromBool(s == QLatin1String("1") || s == QLatin1String("t") || s == QLatin1String("true"));
        }
        return Variant::fromBool(value.toBool());
    // The column may hold a time as well, which DateOf removes.
    case FieldType::Date: return Variant::fromDate(DateOf(readDate(value)));
    case FieldType::Time:
    case FieldType::DateTime:
    case FieldType::TimeStamp: return Variant::fromDate(readDate(value));
    case FieldType::Blob: return Variant::fromString(QString::fromLatin1(value.toByteArray()), Variant::Type::String);
    default: return Variant::fromString(value.toString());
    }
}

FieldType columnType(const QSqlQuery &query, int column, Dialect dialect, int *size)
{
    // Cleared first, so that a column without a declared length leaves 0 and not the caller's
    // earlier value.
    if (size)
        *size = 0;
    FieldType type = FieldType::Unknown;
    if (dialect == Dialect::SQLite && sqliteColumnType(query, column, type, size))
        return type;
    // Fetched after the SQLite attempt, since a column with a recognised declared type does not
    // need the record.
    const QSqlField f = query.record().field(column);
    if (dialect == Dialect::PostgreSQL && postgresColumnType(f, type, size))
        return type;
    switch (f.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar: return FieldType::Integer;
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: return FieldType::LargeInt;
    case QMetaType::Double:
    case QMetaType::Float: return FieldType::Float;
    case QMetaType::Bool: return FieldType::Boolean;
    case QMetaType::QDateTime: return FieldType::DateTime;
    case QMetaType::QDate: return FieldType::Date;
    case QMetaType::QTime: return FieldType::Time;
    case QMetaType::QByteArray: return FieldType::Blob;
    default:
        // Anything unrecognised is treated as text: String when it has a usable length, Memo
        // otherwise, with the same limit as the PostgreSQL branch.
        if (f.length() > 0 && f.length() <= 8000) {
            if (size)
                *size = f.length();
            return FieldType::String;
        }
        return FieldType::Memo;
    }
}

} // namespace rtl::sql
