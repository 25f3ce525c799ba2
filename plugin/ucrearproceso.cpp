#include "plugin/ucrearproceso.h"

#include "host/forms/frmformaprocesos.h"
#include "host/session/application.h"
#include "library/ugnlibre.h"
#include "platform/core/error.h"
#include "platform/core/format.h"
#include "plugin/processform.h"
#include "process/dbpdico.h"
#include "process/ubpdico.h"
#include "process/uestproc.h"

#include <QWidget>
#include <QWindow>

QPointer<TFrmFormaProcesos> FrmProceso;

namespace {

// The host's window that holds the form when it is not one of our widgets.
QPointer<QWindow> foreignWindow;

} // namespace

void CrearModulos()
{
    TApplication *app = Application();
    DtmGnLibre = new TDtmGnLibre(app);
    DtmBpPdico = new TDtmBpPdico(app);

    // The form lives in the host's task area; the application object owns it
    // all the same and frees it if it is still there at the end.
    QWidget *area = gHandleTareas ? QWidget::find(WId(gHandleTareas)) : nullptr;
    auto form = std::make_unique<TFrmBpPdico>(area);
    app->InsertComponent(form.get());
    ProcessFormInterface::attachTo(*form);
    form->FormCreate();
    FrmBpPdico = form.get();
    FrmProceso = form.get();
    TFrmBpPdico *created = form.release();

    if (!area && gHandleTareas) {
        created->winId();
        foreignWindow = QWindow::fromWinId(WId(gHandleTareas));
        if (foreignWindow)
            created->windowHandle()->setParent(foreignWindow);
    }
    // Without a window to go into, the form shows on its own.
    if (gHandleTareas)
        created->show();
}

bool ProcesoCargado()
{
    return FrmProceso || FrmBpPdico || DtmBpPdico || DtmGnLibre;
}

THandle CargarProceso(const TParametrosCarga &pParametros)
{
    if (FrmProceso)
        throw rtl::Exception(QStringLiteral("El proceso ya está cargado: descárguelo antes de cargarlo de nuevo."));
    // What a load that failed half-way left behind goes before a new one.
    if (ProcesoCargado())
        DescargarProceso();
    GuardarParametros(pParametros);
    CrearModulos();
    return THandle(FrmProceso->winId());
}

void DescargarProceso()
{
    // The progress monitor shows on the form's widgets: it stops first.
    LiberarEstado();
    if (FrmProceso) {
        FrmProceso->close();
        delete FrmProceso.data();
    }
    FrmProceso = nullptr;
    FrmBpPdico = nullptr;
    delete foreignWindow.data();
    if (DtmBpPdico) {
        delete DtmBpPdico;
        DtmBpPdico = nullptr;
    }
    if (DtmGnLibre) {
        delete DtmGnLibre;
        DtmGnLibre = nullptr;
    }
}

void CambiarAlturaProceso(qint32 pInAlto)
{
    if (FrmProceso)
        FrmProceso->CambiarAltura(pInAlto);
}

void CambiarTamanoProceso(qint32 pInAncho, qint32 pInAlto)
{
    if (FrmProceso)
        FrmProceso->CambiarTamano(pInAncho, pInAlto);
}

void CambiarTamanoProceso(const QString &pStAncho, const QString &pStAlto)
{
    if (!FrmProceso)
        return;
    const qint32 ancho = rtl::StrToInt(pStAncho);
    const qint32 alto = rtl::StrToInt(pStAlto);
    CambiarTamanoProceso(ancho, alto);
}
