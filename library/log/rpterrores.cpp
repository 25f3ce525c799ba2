/*
 * Supplies the error report with data and layout. FilasDataSet reads a dataset by zero-based row,
 * and LineasDataSet builds on it to turn each stored text into one report row per text line. The
 * template functions assemble page, bands and variables, and their bracketed placeholders are
 * matched to sources and variables by name. valorVariableRptErrores gives values for four of those
 * variables, while definirQryGnDloge and copiarErrores prepare the query and fill a dataset with
 * error lines. LineasDataSet keeps a line index that rowCount() rebuilds, so rowCount() has to run
 * before text() or bytes().
 */
#include "library/log/rpterrores.h"

#include "host/data/sclientdataset.h"
#include "platform/data/datapacket.h"
#include "platform/data/dataset.h"
#include "platform/report/docxexport.h"
#include "platform/report/pdfexport.h"
#include "platform/report/report.h"
#include "platform/report/textexport.h"

namespace gnlibre::log {

using namespace rtl::report;

// ---- FilasDataSet

FilasDataSet::FilasDataSet(rtl::DataSet *dataSet) : m_dataSet(dataSet) {}

// A null or closed dataset counts as empty, and value() relies on this for its range check.
int FilasDataSet::rowCount() const
{
    return m_dataSet && m_dataSet->active() ? m_dataSet->recordCount() : 0;
}

// recNo() counts from 1 and report rows from 0, so record 1 is row 0; -1 means there is no dataset
// or it is closed.
int FilasDataSet::currentRow() const
{
    return m_dataSet && m_dataSet->active() ? m_dataSet->recNo() - 1 : -1;
}

bool FilasDataSet::hasField(const QString &field) const
{
    return m_dataSet && m_dataSet->findField(field);
}

// Null is the answer for an unknown field, a row out of range or a closed dataset, so callers need
// no checks of their own.
rtl::Variant FilasDataSet::value(int row, const QString &field) const
{
    const rtl::Field *f = m_dataSet ? m_dataSet->findField(field) : nullptr;
    if (!f || row < 0 || row >= rowCount())
        return rtl::Variant::null();
    // Only a filter that is both switched on and non-empty hides rows. Otherwise the row number is
    // the storage position, and the value is read without moving the cursor.
    if (!m_dataSet->filtered() || m_dataSet->filter().isEmpty())
        return m_dataSet->storedValue(row, f->index());
    // Under a filter the visible rows are reached through the cursor.
    const int keep = m_dataSet->recNo();
    m_dataSet->setRecNo(row + 1);
    const rtl::Variant v = f->value();
    // The value is taken before the cursor goes back, since the field reads from the current
    // record. Without this step a read would change currentRow() for whoever is walking the
    // dataset.
    m_dataSet->setRecNo(keep);
    return v;
}

QString FilasDataSet::text(int row, const QString &field) const
{
    return value(row, field).toStringOrEmpty();
}

// Blob text is narrowed to one byte per character, which keeps binary content such as pictures
// intact; UTF-8 would turn each character above 127 into two bytes.
QByteArray FilasDataSet::bytes(int row, const QString &field) const
{
    const QString v = text(row, field);
    const rtl::Field *f = m_dataSet ? m_dataSet->findField(field) : nullptr;
    return f && f->dataType() == rtl::FieldType::Blob ? v.toLatin1() : v.toUtf8();
}

// ---- LineasDataSet

LineasDataSet::LineasDataSet(rtl::DataSet *dataSet, QString textField) : m_rows(dataSet), m_textField(std::move(textField)) {}

// Rebuilds the whole line index on each call, so it costs a pass over all texts. m_lines holds
// row, start and length of each line; m_firstLine holds, for each dataset row, the index of its
// first line.
int LineasDataSet::rowCount() const
{
    m_lines.clear();
    m_firstLine.clear();
    const int rows = m_rows.rowCount();
    m_firstLine.reserve(rows);
    for (int row = 0; row < rows; ++row) {
        m_firstLine.push_back(int(m_lines.size()));
        const QString text = m_rows.text(row, m_textField);
        int start = 0;
        for (int i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c != u'\r' && c != u'\n')
                continue;
            m_lines.push_back({row, start, i - start});
            // "\r\n" is one line end, while a lone "\r" or "\n" also ends a line. For "a\r\nb" the
            // index gets start 0 length 1, then start 3 length 1.
            if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
            start = i + 1;
        }
        // Text after the last line end is a line too. An empty text has start 0 and still yields
        // one empty line, so every dataset row owns at least one; a text that ends in a line break
        // gets no extra empty line.
        if (start < text.size() || start == 0)
            m_lines.push_back({row, start, int(text.size()) - start});
    }
    return int(m_lines.size());
}

