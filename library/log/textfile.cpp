/*
 * Keeps at most one open QFile and turns its failures into rtl::EInOutError. open stores the file
 * only once it has opened, writeLine flushes each line through it, and close drops it but keeps
 * the path for later messages.
 */
#include "library/log/textfile.h"

#include "platform/core/error.h"

namespace gnlibre::log {

TextFile::TextFile() = default;

TextFile::~TextFile()
{
    if (m_file)
        m_file->close();
}

bool TextFile::isOpen() const
{
    return m_file && m_file->isOpen();
}

void TextFile::open(const QString &path, bool append)
{
    close();
    // Set before the attempt, so after a failed open writeLine names this path.
    m_path = path;
    auto file = std::make_unique<QFile>(path);
    const QIODevice::OpenMode mode = QIODevice::WriteOnly | (append ? QIODevice::Append : QIODevice::Truncate);
    if (!file->open(mode))
        throw rtl::EInOutError(QStringLiteral("No se pudo abrir el archivo %1: %2").arg(path, file->errorString()));
    m_file = std::move(file);
}

void TextFile::writeLine(const QString &text)
{
    if (!isOpen())
        throw rtl::EInOutError(m_path.isEmpty() ? QStringLiteral("Archivo no abierto")
                                                : QStringLiteral("Archivo no abierto: %1").arg(m_path));
    // Sizes are compared in UTF-8 bytes: "ñ" and its line break make 3.
    const QByteArray bytes = (text + u'\n').toUtf8();
    if (m_file->write(bytes) != bytes.size() || !m_file->flush())
        fail(QStringLiteral("escribir en"));
}

void TextFile::close()
{
    if (!m_file)
        return;
    const bool ok = m_file->flush();
    // Read while the file object exists; it is dropped before the throw, so a second close does
    // nothing.
    const QString reason = m_file->errorString();
    m_file->close();
    m_file.reset();
    if (!ok)
        throw rtl::EInOutError(QStringLiteral("No se pudo cerrar el archivo %1: %2").arg(m_path, reason));
}

void TextFile::fail(const QString &what) const
{
    throw rtl::EInOutError(QStringLiteral("No se pudo %1 el archivo %2: %3").arg(what, m_path, m_file->errorString()));
}

} // namespace gnlibre::log
