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
//   EsperaConexion=5        ; seconds to reach the server
//   EsperaLlamada=120       ; seconds a call may take ("Procesar": 12 hours)
//   EsperaLectura=300       ; seconds a provider's read may take
//   KeepAlive=5             ; seconds between the checks that the server
//   EsperaKeepAlive=5       ; answers, and the wait for its answer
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
    QString server;        // empty: the server registry's host
    QString authorityFile; // absolute, or in the installation folder
    // The connections' waits in seconds; 0: the connection's default.
    int connectSeconds = 0, callSeconds = 0, fetchSeconds = 0, keepAliveSeconds = 0, keepAliveWaitSeconds = 0;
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
    // Hands CertificadoCA and the waits to the plug-in's connections (they
    // read them from the environment; the registry's authority comes first).
    void applyToConnections() const;
};

} // namespace qbp::shell
