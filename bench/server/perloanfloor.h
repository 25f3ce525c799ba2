#pragma once

#include <string>

namespace qbp::bench {

// The floor of a run that keeps one transaction per loan: SQLite's own cost
// for the same per-loan statements, with nothing of the server around them.
struct PerLoanFloor
{
    long long loans = 0;     // loans marked and recorded
    double milliseconds = 0; // reading the keys, then every loan's transaction
};

// On `file` (opened with the server's settings: WAL, synchronous=NORMAL,
// the same checkpoint interval and memory map), reads the keys of the
// company's loans that a run would record (state 'A' or 'R', capitalised on
// or before `limit`, with a concept and figures that make a balance), then
// for each one, with statements prepared once: BEGIN IMMEDIATE, the marking
// UPDATE, the INSERT ... SELECT of its record, COMMIT. Dates as stored
// ("2030-07-01 00:00:00.000"). Throws std::runtime_error on an SQLite error.
PerLoanFloor perLoanCommits(const std::string &file, int company, const std::string &procDate, const std::string &limit);

} // namespace qbp::bench
