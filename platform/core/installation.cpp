/*
 * Locates the folder afresh on each call, trying its sources in turn, so a changed override or
 * environment variable shows in the next path built. The override is a static shared by setter and
 * lookup.
 */
#include "platform/core/installation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace rtl {

namespace {

QString &overrideDir()
{
    static QString dir;
    return dir;
}

QString systemInstallDir()
{
    // applicationDirPath() needs the application object, so before it exists this source counts as
    // absent and the lookup goes on to the user folder.
    if (!QCoreApplication::instance())
        return {};
    const QDir bin(QCoreApplication::applicationDirPath());
    const QString candidate = QDir::cleanPath(bin.absoluteFilePath(QStringLiteral("../share/qbpdico")));
    return QFileInfo(candidate).isDir() ? candidate : QString();
}

} // namespace

QString installationDir()
{
    if (!overrideDir().isEmpty())
        return overrideDir();
    const QString env = qEnvironmentVariable("QBP_HOME");
    if (!env.isEmpty())
        return QDir::cleanPath(env);
    const QString system = systemInstallDir();
    if (!system.isEmpty())
        return system;
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/qbpdico"));
}

void setInstallationDir(const QString &dir)
{
    overrideDir() = dir;
}

QString installationPath(const QString &relative)
{
    return QDir(installationDir()).filePath(relative);
}

} // namespace rtl
