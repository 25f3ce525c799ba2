/*
 * Relays the signals of one dataset at a time to whoever listens to this object.
 */
#include "platform/data/datasource.h"

namespace rtl {

DataSource::DataSource(QObject *owner) : QObject(owner) {}

DataSource::~DataSource() = default;

void DataSource::setDataSet(DataSet *dataSet)
{
    if (m_dataSet == dataSet)
        return;
    // The old links are cut first, otherwise the previous dataset would still be heard. Both
    // signals are then sent even for a null dataset, so that controls can clear themselves.
    disconnect(m_stateLink);
    disconnect(m_dataLink);
    m_dataSet = dataSet;
    if (dataSet) {
        m_stateLink = connect(dataSet, &DataSet::stateChange, this, &DataSource::stateChange);
        m_dataLink = connect(dataSet, &DataSet::dataChange, this, &DataSource::dataChange);
    }
    emit stateChange();
    emit dataChange(nullptr);
}

DataSetState DataSource::state() const
{
    return m_dataSet ? m_dataSet->state() : DataSetState::Inactive;
}

} // namespace rtl
