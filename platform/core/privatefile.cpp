/*
 * Tests the permission bits from stat(), which follows symbolic links, so the target's mode
 * decides.
 */
#include "platform/core/privatefile.h"

#include <QFile>

#include <sys/stat.h>

namespace rtl {

bool isOwnerOnly(const QString &path)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return (st.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) == 0;
}

} // namespace rtl
