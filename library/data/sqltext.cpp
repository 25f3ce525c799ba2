/*
 * Works on SQL statements and phrases as plain text, without parsing them. Clause positions are
 * found in an upper-cased copy and then used to cut the original, so both must have the same
 * length. Reordering a query first validates the column list, then replaces or appends the clause
 * and reopens the query.
 */
#include "library/data/sqltext.h"

#include "host/data/squery.h"
#include "platform/core/error.h"

#include <QRegularExpression>

namespace gnlibre::data {

namespace {

// Upper case of the letters a to z only, so positions stay the same.
QString upperAscii(const QString &text)
{
    // QString::toUpper may lengthen text, for instance "ß" to "SS", and would shift every index
    // after it.
    QString out = text;
    for (QChar &c : out)
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - (u'a' - u'A'));
    return out;
}

} // namespace

QString sentenciaWhere(const QString &commandText)
{
    const QString upper = upperAscii(commandText);
    const qsizetype where = upper.indexOf(QLatin1String("WHERE"));
    if (where < 0)
        return QString();
    // 0-based index of the clause's end, exclusive.
    qsizetype end = commandText.size();
    const qsizetype groupBy = upper.indexOf(QLatin1String("GROUP BY"));
    if (groupBy >= 0)
        end = groupBy;
    // Tested second so that ORDER BY overrides GROUP BY as the end. In "SELECT A FROM T WHERE A=1
    // ORDER BY A" WHERE is at 16 and ORDER BY at 26, which gives the ten characters "WHERE A=1 "
    // with its trailing blank.
    const qsizetype orderBy = upper.indexOf(QLatin1String("ORDER BY"));
    if (orderBy >= 0)
        end = orderBy;
    // An end keyword found before WHERE would give a negative length, which mid() takes as "to the
    // end of the text".
    if (end <= where)
        return QString();
    return commandText.mid(where, end - where);
}

void checkOrderByList(const QString &orderBy)
{
    // Anchored at both ends, so each item must match whole: "1" and "T.NOMBRE desc" pass, "A B"
    // does not. An empty item, as in "A,,B", fails as well.
    static const QRegularExpression item(
        QStringLiteral(R"(^\s*(?:[A-Za-z_][A-Za-z0-9_$#]*(?:\.[A-Za-z_][A-Za-z0-9_$#]*)*|[0-9]+)(?:\s+(?:ASC|DESC))?\s*$)"),
        QRegularExpression::CaseInsensitiveOption);
    const QStringList items = orderBy.split(u',');
    bool ok = !orderBy.trimmed().isEmpty();
    for (const QString &i : items)
        ok = ok && item.match(i).hasMatch();
    if (!ok)
        throw rtl::Exception(QStringLiteral("Orden no válido: '%1'. Se espera una lista de columnas o posiciones, "
                                            "cada una con ASC o DESC opcional, separadas por comas")
                                 .arg(orderBy));
}

void verOrden(SQuery &query, const QString &orderBy)
{
    // Must come first: the list is joined to the SQL as text, and a throw here leaves the query
    // open and unchanged.
    checkOrderByList(orderBy);
    query.close();
    const QString text = query.sqlText();
    const qsizetype at = upperAscii(text).indexOf(QLatin1String("ORDER BY"));
    if (at >= 0)
        query.setSQL({text.left(at)});
    query.addSQL(QStringLiteral(" ORDER BY ") + orderBy);
    query.open();
}

QStringList separarPalabras(const QString &phrase)
{
    QStringList words;
    QString current;
    // Ends the current word. Empty pieces from repeated blanks, and pieces made only of control
    // characters, are dropped; a tab inside a word stays, so "a\tb" is one word.
    const auto flush = [&] {
        bool blank = true;
        for (const QChar c : std::as_const(current))
            if (c.unicode() > 32) {
                blank = false;
                break;
            }
        if (!blank)
            words.append(current);
        current.clear();
    };
    for (const QChar c : phrase) {
        if (c == u' ')
            flush();
        else
            current += c;
    }
    // The last word has no blank after it and would be lost without this call.
    flush();
    return words;
}

} // namespace gnlibre::data
