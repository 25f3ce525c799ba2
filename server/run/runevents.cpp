#include "server/run/runevents.h"

#include <QDateTime>
#include <QMutex>
#include <cstdio>
#include <cstdlib>

namespace qbp::server {

namespace {

QMutex g_logLock;

bool underJournal()
{
    static const bool journal = std::getenv("JOURNAL_STREAM") != nullptr;
    return journal;
}

} // namespace

QString oneLine(const QString &text)
{
    QString line = text;
    for (QChar &c : line)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return line;
}

void logLine(LogLevel level, const QString &text)
{
    // A bound on any line, whatever a caller quotes into it.
    constexpr int Longest = 2000;
    QString safe = oneLine(text);
    if (safe.size() > Longest)
        safe = safe.left(Longest) + QChar(0x2026);
    const QByteArray line = safe.toUtf8();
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

} // namespace qbp::server

#include "server/session/context.h"

namespace qbp::server {

namespace {

QString who(const Instance &instance)
{
    return QStringLiteral("usuario %1, programa %2, sesión %3")
        .arg(instance.user.isEmpty() ? QStringLiteral("-") : instance.user,
             instance.program.isEmpty() ? QStringLiteral("-") : instance.program)
        .arg(instance.session);
}

QString requestCompany(const QVector<rtl::Variant> &args)
{
    try {
        if (!args.isEmpty() && args[0].isArray() && args[0].arraySize() > 1)
            return args[0].at(1).toStringOrEmpty();
    } catch (const rtl::Exception &) {
    }
    return QStringLiteral("?");
}

} // namespace

void logRunStart(const Instance &instance, const QVector<rtl::Variant> &args)
{
    logLine(LogLevel::Info,
            QStringLiteral("Inicio del proceso: empresa %1, %2").arg(requestCompany(args), who(instance)));
}

void logRunEnd(const Instance &instance, const QVector<rtl::Variant> &args, const rtl::Variant &result)
{
    QString counts;
    try {
        if (args.size() > 1 && args[1].isArray() && args[1].arraySize() == 4)
            counts = QStringLiteral("%1 seleccionados, %2 tratados, %3 procesados, %4 con error")
                         .arg(args[1].at(0).toStringOrEmpty(), args[1].at(1).toStringOrEmpty(),
                              args[1].at(2).toStringOrEmpty(), args[1].at(3).toStringOrEmpty());
    } catch (const rtl::Exception &) {
    }
    QString code;
    try {
        code = result.toStringOrEmpty();
    } catch (const rtl::Exception &) {
    }
    logLine(LogLevel::Info, QStringLiteral("Fin del proceso: empresa %1, %2, resultado %3%4")
                                .arg(requestCompany(args), who(instance), code,
                                     counts.isEmpty() ? QString() : QStringLiteral(": ") + counts));
}

void logRunFailure(const Instance &instance, const QString &reason)
{
    logLine(LogLevel::Error, QStringLiteral("Fin del proceso con falla: %1: %2").arg(who(instance), reason));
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

} // namespace qbp::server
