#include "platform/data/packetchangelog_p.h"

#include "platform/data/dataerror.h"

#include <QHash>
#include <QSet>
#include <QStringList>

namespace rtl::data::detail {

std::vector<DataRow> resolveChangeLog(std::vector<ReadRow> &rows, const QString &changeLog)
{
    const qsizetype n = qsizetype(rows.size());
    QHash<qsizetype, qsizetype> replacedBy; // original -> newer version (0-based)
    QSet<qsizetype> isReplacement;
    QSet<qsizetype> deleted;
    const QStringList parts = changeLog.simplified().split(u' ', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i + 2 < parts.size(); i += 3) {
        const qsizetype row = parts[i].toLongLong() - 1;
        const qsizetype original = parts[i + 1].toLongLong() - 1;
        const int kind = parts[i + 2].toInt();
        if (row < 0 || row >= n)
            failPacket(QStringLiteral("el registro de cambios se refiere a la fila %1, que no existe").arg(row + 1));
        if (kind & 2) {
            deleted.insert(row);
            if (original >= 0 && original < n)
                deleted.insert(original);
        }
        if ((kind & 8) && original >= 0 && original < n && original != row) {
            replacedBy.insert(original, row);
            isReplacement.insert(row);
        }
    }

    std::vector<DataRow> out;
    out.reserve(rows.size());
    for (qsizetype i = 0; i < n; ++i) {
        if ((rows[size_t(i)].rowState & 2) || deleted.contains(i) || isReplacement.contains(i))
            continue;
        DataRow values = std::move(rows[size_t(i)].values);
        qsizetype current = i;
        bool gone = false;
        for (int guard = 0; replacedBy.contains(current) && guard < n; ++guard) {
            current = replacedBy.value(current);
            if ((rows[size_t(current)].rowState & 2) || deleted.contains(current)) {
                gone = true;
                break;
            }
            const DataRow &newer = rows[size_t(current)].values;
            for (qsizetype k = 0; k < values.size(); ++k)
                if (!newer[k].isEmpty())
                    values[k] = newer[k];
        }
        if (!gone)
            out.push_back(std::move(values));
    }
    return out;
}

} // namespace rtl::data::detail
