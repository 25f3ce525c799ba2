#pragma once

#include "platform/core/datetime.h"

#include <QMetaType>
#include <QString>
#include <QVector>
#include <memory>
#include <variant>

class QObject;

namespace rtl {

class Variant;
using VariantArray = QVector<Variant>;

// An interface reference held by a variant: any shared object.
using InterfaceRef = std::shared_ptr<void>;

// A tagged value, as the platform's variant: each kind keeps its exact type
// (empty and null distinct, 16- and 32-bit integers distinct, dates, currency,
// arrays), converts to text, integer, double, date-time and Boolean by the
// platform's rules, and compares by them.
class Variant
{
public:
    enum class Type : quint8 {
        Empty, // unassigned
        Null,
        Int8,
        Int16,
        Int32,
        Int64,
        UInt8,
        UInt16,
        UInt32,
        UInt64,
        Single,
        Double,
        Currency, // fixed point, 4 decimals, held as a count of 1/10000
        Date,     // TDateTime
        Boolean,
        Decimal,   // held as an extended number
        OleStr,    // the wide string of automation
        String,    // the toolchain's byte string
        UString,   // the toolchain's UTF-16 string
        Array,     // variants indexed from 0
        Object,    // a non-owning reference to a QObject
        Interface, // a shared interface reference
    };

    Variant() = default; // Empty
    static Variant null();

    // Exact-kind constructors.
    static Variant fromInt8(qint8 v);
    static Variant fromInt16(qint16 v);
    static Variant fromInt32(qint32 v);
    static Variant fromInt64(qint64 v);
    static Variant fromUInt8(quint8 v);
    static Variant fromUInt16(quint16 v);
    static Variant fromUInt32(quint32 v);
    static Variant fromUInt64(quint64 v);
    static Variant fromSingle(float v);
    static Variant fromDouble(double v);
    static Variant fromCurrency(double v);         // rounded to 4 decimals
    static Variant fromCurrencyRaw(qint64 scaled); // already in 1/10000
    static Variant fromDate(TDateTime v);
    static Variant fromBool(bool v);
    static Variant fromDecimal(long double v);
    static Variant fromString(const QString &v, Type kind = Type::UString);
    static Variant fromArray(VariantArray items);
    static Variant fromObject(QObject *v);
    static Variant fromInterface(InterfaceRef v);

    // Convenience: the kinds a literal of C++ naturally has.
    Variant(qint16 v) : Variant(fromInt16(v)) {}
    Variant(qint32 v) : Variant(fromInt32(v)) {}
    Variant(qint64 v) : Variant(fromInt64(v)) {}
    Variant(double v) : Variant(fromDouble(v)) {}
    Variant(bool v) : Variant(fromBool(v)) {}
    Variant(const QString &v) : Variant(fromString(v)) {}
    Variant(const char16_t *v) : Variant(fromString(QString::fromUtf16(v))) {}
    Variant(const char *v) : Variant(fromString(QString::fromUtf8(v))) {}
    Variant(VariantArray items) : Variant(fromArray(std::move(items))) {}

    Type type() const noexcept { return m_type; }
    bool isEmpty() const noexcept { return m_type == Type::Empty; }
    bool isNull() const noexcept { return m_type == Type::Null; }
    bool isEmptyOrNull() const noexcept { return isEmpty() || isNull(); }
    bool isArray() const noexcept { return m_type == Type::Array; }
    bool isString() const noexcept;
    bool isNumeric() const noexcept; // integers, floats, currency, decimal
    bool isOrdinal() const noexcept; // integers and Boolean

    // Conversions by the platform's rules. Each raises EVariantTypeCastError
    // when the value does not convert ("No se puede convertir un variante de
    // tipo (X) al tipo (Y)"); Null raises, Empty gives 0, "" or false.
    QString toString() const;        // VarToStr-like, except Null raises
    QString toStringOrEmpty() const; // VarToStr: Null gives ""
    qint32 toInt32() const;
    qint64 toInt64() const;
    double toDouble() const;
    long double toExtended() const;
    TDateTime toDateTime() const;
    bool toBool() const;
    qint64 currencyRaw() const; // the value in 1/10000

    // Arrays: elements indexed from 0. at() raises EVariantInvalidOpError on
    // a value that is not an array or an index out of range.
    qsizetype arraySize() const noexcept; // 0 for a non-array
    const Variant &at(qsizetype index) const;
    Variant &at(qsizetype index);
    const VariantArray &array() const; // raises when not an array
    VariantArray &array();

    QObject *toObject() const; // nullptr when the object is gone
    InterfaceRef toInterface() const;

    // The kind's name as the platform spells it ("Integer", "UnicodeString"...).
    static QString typeName(Type type);
    QString typeName() const { return typeName(m_type); }

    // Comparison by the platform's rules: strings against strings as text,
    // a string against a number as numbers (the string converted), Empty
    // equal to 0 and "", Null equal only to Null. compare() raises
    // EVariantInvalidOpError when the two cannot be ordered.
    bool equals(const Variant &other) const;
    int compare(const Variant &other) const; // -1, 0, 1
    friend bool operator==(const Variant &a, const Variant &b) { return a.equals(b); }
    friend bool operator!=(const Variant &a, const Variant &b) { return !a.equals(b); }

    // Exact identity: same kind and same stored value (for the wire and tests).
    bool identical(const Variant &other) const;

private:
    friend class RowStore; // reads and builds the stored forms directly
    struct ObjectRef;      // QPointer kept out of the header
    using Storage = std::variant<std::monostate, qint64, quint64, double, long double, bool, QString,
                                 std::shared_ptr<VariantArray>, std::shared_ptr<ObjectRef>, InterfaceRef>;
    Type m_type = Type::Empty;
    Storage m_value;

    [[noreturn]] void castError(Type to) const;
    [[noreturn]] void overflowError(Type to) const;
    qint64 toInteger(Type target) const; // errors name the target kind
    void detachArray();
};

// Builds a variant array from a list, indexed from 0 (VarArrayOf).
Variant VarArrayOf(std::initializer_list<Variant> items);
// An array with no elements.
Variant VarArrayEmpty();

} // namespace rtl

Q_DECLARE_METATYPE(rtl::Variant)
