/*
 * Finds the ":NAME" parameters in a statement and checks names that are to stand in one unquoted.
 * paramNames and toPositional both run scanParams with a callback, so they agree on what counts as
 * a parameter. The scan goes once from left to right and keeps no state between calls.
 */
#include "host/data/sqltext.h"

#include <QRegularExpression>

namespace sqltext {

namespace {

bool isSqlIdentChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

// Walks the text and calls `param` for each ":NAME" outside quotes and
// comments, with the position of the colon and the name's length.
template <typename F>
void scanParams(const QString &sql, F param)
{
    const qsizetype n = sql.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = sql.at(i);
        // A doubled quote belongs to the quoted text: in 'it''s :X' the scan passes the pair and
        // :X is not a parameter. Without a closing quote, i ends at n + 1 and the loop stops.
        if (c == u'\'' || c == u'"') {
            qsizetype j = i + 1;
            while (j < n) {
                if (sql.at(j) == c) {
                    if (j + 1 < n && sql.at(j + 1) == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            i = j + 1;
        } else if (c == u'-' && i + 1 < n && sql.at(i + 1) == u'-') {
            while (i < n && sql.at(i) != u'\n')
                ++i;
        } else if (c == u'/' && i + 1 < n && sql.at(i + 1) == u'*') {
            const qsizetype end = sql.indexOf(QLatin1String("*/"), i + 2);
            i = end < 0 ? n : end + 2;
        } else if (c == u':') {
            if (i + 1 < n && sql.at(i + 1) == u':') {
                i += 2; // a PostgreSQL cast
                continue;
            }
            qsizetype j = i + 1;
            while (j < n && isSqlIdentChar(sql.at(j)))
                ++j;
            // A lone colon has no name and is passed over; the look back keeps the third colon of
            // ":::X" from starting one.
            if (j > i + 1 && (i == 0 || sql.at(i - 1) != u':'))
                param(i, j - i - 1);
            i = qMax(j, i + 1);
        } else {
            ++i;
        }
    }
}

} // namespace

QStringList paramNames(const QString &sql)
{
    QStringList names;
    scanParams(sql, [&](qsizetype at, qsizetype length) {
        const QString name = sql.mid(at + 1, length);
        // The first spelling is kept: ":Cod" followed by ":COD" gives just "Cod".
        for (const QString &seen : std::as_const(names))
            if (seen.compare(name, Qt::CaseInsensitive) == 0)
                return;
        names.append(name);
    });
    return names;
}

QString toPositional(const QString &sql, QStringList &occurrences)
{
    occurrences.clear();
    QString out;
    out.reserve(sql.size());
    qsizetype last = 0;
    // "A = :X OR B = :X" becomes "A = ? OR B = ?" and occurrences gets X twice, so values can be
    // bound by position.
    scanParams(sql, [&](qsizetype at, qsizetype length) {
        out += QStringView(sql).mid(last, at - last);
        out += u'?';
        occurrences.append(sql.mid(at + 1, length));
        last = at + 1 + length;
    });
    out += QStringView(sql).mid(last);
    return out;
}

bool isIdentifier(const QString &name)
{
    static const QRegularExpression re(QStringLiteral(R"(^[A-Za-z_][A-Za-z0-9_$#]*(\.[A-Za-z_][A-Za-z0-9_$#]*)*$)"));
    return re.match(name).hasMatch();
}

} // namespace sqltext
