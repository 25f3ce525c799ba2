/*
 * Orders variants and tests them for equality and for exact identity. compare() goes through its
 * rules in a fixed order, and the first that fits the two kinds decides. equals() settles Null,
 * arrays, objects and interfaces itself, since compare() raises for the last three, and leaves the
 * rest to compare(). identical() converts nothing: the kinds must match, and then the stored
 * values.
 */
#include "platform/core/variant.h"

#include "platform/core/error.h"
#include "platform/core/variant_p.h"

namespace rtl {

namespace {

using Type = Variant::Type;
using core::detail::isSignedKind;
using core::detail::isStringKind;
using core::detail::isUnsignedKind;

int sign(long double a, long double b) noexcept
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

} // namespace

// ---- comparison ------------------------------------------------------------

int Variant::compare(const Variant &other) const
{
    const Type a = m_type;
    const Type b = other.m_type;
    auto invalid = [&]() -> int {
        throw EVariantInvalidOpError(QStringLiteral("Operación de variante no válida: no se puede comparar (%1) con (%2)")
                                         .arg(typeName(), other.typeName()));
    };
    // Null sorts before everything else and equals only Null.
    if (a == Type::Null || b == Type::Null)
        return a == b ? 0 : (a == Type::Null ? -1 : 1);
    if (a == Type::Array || b == Type::Array || a == Type::Object || b == Type::Object || a == Type::Interface
        || b == Type::Interface)
        return invalid();
    if (a == Type::Empty && b == Type::Empty)
        return 0;
    const bool sa = isStringKind(a);
    const bool sb = isStringKind(b);
    // Empty reads as "" against text, so it equals an empty string and sorts before a longer one.
    if ((sa || a == Type::Empty) && (sb || b == Type::Empty)) {
        const int c = toString().compare(other.toString(), Qt::CaseSensitive);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (a == Type::Date || b == Type::Date)
        return sign(toDateTime(), other.toDateTime());
    if ((a == Type::Boolean && sb) || (sa && b == Type::Boolean)) {
        // A text against a Boolean reads as a Boolean ("True", "-1").
        const int x = toBool() ? -1 : 0;
        // True counts as -1 and so sorts before False.
        const int y = other.toBool() ? -1 : 0;
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if ((isSignedKind(a) || a == Type::Boolean || a == Type::Empty)
        && (isSignedKind(b) || b == Type::Boolean || b == Type::Empty)) {
        const qint64 x = toInt64();
        const qint64 y = other.toInt64();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    // Read straight from storage, as a UInt64 may lie above the range of qint64. An unsigned value
    // against a signed one fits neither integer rule and goes on to toExtended().
    if (isUnsignedKind(a) && isUnsignedKind(b)) {
        const quint64 x = std::get<quint64>(m_value);
        const quint64 y = std::get<quint64>(other.m_value);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    // Both counts are in 1/10000, so they compare exactly as they stand: 1.5 is 15000 on either
    // side.
    if (a == Type::Currency && b == Type::Currency) {
        const qint64 x = std::get<qint64>(m_value);
        const qint64 y = std::get<qint64>(other.m_value);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    // Numbers, and a string against a number: both as numbers.
    return sign(toExtended(), other.toExtended());
}

bool Variant::equals(const Variant &other) const
{
    const Type a = m_type;
    const Type b = other.m_type;
    if (a == Type::Null || b == Type::Null)
        return a == b;
    // An array against another kind is unequal, not an error. Elements are compared by equals(),
    // so an Int32 1 matches a Double 1.0.
    if (a == Type::Array || b == Type::Array) {
        if (a != b)
            return false;
        const VariantArray &x = array();
        const VariantArray &y = other.array();
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i)
            if (!x.at(i).equals(y.at(i)))
                return false;
        return true;
    }
    // Compares addresses. Two references whose objects are gone both give nullptr and count as
    // equal.
    if (a == Type::Object || b == Type::Object)
        return a == b && toObject() == other.toObject();
    if (a == Type::Interface || b == Type::Interface)
        return a == b && toInterface() == other.toInterface();
    // This can raise too: "abc" against 5 fails when the text is converted to a number.
    return compare(other) == 0;
}

bool Variant::identical(const Variant &other) const
{
    if (m_type != other.m_type)
        return false;
    switch (m_type) {
    case Type::Empty:
    case Type::Null: return true;
    case Type::Single:
    case Type::Double:
    case Type::Date: {
        const double x = std::get<double>(m_value);
        const double y = std::get<double>(other.m_value);
        // Compares bits, so 0.0 and -0.0 differ, while a NaN is identical to a copy of itself.
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case Type::Decimal: {
        const long double x = std::get<long double>(m_value);
        const long double y = std::get<long double>(other.m_value);
        // In the x87 extended format ten bytes carry the value; the rest is padding that may
        // differ between equal numbers.
        return std::memcmp(&x, &y, 10) == 0;
    }
    // Comparing the stored pointers would tell apart two equal arrays built separately, so the
    // elements are compared, each by identical().
    case Type::Array: {
        const VariantArray &x = array();
        const VariantArray &y = other.array();
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i)
            if (!x.at(i).identical(y.at(i)))
                return false;
        return true;
    }
    case Type::Object: return toObject() == other.toObject();
    default: return m_value == other.m_value;
    }
}

} // namespace rtl
