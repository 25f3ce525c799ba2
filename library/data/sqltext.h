#pragma once

#include <QString>
#include <QStringList>

class SQuery;

namespace gnlibre::data {

// The WHERE clause of a statement: from the first "WHERE" up to the
// character before "ORDER BY" (or "GROUP BY" when there is no ORDER BY), or
// to the end; keywords found as plain substrings of the upper-cased text.
QString sentenciaWhere(const QString &commandText);

// Accepts only an ORDER BY list: column names (possibly qualified) or
// positions, each optionally followed by ASC or DESC, separated by commas.
// Raises rtl::Exception "Orden no válido: ..." otherwise.
void checkOrderByList(const QString &orderBy);

// Replaces the query's ORDER BY clause (and all after it) by
// " ORDER BY <orderBy>", or appends it, and reopens the query. The list is
// checked first; a list that fails leaves the query untouched.
void verOrden(SQuery &query, const QString &orderBy);

// The words of a phrase, split at blanks (code 32 only).
QStringList separarPalabras(const QString &phrase);

} // namespace gnlibre::data
