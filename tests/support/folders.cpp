/*
 * Builds one temporary tree per process and points the environment into it; later calls return the
 * same path. The tree is held by a function-local static, so QTemporaryDir removes it at normal
 * program exit.
 */
#include "support/folders.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace qbptest {

namespace {

std::unique_ptr<QTemporaryDir> &root()
{
    static std::unique_ptr<QTemporaryDir> dir;
    return dir;
}

void point(const char *variable, const QString &path)
{
    QDir().mkpath(path);
    // Owner-only access, which the XDG rules demand of XDG_RUNTIME_DIR; mkpath() alone would leave
    // the mode to the umask.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv(variable, QFile::encodeName(path));
}

} // namespace

QString isolateUserFolders()
{
    if (!root()) {
        root() = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/qbp-test-XXXXXX"));
        const QString base = root()->path();
        point("HOME", base + QStringLiteral("/home"));
        point("XDG_CONFIG_HOME", base + QStringLiteral("/home/.config"));
        point("XDG_DATA_HOME", base + QStringLiteral("/home/.local/share"));
        point("XDG_STATE_HOME", base + QStringLiteral("/home/.local/state"));
        point("XDG_CACHE_HOME", base + QStringLiteral("/home/.cache"));
        point("XDG_RUNTIME_DIR", base + QStringLiteral("/run"));
        point("QBP_HOME", base + QStringLiteral("/qbp"));
    }
    return root()->path();
}

QString userFoldersRoot()
{
    // Asks without creating, so it can be called at any time.
    return root() ? root()->path() : QString();
}

} // namespace qbptest
