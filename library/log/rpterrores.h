#pragma once

// The error report of a process run: its template on the band-report
// engine, its variables, its exports, the dataset of the run's GN_DLOGE
// rows, and the copy of a packet of error rows into the client-side list.

#include "platform/core/variant.h"
#include "platform/report/rowsource.h"

#include <QPointer>
#include <QString>
#include <vector>

class SClientDataSet;
namespace rtl {
class DataSet;
namespace report {
class DocxExport;
class PdfExport;
class Report;
class TextExport;
} // namespace report
} // namespace rtl

namespace gnlibre::log {

// Names by which the template refers to its sources, and the provider of
// the run's GN_DLOGE rows.
inline const QString FuenteErroresCliente = QStringLiteral("CdsRptErrores");
inline const QString FuenteErroresServidor = QStringLiteral("QryGnDloge");
inline const QString FuenteEmpresa = QStringLiteral("QryGnEmpre");
inline const QString ProveedorGnDloge = QStringLiteral("DtsPGnDloge");

// Title and subject of the exported documents, and their author.
inline const QString TituloDocumentoErrores = QStringLiteral("Reporte de Errores Quelvo HCM");
inline const QString AutorDocumentos = QStringLiteral("QBpPdico");

// A dataset's visible rows, in cursor order, as a report's row source. The
// dataset is not owned; once it is gone the source has no rows.
class FilasDataSet : public rtl::report::RowSource
{
public:
    explicit FilasDataSet(rtl::DataSet *dataSet);

    int rowCount() const override;
    int currentRow() const override;
    bool hasField(const QString &field) const override;
    QString text(int row, const QString &field) const override;
    QByteArray bytes(int row, const QString &field) const override;

private:
    rtl::Variant value(int row, const QString &field) const;

    QPointer<rtl::DataSet> m_dataSet;
};

// The run's GN_DLOGE rows with each line of their text as a row of its own,
// so that a row holding all of a run's errors prints, and alternates its
// shading, line by line as a list of one error per row does. A row with an
// empty text is one empty line; a line break at the very end starts none.
// The other fields read as those of the line's stored row. The lines are
// found again each time the report counts the rows.
class LineasDataSet : public rtl::report::RowSource
{
public:
    LineasDataSet(rtl::DataSet *dataSet, QString textField);

    int rowCount() const override;
    int currentRow() const override;
    bool hasField(const QString &field) const override;
    QString text(int row, const QString &field) const override;
    QByteArray bytes(int row, const QString &field) const override;

private:
    struct Line
    {
        int row;
        int start;
        int length;
    };

    FilasDataSet m_rows;
    QString m_textField;
    mutable std::vector<Line> m_lines;
    mutable std::vector<int> m_firstLine; // per stored row
};

// The template: Letter, 10 mm margins; the page header with the company's
// logo, name and tax number, title, definition, page, date and time; the
// client-side lines, then the server's lines, grey on odd lines; the page
// footer; the variables of the categories " Globales" and " Reporte".
void definirRptErrores(rtl::report::Report &rpt);

// The document settings of the three exports.
void configurarExportaciones(rtl::report::PdfExport &pdf, rtl::report::TextExport &texto, rtl::report::DocxExport &docx);

// The provider, parameters and fields of QryGnDloge.
void definirQryGnDloge(SClientDataSet &qry);

// The report's variable values from the run state: Value is set for the
// four names the template prints and left alone for any other.
void valorVariableRptErrores(const QString &VarName, rtl::Variant &Value, const QString &pStCodUsua, const QString &pStCodProg,
                             const QString &pStTituloRpt, const QString &pStRptDefinicion);

// Loads the packet into aux (its structure and rows come from the packet)
// and appends one row to destino per row of aux, TXT_ERRO being TEX_EROR.
// An empty text is an empty packet. The data layer's errors pass through;
// rows already copied stay.
void copiarErrores(rtl::DataSet &aux, rtl::DataSet &destino, const QString &pStErrores);

} // namespace gnlibre::log
