/*
 * Decides how a client reaches a server and builds the channel for it. transportFor turns the
 * registry entry, or the environment when there is none, into a TransportSecurity;
 * makeSecureChannel takes that, loads the authorities it names and creates the channel. The
 * remaining functions read waits from the environment and take endpoints apart as text, without
 * any name lookup.
 */
#include "platform/rpc/transport.h"

#include "platform/core/inifile.h"
#include "platform/core/installation.h"
#include "platform/rpc/remote.h"
#include "platform/wire/grpclog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <grpcpp/grpcpp.h>
#include <limits>

namespace rtl::rpc {

Q_LOGGING_CATEGORY(rpcLog, "qbp.rpc", QtCriticalMsg)

std::optional<std::chrono::milliseconds> millisecondsFromEnvironment(const char *variable)
{
    bool ok = false;
    const qlonglong ms = qEnvironmentVariable(variable).trimmed().toLongLong(&ok);
    // An unset variable reads as empty text and fails the conversion, so it ends here like "0" or
    // "5s". The upper limit lets later code narrow the value to int, as probeEndpoint does for
    // poll().
    if (!ok || ms <= 0 || ms > std::numeric_limits<int>::max())
        return std::nullopt;
    return std::chrono::milliseconds(ms);
}

namespace {

// Where Debian keeps the system's certification authorities in one file.
const char *const SystemAuthorities = "/etc/ssl/certs/ca-certificates.crt";

// Opens first and looks for the cause only after a failure. Both failures raise Unreachable, but
// only the missing file is named to the user by its path; for the others the path goes to the log.
std::string readAuthorities(const QString &path)
{
    QFile f(path);
    if (f.open(QIODevice::ReadOnly))
        return f.readAll().toStdString();
    if (!QFileInfo::exists(path))
        throw ERemoteError(FaultKind::Unreachable,
                           QStringLiteral("no existe el certificado %1 que el registro de servidores nombra en "
                                          "[Cifrado]: cópielo del servidor (su /etc/qbpdico/qbp-server.crt) o "
                                          "corrija la entrada")
                               .arg(path));
    // The clerk cannot act on the path: the file is named by where it is set.
    qCWarning(rpcLog, "authority file %s unreadable: %s", qPrintable(path), qPrintable(f.errorString()));
    // Only the path arrives here, so its origin is found by comparing it with the two other
    // sources; what matches neither came from the registry.
    const QString setting =
        path == QLatin1String(SystemAuthorities) ? QStringLiteral("las autoridades de certificación del sistema")
        : path == qEnvironmentVariable(AuthorityVariable)
            ? QStringLiteral("el certificado de la autoridad que nombra la variable %1").arg(QLatin1String(AuthorityVariable))
            : QStringLiteral("el certificado de la autoridad que el registro de servidores nombra"
                             " en [Cifrado]");
    // The folder test goes first, since a folder exists too and yet cannot be opened as a file.
    const QString reason = QFileInfo(path).isDir() ? QStringLiteral("es una carpeta, no un archivo")
                           : f.error() == QFileDevice::PermissionsError
                               ? QStringLiteral("este usuario no tiene permiso para leerlo")
                               : QStringLiteral("el archivo no se puede abrir");
    throw ERemoteError(FaultKind::Unreachable, QStringLiteral("no se puede leer %1 (%2): pida al administrador que lo "
                                                              "revise")
                                                   .arg(setting, reason));
}

} // namespace

QString endpointHost(const QString &endpoint)
{
    QString e = endpoint.trimmed();
    const qsizetype scheme = e.indexOf(QLatin1String("://"));
    if (scheme >= 0)
        e = e.mid(scheme + 3);
    // Brackets are handled before colons are counted: "[::1]:50051" gives ::1. Below, exactly one
    // colon means host and port, so "srv:50051" gives srv, while a bare "::1" has two and is
    // returned whole.
    if (e.startsWith(QLatin1Char('['))) {
        const qsizetype close = e.indexOf(QLatin1Char(']'));
        return close > 0 ? e.mid(1, close - 1) : e;
    }
    if (e.count(QLatin1Char(':')) == 1)
        return e.left(e.indexOf(QLatin1Char(':')));
    return e;
}

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || host == QLatin1String("::1"))
        return true;
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4 || parts.first() != QLatin1String("127"))
        return false;
    for (const QString &p : parts) {
        bool ok = false;
        const int v = p.toInt(&ok);
        if (!ok || v < 0 || v > 255)
            return false;
    }
    return true;
}

TransportSecurity transportFor(const QString &programId, const QString &endpoint, const QString &registryPath)
{
    TransportSecurity s;
    QString value;
    if (QFileInfo::exists(registryPath))
        value = IniFile(registryPath).ReadString(CipherSection, programId, QString()).trimmed();
    // The default TransportSecurity has `tls` false, so returning it untouched means plaintext.
    // Every other path must set `tls` itself.
    if (value.compare(PlaintextTransport, Qt::CaseInsensitive) == 0)
        return s;
    if (!value.isEmpty()) {
        s.tls = true;
        s.authorityFile = QDir::isAbsolutePath(value) ? value : installationPath(value);
        return s;
    }
    // Plaintext only when the registry says so: a password never crosses
    // an unencrypted connection by default, not even on this computer.
    Q_UNUSED(endpoint);
    s.tls = true;
    // Empty when the variable is unset, which makeSecureChannel takes as the system's authorities.
    s.authorityFile = qEnvironmentVariable(AuthorityVariable);
    return s;
}

std::shared_ptr<grpc::Channel> makeSecureChannel(const QString &endpoint, const TransportSecurity &security, KeepAlive keepAlive)
{
    rtl::wire::quietGrpcLog(); // the user reads our message, not gRPC's own lines
    if (!security.tls)
        return makeChannel(endpoint, keepAlive);
    grpc::SslCredentialsOptions options;
    // A named file that cannot be read raises instead of falling back to the system's authorities.
    // When the system's file is absent as well, pem_root_certs stays empty and gRPC uses its own
    // default roots. The file is read again for each channel, so a replaced certificate counts
    // from the next one on.
    if (!security.authorityFile.isEmpty())
        options.pem_root_certs = readAuthorities(security.authorityFile);
    else if (QFileInfo::exists(QLatin1String(SystemAuthorities)))
        options.pem_root_certs = readAuthorities(QLatin1String(SystemAuthorities));
    // gRPC connects later, not here: a server that is down or a certificate that does not match
    // shows only when the channel is used.
    return grpc::CreateCustomChannel(endpoint.toStdString(), grpc::SslCredentials(options), channelArguments(keepAlive));
}

} // namespace rtl::rpc
