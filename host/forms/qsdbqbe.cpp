/*
 * Turns what the user types into AND lines appended to a dataset's SELECT statement, then reopens
 * the dataset with it. aliasPorColumna reads the select list, CamposBuscables derives the offered
 * fields from it, Condiciones checks the criteria and has literalDe format their values, and
 * Buscar assembles and runs the statement. The dialog offers the same fields and calls Condiciones
 * before it closes, so a rejected value can be corrected there. The button remembers both the
 * statement without criteria and the one it last set; comparing the latter with the dataset's
 * command text decides where the next search starts from.
 */
#include "host/forms/qsdbqbe.h"

#include "host/data/sclientdataset.h"
#include "host/forms/glifos.h"
#include "host/session/mensajes.h"
#include "platform/core/error.h"
#include "platform/core/format.h"
#include "platform/core/locale.h"
#include "platform/ui/placement.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

namespace {

const QStringList operadoresComparacion = {QStringLiteral("="), QStringLiteral("<>"), QStringLiteral("<"),
                                           QStringLiteral(">"), QStringLiteral("<="), QStringLiteral(">=")};
const QString operadorLike = QStringLiteral("LIKE");

// These are the type families literalDe can write. Its last branch quotes whatever is not a number
// or a date as text, so a type added here may need a branch there.
bool buscable(rtl::FieldType type)
{
    return rtl::isStringType(type) || rtl::isIntegerType(type) || rtl::isFloatType(type) || rtl::isDateType(type);
}

QStringList operadoresDe(rtl::FieldType type)
{
    QStringList list = operadoresComparacion;
    if (rtl::isStringType(type))
        list.append(operadorLike);
    return list;
}

[[noreturn]] void rechazar(const rtl::Field &field, const QString &why)
{
    throw rtl::Exception(QStringLiteral("Búsqueda en \"%1\": %2").arg(field.displayLabel(), why));
}

// A number as the statement's grammar writes it: digits, an optional minus
// and an optional decimal point, no exponent.
QString numericLiteral(long double value)
{
    // Whole values inside this range are printed through qint64. Others get ten decimals, and the
    // zeros at the end are then cut: 2.5 becomes "2.5000000000" and then "2.5".
    if (value == rtl::Int(value) && value > -1e15L && value < 1e15L)
        return QString::number(qint64(value));
    QString text = QString::number(double(value), 'f', 10);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    // The loop above stops at the decimal point, so zeros of the whole part survive:
    // "100.0000000000" becomes "100." and here "100".
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

// An amount as the grid shows it ("$ 30.490.000,00"): the currency symbol
// and well-placed thousands separators dropped, so the locale's reader takes
// it; any other text unchanged (a lone separator stays a decimal one).
QString sinFormatoMoneda(QString value)
{
    const rtl::FormatSettings &fs = rtl::formatSettings();
    if (!fs.currencyString.isEmpty())
        value.remove(fs.currencyString);
    // Trimming comes after the symbol is removed, because the space left between symbol and amount
    // would keep the anchored pattern below from matching.
    value = value.trimmed();
    const QString sep = QRegularExpression::escape(QString(fs.thousandSeparator));
    const QString dec = QRegularExpression::escape(QString(fs.decimalSeparator));
    // One to three digits, then groups of exactly three, then optional decimals. With "." for
    // thousands and "," for decimals, "30.490.000,00" matches and becomes "30490000,00", while
    // "1.5" does not match and keeps its point.
    const QRegularExpression grouped(QStringLiteral("^-?\\d{1,3}(%1\\d{3})+(%2\\d*)?$").arg(sep, dec));
    if (grouped.match(value).hasMatch())
        value.remove(fs.thousandSeparator);
    return value;
}

// A day written dd-mm-aaaa or dd.mm.aaaa in the locale's separator.
QString conSeparadorFecha(const QString &value)
{
    // The year must have four digits; a value of any other shape is returned as it came. With "/"
    // as the locale's separator, "5-3-2024" becomes "5/3/2024", the parts staying in the order
    // typed.
    static const QRegularExpression other(QStringLiteral("^(\\d{1,2})[-.](\\d{1,2})[-.](\\d{4})$"));
    const QRegularExpressionMatch m = other.match(value);
    if (!m.hasMatch())
        return value;
    const QChar sep = rtl::formatSettings().dateSeparator;
    return m.captured(1) + sep + m.captured(2) + sep + m.captured(3);
}

// Converts a typed value to the literal for its field's type, or throws through rechazar. Numbers
// and dates are written again from the parsed value, so the user's own spelling of them does not
// reach the statement; text is copied with its quotes doubled.
QString literalDe(const rtl::Field &field, const QString &typed)
{
    const QString value = typed.trimmed();
    const rtl::FieldType type = field.dataType();
    if (rtl::isIntegerType(type)) {
        qint64 number = 0;
        if (!rtl::TryStrToInt64(value, number))
            rechazar(field, QStringLiteral("'%1' no es un número entero válido.").arg(value));
        return QString::number(number);
    }
    if (rtl::isFloatType(type)) {
        long double number = 0;
        // The text is tried as typed first, and without its currency format only if that fails.
        // The check is made on the double because numericLiteral prints one, and a long double can
        // be too large for it.
        if ((!rtl::TryStrToFloat(value, number) && !rtl::TryStrToFloat(sinFormatoMoneda(value), number))
            || !std::isfinite(double(number)))
            rechazar(field, QStringLiteral("'%1' no es un número válido.").arg(value));
        return numericLiteral(number);
    }
    if (rtl::isDateType(type)) {
        // The ISO form is tried before the locale's, and a time of day read by the second attempt
        // is dropped, since just the date is printed.
        QDate date = QDate::fromString(value, Qt::ISODate);
        rtl::TDateTime read = 0;
        if (!date.isValid() && rtl::TryStrToDateTime(conSeparadorFecha(value), read))
            date = rtl::ToQDate(read);
        if (!date.isValid())
            rechazar(field, QStringLiteral("'%1' no es una fecha válida. Escríbala como %2.")
                                .arg(value, rtl::formatSettings().shortDateHint()));
        return QLatin1Char('\'') + date.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('\'');
    }
    // A line break would split a criterion that has to stay on one line. The text branch works on
    // the typed value, not the trimmed one, so leading and trailing spaces remain part of the
    // search.
    for (QChar c : typed)
        if (c.unicode() < 32)
            rechazar(field, QStringLiteral("el valor no puede tener saltos de línea ni caracteres de control."));
    QString text = typed;
    // O'Higgins becomes 'O''Higgins', so the inner quote does not end the literal.
    text.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

// Makes the first AND start on a line of its own, without adding a blank line when the statement
// already ends in a break.
QString withLineEnd(const QString &text)
{
    if (text.isEmpty() || text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        return text;
    return text + QLatin1String("\r\n");
}

} // namespace

TQSDBQbe::TQSDBQbe(QWidget *parent) : QPushButton(parent)
{
    setText(QStringLiteral("&Buscar"));
    setIcon(Glifo(TGlifo::Buscar));
    setToolTip(QStringLiteral("Buscar los registros a procesar"));
    connect(this, &QPushButton::clicked, this, [this] { EjecutarManejador([this] { click_(); }); });
}

TQSDBQbe::~TQSDBQbe() = default;

void TQSDBQbe::setDataSet(SClientDataSet *dataSet)
{
    // Assigning the same dataset again keeps the search state. Clearing it would make the filtered
    // statement the new base, and later criteria would pile up on the old ones.
    if (dataSet == m_dataSet)
        return;
    m_dataSet = dataSet;
    m_buscado = false;
    m_sentenciaBase.clear();
    m_ultimaSentencia.clear();
}

QString TQSDBQbe::SentenciaBase() const
{
    if (!m_dataSet)
        return {};
    // A command text that differs from the last one Buscar set was changed elsewhere, so it
    // becomes the base. Otherwise the remembered base is used, and a search for B after one for A
    // gives base plus B, not base plus A plus B.
    if (!m_buscado || m_dataSet->commandText() != m_ultimaSentencia)
        return m_dataSet->commandText();
    return m_sentenciaBase;
}

// Maps each upper-case column name to its qualified form: "SELECT c.Nombre, COUNT(*) FROM" gives
// NOMBRE to c.Nombre. Items that are not a plain alias.column, such as calls or renamed columns,
// are left out, and so are their fields. When two aliases select the same column, the first one
// wins.
QHash<QString, QString> TQSDBQbe::aliasPorColumna(const QString &sentencia) const
{
    // The select list: the text between the first SELECT and the first FROM.
    static const QRegularExpression select(QStringLiteral("\\bSELECT\\b(.*?)\\bFROM\\b"),
                                           QRegularExpression::CaseInsensitiveOption
                                               | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression item(QStringLiteral("^([A-Za-z_][A-Za-z0-9_]*)\\.([A-Za-z_][A-Za-z0-9_]*)$"));
    QHash<QString, QString> map;
    const QRegularExpressionMatch list = select.match(sentencia);
    if (!list.hasMatch())
        return map;
    for (const QString &part : list.captured(1).split(QLatin1Char(','))) {
        const QRegularExpressionMatch m = item.match(part.trimmed());
        if (m.hasMatch() && !map.contains(m.captured(2).toUpper()))
            map.insert(m.captured(2).toUpper(), m.captured(1) + QLatin1Char('.') + m.captured(2));
    }
    return map;
}

QList<rtl::Field *> TQSDBQbe::CamposBuscables() const
{
    QList<rtl::Field *> list;
    if (!m_dataSet)
        return list;
    const QHash<QString, QString> columns = aliasPorColumna(SentenciaBase());
    for (rtl::Field *field : m_dataSet->fields()) {
        if (CamposExcluidos.contains(field->fieldName(), Qt::CaseInsensitive))
            continue;
        if (buscable(field->dataType()) && columns.contains(field->fieldName().toUpper()))
            list.append(field);
    }
    return list;
}

// Builds the lines without touching the dataset or the button's state, which lets the dialog call
// it just to check its input.
QStringList TQSDBQbe::Condiciones(const QList<TCondicionQbe> &pCriterios) const
{
    if (!m_dataSet)
        throw rtl::Exception(QStringLiteral("El botón de búsqueda no tiene un conjunto de datos."));
    const QHash<QString, QString> columns = aliasPorColumna(SentenciaBase());
    const QList<rtl::Field *> allowed = CamposBuscables();
    QStringList lines;
    for (const TCondicionQbe &criterio : pCriterios) {
        if (criterio.Valor.trimmed().isEmpty())
            continue;
        rtl::Field *field = m_dataSet->findField(criterio.Campo);
        // Membership in the allowed list also guarantees that the column lookup below finds an
        // entry.
        if (!field || !allowed.contains(field))
            throw rtl::Exception(QStringLiteral("No se puede buscar por el campo '%1'.").arg(criterio.Campo));
        const QString op = criterio.Operador.trimmed().toUpper();
        if (!operadoresDe(field->dataType()).contains(op))
            rechazar(*field, QStringLiteral("el operador '%1' no se admite.").arg(criterio.Operador));
        // The three values are substituted in a single call, so a "%1" typed inside a value is not
        // taken for a placeholder. A finished line reads "  AND c.Nombre LIKE 'ANA%'".
        lines.append(QStringLiteral("  AND %1 %2 %3")
                         .arg(columns.value(field->fieldName().toUpper()), op, literalDe(*field, criterio.Valor)));
    }
    return lines;
}

void TQSDBQbe::Buscar(const QList<TCondicionQbe> &pCriterios)
{
    if (!m_dataSet)
        throw rtl::Exception(QStringLiteral("El botón de búsqueda no tiene un conjunto de datos."));
    // The base is read and the criteria are checked before any member changes, so a rejected value
    // leaves the previous search and the open dataset as they were.
    const QString base = SentenciaBase();
    const QStringList lines = Condiciones(pCriterios);
    QString statement = base;
    // With no criteria the base runs alone, which removes an earlier filter. Otherwise the lines
    // go at the very end and begin with AND, so the base has to finish inside a condition, with no
    // ORDER BY after it.
    if (!lines.isEmpty()) {
        statement = withLineEnd(base);
        for (const QString &line : lines)
            statement += line + QLatin1String("\r\n");
    }
    m_sentenciaBase = base;
    m_ultimaSentencia = statement;
    m_buscado = true;

    m_dataSet->close();
    m_dataSet->setCommandText(statement);
    if (OnSetupParametros)
        OnSetupParametros();
    m_dataSet->open();
}

void TQSDBQbe::BuscarSinDialogo(const QList<TCondicionQbe> &pCriterios)
{
    if (OnClick)
        OnClick();
    Buscar(pCriterios);
}

void TQSDBQbe::click_()
{
    // OnClick runs before the dialog is built because the dialog reads its fields from the
    // statement once, in its constructor; a command text set by the handler is therefore taken
    // into account.
    if (OnClick)
        OnClick();
    TQbeDialogo dialog(*this, window());
    if (dialog.exec() != QDialog::Accepted)
        return;
    Buscar(dialog.Criterios());
}

// Keeps a reference to the button, which must outlive the dialog. The rows are created once here,
// and m_filas holds plain pointers to editors that the widget tree owns.
TQbeDialogo::TQbeDialogo(const TQSDBQbe &boton, QWidget *parent) : QDialog(parent), m_boton(boton)
{
    setObjectName(QStringLiteral("QbeDialogo"));
    setWindowTitle(QStringLiteral("Búsqueda"));

    auto *inner = new QWidget;
    auto *grid = new QGridLayout(inner);
    grid->addWidget(new QLabel(QStringLiteral("<b>Campo</b>")), 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("<b>Operador</b>")), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("<b>Valor</b>")), 0, 2);
    int row = 1;
    for (rtl::Field *field : boton.CamposBuscables()) {
        Fila fila{field->fieldName(), new QComboBox, new QLineEdit};
        fila.operador->setObjectName(QStringLiteral("Operador") + field->fieldName());
        fila.operador->addItems(operadoresDe(field->dataType()));
        fila.valor->setObjectName(QStringLiteral("Valor") + field->fieldName());
        const rtl::FormatSettings &fs = rtl::formatSettings();
        if (rtl::isDateType(field->dataType()))
            fila.valor->setPlaceholderText(QStringLiteral("fecha, %1").arg(fs.shortDateHint()));
        else if (rtl::isStringType(field->dataType()))
            fila.valor->setPlaceholderText(QStringLiteral("texto; con LIKE, % es cualquier texto y _ una letra"));
        else if (rtl::isFloatType(field->dataType()))
            fila.valor->setPlaceholderText(QStringLiteral("valor, como en la grilla: 1") + fs.thousandSeparator
                                           + QStringLiteral("000") + fs.decimalSeparator + QStringLiteral("50"));
        else
            fila.valor->setPlaceholderText(QStringLiteral("número entero"));
        auto *label = new QLabel(field->displayLabel());
        label->setBuddy(fila.valor);
        fila.operador->setAccessibleName(QStringLiteral("Operador de %1").arg(field->displayLabel()));
        fila.valor->setAccessibleName(field->displayLabel());
        grid->addWidget(label, row, 0);
        grid->addWidget(fila.operador, row, 1);
        grid->addWidget(fila.valor, row, 2);
        m_filas.append(fila);
        ++row;
    }
    grid->setColumnStretch(2, 1);
    // The row counter is now one past the last field, so this empty row takes the spare height and
    // keeps the fields together at the top.
    grid->setRowStretch(row, 1);

    auto *scroll = new QScrollArea;
    scroll->setWidget(inner);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The fields take the keyboard, not the room around them.
    scroll->setFocusPolicy(Qt::NoFocus);

    auto *hint = new QLabel(QStringLiteral("Escriba un valor en los campos por los que desea filtrar; "
                                           "los campos vacíos no se tienen en cuenta."));
    hint->setWordWrap(true);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Buscar"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancelar"));
    connect(buttons, &QDialogButtonBox::accepted, this, &TQbeDialogo::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TQbeDialogo::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(hint);
    layout->addWidget(scroll, 1);
    layout->addWidget(buttons);
    // Five fields give a height of 290; from fourteen on it stays at 560 and the area scrolls.
    resize(520, qMin(560, 140 + 30 * int(m_filas.size())));
    if (!m_filas.isEmpty())
        m_filas.first().valor->setFocus(Qt::OtherFocusReason);
    rtl::ui::placeWindow(*this, parent);
}

// Values are handed over untrimmed, because spaces count in a text search.
QList<TCondicionQbe> TQbeDialogo::Criterios() const
{
    QList<TCondicionQbe> list;
    for (const Fila &fila : m_filas)
        if (!fila.valor->text().trimmed().isEmpty())
            list.append({fila.campo, fila.operador->currentText(), fila.valor->text()});
    return list;
}

void TQbeDialogo::setCriterio(const QString &pStCampo, const QString &pStOperador, const QString &pStValor)
{
    for (const Fila &fila : m_filas) {
        if (fila.campo.compare(pStCampo, Qt::CaseInsensitive) == 0) {
            fila.operador->setCurrentText(pStOperador);
            fila.valor->setText(pStValor);
            return;
        }
    }
    throw rtl::Exception(QStringLiteral("No se puede buscar por el campo '%1'.").arg(pStCampo));
}

// Runs Condiciones only for its exceptions and discards the lines; Buscar builds them again after
// the dialog closes. On an error the dialog stays open with what was typed.
void TQbeDialogo::accept()
{
    try {
        m_boton.Condiciones(Criterios());
    } catch (...) {
        MostrarError(MensajeDeError(std::current_exception()));
        return;
    }
    QDialog::accept();
}
