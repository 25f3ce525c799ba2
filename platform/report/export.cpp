#include "platform/report/export.h"

namespace rtl::report {

Export::Export(QObject *owner)
    : QObject(owner)
{
}

Export::~Export() = default;

} // namespace rtl::report
