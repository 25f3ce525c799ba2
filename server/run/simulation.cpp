/*
 * Reads the loans a request selects, 2048 at a time, and passes each through checkLoan, only
 * counting the results. A loan with an error line adds to `errors` and `lines`, and one without
 * adds to `recorded` and the balance, so the two counts together cover the loans read.
 */
#include "server/run/simulation.h"

#include "server/run/loans.h"
#include "server/run/runhistory.h"
#include "server/run/runrequest.h"

namespace qbp::server::run {

Simulation simulateDoubtfulCollection(session::CallContext &ctx, const rtl::Variant &request)
{
    const RunRequest r = readRunRequest(request);
    Selection selection(ctx.db.connection(), r.conditions, r.company, r.limit);
    Simulation s;
    s.selected = int(selection.size());
    s.limit = r.limit;
    for (size_t from = 0; from < selection.size(); from += 2048) {
        for (const Loan &loan : selection.read(from, 2048)) {
            const QString line = checkLoan(loan);
            if (!line.isEmpty()) {
                s.lines << line;
                ++s.errors;
                continue;
            }
            // The balance the record would take from the loan's row.
            s.balanceCents += cents(loan.value - loan.paid);
            ++s.recorded;
        }
    }
    return s;
}

} // namespace qbp::server::run