// Translates the dataset's current row into the index of its first line: if row 0 has three lines,
// row 1 maps to 3.
int LineasDataSet::currentRow() const
{
    const int row = m_rows.currentRow();
    if (row < 0)
        return -1;
    // The index is rebuilt here only when the number of dataset rows differs from the number
    // indexed.
    if (m_firstLine.size() != size_t(m_rows.rowCount()))
        rowCount();
    return row < int(m_firstLine.size()) ? m_firstLine[row] : -1;
}

bool LineasDataSet::hasField(const QString &field) const
{
    return m_rows.hasField(field);
}

// Only the text field is cut to the line; any other field repeats its row's value on every line of
// that row. Before the index exists, every row is out of range and gives an empty string.
QString LineasDataSet::text(int row, const QString &field) const
{
    if (row < 0 || row >= int(m_lines.size()))
        return QString();
    const Line &l = m_lines[row];
    const QString value = m_rows.text(l.row, field);
    if (field.compare(m_textField, Qt::CaseInsensitive) != 0)
        return value;
    return value.mid(l.start, l.length);
}

QByteArray LineasDataSet::bytes(int row, const QString &field) const
{
    if (row < 0 || row >= int(m_lines.size()))
        return QByteArray();
    if (field.compare(m_textField, Qt::CaseInsensitive) == 0)
        return text(row, field).toUtf8();
    return m_rows.bytes(m_lines[row].row, field);
}

// ---- the template

