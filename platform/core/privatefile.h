#pragma once

#include <QString>

namespace rtl {

// Whether only the file's owner may read or write it: neither its group nor
// anyone else has read or write permission. False when the file cannot be
// examined (missing, or a folder on the way is closed to us).
bool isOwnerOnly(const QString &path);

} // namespace rtl
