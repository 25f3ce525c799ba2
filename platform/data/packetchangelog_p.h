#pragma once

#include "platform/data/packetscan_p.h"

#include <QString>
#include <vector>

namespace rtl::data::detail {

// Rows of a change log: a modified version takes the place of the row it
// modifies (values it leaves out come from there); deleted rows and
// superseded images go. The rows' values are moved from.
std::vector<DataRow> resolveChangeLog(std::vector<ReadRow> &rows, const QString &changeLog);

} // namespace rtl::data::detail
