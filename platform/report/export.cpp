/*
 * Puts an export's output on disk so that the target name gets either the complete new file or
 * keeps what it had. OwnerOnlyFile makes the temporary file and hands out a DescriptorWriter on
 * it; commit() then flushes, syncs, closes and renames, in that order. The writer gathers small
 * writes in memory and stays failed after its first error, so commit() still learns of an error
 * that an earlier write met.
 */
#include "platform/report/export.h"

#include "platform/core/error.h"

#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace rtl::report {

Export::Export(QObject *owner) : QObject(owner) {}

Export::~Export() = default;

namespace {

// Follows links one at a time: if a points to b and b to c, the result is c, so the rename
// replaces c and leaves the links. The limit of 40 ends a circle of links.
QString resolvedTarget(const QString &fileName)
{
    QString target = fileName;
    for (int depth = 0; depth < 40; ++depth) {
        const QFileInfo info(target);
        if (!info.isSymLink())
            break;
        target = info.symLinkTarget();
    }
    return target;
}

} // namespace

QString writeErrorText(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return QStringLiteral("No queda espacio en el dispositivo");
    default: return qt_error_string(error);
    }
}

namespace detail {

namespace {
constexpr qsizetype HeldBytes = 1 << 16;
}

DescriptorWriter::DescriptorWriter(int fd) : m_fd(fd)
{
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

DescriptorWriter::~DescriptorWriter() = default;

// One ::write may take only part: of 100 bytes with 60 taken, the next turn offers the other 40.
// An interrupted call is repeated.
bool DescriptorWriter::writeAll(const char *data, qint64 size)
{
    while (size > 0 && m_failure == 0) {
        const ssize_t n = ::write(m_fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            m_failure = errno;
        } else if (n == 0) {
            m_failure = EIO;
        } else {
            data += n;
            size -= n;
        }
    }
    if (m_failure != 0)
        setErrorString(writeErrorText(m_failure));
    return m_failure == 0;
}

bool DescriptorWriter::flushHeld()
{
    if (m_held.isEmpty() || m_failure != 0)
        return m_failure == 0;
    const bool ok = writeAll(m_held.constData(), m_held.size());
    m_held.clear();
    return ok;
}

qint64 DescriptorWriter::writeData(const char *data, qint64 size)
{
    if (m_failure != 0)
        return -1;
    // Earlier bytes go out first, which keeps the order: with 60000 held, 6000 more would pass
    // 65536 and force a flush.
    if (m_held.size() + size > HeldBytes && !flushHeld())
        return -1;
    if (size >= HeldBytes)
        return writeAll(data, size) ? size : -1;
    m_held.append(data, qsizetype(size));
    return size;
}

bool DescriptorWriter::seek(qint64 pos)
{
    // Held bytes belong at the old position, so they are written before the descriptor moves.
    if (!flushHeld())
        return false;
    if (::lseek(m_fd, off_t(pos), SEEK_SET) < 0) {
        m_failure = errno;
        setErrorString(writeErrorText(m_failure));
        return false;
    }
    return QIODevice::seek(pos);
}

} // namespace detail

OwnerOnlyFile::OwnerOnlyFile(const QString &fileName) : m_name(fileName), m_target(resolvedTarget(fileName))
{
    const auto fail = [&](int error) {
        throw EInOutError(QStringLiteral("No se pudo crear el archivo %1: %2").arg(m_name, writeErrorText(error)));
    };
    const QFileInfo target(m_target);
    if (target.exists()) {
        // rename() needs rights on the folder, not on the file it replaces, so this probe is what
        // refuses a read-only target. Without O_TRUNC the content stays untouched.
        const int probe = ::open(QFile::encodeName(m_target).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (probe < 0)
            fail(errno);
        ::close(probe);
    }
    // mkostemp creates the file with mode 0600.
    QByteArray name =
        QFile::encodeName(target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".XXXXXX"));
    m_fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (m_fd < 0)
        fail(errno);
    m_temp = QFile::decodeName(name);
    m_writer = std::make_unique<detail::DescriptorWriter>(m_fd);
}

OwnerOnlyFile::~OwnerOnlyFile()
{
    if (m_committed)
        return;
    if (m_fd >= 0)
        ::close(m_fd);
    ::unlink(QFile::encodeName(m_temp).constData());
}

void OwnerOnlyFile::commit()
{
    // The first error of the writes, the flush, the sync, the close or the
    // rename, whichever comes first.
    int error = 0;
    // Syncing comes before the rename so that the target's name is not given to content still
    // unwritten.
    if (!m_writer->flushHeld())
        error = m_writer->failure();
    else if (::fsync(m_fd) != 0)
        error = errno;
    if (::close(m_fd) != 0 && error == 0)
        error = errno;
    m_fd = -1;
    if (error == 0 && ::rename(QFile::encodeName(m_temp).constData(), QFile::encodeName(m_target).constData()) != 0)
        error = errno;
    if (error != 0)
        throw EInOutError(QStringLiteral("No se pudo escribir el archivo %1: %2").arg(m_name, writeErrorText(error)));
    m_committed = true;
}

} // namespace rtl::report
