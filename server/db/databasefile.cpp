/*
 * Ties the server to one SQLite file by its path, its identity on disk and a marker file beside
 * it. The calls have an order: checkBeforeStart before the database is opened, since opening a
 * missing SQLite file would create it, then opened once it exists, then lost as often as wanted.
 * With another kind of database the path is empty and these three return at once.
 */
#include "server/db/databasefile.h"

#include "platform/core/error.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <unistd.h>

namespace qbp::server::db {

namespace {

QString modeText(mode_t mode)
{
    // The mask drops the file type bits, leaving four octal digits: 0100400 is shown as "0400".
    return QStringLiteral("%1").arg(mode & 07777, 4, 8, QLatin1Char('0'));
}

} // namespace

DatabaseFile::DatabaseFile(const config::DatabaseSettings &settings)
    : m_file(settings.kind == config::DatabaseSettings::Kind::SQLite ? settings.file : QString())
{
}

QString DatabaseFile::markerOf(const QString &file)
{
    return file + QStringLiteral("-creada");
}

QString DatabaseFile::notWritable(const QString &file)
{
    struct stat st = {};
    // A file that cannot be examined gives no reason here; checkBeforeStart tests for existence
    // itself.
    if (::stat(QFile::encodeName(file).constData(), &st) != 0)
        return {};
    // The owner's write bit, also for a server running as root (which
    // could write it anyway): a file made read-only is meant to stay so.
    if ((st.st_mode & S_IWUSR) == 0 || ::access(QFile::encodeName(file).constData(), R_OK | W_OK) != 0)
        return QStringLiteral("La base de datos %1 es de solo lectura (permisos %2): el servidor necesita escribir en ella;"
                              " dé permiso de lectura y escritura a su dueño, el usuario del servicio (chmod 600 %1)")
            .arg(file, modeText(st.st_mode));
    return {};
}

void DatabaseFile::checkBeforeStart(const config::DemoSettings &demo) const
{
    if (m_file.isEmpty())
        return;
    // For an existing file only the permissions matter; the marker is consulted when the file is
    // missing.
    if (QFileInfo::exists(m_file)) {
        const QString problem = notWritable(m_file);
        if (!problem.isEmpty())
            throw rtl::Exception(problem);
        return;
    }
    const QString marker = markerOf(m_file);
    if (QFileInfo::exists(marker))
        throw rtl::Exception(QStringLiteral("No existe la base de datos %1, que ya se había creado (lo registra %2): el"
                                            " servidor no crea otra vacía en su lugar. Restaure la base de datos desde su"
                                            " copia de seguridad; para empezar de nuevo con los datos de demostración,"
                                            " borre %2.")
                                 .arg(m_file, marker));
    // Past this point the missing file may be created. A demo user made of blanks counts as none.
    if (demo.user.trimmed().isEmpty())
        throw rtl::Exception(QStringLiteral("No existe la base de datos %1 y la configuración no pide los datos de"
                                            " demostración ([Demo] Usuario): revise [BaseDatos] Archivo")
                                 .arg(m_file));
}

void DatabaseFile::opened()
{
    if (m_file.isEmpty())
        return;
    struct stat st = {};
    if (::stat(QFile::encodeName(m_file).constData(), &st) != 0)
        throw rtl::Exception(QStringLiteral("No se pudo examinar la base de datos %1").arg(m_file));
    // Taken before the marker is looked at, so the identity is recorded on every start and not
    // just on the first.
    m_device = st.st_dev;
    m_inode = st.st_ino;
    const QString marker = markerOf(m_file);
    if (QFileInfo::exists(marker))
        return;
    // Written once; later starts find it and leave its text, with the first date, as it is.
    QFile f(marker);
    if (!f.open(QIODevice::WriteOnly))
        throw rtl::Exception(QStringLiteral("No se pudo escribir %1: %2").arg(marker, f.errorString()));
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    f.write(QStringLiteral("Base de datos del servidor de aplicaciones: %1 (registrada el %2)\n")
                .arg(m_file, QDateTime::currentDateTime().toString(Qt::ISODate))
                .toUtf8());
}

QString DatabaseFile::lost() const
{
    // An inode of 0 means opened() has not recorded an identity yet, so there is nothing to
    // compare.
    if (m_file.isEmpty() || m_inode == 0)
        return {};
    struct stat st = {};
    const bool gone = ::stat(QFile::encodeName(m_file).constData(), &st) != 0;
    // Both numbers are compared because an inode is unique only within its device. A moved file
    // fails the stat; another file put at the path passes it but differs here.
    if (!gone && st.st_dev == m_device && st.st_ino == m_inode)
        return {};
    return QStringLiteral("La base de datos %1 %2 mientras el servidor de aplicaciones la usaba: el servidor deja de"
                          " atender y se detiene para no escribir en otra. Restaure la base de datos y arranque el"
                          " servidor de nuevo.")
        .arg(m_file,
             gone ? QStringLiteral("ya no existe: se borró o se movió") : QStringLiteral("fue reemplazada por otro archivo"));
}

} // namespace qbp::server::db
