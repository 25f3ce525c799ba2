#pragma once

#include "platform/core/error.h"

namespace rtl {

// A fault of the data layer: a dataset in the wrong state, a field or
// parameter that does not exist, a required field without a value, a data
// packet that cannot be read, a database error.
class EDatabaseError : public Exception
{
public:
    using Exception::Exception;
};

// An index outside a list ("Índice de lista fuera de límites (5)").
class EListError : public Exception
{
public:
    using Exception::Exception;
    static EListError indexOutOfBounds(qsizetype index);
};

// An object of another class than the one asked for.
class EInvalidCast : public Exception
{
public:
    using Exception::Exception;
    static EInvalidCast invalidTypecast(); // "Conversión de tipo no válida"
};

} // namespace rtl
