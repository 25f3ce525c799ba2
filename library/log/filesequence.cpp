#include "library/log/filesequence.h"

#include "platform/core/error.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace gnlog {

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

// Opens an existing file with `flags` and no sharing: false when it cannot be
// opened or someone else holds it. The file's content is left as it was.
bool opensExclusively(const QString &path, int flags)
{
    const QByteArray native = QFile::encodeName(path);
    int fd;
    do
        fd = ::open(native.constData(), flags | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    const bool free = !lockedElsewhere(fd);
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

} // namespace gnlog
