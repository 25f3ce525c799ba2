/*
 * Builds variants, names their kinds and gives checked access to arrays, objects and interfaces. A
 * value is a tag plus a storage alternative, and the two must agree, because readers test the tag
 * and then take the alternative without converting; the factories here set both together. Several
 * kinds share an alternative: the signed integers and Currency are held as qint64. Copies of an
 * array share one vector until a writer goes through the non-const array() or at(), which separate
 * it first.
 */
#include "platform/core/variant.h"

#include "platform/core/error.h"
#include "platform/core/format.h"
#include "platform/core/variant_p.h"

#include <QObject>
#include <QPointer>

namespace rtl {

// The QPointer turns null when its QObject is destroyed, so a variant that outlives the object
// gives nullptr and not a dangling pointer. Copies of a variant share one ObjectRef.
struct Variant::ObjectRef
{
    QPointer<QObject> object;
};

namespace {

using Type = Variant::Type;
using core::detail::isSignedKind;
using core::detail::isStringKind;
using core::detail::isUnsignedKind;

} // namespace

// ---- construction ----------------------------------------------------------

Variant Variant::null()
{
    // Null and Empty both store nothing; the tag alone tells them apart.
    Variant v;
    v.m_type = Type::Null;
    return v;
}

// The cast picks the storage alternative that readers of the kind expect, often wider than the
// argument: fromInt8(-1) stores a qint64 and fromSingle() a double. With a different alternative,
// std::get in those readers would throw std::bad_variant_access.
#define RTL_VARIANT_MAKE(name, ctype, kind, stored)                                                                              \
    Variant Variant::name(ctype value)                                                                                           \
    {                                                                                                                            \
        Variant v;                                                                                                               \
        v.m_type = Type::kind;                                                                                                   \
        v.m_value = static_cast<stored>(value);                                                                                  \
        return v;                                                                                                                \
    }

RTL_VARIANT_MAKE(fromInt8, qint8, Int8, qint64)
RTL_VARIANT_MAKE(fromInt16, qint16, Int16, qint64)
RTL_VARIANT_MAKE(fromInt32, qint32, Int32, qint64)
RTL_VARIANT_MAKE(fromInt64, qint64, Int64, qint64)
RTL_VARIANT_MAKE(fromUInt8, quint8, UInt8, quint64)
RTL_VARIANT_MAKE(fromUInt16, quint16, UInt16, quint64)
RTL_VARIANT_MAKE(fromUInt32, quint32, UInt32, quint64)
RTL_VARIANT_MAKE(fromUInt64, quint64, UInt64, quint64)
RTL_VARIANT_MAKE(fromSingle, float, Single, double)
RTL_VARIANT_MAKE(fromDouble, double, Double, double)
RTL_VARIANT_MAKE(fromDate, TDateTime, Date, double)
RTL_VARIANT_MAKE(fromBool, bool, Boolean, bool)
RTL_VARIANT_MAKE(fromDecimal, long double, Decimal, long double)
RTL_VARIANT_MAKE(fromCurrencyRaw, qint64, Currency, qint64)

#undef RTL_VARIANT_MAKE

Variant Variant::fromCurrency(double value)
{
    // Scaled first, then rounded to a whole count: 12.34567 becomes 123456.7 and is stored as
    // 123457, which stands for 12.3457.
    return fromCurrencyRaw(Round(static_cast<long double>(value) * 10000.0L));
}

Variant Variant::fromString(const QString &value, Type kind)
{
    // Another kind would pair its tag with a QString that its readers cannot take.
    if (!isStringKind(kind))
        throw EVariantInvalidOpError(
            QStringLiteral("Operación de variante no válida: el tipo (%1) no es de texto").arg(typeName(kind)));
    Variant v;
    v.m_type = kind;
    v.m_value = value;
    return v;
}

Variant Variant::fromArray(VariantArray items)
{
    Variant v;
    v.m_type = Type::Array;
    v.m_value = std::make_shared<VariantArray>(std::move(items));
    return v;
}

Variant Variant::fromObject(QObject *value)
{
    Variant v;
    v.m_type = Type::Object;
    // A null pointer is accepted; the kind is still Object and toObject() gives nullptr.
    auto ref = std::make_shared<ObjectRef>();
    ref->object = value;
    v.m_value = std::move(ref);
    return v;
}

Variant Variant::fromInterface(InterfaceRef value)
{
    Variant v;
    v.m_type = Type::Interface;
    // Holds a share of the ownership, unlike fromObject(), so the variant helps keep the object
    // alive.
    v.m_value = std::move(value);
    return v;
}

Variant VarArrayOf(std::initializer_list<Variant> items)
{
    return Variant::fromArray(VariantArray(items));
}

Variant VarArrayEmpty()
{
    return Variant::fromArray(VariantArray());
}

// ---- kinds -----------------------------------------------------------------

bool Variant::isString() const noexcept
{
    return isStringKind(m_type);
}

bool Variant::isNumeric() const noexcept
{
    return isSignedKind(m_type) || isUnsignedKind(m_type) || m_type == Type::Single || m_type == Type::Double
           || m_type == Type::Currency || m_type == Type::Decimal;
}

bool Variant::isOrdinal() const noexcept
{
    // Currency is left out although it is held as an integer, because that integer counts 1/10000.
    return isSignedKind(m_type) || isUnsignedKind(m_type) || m_type == Type::Boolean;
}

QString Variant::typeName(Type type)
{
    // There is no default label, so a compiler that checks enum switches can point out a kind
    // without a name.
    switch (type) {
    case Type::Empty: return QStringLiteral("Empty");
    case Type::Null: return QStringLiteral("Null");
    case Type::Int8: return QStringLiteral("ShortInt");
    case Type::Int16: return QStringLiteral("Smallint");
    case Type::Int32: return QStringLiteral("Integer");
    case Type::Int64: return QStringLiteral("Int64");
    case Type::UInt8: return QStringLiteral("Byte");
    case Type::UInt16: return QStringLiteral("Word");
    case Type::UInt32: return QStringLiteral("LongWord");
    case Type::UInt64: return QStringLiteral("UInt64");
    case Type::Single: return QStringLiteral("Single");
    case Type::Double: return QStringLiteral("Double");
    case Type::Currency: return QStringLiteral("Currency");
    case Type::Date: return QStringLiteral("Date");
    case Type::Boolean: return QStringLiteral("Boolean");
    case Type::Decimal: return QStringLiteral("Decimal");
    case Type::OleStr: return QStringLiteral("OleStr");
    case Type::String: return QStringLiteral("String");
    case Type::UString: return QStringLiteral("UnicodeString");
    case Type::Array: return QStringLiteral("Array Variant");
    case Type::Object: return QStringLiteral("Object");
    case Type::Interface: return QStringLiteral("Unknown");
    }
    return QStringLiteral("Unknown");
}

void Variant::castError(Type to) const
{
    // Never returns, which is why toObject() and toInterface() can end with this call and no
    // return value.
    throw EVariantTypeCastError(
        QStringLiteral("No se puede convertir un variante de tipo (%1) al tipo (%2)").arg(typeName(m_type), typeName(to)));
}

// ---- arrays ----------------------------------------------------------------

qsizetype Variant::arraySize() const noexcept
{
    return m_type == Type::Array ? std::get<std::shared_ptr<VariantArray>>(m_value)->size() : 0;
}

const VariantArray &Variant::array() const
{
    if (m_type != Type::Array)
        throw EVariantInvalidOpError(
            QStringLiteral("Operación de variante no válida: un variante de tipo (%1) no es una matriz").arg(typeName()));
    return *std::get<std::shared_ptr<VariantArray>>(m_value);
}

VariantArray &Variant::array()
{
    static_cast<const Variant *>(this)->array(); // raises when not an array
    // Must follow the check, since it takes the array alternative directly. The reference returned
    // stays tied to this vector: after the variant is copied, writes through an old reference
    // reach both copies, so fetch it again.
    detachArray();
    return *std::get<std::shared_ptr<VariantArray>>(m_value);
}

const Variant &Variant::at(qsizetype index) const
{
    const VariantArray &items = array();
    if (index < 0 || index >= items.size())
        throw EVariantInvalidOpError(
            QStringLiteral("Índice de matriz fuera de los límites: %1 (elementos: %2)").arg(index).arg(items.size()));
    return items.at(index);
}

Variant &Variant::at(qsizetype index)
{
    static_cast<const Variant *>(this)->at(index); // raises when out of range
    // Reached after the range check, so a bad index does not cost a copy of the elements.
    return array()[index];
}

// Copies share their elements until one of them is changed.
void Variant::detachArray()
{
    auto &items = std::get<std::shared_ptr<VariantArray>>(m_value);
    // A count of one means no other variant sees the vector, and it is changed in place. After b =
    // a the count is 2, so writing to b.at(0) gives b its own vector and a keeps its values.
    // Arrays nested inside stay shared until they are reached for writing themselves.
    if (items.use_count() > 1)
        items = std::make_shared<VariantArray>(*items);
}

QObject *Variant::toObject() const
{
    if (m_type == Type::Object)
        return std::get<std::shared_ptr<ObjectRef>>(m_value)->object.data();
    // Empty and Null read as no object; the remaining kinds raise.
    if (isEmptyOrNull())
        return nullptr;
    castError(Type::Object);
}

InterfaceRef Variant::toInterface() const
{
    if (m_type == Type::Interface)
        return std::get<InterfaceRef>(m_value);
    if (isEmptyOrNull())
        return nullptr;
    castError(Type::Interface);
}

} // namespace rtl
