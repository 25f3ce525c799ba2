/*
 * Sorts kinds into signed, unsigned and text groups, each held in one storage alternative;
 * Currency shares qint64 with the signed kinds but is in no group, as its count is in 1/10000.
 */
#pragma once

#include "platform/core/variant.h"

namespace rtl::core::detail {

inline bool isSignedKind(Variant::Type t) noexcept
{
    using Type = Variant::Type;
    return t == Type::Int8 || t == Type::Int16 || t == Type::Int32 || t == Type::Int64;
}

inline bool isUnsignedKind(Variant::Type t) noexcept
{
    using Type = Variant::Type;
    return t == Type::UInt8 || t == Type::UInt16 || t == Type::UInt32 || t == Type::UInt64;
}

inline bool isStringKind(Variant::Type t) noexcept
{
    using Type = Variant::Type;
    return t == Type::OleStr || t == Type::String || t == Type::UString;
}

} // namespace rtl::core::detail
