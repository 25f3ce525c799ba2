/*
 * Embeds the plug-in's form in the task area and asks before taking it down while a run waits.
 * CargarProceso unloads what is there, opens the library, hands it the area's native handle and
 * looks up the returned form; descargar undoes this and closes the library. The close event, the
 * menu's unload and the end of the session share confirmar for the question and end in descargar
 * for the work. The library and session of the last load are kept after an unload, which lets
 * VolverACargar repeat it.
 */
#include "hostapp/ventanaprincipal.h"

#include "hostapp/receptor.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDate>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QSessionManager>
#include <QStatusBar>
#include <QVBoxLayout>
#include <QVariant>
#include <cstdio>

// The \r is the line break; confirmar passes the text through ParaTerminal before showing or
// printing it.
const QString TVentanaPrincipal::PreguntaSalir = QStringLiteral(
    "Hay un proceso en ejecución. Si sale ahora, el proceso seguirá ejecutándose en el servidor hasta terminar; "
    "podrá consultar su estado más tarde en el registro de procesos.\r¿Desea salir de todos modos?");
const QString TVentanaPrincipal::PreguntaDescargar = QStringLiteral(
    "Hay un proceso en ejecución. Si lo descarga ahora, el proceso seguirá ejecutándose en el servidor hasta "
    "terminar; podrá consultar su estado más tarde en el registro de procesos.\r¿Desea descargarlo de todos modos?");

// The area and the label start without a parent; the layout and setCentralWidget below hand them
// to the window, which then deletes them.
TVentanaPrincipal::TVentanaPrincipal(QWidget *parent)
    : QMainWindow(parent)
    , m_area(new QWidget)
    , m_vacio(new QLabel(QStringLiteral("Ningún proceso cargado.")))
{
    setObjectName(QStringLiteral("VentanaPrincipal"));
    setWindowTitle(QStringLiteral("Quelvo - Procesos de nómina"));

    m_area->setObjectName(QStringLiteral("AreaTareas"));
    m_area->setMinimumSize(320, 240);
    // The area is a plain QWidget, so its resizes are caught by eventFilter instead of an
    // override.
    m_area->installEventFilter(this);
    m_vacio->setAlignment(Qt::AlignCenter);
    m_vacio->setEnabled(false);
    auto *layout = new QVBoxLayout(m_area);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_vacio);
    setCentralWidget(m_area);

    QMenu *menu = menuBar()->addMenu(QStringLiteral("P&roceso")); // Alt+P is the form's "Procesar"
    m_cargar = menu->addAction(QStringLiteral("&Cargar"), this, &TVentanaPrincipal::VolverACargar);
    // Disabled until a library has been opened, since VolverACargar has nothing to repeat before
    // that.
    m_cargar->setEnabled(false);
    menu->addAction(QStringLiteral("&Descargar"), this, &TVentanaPrincipal::DescargarProceso);
    menu->addSeparator();
    menu->addAction(QStringLiteral("&Salir"), this, &QWidget::close);
    statusBar()->setObjectName(QStringLiteral("BarraEstado"));
    mostrarEstado(QStringLiteral("Listo."));
    // Leaves the task area about 698 x 530; the two bars take their heights from the window, so
    // these are added.
    resize(698, 530 + menuBar()->sizeHint().height() + statusBar()->sizeHint().height());
}

TVentanaPrincipal::~TVentanaPrincipal()
{
    // Has to run here, while the members and the area still exist: the base class deletes the
    // child widgets later. After closeEvent has unloaded, the library is closed and this does
    // nothing.
    descargar();
}

bool TVentanaPrincipal::EnEjecucion() const
{
    bool running = false;
    // The form is known only as a QWidget, so the method is called by name. The direct connection
    // runs it before invokeMethod returns; without a form, or when the call fails, the answer
    // stays false.
    if (m_formulario)
        QMetaObject::invokeMethod(m_formulario.data(), "EnEjecucionProceso", Qt::DirectConnection,
                                  Q_RETURN_ARG(bool, running));
    return running;
}

QString TVentanaPrincipal::CausaFalloCarga()
{
    return qApp->property(QOP_LOAD_FAILURE_PROPERTY).toString();
}

