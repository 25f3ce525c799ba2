#pragma once

#include "platform/core/variant.h"

namespace qbp::rpc {
class Variant;
}

namespace rtl::wire {

// A variant to and from its wire form, keeping its exact kind: empty and null
// distinct, each integer width and signedness, single and double, currency,
// date, Boolean, the 80-bit decimal, the three string kinds and arrays.
// Objects and interfaces live in one process only: encoding one raises
// EVariantInvalidOpError. A wire value of no known kind decodes as empty.
void encodeVariant(const Variant &value, qbp::rpc::Variant &out);
Variant decodeVariant(const qbp::rpc::Variant &in);

} // namespace rtl::wire
