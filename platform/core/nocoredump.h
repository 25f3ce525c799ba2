#pragma once

namespace rtl {

// Keeps the process's memory out of core files and away from debuggers of
// the same user (no core file, not dumpable): it holds passwords and
// session credentials. Called first thing in main.
void disableCoreDumps() noexcept;

} // namespace rtl
