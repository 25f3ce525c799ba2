#pragma once

#include "server/db/sqlsupport.h"

namespace qbp::server::db {

// What the run's history, reversal and audit keep, added to the run and
// record tables of any database (new or made by an earlier version):
//   GN_CORRI  the run's parameters (NUM_MESE, FEC_CAPI), program version
//             (VER_PROG), total balance recorded (VAL_SALD), the hash of
//             what it recorded (HSH_CORR) chained to the run it follows
//             (RMT_ANTE, HSH_ANTE), and who reversed it and when
//             (USU_REVE, FEC_REVE);
//   BP_DICOB  the loan's state, user and time before the run marked it
//             (EST_ANTE, USU_ANTE, HOR_ANTE);
//   GN_CORLE  each run's error lines, kept with the run.
// Idempotent; in a transaction of its own.
void addRunHistorySchema(Database &db);

} // namespace qbp::server::db
