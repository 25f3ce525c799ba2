/*
 * Writes time-stamped lines to stderr and keeps database details there: the caller gets a message
 * with only a six-digit reference, which the logged line repeats so that the two can be matched.
 */
#include "server/core/serverlog.h"

#include <QDateTime>
#include <QMutex>
#include <QRandomGenerator>
#include <cstdio>

namespace qbp::server {

void logLine(const QString &line)
{
    static QMutex lock;
    const QByteArray text = (QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz "))
                             + line + QLatin1Char('\n'))
                                .toUtf8();
    // The text is built before locking; the lock covers write and flush, so lines of different
    // threads do not mix.
    QMutexLocker locker(&lock);
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fflush(stderr);
}

QString logDatabaseFailure(const QString &detail)
{
    // Random, so that replicas sharing one database never hand out the same number.
    const quint32 reference = 100000 + QRandomGenerator::system()->bounded(900000u);
    // The detail goes in last, so a "%1" inside it is not taken for a placeholder.
    logLine(QStringLiteral("error de base de datos, referencia %1: %2").arg(reference).arg(detail));
    return QStringLiteral("Error de base de datos en el servidor de aplicaciones (referencia %1); el detalle está en el"
                          " registro del servidor")
        .arg(reference);
}

QString clip(const QString &text, int limit)
{
    // The ellipsis comes on top of the limit: "abcdef" clipped to 3 gives "abc…", four characters.
    QString out = text.left(limit);
    for (QChar &c : out)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char('?');
    if (text.size() > limit)
        out += QChar(0x2026);
    return out;
}

} // namespace qbp::server
