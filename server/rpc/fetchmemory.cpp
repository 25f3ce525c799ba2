/*
 * Counts fetches under way and, under glibc, trims the heap when the last one ends.
 */
#include "server/rpc/fetchmemory.h"

#include <QDateTime>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace qbp::server::rpc {

void FetchMemory::end()
{
    if (--m_open > 0)
        return;
#ifdef __GLIBC__
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // When several threads get here together, the exchange lets one of them trim.
    qint64 last = m_lastTrim.load();
    if (now - last >= 1000 && m_lastTrim.compare_exchange_strong(last, now))
        malloc_trim(0);
#endif
}

} // namespace qbp::server::rpc
