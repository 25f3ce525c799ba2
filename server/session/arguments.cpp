/*
 * Turns loosely typed values into checked integers, dates and texts, or throws. Each check tests
 * the value's kind first, then converts it, then tests its range or length, so a value of the
 * wrong kind is refused and not converted. Failures go through refuse(), which puts the place, the
 * argument and the reason into one message. int16() and int32() rest on integer(), and code() on
 * text().
 */
#include "server/session/arguments.h"

#include "platform/wire/fault.h"

#include <cmath>

namespace qbp::server::session::argument {

using rtl::Variant;
using Type = rtl::Variant::Type;

namespace {

// Wording for the refusal messages only. Kinds that are neither named in the switch nor text are
// called a number, so a new kind of another sort needs its own case.
QString kindName(const Variant &v)
{
    switch (v.type()) {
    case Type::Empty: return QStringLiteral("vacío");
    case Type::Null: return QStringLiteral("nulo");
    case Type::Date: return QStringLiteral("una fecha");
    case Type::Boolean: return QStringLiteral("un valor lógico");
    case Type::Array: return QStringLiteral("una lista");
    case Type::Object:
    case Type::Interface: return QStringLiteral("un objeto");
    default: break;
    }
    if (v.isString())
        return QStringLiteral("un texto");
    return QStringLiteral("un número");
}

// Boolean and Date are left out, which is what makes integer() refuse them.
bool isIntegerKind(Type t)
{
    switch (t) {
    case Type::Int8:
    case Type::Int16:
    case Type::Int32:
    case Type::Int64:
    case Type::UInt8:
    case Type::UInt16:
    case Type::UInt32:
    case Type::UInt64: return true;
    default: return false;
    }
}

// Currency and Decimal count as floating here, so their values are checked and returned by way of
// a double.
bool isFloatKind(Type t)
{
    return t == Type::Single || t == Type::Double || t == Type::Currency || t == Type::Decimal;
}

// The first and last instants of the years 1 to 9999.
const double FirstDay = -693593.0;    // 1 January 0001
const double LastInstant = 2958466.0; // just before 1 January 10000
const int MaxCodeLength = 255;

} // namespace

// Always throws, so callers need no return after it, and a value that failed its check cannot be
// used further on.
void refuse(const QString &where, const QString &what, const QString &reason)
{
    throw rtl::wire::ERemoteError(rtl::wire::FaultKind::BadArguments,
                                  QStringLiteral("%1: valor no válido para %2: %3").arg(where, what, reason));
}

qint64 integer(const Variant &value, const QString &where, const QString &what, qint64 min, qint64 max)
{
    const QString range = QStringLiteral("debe ser un número entero entre %1 y %2").arg(min).arg(max);
    const Type t = value.type();
    if (isIntegerKind(t)) {
        // UInt64 values above the signed range are out of every range we check.
        bool fits = true;
        qint64 n = 0;
        try {
            // A conversion that throws is treated as a value out of range, so the client gets the
            // usual refusal with the limits and not the conversion's own error.
            n = value.toInt64();
        } catch (const rtl::Exception &) {
            fits = false;
        }
        if (!fits || n < min || n > max)
            refuse(where, what, range + QStringLiteral(" (llegó %1)").arg(value.toString()));
        return n;
    }
    if (isFloatKind(t)) {
        const double d = value.toDouble();
        // 12.0 passes as 12, while 12.5 differs from its floor and is refused; nothing is rounded.
        // The message prints 17 significant digits, so a value a hair away from a whole number
        // shows as such.
        if (!std::isfinite(d) || d != std::floor(d) || d < double(min) || d > double(max))
            refuse(where, what, range + QStringLiteral(" (llegó %1)").arg(d, 0, 'g', 17));
        return qint64(d);
    }
    refuse(where, what, range + QStringLiteral(" y llegó %1").arg(kindName(value)));
}

qint16 int16(const Variant &value, const QString &where, const QString &what)
{
    // The range is checked before narrowing: 32768 is refused here, where a bare cast would wrap
    // it to -32768.
    return qint16(integer(value, where, what, -32768, 32767));
}

qint32 int32(const Variant &value, const QString &where, const QString &what)
{
    return qint32(integer(value, where, what, -2147483647LL - 1, 2147483647LL));
}

bool dateInRange(double value) noexcept
{
    return std::isfinite(value) && value >= FirstDay && value < LastInstant;
}

rtl::TDateTime date(const Variant &value, const QString &where, const QString &what)
{
    const QString range = QStringLiteral("debe ser una fecha entre los años 1 y 9999");
    const Type t = value.type();
    // Integer kinds are taken as whole days, which is midnight of that day.
    if (t != Type::Date && !isIntegerKind(t) && !isFloatKind(t))
        refuse(where, what, range + QStringLiteral(" y llegó %1").arg(kindName(value)));
    double d = 0;
    try {
        d = value.toDouble();
    } catch (const rtl::Exception &) {
        // No number came out of the conversion, so the message gives the range alone.
        refuse(where, what, range);
    }
    if (!dateInRange(d))
        refuse(where, what, range + QStringLiteral(" (llegó %1)").arg(d, 0, 'g', 17));
    return d;
}

QString text(const Variant &value, const QString &where, const QString &what, int maxLength, bool optional)
{
    // Only an absent value is excused by `optional`; a number or a date is still refused. Without
    // it, empty and null fail the next test and are named in the message.
    if (optional && value.isEmptyOrNull())
        return QString();
    if (!value.isString())
        refuse(where, what, QStringLiteral("debe ser un texto y llegó %1").arg(kindName(value)));
    const QString s = value.toString();
    // The limit itself is allowed: with 10, a text of 10 passes and one of 11 is refused. QString
    // counts UTF-16 units, so a character outside the basic plane counts as two.
    if (maxLength >= 0 && s.size() > maxLength)
        refuse(where, what, QStringLiteral("admite hasta %1 caracteres y tiene %2").arg(maxLength).arg(s.size()));
    return s;
}

QString code(const Variant &value, const QString &where, const QString &what, bool optional)
{
    // -1 turns off the limit in text(), since the one below applies to the trimmed length: 255
    // characters followed by 10 spaces pass, and all 265 are returned.
    const QString s = text(value, where, what, -1, optional);
    // Codes are compared, not stored: a longer one finds nothing, but a
    // text of any size is not taken.
    if (s.trimmed().size() > MaxCodeLength)
        refuse(where, what,
               QStringLiteral("un código admite hasta %1 caracteres y tiene %2").arg(MaxCodeLength).arg(s.trimmed().size()));
    return s;
}

} // namespace qbp::server::session::argument
