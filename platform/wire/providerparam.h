#pragma once

#include "platform/core/variant.h"

#include <QString>

namespace rtl::wire {

// A parameter sent with a provider fetch.
struct ProviderParam
{
    QString name;
    int dataType = 0;  // the platform's field type number
    int direction = 0; // unknown, input, output, input-output, result
    Variant value;
};

} // namespace rtl::wire
