// A file is in use while any other open file description of it exists, locked
// or not, or when its permissions refuse reading and writing, root included.

#include "fileholder.h"
#include "library/log/filesequence.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace gnlibre::log;

namespace {

using logtest::contents;
using logtest::FileHolder;
using logtest::Hold;
using logtest::touch;

// Runs `body` in a child process under the "nobody" user and returns its
// exit status (0..255), or -1 when it could not run.
template <typename Body>
int asNobody(Body body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(255);
        ::_exit(body());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace

TEST(ArchivoenUso, AFileAnotherProcessHoldsOpenWithoutALockIsInUse)
{
    const struct
    {
        const char *what;
        int flags;
    } cases[] = {
        {"read only", O_RDONLY},
        {"write only", O_WRONLY},
        {"read and write", O_RDWR},
        {"appending", O_WRONLY | O_APPEND},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString held = dir.filePath(QStringLiteral("Errores_001.txt"));
        const QString free = dir.filePath(QStringLiteral("Errores_002.txt"));
        touch(held, "escribiendo");
        touch(free);
        {
            const FileHolder holder({held}, Hold::Open, c.flags);
            EXPECT_TRUE(archivoEnUso(held));
            EXPECT_FALSE(archivoEnUso(free));
            // The numbered name skips the file being written and takes the free one.
            EXPECT_EQ(generarSecuenciaArchivo(dir.filePath(QStringLiteral("Errores.txt")), true), free);
        }
        EXPECT_FALSE(archivoEnUso(held)) << "free once the other process closed it";
        EXPECT_EQ(contents(held), "escribiendo") << "the test leaves the file as it was";
        EXPECT_EQ(generarSecuenciaArchivo(dir.filePath(QStringLiteral("Errores.txt")), true), held);
    }
}

TEST(ArchivoenUso, AnotherOpenFileOfThisProcessAlsoCounts)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("propio.txt"));
    touch(path);
    {
        QFile mine(path);
        ASSERT_TRUE(mine.open(QIODevice::ReadOnly));
        EXPECT_TRUE(archivoEnUso(path));
    }
    EXPECT_FALSE(archivoEnUso(path));
}

TEST(GenerarArchivoAleatorio, PassesOverAFileAnotherProcessHoldsOpen)
{
    QTemporaryDir dir;
    QStringList all;
    for (int r = 0; r < 100; ++r) {
        all << dir.filePath(QString::asprintf("Err%03d.log", r));
        touch(all.back());
    }
    // Every name but one held open, without locks, by another process.
    QStringList held = all;
    const QString freeOne = held.takeAt(42);
    const FileHolder holder(held, Hold::Open, O_RDONLY);
    EXPECT_EQ(generarArchivoAleatorio(dir.filePath(QStringLiteral("Err")), QStringLiteral("log")), freeOne);
}

TEST(ArchivoenUso, RootReadsTheModeBitsAsTheyApplyToIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the kernel itself refuses these opens to other users";
    const struct
    {
        mode_t mode;
        uid_t owner;
        gid_t group;
        bool inUse;
        bool writable; // free for the random variant, which only writes
    } cases[] = {
        {0644, 0, 0, false, true},         {0600, 0, 0, false, true},
        {0444, 0, 0, true, false},         {0200, 0, 0, true, true},
        {0000, 0, 0, true, false},         {0066, 0, 0, true, false}, // the owner's bits are root's, not the others'
        {0606, 65534, 65534, false, true},                            // root is an other here
        {0660, 65534, 65534, true, false}, {0644, 65534, 65534, true, false},
        {0066, 65534, 0, false, true}, // root's group
    };
    QTemporaryDir dir;
    // The other names of the random variant are folders: never free.
    for (int r = 1; r < 100; ++r)
        ASSERT_TRUE(QDir(dir.path()).mkdir(QString::asprintf("Err%03d.log", r)));
    const QString path = dir.filePath(QStringLiteral("Err000.log"));
    const QString first = dir.filePath(QStringLiteral("Lista_001.log"));
    for (const auto &c : cases) {
        SCOPED_TRACE(QString::asprintf("%04o %u:%u", unsigned(c.mode), unsigned(c.owner), unsigned(c.group)).toStdString());
        for (const QString &p : {path, first}) {
            QFile::remove(p);
            touch(p, "intacto");
            const QByteArray native = QFile::encodeName(p);
            ASSERT_EQ(::chown(native.constData(), c.owner, c.group), 0);
            ASSERT_EQ(::chmod(native.constData(), c.mode), 0);
        }
        EXPECT_EQ(archivoEnUso(path), c.inUse);
        EXPECT_EQ(generarSecuenciaArchivo(dir.filePath(QStringLiteral("Lista.log")), true),
                  c.inUse ? dir.filePath(QStringLiteral("Lista_002.log")) : first);
        // The random variant takes an existing name only when it may write it.
        if (c.writable)
            EXPECT_EQ(generarArchivoAleatorio(dir.filePath(QStringLiteral("Err")), QStringLiteral("log")), path);
        else
            EXPECT_ANY_THROW(generarArchivoAleatorio(dir.filePath(QStringLiteral("Err")), QStringLiteral("log")));
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);
        EXPECT_EQ(contents(path), "intacto");
    }
}

TEST(ArchivoenUso, WhereNoLeaseCanBeTakenLocksStillTell)
{
    // Another user's file: without CAP_LEASE no lease can be taken on it.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a check as another user";
    QTemporaryDir dir;
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QString free = dir.filePath(QStringLiteral("libre.txt"));
    const QString locked = dir.filePath(QStringLiteral("bloqueado.txt"));
    const QString readOnly = dir.filePath(QStringLiteral("lectura.txt"));
    for (const QString &p : {free, locked, readOnly}) {
        touch(p);
        ASSERT_EQ(::chmod(QFile::encodeName(p).constData(), p == readOnly ? 0644 : 0666), 0);
    }
    // A lock held through another open file of the file, in another process.
    int lockFd = ::open(QFile::encodeName(locked).constData(), O_RDWR);
    ASSERT_GE(lockFd, 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        if (::flock(lockFd, LOCK_EX) != 0)
            ::_exit(3);
        ::pause();
        ::_exit(0);
    }
    ::close(lockFd);
    // Wait until the child holds the lock.
    for (int i = 0; i < 500; ++i) {
        const int probe = ::open(QFile::encodeName(locked).constData(), O_RDONLY);
        const bool taken = ::flock(probe, LOCK_EX | LOCK_NB) != 0;
        if (!taken)
            ::flock(probe, LOCK_UN);
        ::close(probe);
        if (taken)
            break;
        ::usleep(10'000);
    }
    const int status = asNobody(
        [&] { return (archivoEnUso(free) ? 1 : 0) | (archivoEnUso(locked) ? 0 : 2) | (archivoEnUso(readOnly) ? 0 : 4); });
    ::kill(holder, SIGTERM);
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(status & 1, 0) << "a free file of another user is free";
    EXPECT_EQ(status & 2, 0) << "a locked file of another user is in use";
    EXPECT_EQ(status & 4, 0) << "a file the user may not write is in use";
    EXPECT_EQ(status, 0);
}
