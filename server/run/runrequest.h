#pragma once

#include "platform/core/datetime.h"
#include "platform/core/variant.h"
#include "server/run/selection.h"

#include <QVector>

namespace qbp::server::run {

// The five-element request of a run, checked.
struct RunRequest
{
    QVector<SearchCondition> conditions; // what the client added to the stored selection
    qint16 company = 0;
    qint32 session = 0;
    rtl::TDateTime procDate = 0;
    qint16 months = 0;
    rtl::TDateTime limit = 0; // the latest qualifying capitalisation date
};

// Reads and checks `request`; raises ERemoteError for one it refuses.
RunRequest readRunRequest(const rtl::Variant &request);

} // namespace qbp::server::run
