#pragma once

// A date picker bound to the one date-time field of an in-memory dataset,
// the field holding `initial`.

#include "host/data/sclientdataset.h"
#include "host/forms/qsfecha.h"
#include "platform/data/datasource.h"

namespace hosttest {

struct DateField
{
    explicit DateField(rtl::TDateTime initial)
    {
        fields.addField(QStringLiteral("FEC_PROC"), rtl::FieldType::DateTime, 0, true);
        fields.createDataSet();
        fields.append();
        fields.fieldByName(QStringLiteral("FEC_PROC"))->setAsDateTime(initial);
        fields.post();
        source.setDataSet(&fields);
        picker.setDataSource(&source);
        picker.setDataField(QStringLiteral("FEC_PROC"));
    }
    rtl::Field *field() { return fields.fieldByName(QStringLiteral("FEC_PROC")); }

    SClientDataSet fields;
    rtl::DataSource source;
    TQsFecha picker;
};

} // namespace hosttest
