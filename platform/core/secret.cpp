#include "platform/core/secret.h"

#include <cstring>

namespace rtl {

// data() of text that is its characters' only holder does not copy them;
// static text (a literal) is never its only holder.
bool overwrite(QString &secret) noexcept
{
    if (secret.isEmpty() || !secret.isDetached())
        return false;
    explicit_bzero(secret.data(), size_t(secret.size()) * sizeof(QChar));
    return true;
}

bool overwrite(QByteArray &secret) noexcept
{
    if (secret.isEmpty() || !secret.isDetached())
        return false;
    explicit_bzero(secret.data(), size_t(secret.size()));
    return true;
}

void wipe(QString &secret) noexcept
{
    overwrite(secret);
    secret = QString();
}

void wipe(QByteArray &secret) noexcept
{
    overwrite(secret);
    secret = QByteArray();
}

} // namespace rtl
