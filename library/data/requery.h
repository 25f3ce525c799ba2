#pragma once

#include "platform/core/variant.h"

namespace rtl {
class DataSet;
}

namespace gnlibre::data {

// Runs a parameterised dataset again with new values bound by position and
// converted to each parameter's declared type; skips the round trip when
// the dataset is open with exactly these values (unless forced); raises
// "No se ha asignado el parámetro %d de la consulta %s" for an input
// parameter left without a value. Afterwards the dataset stands on its
// first row when it has one.
void reConsultar(rtl::DataSet &dataSet, const rtl::VariantArray &values, bool force);

} // namespace gnlibre::data
