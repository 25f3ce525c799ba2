#pragma once

#include "platform/core/variant.h"
#include "platform/data/dataset.h"

#include <QString>
#include <QStringList>
#include <QVector>

namespace qbp::server::run {

// A column of the loan selection: its table alias, name and field type.
struct SelectionColumn
{
    QString alias;
    rtl::FieldDef def;
    QString label;
};
const QVector<SelectionColumn> &selectionColumns();
QVector<rtl::FieldDef> selectionFieldDefs();

// A search condition added after the stored statement, ready to bind.
struct SearchCondition
{
    QString sql;         // "  AND PR.COD_EMPL = :QBP_C1"
    QString placeholder; // ":QBP_C1"
    rtl::Variant value;  // the literal, of the column's kind (a date for dates)
    rtl::FieldType type;
};

// The lines of a statement from a client, split on line ends (CRLF or LF),
// without the empty lines that end it.
QStringList statementLines(const QString &text);

// Checks that `lines` are the stored loan selection followed only by search
// conditions "  AND <alias>.<column> <operator> <literal>" (column one the
// statement selects; operator = <> < > <= >= LIKE; literal a number, a text
// in single quotes with inner quotes doubled, or a date 'YYYY-MM-DD'), and
// returns the conditions with their literals as values to bind. Anything
// else raises ERemoteError (StatementRefused) naming what was refused.
QVector<SearchCondition> parseSelection(const QStringList &lines);

// The restriction to one company that the server adds after the stored
// selection and the client's conditions, and the placeholder it binds.
QString companyCondition();
QString companyPlaceholder();

// True when `lines` are exactly `stored` (one statement, its own blanks),
// whatever the line ends.
bool sameStatement(const QStringList &lines, const QString &stored);

} // namespace qbp::server::run
