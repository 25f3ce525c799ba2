/*
 * Reads the host program's settings from an INI file into a value object, starting from that
 * object's defaults. The password comes from an environment variable the file names or, failing
 * that, from the file itself if its permissions allow. Passing the certificate path on to the RPC
 * layer is a separate call, since reading leaves the environment untouched.
 */
#include "hostapp/configuracion.h"

#include "platform/core/installation.h"
#include "platform/core/privatefile.h"
#include "platform/rpc/transport.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <stdexcept>

namespace {


} // namespace

QString TConfiguracion::ArchivoPredeterminado()
{
    return rtl::installationPath(QStringLiteral("qbp-host.ini"));
}

TConfiguracion TConfiguracion::Leer(const QString &pStArchivo)
{
    TConfiguracion c;
    c.Archivo = pStArchivo.isEmpty() ? ArchivoPredeterminado() : pStArchivo;
    // Only a file the caller named has to exist; without the default one, the defaults are
    // returned with Archivo still filled in.
    if (!QFileInfo::exists(c.Archivo)) {
        if (!pStArchivo.isEmpty())
            throw std::runtime_error(QStringLiteral("No existe el archivo de configuración %1.").arg(c.Archivo).toStdString());
        return c;
    }
    QSettings ini(c.Archivo, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError)
        throw std::runtime_error(QStringLiteral("No se pudo leer el archivo de configuración %1.").arg(c.Archivo).toStdString());

    ini.beginGroup(QStringLiteral("Conexion"));
    c.Protocolo = ini.value(QStringLiteral("Protocolo"), c.Protocolo).toString();
    c.Alias = ini.value(QStringLiteral("Alias"), c.Alias).toString();
    c.Servidor = ini.value(QStringLiteral("Servidor"), c.Servidor).toString();
    const QString ca = ini.value(QStringLiteral("CertificadoCA")).toString().trimmed();
    // A relative path is resolved through the installation path, so it does not depend on the
    // working directory.
    if (!ca.isEmpty())
        c.CertificadoCA = QDir::isAbsolutePath(ca) ? ca : rtl::installationPath(ca);
    ini.endGroup();

    ini.beginGroup(QStringLiteral("Sesion"));
    c.Usuario = ini.value(QStringLiteral("Usuario")).toString();
    c.Empresa = ini.value(QStringLiteral("Empresa")).toString();
    c.Parametros = ini.value(QStringLiteral("Parametros")).toString();
    const QString variable = ini.value(QStringLiteral("ClaveEnv")).toString().trimmed();
    // A variable that is set wins over the file's own entry, even if its value is empty; one that
    // is named but not set falls through to that entry.
    if (!variable.isEmpty() && qEnvironmentVariableIsSet(qPrintable(variable))) {
        c.Clave = qEnvironmentVariable(qPrintable(variable));
        c.TieneClave = true;
    } else if (ini.contains(QStringLiteral("Clave"))) {
        // A refused password does not stop the reading: the notice is stored for the caller and
        // TieneClave is not set here.
        if (!rtl::isOwnerOnly(c.Archivo)) {
            c.AvisoClave = QStringLiteral("La clave de %1 no se usa: otros usuarios pueden leer el archivo "
                                          "(permita la lectura solo a su dueño, chmod 600).")
                               .arg(c.Archivo);
        } else {
            c.Clave = ini.value(QStringLiteral("Clave")).toString();
            c.TieneClave = true;
        }
    }
    ini.endGroup();

    ini.beginGroup(QStringLiteral("Proceso"));
    c.Biblioteca = ini.value(QStringLiteral("Biblioteca")).toString();
    ini.endGroup();
    return c;
}

void TConfiguracion::AplicarCifrado() const
{
    // With no certificate configured, a value already in the environment stays in force.
    if (!CertificadoCA.isEmpty())
        qputenv(rtl::rpc::AuthorityVariable, QFile::encodeName(CertificadoCA));
}
