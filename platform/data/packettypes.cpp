/*
 * Translates between the type names in a packet and FieldType by searching one ordered table in
 * both directions. typeFromPacket ignores case and goes from the exact pair to the bare type and
 * then to a few extra names, while packetTypeOf returns a reference into the static table, valid
 * for the whole run.
 */
#include "platform/data/packettypes_p.h"

namespace rtl::data::detail {

namespace {

// Writing uses the first entry of a type; reading matches type and subtype.
const PacketType packetTypes[] = {
    {"string", nullptr, FieldType::String},
    {"string", "FixedChar", FieldType::FixedChar},
    {"string.uni", nullptr, FieldType::WideString},
    {"i2", nullptr, FieldType::SmallInt},
    {"i4", nullptr, FieldType::Integer},
    {"i4", "Autoinc", FieldType::AutoInc},
    {"i8", nullptr, FieldType::LargeInt},
    {"i1", nullptr, FieldType::ShortInt},
    {"ui1", nullptr, FieldType::Byte},
    {"ui2", nullptr, FieldType::Word},
    {"ui4", nullptr, FieldType::LongWord},
    {"boolean", nullptr, FieldType::Boolean},
    {"r8", nullptr, FieldType::Float},
    {"r4", nullptr, FieldType::Single},
    {"r8", "Money", FieldType::Currency},
    {"fixed", nullptr, FieldType::BCD},
    {"date", nullptr, FieldType::Date},
    {"time", nullptr, FieldType::Time},
    {"dateTime", nullptr, FieldType::DateTime},
    {"SQLdateTime", nullptr, FieldType::TimeStamp},
    {"bin.hex", "Text", FieldType::Memo},
    {"bin.hex", "WideText", FieldType::WideMemo},
    {"bin.hex", "Binary", FieldType::Blob},
};

} // namespace

FieldType typeFromPacket(QStringView fieldType, QStringView subType, bool &known)
{
    known = true;
    // The exact pair first, then the type alone (an unknown subtype such as
    // "Guid" keeps the base type).
    for (const PacketType &p : packetTypes)
        if (fieldType.compare(QLatin1String(p.fieldType), Qt::CaseInsensitive) == 0 && p.subType
            && subType.compare(QLatin1String(p.subType), Qt::CaseInsensitive) == 0)
            return p.type;
    // Rows with a subtype are passed over here, so "i4" with an unlisted subtype becomes Integer,
    // not AutoInc.
    for (const PacketType &p : packetTypes)
        if (fieldType.compare(QLatin1String(p.fieldType), Qt::CaseInsensitive) == 0 && !p.subType)
            return p.type;
    // This name and the two below are accepted on reading but are not in the table, so a field
    // read as "ui8" is written as "i8". Being signed, LargeInt cannot hold the upper half of the
    // unsigned range.
    if (fieldType.compare(QLatin1String("ui8"), Qt::CaseInsensitive) == 0)
        return FieldType::LargeInt;
    if (fieldType.compare(QLatin1String("r10"), Qt::CaseInsensitive) == 0
        || fieldType.compare(QLatin1String("fixedFMT"), Qt::CaseInsensitive) == 0)
        return FieldType::Float;
    // The table's "bin.hex" rows all carry a subtype, so a missing or unlisted one ends up here.
    if (fieldType.compare(QLatin1String("bin.hex"), Qt::CaseInsensitive) == 0)
        return FieldType::Blob;
    known = false;
    return FieldType::Unknown;
}

const PacketType &packetTypeOf(FieldType type)
{
    for (const PacketType &p : packetTypes)
        if (p.type == type)
            return p;
    return packetTypes[0]; // Unknown is written as text
}

} // namespace rtl::data::detail
