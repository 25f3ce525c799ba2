#pragma once

#include "platform/data/dataset.h"

#include <QObject>
#include <QPointer>

namespace rtl {

// Links controls to a dataset: it passes on the dataset's state changes and
// data changes, and forgets a dataset that is destroyed.
class DataSource : public QObject
{
    Q_OBJECT

public:
    explicit DataSource(QObject *owner = nullptr);
    ~DataSource() override;

    DataSet *dataSet() const { return m_dataSet.data(); }
    void setDataSet(DataSet *dataSet);
    DataSetState state() const; // Inactive without a dataset

signals:
    void stateChange();
    void dataChange(rtl::Field *field); // nullptr: the whole record

private:
    QPointer<DataSet> m_dataSet;
    QMetaObject::Connection m_stateLink;
    QMetaObject::Connection m_dataLink;
};

} // namespace rtl
