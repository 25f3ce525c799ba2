/*
 * Bounds-checks access to a plain column list and gives the abstract column interface its
 * out-of-line destructor.
 */
#include "platform/data/gridcolumns.h"

#include "platform/data/dataerror.h"

namespace rtl {

GridColumns::~GridColumns() = default;

const GridColumnList::Column &GridColumnList::column(int index) const
{
    if (index < 0 || index >= m_columns.size())
        throw EListError::indexOutOfBounds(index);
    return m_columns[index];
}

} // namespace rtl
