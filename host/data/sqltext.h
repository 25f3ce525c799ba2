#pragma once

#include <QString>
#include <QStringList>

// Statement text helpers shared by the connection and the queries.
namespace sqltext {
// The names of the ":NAME" parameters in order of first appearance (text
// in quotes and comments skipped; "::" is not a parameter).
QStringList paramNames(const QString &sql);
// The text with each parameter replaced by "?", and the name of each
// placeholder in order (a name used twice appears twice).
QString toPositional(const QString &sql, QStringList &occurrences);
// A plain identifier, possibly qualified ("dbo.GN_DLOGE").
bool isIdentifier(const QString &name);
} // namespace sqltext
