#pragma once

// Files with a given mode, and the mode a file has, for the tests of what
// may be read by whom.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace qbptest {

// The permission bits of `path`, or mode_t(-1) when it does not exist.
inline mode_t modeOf(const QString &path)
{
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

// Writes `content` to `path` and gives it exactly `mode`.
inline void writeWithMode(const QString &path, const QByteArray &content, mode_t mode)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
    f.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// Writes `content` to `path` with the permissions `mode` (by default, its
// owner's only: settings files hold passwords).
inline void writeFile(const QString &path, const QByteArray &content,
                      QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
    f.close();
    QFile::setPermissions(path, mode);
}

} // namespace qbptest
