#include "library/log/filesequence.h"

#include "platform/core/error.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace gnlibre::log {

namespace {

bool exists(const QString &path)
{
    // Follows symbolic links: a dangling link is a missing file.
    return !path.isEmpty() && QFileInfo::exists(path);
}

// Another open file holds a lock of either kind on fd's file.
bool lockedElsewhere(int fd)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return true;
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 0; // the whole file
    // Open-file-description locks see POSIX locks of other processes (and of
    // this one on other descriptors) without the POSIX rule that closing any
    // descriptor drops the process's locks.
    const bool held = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::flock(fd, LOCK_UN);
    return held;
}

enum class Sharing { None, Others, Unknown };

// Whether another open file description of fd's file exists, anywhere. The
// kernel grants a write lease only when none does; the lease is given back
// at once. Unknown when no lease can be taken here: a file system without
// leases, or a file of another user without the right to lease it.
Sharing sharingByLease(int fd)
{
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        return Sharing::None;
    }
    return errno == EAGAIN || errno == EBUSY ? Sharing::Others : Sharing::Unknown;
}

bool inGroup(gid_t gid)
{
    if (gid == ::getegid())
        return true;
    const int n = ::getgroups(0, nullptr);
    if (n <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    const int got = ::getgroups(n, groups.data());
    groups.resize(static_cast<size_t>(std::max(got, 0)));
    return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

// Root opens any file for writing; whether the file's permissions allow it
// is then read from its mode bits as they apply to root's user and groups.
bool rootMayOpen(const struct stat &st, bool read)
{
    mode_t r = S_IROTH, w = S_IWOTH;
    if (st.st_uid == ::geteuid()) {
        r = S_IRUSR;
        w = S_IWUSR;
    } else if (inGroup(st.st_gid)) {
        r = S_IRGRP;
        w = S_IWGRP;
    }
    return (st.st_mode & w) && (!read || (st.st_mode & r));
}

// Opens an existing file with `flags` and no sharing: false when it cannot be
// opened by its permissions or another open file description of it exists
// (by a lease; where none can be taken, another one holding a lock). The
// file's content is left as it was.
bool opensExclusively(const QString &path, int flags)
{
    const QByteArray native = QFile::encodeName(path);
    int fd;
    // Without blocking: an open that would break another process's lease
    // fails with EWOULDBLOCK, and that process has the file open.
    do
        fd = ::open(native.constData(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    bool free = true;
    struct stat st = {};
    if (::geteuid() == 0)
        free = ::fstat(fd, &st) == 0 && rootMayOpen(st, (flags & O_ACCMODE) == O_RDWR);
    if (free) {
        switch (sharingByLease(fd)) {
        case Sharing::None: break;
        case Sharing::Others: free = false; break;
        case Sharing::Unknown: free = !lockedElsewhere(fd); break;
        }
    }
    ::close(fd);
    return free;
}

QString numbered(const PartesRuta &p, int n)
{
    return p.carpeta + p.base + u'_' + QString::asprintf("%.3d", n) + p.extension;
}

QString randomName(const QString &prefix, const QString &ext, int r)
{
    return prefix + QString::asprintf("%03d", r) + u'.' + ext;
}

bool freeForWriting(const QString &candidate)
{
    return !exists(candidate) || opensExclusively(candidate, O_WRONLY);
}

} // namespace

PartesRuta separarRuta(const QString &fileName)
{
    PartesRuta p;
    const qsizetype slash = fileName.lastIndexOf(u'/');
    p.carpeta = fileName.left(slash + 1);
    const QString name = fileName.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    p.base = dot < 0 ? name : name.left(dot);
    p.extension = dot < 0 ? QString() : name.mid(dot);
    return p;
}

bool archivoEnUso(const QString &fileName)
{
    return exists(fileName) && !opensExclusively(fileName, O_RDWR);
}

QString generarSecuenciaArchivo(const QString &fileName, bool useExist)
{
    const PartesRuta parts = separarRuta(fileName);
    int n = 1;
    QString candidate = numbered(parts, n);
    while (exists(candidate)) {
        if (useExist && !archivoEnUso(candidate))
            return candidate;
        candidate = numbered(parts, ++n);
    }
    return candidate;
}

QString generarArchivoAleatorio(const QString &prefix, const QString &ext)
{
    auto *random = QRandomGenerator::global();
    for (int draw = 0; draw < MaxSorteosArchivo; ++draw) {
        const QString candidate = randomName(prefix, ext, int(random->bounded(100)));
        if (freeForWriting(candidate))
            return candidate;
    }
    // Unlucky draws or a crowded folder: look at every name once.
    for (int r = 0; r < 100; ++r) {
        const QString candidate = randomName(prefix, ext, r);
        if (freeForWriting(candidate))
            return candidate;
    }
    throw rtl::Exception(QStringLiteral("No hay un nombre de archivo libre: los archivos %1 a %2 existen y están en uso")
                             .arg(randomName(prefix, ext, 0), randomName(prefix, ext, 99)));
}

} // namespace gnlibre::log
