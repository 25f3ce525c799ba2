#pragma once

#include "server/session/context.h"

#include <QStringList>

namespace qbp::server::run {

// What a run of the same request would give on the data as it is now.
struct Simulation
{
    int selected = 0;
    int recorded = 0; // loans that would be recorded
    int errors = 0;   // loans that would get an error line
    qint64 balanceCents = 0;
    QStringList lines; // the error lines, in selection order
    rtl::TDateTime limit = 0;
};

// "Simular": the selection and the checks of "Procesar" for the
// five-element `request`, with nothing written. Raises ERemoteError for a
// request that "Procesar" would refuse.
Simulation simulateDoubtfulCollection(session::CallContext &ctx, const rtl::Variant &request);

} // namespace qbp::server::run
