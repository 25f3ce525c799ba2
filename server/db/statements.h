#pragma once

#include "proto/statements.h"

namespace qbp::server::db::sql {

// The known statements, as the wire contract has them.
using namespace qbp::contract;

} // namespace qbp::server::db::sql
