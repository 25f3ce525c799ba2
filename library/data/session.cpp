/*
 * Prepares a database session after it connects and reads server-related settings from an ini
 * file. The statements are chosen by driver id and handed to a callback, so the choice does not
 * depend on a real connection. The ini readers take the file path from their caller, and
 * textsFilePath supplies the installation's one.
 */
#include "library/data/session.h"

#include "host/data/sdatabase.h"
#include "platform/core/format.h"
#include "platform/core/inifile.h"
#include "platform/core/installation.h"

namespace gnlibre::data {

void sessionSetUp(const QString &driverId, const std::function<void(const QString &)> &execute)
{
    // Upper-casing lets "mssql" and "MSSQL" select the same branch.
    if (driverId.toUpper() == QLatin1String("MSSQL")) {
        execute(QString::fromLatin1(SqlMssqlNoCount));
        execute(QString::fromLatin1(SqlMssqlDateFormat));
        return;
    }
    if (driverId.toUpper() == QLatin1String("ORA"))
        execute(QString::fromLatin1(SqlOraDateFormat));
}

void sessionSetUp(SDatabase &database)
{
    sessionSetUp(database.driverId(), [&](const QString &sql) { database.execSQL(sql); });
}

QString textsFilePath()
{
    return rtl::installationPath(QStringLiteral("Version/Textos.ini"));
}

qint16 versionMSSQL(const QString &textsFile)
{
    const rtl::IniFile ini(textsFile);
    const QString text = ini.ReadString(QStringLiteral("VERSION"), QStringLiteral("MSSQL"), QStringLiteral("65"));
    qint32 version = 0;
    // Text such as "abc" gets past the default of ReadString, so the fallback is applied a second
    // time here.
    if (!rtl::TryStrToInt(text, version))
        version = 65;
    return qint16(version);
}

QString fechaServidor(rtl::TDateTime date, const QString &textsFile)
{
    const rtl::IniFile ini(textsFile);
    const QString picture = ini.ReadString(QStringLiteral("FormatoFechaServidor"), QStringLiteral("Formato"), QString());
    // A missing key and an empty one both arrive as an empty picture and are rejected alike.
    if (picture.isEmpty())
        throw rtl::Exception(QStringLiteral("No se ha configurado un formato para fecha de servidor"));
    return rtl::FormatDateTime(picture, date);
}

} // namespace gnlibre::data
