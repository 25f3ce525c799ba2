#pragma once

#include "server/session/context.h"

#include <QString>

namespace qbp::server::run {

struct Reversal
{
    bool done = false;
    QString refusal; // why not, in Spanish, when not done
    int loans = 0;   // loans put back
    double balance = 0;
};

// "Reversar": puts every loan that finished run `runNo` of `company` marked
// back as it was before the run, deletes the run's records and marks the
// run reversed by the caller's user, in one transaction. Refused, with
// nothing changed, while a run of the company is going, for a run not
// finished or already reversed, when any of its loans changed after it
// or one of its records is gone (a later run or a hand took it).
Reversal reverseRun(session::CallContext &ctx, qint16 company, qint32 runNo);

} // namespace qbp::server::run
