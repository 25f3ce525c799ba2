#include "server/config/serverlog.h"

#include "platform/wire/grpclog.h"

#include <QDateTime>
#include <QMutex>
#include <QRandomGenerator>
#include <cstdio>
#include <cstdlib>

namespace qbp::server::config {

namespace {

QMutex g_logLock;

bool underJournal()
{
    static const bool journal = std::getenv("JOURNAL_STREAM") != nullptr;
    return journal;
}

bool bidiControl(char16_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

QString plainText(const QString &text)
{
    QString out = text;
    for (QChar &c : out)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator
            || bidiControl(c.unicode()))
            c = QLatin1Char('?');
    return out;
}

QString clip(const QString &text, int limit)
{
    QString out = plainText(text.left(limit));
    if (text.size() > limit)
        out += QChar(0x2026);
    return out;
}

void logLine(LogLevel level, const QString &text)
{
    // A bound on any line, whatever a caller quotes into it.
    constexpr int Longest = 2000;
    const QByteArray line = clip(text, Longest).toUtf8();
    QMutexLocker locker(&g_logLock);
    // The journal stamps each line itself; elsewhere the line carries the
    // local time.
    if (underJournal())
        std::fprintf(stderr, "<%d>%s\n", int(level), line.constData());
    else
        std::fprintf(stderr, "%s %s\n",
                     QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toUtf8().constData(),
                     line.constData());
    std::fflush(stderr);
}

QString logDatabaseFailure(const QString &detail)
{
    // Random, so that replicas sharing one database never hand out the same number.
    const quint32 reference = 100000 + QRandomGenerator::system()->bounded(900000u);
    logLine(LogLevel::Error, QStringLiteral("error de base de datos, referencia %1: %2").arg(reference).arg(detail));
    return QStringLiteral("Error de base de datos en el servidor de aplicaciones (referencia %1); el detalle está en el"
                          " registro del servidor")
        .arg(reference);
}

void logRefusal(const QString &what, const QString &reason)
{
    // At most a few refusal lines a second: a flood of bad requests must not
    // flood the log (or block the server on a full one); the lines left out
    // are counted in the next one written.
    constexpr int PerSecond = 10;
    static QMutex lock;
    static qint64 second = 0;
    static int written = 0;
    static qint64 leftOut = 0;
    qint64 omitted = 0;
    {
        QMutexLocker locker(&lock);
        const qint64 now = QDateTime::currentMSecsSinceEpoch() / 1000;
        if (now != second) {
            second = now;
            written = 0;
        }
        if (written >= PerSecond) {
            ++leftOut;
            return;
        }
        ++written;
        omitted = leftOut;
        leftOut = 0;
    }
    QString line = QStringLiteral("Rechazo de %1: %2").arg(what, reason);
    if (omitted > 0)
        line += QStringLiteral(" (y %1 rechazos más que no se registraron)").arg(omitted);
    logLine(LogLevel::Notice, line);
}

void routeGrpcLogToServerLog()
{
    rtl::wire::routeGrpcLog([](const rtl::wire::GrpcLogLine &line) {
        if (rtl::wire::isHandshakeFailure(line))
            logRefusal(QStringLiteral("una conexión"),
                       QStringLiteral("no se completó el acuerdo TLS (el cliente no usa cifrado o no confía en el "
                                      "certificado de este servidor)"));
        else
            logLine(line.error ? LogLevel::Warning : LogLevel::Info, QStringLiteral("gRPC: ") + line.text);
    });
}

} // namespace qbp::server::config
