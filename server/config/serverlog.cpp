#include "server/config/serverlog.h"

#include "server/run/runevents.h"

#include <QDateTime>
#include <QMutex>
#include <QRandomGenerator>
#include <cstdio>

namespace qbp::server {

void logLine(const QString &line)
{
    // One writer for every line, so that under the journal each carries its
    // priority: a warning or error by its first word, else information.
    LogLevel level = LogLevel::Info;
    if (line.startsWith(QLatin1String("AVISO")))
        level = LogLevel::Warning;
    else if (line.startsWith(QLatin1String("error"), Qt::CaseInsensitive))
        level = LogLevel::Error;
    logLine(level, line);
}

QString logDatabaseFailure(const QString &detail)
{
    // Random, so that replicas sharing one database never hand out the same number.
    const quint32 reference = 100000 + QRandomGenerator::system()->bounded(900000u);
    logLine(QStringLiteral("error de base de datos, referencia %1: %2").arg(reference).arg(detail));
    return QStringLiteral("Error de base de datos en el servidor de aplicaciones (referencia %1); el detalle está en el"
                          " registro del servidor")
        .arg(reference);
}

QString clip(const QString &text, int limit)
{
    QString out = text.left(limit);
    for (QChar &c : out)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char('?');
    if (text.size() > limit)
        out += QChar(0x2026);
    return out;
}

} // namespace qbp::server
