#pragma once

#include "platform/data/field.h"

#include <QStringView>

namespace rtl::data::detail {

// A field type as the packet names it.
struct PacketType
{
    const char *fieldType;
    const char *subType; // nullptr: none
    FieldType type;
};

// The type a packet's FIELD names; `known` false when it names none we take.
FieldType typeFromPacket(QStringView fieldType, QStringView subType, bool &known);
// How a type is written (Unknown as text).
const PacketType &packetTypeOf(FieldType type);

} // namespace rtl::data::detail