bool TVentanaPrincipal::CargarProceso(const QString &pStBiblioteca, const TSesion &pSesion)
{
    // Unloads without a question, even during a run; callers that want one must ask before.
    descargar();
    m_cargador.Abrir(pStBiblioteca);
    // Stored only after Abrir succeeded: when it throws, the previous library and session remain
    // the ones to reload.
    m_biblioteca = pStBiblioteca;
    m_sesion = pSesion;
    m_cargar->setEnabled(true);

    const QString version = QCoreApplication::applicationVersion() + QLatin1Char(';') +
                            QDate::currentDate().toString(Qt::ISODate);
    const QOpHandle area = QOpHandle(m_area->winId());
    // The pointers lead into the strings' own buffers, so pSesion and version must stay alive and
    // unchanged until LoadDllW returns.
    auto w = [](const QString &text) { return reinterpret_cast<const char16_t *>(text.utf16()); };
    const uint32_t handle =
        m_cargador.LoadDllW(area, w(pSesion.Protocolo), w(pSesion.Alias), w(pSesion.Servidor), w(pSesion.Usuario),
                            w(pSesion.Clave), w(pSesion.Empresa), w(pSesion.Parametros), w(version));
    // After a refusal the library stays open and "Cargar" enabled; the next load or the closing of
    // the window releases it through descargar.
    if (handle == 0) {
        mostrarEstado(QStringLiteral("No se pudo cargar el proceso."));
        return false;
    }
    m_cargar->setEnabled(false);
    // find knows only the widgets of this process and gives nullptr for other handles, hence the
    // checks below.
    m_formulario = QWidget::find(WId(handle));
    m_vacio->hide();
    if (m_formulario) {
        if (QObject *title = m_formulario->findChild<QObject *>(QStringLiteral("NotasQuelvo")))
            setWindowTitle(QStringLiteral("Quelvo - ") + title->property("Titulo").toString());
    }
    // Resizes that came before this point found no form, so it gets its first size here.
    ajustarFormulario();
    mostrarEstado(QStringLiteral("Proceso cargado: %1").arg(QFileInfo(m_cargador.Ruta()).fileName()));
    return true;
}

// The answer comes from the first source that applies: the no-question flag, the automatic answer,
// then the user.
bool TVentanaPrincipal::confirmar(const QString &pregunta)
{
    if (m_sinPreguntar)
        return true;
    // An empty optional means asking the user; one that holds false is an answer, printed as "No"
    // and returned.
    if (m_respuesta) {
        const QByteArray line = (TReceptorMensajes::ParaTerminal(pregunta) + (*m_respuesta ? QStringLiteral(" Sí\n") : QStringLiteral(" No\n")))
                                    .toLocal8Bit();
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fflush(stdout);
        return *m_respuesta;
    }
    QMessageBox box(QMessageBox::Question, windowTitle(), TReceptorMensajes::ParaTerminal(pregunta),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Sí"));
    box.button(QMessageBox::No)->setText(QStringLiteral("No"));
    // Pressing Enter without choosing keeps the process.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

// With nothing loaded there is no question, descargar returns at once and the result is true.
bool TVentanaPrincipal::DescargarProceso()
{
    if (EnEjecucion() && !confirmar(PreguntaDescargar)) {
        mostrarEstado(QStringLiteral("El proceso sigue cargado."));
        return false;
    }
    descargar();
    return true;
}

// The unload entry stops a waiting run's worker and frees what the load
// created; the library is closed after it.
void TVentanaPrincipal::descargar()
{
    if (!m_cargador.Abierto())
        return;
    m_cargador.UnLoadDll();
    m_formulario = nullptr;
    m_cargador.Cerrar();
    m_vacio->show();
    if (m_cargar)
        m_cargar->setEnabled(!m_biblioteca.isEmpty());
    setWindowTitle(QStringLiteral("Quelvo - Procesos de nómina"));
    mostrarEstado(QStringLiteral("Ningún proceso cargado."));
}

void TVentanaPrincipal::VolverACargar()
{
    // A loaded form stops here because CargarProceso would unload it unasked.
    if (m_formulario || m_biblioteca.isEmpty())
        return;
    // This runs as a menu slot, and Qt does not support exceptions leaving a slot, so a failed
    // opening ends in a message box.
    try {
        CargarProceso(m_biblioteca, m_sesion);
    } catch (const std::exception &e) {
        QMessageBox::critical(this, windowTitle(), QString::fromUtf8(e.what()));
    }
}

void TVentanaPrincipal::CerrarSinPreguntar()
{
    // Never reset: from here on confirmar agrees at once, also when closeEvent asks during
    // close().
    m_sinPreguntar = true;
    close();
}

void TVentanaPrincipal::PedirDatosSesion(QSessionManager &pManager)
{
    if (!EnEjecucion())
        return;
    // When interaction is not allowed there is no question and the process is unloaded directly.
    if (pManager.allowsInteraction()) {
        const bool salir = confirmar(PreguntaSalir);
        // Ends the interaction phase as soon as the answer is there; a "No" then cancels the end
        // of the session and leaves the run loaded.
        pManager.release();
        if (!salir) {
            pManager.cancel();
            return;
        }
    }
    // The question is answered or was not permitted, so closeEvent must not ask it again.
    CerrarSinPreguntar();
}

bool TVentanaPrincipal::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_area && event->type() == QEvent::Resize)
        ajustarFormulario();
    // The resize is only observed; the area still handles it itself.
    return QMainWindow::eventFilter(watched, event);
}

void TVentanaPrincipal::closeEvent(QCloseEvent *event)
{
    if (EnEjecucion() && !confirmar(PreguntaSalir)) {
        mostrarEstado(QStringLiteral("El proceso sigue en ejecución."));
        event->ignore();
        return;
    }
    // Closing does not by itself destroy the window, so the unload is done now and not left to the
    // destructor.
    descargar();
    event->accept();
}

void TVentanaPrincipal::ajustarFormulario()
{
    // After a refused load the library is open without a form, so both are checked.
    if (m_cargador.Abierto() && m_formulario)
        m_cargador.Tamano(m_area->width(), m_area->height());
}

void TVentanaPrincipal::mostrarEstado(const QString &text)
{
    statusBar()->showMessage(text);
}
