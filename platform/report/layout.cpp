/*
 * Joins the segments' texts in their order, with no separator.
 */
#include "platform/report/layout.h"

namespace rtl::report {

QString TextLine::text() const
{
    QString out;
    for (const TextSegment &s : segments)
        out += s.text;
    return out;
}

} // namespace rtl::report