namespace {

TextObject texto(const QString &name, QRectF rect, const QString &content, double px, bool bold)
{
    TextObject t;
    t.name = name;
    t.rect = rect;
    t.content = content;
    t.font.family = QStringLiteral("Arial");
    t.font.pixelSize = px;
    t.font.bold = bold;
    return t;
}

// Logo at the left, company and title texts in the middle, and page, date and time in a column
// from 170 to 196.
Band encabezado()
{
    Band b;
    b.name = QStringLiteral("PageHeader1");
    b.kind = BandKind::PageHeader;
    b.height = 25;
    b.stretch = true;

    PictureObject logo;
    logo.name = QStringLiteral("PicLogo");
    logo.rect = QRectF(0, 0, 40, 25);
    logo.link = FuenteEmpresa;
    logo.field = QStringLiteral("BMP_REPO");
    logo.center = true;
    b.pictures.push_back(logo);

    TextObject nombre =
        texto(QStringLiteral("MemNomEmpr"), QRectF(40, 3, 120, 5), QStringLiteral("[QryGnEmpre.\"NOM_EMPR\"]"), 13, true);
    nombre.stretch = true;
    TextObject nit =
        texto(QStringLiteral("MemNitEmpr"), QRectF(110, 8, 50, 4), QStringLiteral("NIT: [QryGnEmpre.\"NIT_EMPR\"]"), 11, true);
    // The name box ends at 8 (3 + 5), just where this one starts, so a name that wraps would run
    // into it unless it can move down. Title and definition shift for the same reason.
    nit.shiftWhenOverlapped = true;
    TextObject titulo =
        texto(QStringLiteral("MemTitulo"), QRectF(40, 11.97, 120, 4), QStringLiteral("[gStTituloReporte]"), 11, true);
    titulo.stretch = titulo.shiftWhenOverlapped = true;
    TextObject definicion =
        texto(QStringLiteral("MemDefinicion"), QRectF(40, 15.97, 120, 4), QStringLiteral("[gStRptDefinicion]"), 11, true);
    definicion.stretch = definicion.shiftWhenOverlapped = true;
    b.texts = {nombre, nit, titulo, definicion};

    const std::pair<double, const char16_t *> lado[] = {{8, u"Página: [PAGE#]"}, {12, u"Fecha: [DATE]"}, {16, u"Hora: [TIME]"}};
    const char *nombres[] = {"MemPagina", "MemFecha", "MemHora"};
    for (int i = 0; i < 3; ++i) {
        TextObject t = texto(QString::fromLatin1(nombres[i]), QRectF(170, lado[i].first, 26, 4),
                             QString::fromUtf16(lado[i].second), 8, true);
        t.vAlign = VAlign::Center;
        b.texts.push_back(t);
    }
    return b;
}

// One detail band for one source: `fuente` serves as the band's link, as part of the text object's
// name and as the dataset in the placeholder, so the three stay in step.
Band lineas(const QString &name, const QString &fuente)
{
    Band b;
    b.name = name;
    b.kind = BandKind::MasterData;
    b.height = 6;
    b.link = fuente;
    b.stretch = true;
    b.allowSplit = true;
    // The width 195.9 is that of a Letter page, 215.9 mm, less two margins of 10 mm.
    TextObject t =
        texto(QStringLiteral("Mem") + fuente, QRectF(0, 1, 195.9, 5), QStringLiteral("[%1.\"TXT_ERRO\"]").arg(fuente), 11, false);
    // Coded log lines carry their code between "<b>" tags, which would print literally if the text
    // were not read as HTML.
    t.html = true;
    t.stretch = true;
    // Colour value 15329769: red, green and blue 233.
    t.highlight = Highlight{[](int line) { return line % 2 != 0; }, QColor(233, 233, 233)};
    b.texts.push_back(t);
    return b;
}

Band pie()
{
    Band b;
    b.name = QStringLiteral("PageFooter1");
    b.kind = BandKind::PageFooter;
    b.height = 4;
    TextObject programa =
        texto(QStringLiteral("MemPrograma"), QRectF(0, 0, 40, 4), QStringLiteral("Quelvo: [gStNomProg]"), 11, false);
    programa.hAlign = HAlign::Right;
    TextObject usuario =
        texto(QStringLiteral("MemUsuario"), QRectF(60, 0, 50, 4), QStringLiteral("Usuario: [gStCodUsua]"), 11, false);
    TextObject producto =
        texto(QStringLiteral("MemProducto"), QRectF(110, 0, 50, 4), QStringLiteral("QBpPdico - Quelvo HCM"), 11, false);
    TextObject autor =
        texto(QStringLiteral("MemAutor"), QRectF(160, 0, 36, 4), QStringLiteral("Generado por QBpPdico"), 11, false);
    autor.font.italic = true;
    b.texts = {programa, usuario, producto, autor};
    return b;
}

} // namespace

// Replaces page, bands and variables as a whole, so a second call does not duplicate anything.
// Band order puts the client's errors before the server's.
void definirRptErrores(Report &rpt)
{
    rpt.page = PageSetup(); // Letter (paper 1), portrait, 10 mm margins
    rpt.bands = {encabezado(), lineas(QStringLiteral("MasterData1"), FuenteErroresCliente),
                 lineas(QStringLiteral("MasterData2"), FuenteErroresServidor), pie()};
    const QString globales = QStringLiteral(" Globales");
    rpt.variables = {
        {QStringLiteral("gStCodUsua"), globales, {}},
        {QStringLiteral("gStDateFormat"), globales, {}},
        {QStringLiteral("gStNomProg"), globales, {}},
        {QStringLiteral("gStRptDefinicion"), globales, QString()},
        {QStringLiteral("gStTituloReporte"), globales, QString()},
        {QStringLiteral("gSmCodEmpr"), QStringLiteral(" Reporte"), {}},
    };
}

