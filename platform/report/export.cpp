/*
 * Writes an export's content to a temporary file in the target's folder and then renames it over
 * the target, so a failed export leaves the old file as it was. The constructor resolves links,
 * probes the target and opens the file; commit() must follow the writing, or the destructor
 * removes what was written.
 */
#include "platform/report/export.h"

#include "platform/core/error.h"

#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace rtl::report {

Export::Export(QObject *owner)
    : QObject(owner)
{
}

Export::~Export() = default;

namespace {

// Follows links one step at a time, at most 40, so a cycle of links ends too.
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

OwnerOnlyFile::OwnerOnlyFile(const QString &fileName)
    : m_name(fileName), m_target(resolvedTarget(fileName))
{
    const auto fail = [&](int error) {
        throw EInOutError(QStringLiteral("No se pudo crear el archivo %1: %2").arg(m_name, qt_error_string(error)));
    };
    const QFileInfo target(m_target);
    if (target.exists()) {
        // rename() asks no write permission on the old file, so this open is what refuses a
        // read-only target; O_NONBLOCK keeps it from waiting on a FIFO.
        const int probe = ::open(QFile::encodeName(m_target).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (probe < 0)
            fail(errno);
        ::close(probe);
    }
    // mkostemp creates the file with mode 0600.
    QByteArray name = QFile::encodeName(target.absolutePath() + QStringLiteral("/.") + target.fileName()
                                        + QStringLiteral(".XXXXXX"));
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        fail(errno);
    m_temp = QFile::decodeName(name);
    if (!m_file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        ::unlink(name.constData());
        fail(EIO);
    }
}

OwnerOnlyFile::~OwnerOnlyFile()
{
    if (m_committed)
        return;
    m_file.close();
    ::unlink(QFile::encodeName(m_temp).constData());
}

void OwnerOnlyFile::commit()
{
    QString why;
    // The data must be on disk before the rename, or a crash could leave the target's name on
    // incomplete content.
    if (!m_file.flush())
        why = m_file.errorString();
    else if (::fsync(m_file.handle()) != 0)
        why = qt_error_string(errno);
    m_file.close();
    if (why.isEmpty() && ::rename(QFile::encodeName(m_temp).constData(), QFile::encodeName(m_target).constData()) != 0)
        why = qt_error_string(errno);
    if (!why.isEmpty())
        throw EInOutError(QStringLiteral("No se pudo escribir el archivo %1: %2").arg(m_name, why));
    m_committed = true;
}

} // namespace rtl::report
