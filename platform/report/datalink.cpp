/*
 * Holds the out-of-line members of a QObject that owns a dataset's row source.
 */
#include "platform/report/datalink.h"

namespace rtl::report {

DataLink::DataLink(QObject *owner) : QObject(owner) {}

DataLink::~DataLink() = default;

void DataLink::setSource(std::unique_ptr<RowSource> source)
{
    // Frees the source set before, so pointers taken earlier from source() dangle; a null argument
    // leaves the link without a source.
    m_source = std::move(source);
}

} // namespace rtl::report
