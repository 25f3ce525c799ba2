#pragma once

#include <QString>

namespace qbp::shell {

// The host shell's settings, from an INI file ("qbp-host.ini" in the
// installation folder unless another is named):
//
//   [Conexion]
//   Protocolo=DCOM          ; "DCOM": the classic application server
//   Alias=QUELVO
//   Servidor=srv1           ; the classic server's computer, replacing the
//                           ; registry's host (unset: the registry's)
//   CertificadoCA=ca.pem    ; the authority to trust for servers that the
//                           ; server registry names none for (TLS)
//   [Sesion]
//   Usuario=ADMIN
//   ClaveEnv=QBP_CLAVE      ; the password from this environment variable, or
//   Clave=...               ; the password itself, only in a file that other
//                           ; users cannot read
//   Empresa=1
//   Parametros=
//   [Proceso]
//   Biblioteca=/ruta/libQBpPdico.so
//
// A password is never taken from the command line.
struct Settings
{
    QString file;
    QString protocol = QStringLiteral("DCOM");
    QString alias = QStringLiteral("QUELVO");
    QString server; // empty: the server registry's host
    QString authorityFile; // absolute, or in the installation folder
    QString user;
    QString password;
    bool hasPassword = false;
    QString company;
    QString parameters;
    QString library;
    // Why a password in the file was not taken (empty when there was none
    // or it was taken).
    QString passwordWarning;

    // Reads the file; a file that does not exist gives the defaults. Raises
    // rtl::Exception when it exists and cannot be read.
    static Settings read(const QString &path = {});
    static QString defaultFile();
    // Hands CertificadoCA to the plug-in's connections (they read it from
    // the environment when the server registry names no authority).
    void applyAuthority() const;
};

} // namespace qbp::shell
