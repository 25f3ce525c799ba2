/*
 * Turns the INI file into a Settings value and hands part of it to the connections. read() starts
 * from the defaults, overlays them group by group and raises rtl::Exception on a wait out of
 * range. applyToConnections() then copies the authority and the waits into environment variables,
 * so it has to run before the connections read them.
 */
#include "hostapp/settings.h"

#include "platform/core/error.h"
#include "platform/core/installation.h"
#include "platform/core/privatefile.h"
#include "platform/rpc/transport.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace qbp::shell {

namespace {

// A wait of [Conexion]: whole seconds, 1 to a day; absent is 0.
int seconds(const QSettings &ini, const QString &key, const QString &file)
{
    const QString text = ini.value(key).toString().trimmed();
    if (text.isEmpty())
        return 0;
    bool ok = false;
    // toInt clears ok for text such as "5s" or "2.5" and for numbers too big for an int. A written
    // 0 is refused as well, so a result of 0 always means that the key is absent or blank.
    const int value = text.toInt(&ok);
    if (!ok || value < 1 || value > 24 * 3600)
        throw rtl::Exception(QStringLiteral("En %1, [Conexion] %2=%3 no es válido: indique los segundos, "
                                            "de 1 a 86400.")
                                 .arg(file, key, text));
    return value;
}

void putMilliseconds(const char *variable, int seconds)
{
    // With 0 the variable keeps whatever the environment already holds; 5 seconds are written as
    // "5000".
    if (seconds > 0)
        qputenv(variable, QByteArray::number(qint64(seconds) * 1000));
}

} // namespace

QString Settings::defaultFile()
{
    return rtl::installationPath(QStringLiteral("qbp-host.ini"));
}

Settings Settings::read(const QString &path)
{
    Settings c;
    c.file = path.isEmpty() ? defaultFile() : path;
    // A missing file is an error only when the caller named it; without the default file the shell
    // starts on the built-in values.
    if (!QFileInfo::exists(c.file)) {
        if (!path.isEmpty())
            throw rtl::Exception(
                QStringLiteral("No existe el archivo de configuración %1: indique el suyo con --config ARCHIVO.").arg(c.file));
        return c;
    }
    QSettings ini(c.file, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError)
        throw rtl::Exception(QStringLiteral("No se pudo leer el archivo de configuración %1.").arg(c.file));

    ini.beginGroup(QStringLiteral("Conexion"));
    // The current value serves as the fallback, so an absent key keeps the default set in the
    // struct.
    c.protocol = ini.value(QStringLiteral("Protocolo"), c.protocol).toString();
    c.alias = ini.value(QStringLiteral("Alias"), c.alias).toString();
    c.server = ini.value(QStringLiteral("Servidor"), c.server).toString();
    const QString ca = ini.value(QStringLiteral("CertificadoCA")).toString().trimmed();
    // A relative name is resolved against the installation folder, so it does not depend on the
    // working directory.
    if (!ca.isEmpty())
        c.authorityFile = QDir::isAbsolutePath(ca) ? ca : rtl::installationPath(ca);
    c.connectSeconds = seconds(ini, QStringLiteral("EsperaConexion"), c.file);
    c.callSeconds = seconds(ini, QStringLiteral("EsperaLlamada"), c.file);
    c.fetchSeconds = seconds(ini, QStringLiteral("EsperaLectura"), c.file);
    c.keepAliveSeconds = seconds(ini, QStringLiteral("KeepAlive"), c.file);
    c.keepAliveWaitSeconds = seconds(ini, QStringLiteral("EsperaKeepAlive"), c.file);
    ini.endGroup();

    ini.beginGroup(QStringLiteral("Sesion"));
    c.user = ini.value(QStringLiteral("Usuario")).toString();
    c.company = ini.value(QStringLiteral("Empresa")).toString();
    c.parameters = ini.value(QStringLiteral("Parametros")).toString();
    const QString variable = ini.value(QStringLiteral("ClaveEnv")).toString().trimmed();
    // The variable wins over Clave. One that is named but not set falls through to Clave, while
    // one set to an empty text counts as a password, which is why hasPassword exists. Because the
    // variable is removed here, a second read() in the same process no longer finds it.
    if (!variable.isEmpty() && qEnvironmentVariableIsSet(qPrintable(variable))) {
        c.password = qEnvironmentVariable(qPrintable(variable));
        c.hasPassword = true;
        // Read once: the password leaves the environment (and what children inherit).
        qunsetenv(qPrintable(variable));
    } else if (ini.contains(QStringLiteral("Clave"))) {
        // Refusing the password does not stop the load: the other settings are still read, and
        // hasPassword stays false with the reason in passwordWarning.
        if (!rtl::isOwnerOnly(c.file)) {
            c.passwordWarning = QStringLiteral("La clave de %1 no se usa: otros usuarios pueden leer el archivo "
                                               "(permita la lectura solo a su dueño, chmod 600).")
                                    .arg(c.file);
        } else {
            c.password = ini.value(QStringLiteral("Clave")).toString();
            c.hasPassword = true;
        }
    }
    ini.endGroup();

    ini.beginGroup(QStringLiteral("Proceso"));
    c.library = ini.value(QStringLiteral("Biblioteca")).toString();
    ini.endGroup();
    return c;
}

void Settings::applyToConnections() const
{
    if (!authorityFile.isEmpty())
        qputenv(rtl::rpc::AuthorityVariable, QFile::encodeName(authorityFile));
    putMilliseconds(rtl::rpc::ConnectTimeoutVariable, connectSeconds);
    putMilliseconds(rtl::rpc::CallTimeoutVariable, callSeconds);
    putMilliseconds(rtl::rpc::FetchTimeoutVariable, fetchSeconds);
    putMilliseconds(rtl::rpc::KeepAliveTimeVariable, keepAliveSeconds);
    putMilliseconds(rtl::rpc::KeepAliveTimeoutVariable, keepAliveWaitSeconds);
}

} // namespace qbp::shell
