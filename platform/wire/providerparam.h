#pragma once

#include "platform/core/variant.h"

#include <QString>
#include <QVector>

namespace rtl::wire {

// A parameter sent with a provider fetch.
struct ProviderParam
{
    QString name;
    int dataType = 0;  // the platform's field type number
    int direction = 0; // unknown, input, output, input-output, result
    Variant value;
};

// The value of the parameter named `name` (in any case); empty when it was
// not sent.
inline Variant paramValue(const QVector<ProviderParam> &params, const char *name)
{
    for (const ProviderParam &p : params)
        if (p.name.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return p.value;
    return Variant();
}

} // namespace rtl::wire
