/*
 * Builds the printable error report and binds it to its data. createReportComponents makes the
 * detail query, the three data links, the exporters and the report, and has to run before the
 * methods that show the report. GenerarRptError points the links at the client's list, the company
 * and the rows read back from the server for one session. GenerarRptErrorLineas lends the same
 * links to lines supplied by the caller and restores two of them afterwards. While the report
 * runs, its variables are answered through RptErroresGetValue.
 */
#include "library/ugnlibre.h"

#include "host/data/sclientdataset.h"
#include "library/log/rpterrores.h"
#include "platform/core/error.h"
#include "platform/data/dataset.h"
#include "platform/report/docxexport.h"
#include "platform/report/pdfexport.h"
#include "platform/report/report.h"
#include "platform/report/textexport.h"

#include <QApplication>

void TDtmGnLibre::createReportComponents()
{
    using namespace rtl::report;
    // Returns the pointer with its own static type, so each member keeps its concrete class
    // without a cast.
    auto named = [this](auto *component, const char *name) {
        component->setObjectName(QString::fromLatin1(name));
        return component;
    };
    QryGnDloge = named(new SClientDataSet(this), "QryGnDloge");
    gnlibre::log::definirQryGnDloge(*QryGnDloge);

    frxDtsErrorres = named(new DataLink(this), "frxDtsErrorres");
    frxDtsErrorres->setUserName(gnlibre::log::FuenteErroresCliente);
    frxDtsGnDloge = named(new DataLink(this), "frxDtsGnDloge");
    frxDtsGnDloge->setUserName(gnlibre::log::FuenteErroresServidor);
    // The source wraps the query itself, not its rows, so GenerarRptError can close and reopen
    // QryGnDloge without setting this link again.
    frxDtsGnDloge->setSource(std::make_unique<gnlibre::log::LineasDataSet>(QryGnDloge, QStringLiteral("TXT_ERRO")));
    frxDtsGnEmpre = named(new DataLink(this), "frxDtsGnEmpre");
    frxDtsGnEmpre->setUserName(gnlibre::log::FuenteEmpresa);

    frxPDFExport = named(new PdfExport(this), "frxPDFExport");
    frxSimpleTextExport = named(new TextExport(this), "frxSimpleTextExport");
    frxDOCXExport1 = named(new DocxExport(this), "frxDOCXExport1");
    gnlibre::log::configurarExportaciones(*frxPDFExport, *frxSimpleTextExport, *frxDOCXExport1);

    RptErrores = named(new Report(this), "RptErrores");
    gnlibre::log::definirRptErrores(*RptErrores);
    for (DataLink *link : {frxDtsErrorres, frxDtsGnDloge, frxDtsGnEmpre})
        RptErrores->addLink(link);
    // The list type is spelled out because the three exporters are different classes and a plain
    // braced list would have no single type to deduce.
    for (Export *exp : std::initializer_list<Export *>{frxPDFExport, frxSimpleTextExport, frxDOCXExport1})
        RptErrores->addExport(exp);
    // The lambda keeps a raw this; the report has this module as its parent, so the module's
    // destruction takes the report with it.
    RptErrores->setOnGetValue([this](const QString &VarName, rtl::Variant &Value) { RptErroresGetValue(VarName, Value); });
}

void TDtmGnLibre::RptErroresGetValue(const QString &VarName, rtl::Variant &Value)
{
    // The four members are read when the report asks for a variable, so they must hold the run's
    // values before showReport is called.
    gnlibre::log::valorVariableRptErrores(VarName, Value, gStCodUsua, gStCodProg, gStTituloRpt, gStRptDefinicion);
}

void TDtmGnLibre::GenerarRptError(qint32 pInSessionID, SClientDataSet *pQryGnEmpre, bool pBoCliente)
{
    Q_UNUSED(pBoCliente)
    if (!pQryGnEmpre)
        throw rtl::Exception(QStringLiteral("GenerarRptError: no se recibió el conjunto de datos de la empresa"));
    // Without a server the list would open empty and the report would hide
    // the run's rows.
    if (!pQryGnEmpre->remoteServer())
        throw rtl::Exception(QStringLiteral("GenerarRptError: el conjunto de datos de la empresa no tiene conexión con "
                                            "el servidor de aplicaciones"));
    // Lines of this client still gathered for GN_DLOGE are written before
    // the server reads the rows back.
    VolcarLog();
    // The list is built by InicLog; the link follows whichever list is there.
    frxDtsErrorres->setSource(std::make_unique<gnlibre::log::FilasDataSet>(CdsRptErrores));
    frxDtsGnEmpre->setSource(std::make_unique<gnlibre::log::FilasDataSet>(pQryGnEmpre));

    // The detail query goes through the same server as the company's data set, which was checked
    // for null above.
    QryGnDloge->setRemoteServer(pQryGnEmpre->remoteServer());
    // Closed before the parameters change, so that the open below fetches the rows of this company
    // and session instead of keeping those of an earlier report.
    QryGnDloge->close();
    QryGnDloge->paramByName(QStringLiteral("PSM_COD_EMPR")).setAsSmallInt(gSmCodigoEmpresa);
    QryGnDloge->paramByName(QStringLiteral("PIN_RMT_LOGP")).setAsInteger(pInSessionID);
    QryGnDloge->open();

    RptErrores->showReport(QApplication::activeWindow());
}

void TDtmGnLibre::CopiarErrores(const QString &pStErrores)
{
    // Both lists are dereferenced, so they must exist before the call. CdsRptErrores is also the
    // list that GenerarRptError binds to frxDtsErrorres.
    gnlibre::log::copiarErrores(*CdsRptErrorAux, *CdsRptErrores, pStErrores);
}

void TDtmGnLibre::GenerarRptErrorLineas(rtl::DataSet *pLineas, SClientDataSet *pQryGnEmpre)
{
    if (!pQryGnEmpre || !pLineas)
        throw rtl::Exception(QStringLiteral("GenerarRptError: no se recibió el conjunto de datos de la empresa"));
    // An empty list with the TXT_ERRO field takes the client's place, so entries still in
    // CdsRptErrores do not mix with the lines given here.
    rtl::DataSet sinCliente;
    sinCliente.addField(QStringLiteral("TXT_ERRO"), rtl::FieldType::String, 1024, false);
    sinCliente.createDataSet();
    frxDtsErrorres->setSource(std::make_unique<gnlibre::log::FilasDataSet>(&sinCliente));
    frxDtsGnEmpre->setSource(std::make_unique<gnlibre::log::FilasDataSet>(pQryGnEmpre));
    frxDtsGnDloge->setSource(std::make_unique<gnlibre::log::LineasDataSet>(pLineas, QStringLiteral("TXT_ERRO")));
    // The links read the run's lines only while the report shows.
    struct Restore
    {
        TDtmGnLibre &m;
        rtl::DataSet *cliente;
        // Runs on a normal return and when showReport throws. Locals are destroyed in reverse
        // order, so this puts the link back before sinCliente goes away.
        ~Restore()
        {
            m.frxDtsGnDloge->setSource(std::make_unique<gnlibre::log::LineasDataSet>(m.QryGnDloge, QStringLiteral("TXT_ERRO")));
            m.frxDtsErrorres->setSource(std::make_unique<gnlibre::log::FilasDataSet>(cliente));
        }
    } restore{*this, CdsRptErrores};
    RptErrores->showReport(QApplication::activeWindow());
}
