#pragma once

// "Another program" holding files: a child process that opens each file,
// with a lock or without one, and keeps it open until the holder is
// destroyed. Small file helpers of the file-name tests beside it.

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <gtest/gtest.h>

#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace logtest {

enum class Hold { Open, Flock, Posix };

class FileHolder
{
public:
    // Hold::Open opens with `flags` and takes no lock; the locks open
    // read-write.
    FileHolder(const QStringList &paths, Hold kind, int flags = O_RDWR)
    {
        std::vector<QByteArray> names;
        for (const QString &p : paths)
            names.push_back(QFile::encodeName(p));
        int ready[2], release[2];
        EXPECT_EQ(::pipe(ready), 0);
        EXPECT_EQ(::pipe(release), 0);
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only system calls in the child.
            ::close(ready[0]);
            ::close(release[1]);
            for (const QByteArray &n : names) {
                const int fd = ::open(n.constData(), kind == Hold::Open ? flags : O_RDWR);
                if (fd < 0)
                    ::_exit(2);
                if (kind == Hold::Flock && ::flock(fd, LOCK_EX) != 0)
                    ::_exit(3);
                if (kind == Hold::Posix) {
                    struct flock l = {};
                    l.l_type = F_WRLCK;
                    l.l_whence = SEEK_SET;
                    if (::fcntl(fd, F_SETLK, &l) != 0)
                        ::_exit(3);
                }
            }
            const char ok = 'k';
            (void)!::write(ready[1], &ok, 1);
            char c;
            (void)!::read(release[0], &c, 1); // until the parent closes its end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        m_release = release[1];
        char c = 0;
        EXPECT_EQ(::read(ready[0], &c, 1), 1) << "the child could not open or lock the files";
        ::close(ready[0]);
    }
    ~FileHolder()
    {
        ::close(m_release);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    FileHolder(const FileHolder &) = delete;
    FileHolder &operator=(const FileHolder &) = delete;

private:
    pid_t m_pid = -1;
    int m_release = -1;
};

inline void touch(const QString &path, const QByteArray &content = "x")
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(content);
}

inline QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace logtest
