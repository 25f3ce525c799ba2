/*
 * Combines a zero core-size limit with a cleared dumpable flag, both process-wide.
 */
#include "platform/core/nocoredump.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace rtl {

void disableCoreDumps() noexcept
{
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

} // namespace rtl
