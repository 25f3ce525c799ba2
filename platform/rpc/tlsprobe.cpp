/*
 * Finds out what a server speaks by connecting over TCP, sending a hand-built TLS greeting and
 * looking at the first byte that comes back. transportMismatch sets that answer against the
 * transport the client was configured for and words the disagreement for the user. Nothing is kept
 * between calls, and the calling thread blocks while the probe waits.
 */
#include "platform/rpc/tlsprobe.h"

#include <QByteArray>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace rtl::rpc {

namespace {

// A TLS 1.2 ClientHello with the usual ECDHE suites: any TLS server answers
// it with a handshake record (22) or an alert (21).
QByteArray clientHello()
{
    // Built from the inside out, since each layer carries the length of the one it wraps: the body
    // has 75 bytes, the handshake 79, the record 84. The literals hold zero bytes, at which a C
    // string would end, so their lengths are passed explicitly and must change with them.
    QByteArray body;
    body.append("\x03\x03", 2);                                      // client version
    body.append(QByteArray(32, '\x5a'));                             // random
    body.append('\x00');                                             // no session id
    body.append("\x00\x08\xc0\x2b\xc0\x2f\xc0\x2c\xc0\x30", 10);     // cipher suites
    body.append("\x01\x00", 2);                                      // no compression
    const QByteArray ext("\x00\x0a\x00\x06\x00\x04\x00\x17\x00\x1d"  // supported groups
                         "\x00\x0b\x00\x02\x01\x00"                  // point formats
                         "\x00\x0d\x00\x06\x00\x04\x04\x03\x08\x04", // signature algorithms
                         26);
    body.append(char(ext.size() >> 8)).append(char(ext.size() & 0xff)).append(ext);
    QByteArray handshake;
    handshake.append('\x01').append('\x00').append(char(body.size() >> 8)).append(char(body.size() & 0xff)).append(body);
    QByteArray record("\x16\x03\x01", 3);
    record.append(char(handshake.size() >> 8)).append(char(handshake.size() & 0xff)).append(handshake);
    return record;
}

bool splitEndpoint(const QString &endpoint, QByteArray &host, QByteArray &port)
{
    QString e = endpoint.trimmed();
    const qsizetype scheme = e.indexOf(QLatin1String("://"));
    if (scheme >= 0)
        e = e.mid(scheme + 3);
    // The last colon starts the port: "[::1]:50051" gives host ::1 and port 50051. Without a
    // colon, or with nothing before it, the endpoint is refused.
    const qsizetype colon = e.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    host = endpointHost(e).toUtf8();
    port = e.mid(colon + 1).toUtf8();
    return !host.isEmpty() && !port.isEmpty();
}

// Owns one socket, so that every `continue` in the probe's loop closes it.
struct Fd
{
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

bool waitFor(int fd, short events, int ms)
{
    pollfd p{fd, events, 0};
    int rc = 0;
    do {
        rc = ::poll(&p, 1, ms);
    } while (rc < 0 && errno == EINTR);
    // A hang-up or an error counts as ready too: the caller's next call on the socket tells what
    // happened. A timeout (rc 0) gives false.
    return rc == 1 && (p.revents & (events | POLLHUP | POLLERR));
}

} // namespace

EndpointSpeaks probeEndpoint(const QString &endpoint, std::chrono::milliseconds timeout)
{
    QByteArray host, port;
    if (!splitEndpoint(endpoint, host, port))
        return EndpointSpeaks::Nothing;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host.constData(), port.constData(), &hints, &found) != 0)
        return EndpointSpeaks::Nothing;
    // The timeout bounds each wait, not the whole probe: with 2000 ms, two addresses that never
    // answer take about 4 seconds, plus the name lookup.
    const int ms = int(timeout.count());
    EndpointSpeaks result = EndpointSpeaks::Nothing;
    for (addrinfo *a = found; a && result == EndpointSpeaks::Nothing; a = a->ai_next) {
        Fd s{::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol)};
        if (s.fd < 0)
            continue;
        if (::connect(s.fd, a->ai_addr, a->ai_addrlen) != 0) {
            if (errno != EINPROGRESS || !waitFor(s.fd, POLLOUT, ms))
                continue;
            int err = 0;
            socklen_t len = sizeof err;
            // POLLOUT also comes when the connection failed; SO_ERROR tells the two apart.
            if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
                continue;
        }
        const QByteArray hello = clientHello();
        // Without MSG_NOSIGNAL a peer that has already closed could raise SIGPIPE, which by
        // default ends the process.
        if (::send(s.fd, hello.constData(), size_t(hello.size()), MSG_NOSIGNAL) != hello.size())
            continue;
        // A gRPC server in plaintext greets with its HTTP/2 settings frame
        // (first byte 0, the length's high byte); a TLS one answers the hello.
        std::array<unsigned char, 1> first{};
        if (waitFor(s.fd, POLLIN, ms) && ::recv(s.fd, first.data(), 1, 0) == 1)
            result = (first[0] == 22 || first[0] == 21) ? EndpointSpeaks::Tls : EndpointSpeaks::Plaintext;
        else
            result = EndpointSpeaks::Plaintext; // connected, but no TLS answer
    }
    ::freeaddrinfo(found);
    return result;
}

QString transportMismatch(const QString &endpoint, const TransportSecurity &security, std::chrono::milliseconds timeout)
{
    switch (probeEndpoint(endpoint, timeout)) {
    case EndpointSpeaks::Nothing: return {};
    case EndpointSpeaks::Tls:
        if (!security.tls)
            return QStringLiteral("el servidor habla TLS y este equipo no lo tiene configurado: registre el "
                                  "certificado del servidor en la sección [Cifrado] del registro de servidores.");
        // Inferred, not checked: the probe never looks at the certificate, so this answer makes
        // sense only after a channel with `security` has failed to connect.
        return QStringLiteral("el certificado del servidor no es el registrado.");
    case EndpointSpeaks::Plaintext:
        if (security.tls)
            return QStringLiteral("el servidor atiende sin cifrar y este equipo espera TLS: configure el "
                                  "certificado del servidor, o registre SinCifrar en [Cifrado] si es a propósito.");
        return {};
    }
    return {};
}

} // namespace rtl::rpc
