/*
 * Holds the column table of the loan selection and uses it to admit a client's statement.
 * parseSelection compares the leading lines with the stored selection and hands each further line
 * to parseCondition, which matches it against one pattern and looks its column up in the table.
 * The condition's SQL is then rebuilt from the table's names, an operator from a fixed list and a
 * placeholder, while the literal travels apart as a value to bind. A line that does not fit ends
 * the parse with StatementRefused.
 */
#include "server/run/selection.h"

#include "platform/wire/fault.h"
#include "server/db/statements.h"

#include <QDate>
#include <QRegularExpression>

namespace qbp::server::run {

using namespace qbp::server::db;

using rtl::FieldType;
using rtl::wire::ERemoteError;
using rtl::wire::FaultKind;

const QVector<SelectionColumn> &selectionColumns()
{
    auto col = [](const char *alias, const char *name, FieldType type, int size, bool required, const char16_t *label) {
        SelectionColumn c;
        c.alias = QString::fromLatin1(alias);
        c.def.name = QString::fromLatin1(name);
        c.def.type = type;
        c.def.size = size;
        c.def.required = required;
        c.label = QString::fromUtf16(label);
        return c;
    };
    // Built once, on the first call, and unchanged afterwards, so findColumn can return pointers
    // into it. A column has to be listed here for a search condition to name it.
    static const QVector<SelectionColumn> columns = {
        col("PR", "RMT_PRES", FieldType::Integer, 0, true, u"Secuencial Préstamo"),
        col("PR", "COD_EMPL", FieldType::Float, 0, true, u"Identificación"),
        col("EM", "APE_EMPL", FieldType::String, 40, false, u"Apellidos"),
        col("EM", "NOM_EMPL", FieldType::String, 40, false, u"Nombres"),
        col("PR", "NRO_CONT", FieldType::FixedChar, 12, true, u"Nro. Contrato"),
        col("CO", "IND_ACTI", FieldType::FixedChar, 1, false, u"Indicador Actividad"),
        col("CO", "COD_CARG", FieldType::FixedChar, 6, false, u"Cargo"),
        col("CO", "COD_CCOS", FieldType::SmallInt, 0, false, u"Centro Costos"),
        col("PR", "COD_PRES", FieldType::SmallInt, 0, true, u"Préstamo"),
        col("MA", "NOM_PRES", FieldType::FixedChar, 50, false, u"Nombre Préstamo"),
        col("PR", "COD_TERC", FieldType::Float, 0, true, u"Tercero"),
        col("TE", "NOM_TERC", FieldType::FixedChar, 40, true, u"Nombre Tercero"),
        col("PR", "FEC_DESE", FieldType::DateTime, 0, true, u"Fecha Desembolso"),
        col("PR", "FEC_CAPI", FieldType::DateTime, 0, true, u"Fecha Capitalización"),
        col("PR", "VAL_PRES", FieldType::Float, 0, true, u"Valor Préstamo"),
        col("PR", "PLZ_PRES", FieldType::SmallInt, 0, true, u"Plazo Préstamo"),
        col("PR", "NUM_CUOT", FieldType::SmallInt, 0, true, u"Nro Cuotas"),
        col("PR", "VAL_CUOT", FieldType::Float, 0, true, u"Valor Cuota"),
        col("PR", "CAP_PAGA", FieldType::Float, 0, true, u"Capital Pagado"),
        col("PR", "INT_PAGA", FieldType::Float, 0, true, u"Intereses Pagados"),
        col("PR", "COD_ARBO", FieldType::SmallInt, 0, false, u"Árbol"),
        col("PR", "IDE_ARBO", FieldType::FixedChar, 2, false, u"Identificador Árbol"),
        col("PR", "COD_NIV1", FieldType::Integer, 0, false, u"Nivel 1"),
        col("PR", "COD_NIV2", FieldType::Integer, 0, false, u"Nivel 2"),
        col("PR", "COD_NIV3", FieldType::Integer, 0, false, u"Nivel 3"),
        col("PR", "COD_NIV4", FieldType::Integer, 0, false, u"Nivel 4"),
        col("PR", "COD_NIV5", FieldType::Integer, 0, false, u"Nivel 5"),
        col("PR", "COD_NIV6", FieldType::Integer, 0, false, u"Nivel 6"),
        col("PR", "COD_NIV7", FieldType::Integer, 0, false, u"Nivel 7"),
        col("PR", "RMT_NIVE", FieldType::Integer, 0, false, u"Identificador Nivel"),
        col("MA", "CON_DICO", FieldType::SmallInt, 0, false, u"Concepto Díficil Cobro"),
    };
    return columns;
}

QVector<rtl::FieldDef> selectionFieldDefs()
{
    QVector<rtl::FieldDef> defs;
    for (const SelectionColumn &c : selectionColumns())
        defs.push_back(c.def);
    return defs;
}

QStringList statementLines(const QString &text)
{
    // "A\r\nB\r\n" splits into "A\r", "B\r" and "", and ends as "A" and "B". The carriage returns
    // go first, as a last line holding only "\r" would not count as empty below. Lines of blanks
    // are kept.
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    while (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    return lines;
}

QString companyPlaceholder()
{
    // Cannot clash with the conditions' own placeholders, which are :QBP_C followed by a number.
    return QStringLiteral(":QBP_EMPR");
}

QString companyCondition()
{
    return QStringLiteral("  AND PR.COD_EMPR = ") + companyPlaceholder();
}

bool sameStatement(const QStringList &lines, const QString &stored)
{
    // statementLines drops the empty lines that end `stored`, so the same is done here before
    // comparing. Carriage returns are not removed from `lines`: the caller passes lines already
    // split.
    QStringList normal = lines;
    while (!normal.isEmpty() && normal.constLast().isEmpty())
        normal.removeLast();
    return normal == statementLines(stored);
}

namespace {

[[noreturn]] void refuse(const QString &message)
{
    throw ERemoteError(FaultKind::StatementRefused, message);
}

const SelectionColumn *findColumn(const QString &alias, const QString &name)
{
    for (const SelectionColumn &c : selectionColumns()) {
        // Case is ignored, so "pr.val_cuot" finds PR.VAL_CUOT. The alias must match as well as the
        // name.
        if (c.alias.compare(alias, Qt::CaseInsensitive) == 0 && c.def.name.compare(name, Qt::CaseInsensitive) == 0)
            return &c;
    }
    return nullptr;
}

QString shown(const QString &line)
{
    // Keeps a very long line from filling the error message.
    return line.size() > 120 ? line.left(120) + QStringLiteral("...") : line;
}

// The literal of a condition on `column` as the value to bind, of the
// column's kind: text in quotes, a date 'YYYY-MM-DD', else a number (LIKE
// only on text).
void bindLiteral(SearchCondition &c, const SelectionColumn &column, const QString &op, const QString &literal, int lineNo)
{
    // The first character is enough: the pattern in parseCondition lets a literal that opens with
    // a quote through only if it also closes with one.
    const bool quoted = literal.startsWith(QLatin1Char('\''));
    const FieldType type = column.def.type;
    const QString refused = QStringLiteral("Condición de búsqueda no permitida en la línea %1: ").arg(lineNo);
    if (rtl::isStringType(type)) {
        if (!quoted)
            refuse(refused + QStringLiteral("%1 se compara con un texto entre comillas").arg(column.def.name));
        // The outer quotes are cut off before the doubled ones are halved, so 'D''A' is bound as
        // D'A.
        c.value = rtl::Variant::fromString(literal.mid(1, literal.size() - 2).replace(QStringLiteral("''"), QStringLiteral("'")));
    } else if (op == QLatin1String("LIKE")) {
        // Tested after the text columns and before the others, so one check refuses LIKE for dates
        // and numbers alike.
        refuse(refused + QStringLiteral("LIKE solo se aplica a columnas de texto"));
    } else if (rtl::isDateType(type)) {
        static const QRegularExpression isoDate(QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})$"));
        // An unquoted literal is replaced by an empty string, which cannot match, so a bare number
        // gets the same refusal as a malformed date. The pattern checks only the shape:
        // '2023-02-30' passes it and is left to TryEncodeDate.
        const QRegularExpressionMatch d = isoDate.match(quoted ? literal.mid(1, literal.size() - 2) : QString());
        rtl::TDateTime date = 0;
        if (!d.hasMatch() || !rtl::TryEncodeDate(d.captured(1).toInt(), d.captured(2).toInt(), d.captured(3).toInt(), date))
            refuse(refused + QStringLiteral("%1 se compara con una fecha 'AAAA-MM-DD'").arg(column.def.name));
        c.value = rtl::Variant::fromDate(date);
    } else {
        if (quoted)
            refuse(refused + QStringLiteral("%1 se compara con un número").arg(column.def.name));
        // The pattern sets no limit on the digits, so a number too large for a double gets this
        // far and is refused here.
        bool ok = false;
        const double number = literal.toDouble(&ok);
        if (!ok)
            refuse(refused + QStringLiteral("número no válido"));
        c.value = rtl::Variant::fromDouble(number);
        // Replaces the type parseCondition took from the column. PLZ_PRES is a SmallInt, yet a
        // condition on it may say 12.5, and the type has to agree with the double that is bound.
        c.type = FieldType::Float; // compared as a number whatever the column's width
    }
}

// One line "  AND <alias>.<column> <operator> <literal>", the `index`th
// condition.
SearchCondition parseCondition(const QString &line, int lineNo, int index)
{
    // Group 3 is a symbol, with optional blanks around it; group 4 is LIKE, which needs blanks on
    // both sides; group 5 is the literal. The anchors allow one comparison per line, so an OR, a
    // parenthesis or a second condition outside the quotes makes the match fail.
    static const QRegularExpression condition(QStringLiteral("^\\s*AND\\s+([A-Za-z]{2})\\.([A-Za-z][A-Za-z0-9_]*)"
                                                             "(?:\\s*(<>|<=|>=|=|<|>)\\s*|\\s+(LIKE)\\s+)"
                                                             "(-?[0-9]+(?:\\.[0-9]+)?|'(?:[^']|'')*')\\s*$"),
                                              QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = condition.match(line);
    if (!m.hasMatch())
        refuse(QStringLiteral("Condición de búsqueda no permitida en la línea %1: %2").arg(lineNo).arg(shown(line)));
    const SelectionColumn *column = findColumn(m.captured(1), m.captured(2));
    if (!column)
        refuse(QStringLiteral("Condición de búsqueda no permitida en la línea %1: la columna %2.%3 no es de la consulta")
                   .arg(lineNo)
                   .arg(m.captured(1), m.captured(2)));
    // An empty group 3 means LIKE matched. It is written in capitals whatever the client typed,
    // because bindLiteral compares it exactly.
    const QString op = m.captured(3).isEmpty() ? QStringLiteral("LIKE") : m.captured(3);
    SearchCondition c;
    c.type = column->def.type;
    c.placeholder = QStringLiteral(":QBP_C%1").arg(index);
    bindLiteral(c, *column, op, m.captured(5), lineNo);
    // As the first condition, "and pr.plz_pres>=12" becomes "  AND PR.PLZ_PRES >= :QBP_C1", with
    // 12 in c.value.
    c.sql = QStringLiteral("  AND %1.%2 %3 %4").arg(column->alias, column->def.name, op, c.placeholder);
    return c;
}

} // namespace

QVector<SearchCondition> parseSelection(const QStringList &input)
{
    QStringList lines = input;
    while (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    const QStringList &stored = sql::selectionLines();
    // The stored lines must come first and agree exactly, in case and blanks too.
    if (lines.size() < stored.size() || lines.mid(0, stored.size()) != stored)
        refuse(QStringLiteral("Sentencia no permitida: el texto no es la consulta de préstamos del proceso."));
    QVector<SearchCondition> out;
    for (qsizetype i = stored.size(); i < lines.size(); ++i)
        out.push_back(parseCondition(lines.at(i), int(i + 1), int(out.size() + 1)));
    return out;
}

} // namespace qbp::server::run