// Document info goes to the PDF and DOCX exports only; the progress and overwrite settings are
// common to all three and are set through the base class.
void configurarExportaciones(PdfExport &pdf, TextExport &texto, DocxExport &docx)
{
    const DocumentInfo info{TituloDocumentoErrores, TituloDocumentoErrores, AutorDocumentos, AutorDocumentos};
    pdf.info = info;
    pdf.hideToolbar = pdf.hideMenubar = pdf.hideWindowUI = false;
    pdf.fitWindow = pdf.centerWindow = pdf.printScaling = false;
    docx.info = info;
    for (Export *e : std::initializer_list<Export *>{&pdf, &texto, &docx}) {
        e->showProgress = true;
        e->overwritePrompt = false;
    }
}

// Parameters and fields are cleared before they are created, so the function can be called again
// on the same dataset. Size 0 is given for types without a declared length, and TXT_ERRO is the
// only field that may be left empty.
void definirQryGnDloge(SClientDataSet &qry)
{
    using rtl::FieldType;
    qry.setProviderName(ProveedorGnDloge);
    qry.params().clear();
    qry.params().createParam(FieldType::SmallInt, QStringLiteral("PSM_COD_EMPR"));
    qry.params().createParam(FieldType::Integer, QStringLiteral("PIN_RMT_LOGP"));
    qry.params().createParam(FieldType::String, QStringLiteral("PST_COD_PROG"));
    qry.clearFields();
    const struct
    {
        const char *name;
        FieldType type;
        int size;
        bool required;
    } campos[] = {
        {"COD_EMPR", FieldType::SmallInt, 0, true},  {"RMT_LOGP", FieldType::Integer, 0, true},
        {"COD_USUA", FieldType::FixedChar, 8, true}, {"COD_PROG", FieldType::FixedChar, 8, true},
        {"FEC_PROC", FieldType::DateTime, 0, true},  {"RMT_ERRO", FieldType::Integer, 0, true},
        {"TXT_ERRO", FieldType::Memo, 0, false},
    };
    for (const auto &c : campos)
        qry.addField(QString::fromLatin1(c.name), c.type, c.size, c.required);
}

// Names are compared exactly, letter case included. For any other name, such as gStDateFormat or
// gSmCodEmpr, Value stays as the caller passed it.
void valorVariableRptErrores(const QString &VarName, rtl::Variant &Value, const QString &pStCodUsua, const QString &pStCodProg,
                             const QString &pStTituloRpt, const QString &pStRptDefinicion)
{
    if (VarName == QLatin1String("gStCodUsua"))
        Value = pStCodUsua;
    else if (VarName == QLatin1String("gStNomProg"))
        Value = pStCodProg;
    else if (VarName == QLatin1String("gStTituloReporte"))
        Value = pStTituloRpt == QLatin1String(" ") ? QStringLiteral("Reporte Errores") : pStTituloRpt;
    else if (VarName == QLatin1String("gStRptDefinicion"))
        Value = pStRptDefinicion;
}

// Unpacks the error packet into `aux` and appends its TEX_EROR texts to `destino` as TXT_ERRO,
// after whatever rows it already has. With a blank packet `aux` is left closed and without fields,
// and `destino` is untouched.
void copiarErrores(rtl::DataSet &aux, rtl::DataSet &destino, const QString &pStErrores)
{
    aux.close();
    aux.clearFields();
    if (pStErrores.trimmed().isEmpty())
        return;
    aux.loadFromPacket(rtl::packetTextBytes(pStErrores));
    // Looked up only after loading, because clearFields() dropped the earlier fields and the
    // packet brings its own.
    const rtl::Field *origen = aux.fieldByName(QStringLiteral("TEX_EROR"));
    rtl::Field *linea = destino.fieldByName(QStringLiteral("TXT_ERRO"));
    for (aux.first(); !aux.eof(); aux.next()) {
        destino.append();
        linea->setAsString(origen->asString());
        destino.post();
    }
}

} // namespace gnlibre::log
