#include "hostapp/ventanaprincipal.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDate>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QVBoxLayout>

TVentanaPrincipal::TVentanaPrincipal(QWidget *parent)
    : QMainWindow(parent)
    , m_area(new QWidget)
    , m_vacio(new QLabel(QStringLiteral("Ningún proceso cargado.")))
{
    setObjectName(QStringLiteral("VentanaPrincipal"));
    setWindowTitle(QStringLiteral("Quelvo - Procesos de nómina"));

    m_area->setObjectName(QStringLiteral("AreaTareas"));
    m_area->setMinimumSize(320, 240);
    m_area->installEventFilter(this);
    m_vacio->setAlignment(Qt::AlignCenter);
    m_vacio->setEnabled(false);
    auto *layout = new QVBoxLayout(m_area);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_vacio);
    setCentralWidget(m_area);

    QMenu *menu = menuBar()->addMenu(QStringLiteral("&Proceso"));
    menu->addAction(QStringLiteral("&Descargar"), this, &TVentanaPrincipal::DescargarProceso);
    menu->addSeparator();
    menu->addAction(QStringLiteral("&Salir"), this, &QWidget::close);
    statusBar()->setObjectName(QStringLiteral("BarraEstado"));
    mostrarEstado(QStringLiteral("Listo."));
    resize(698, 530 + menuBar()->sizeHint().height() + statusBar()->sizeHint().height());
}

TVentanaPrincipal::~TVentanaPrincipal()
{
    DescargarProceso();
}

bool TVentanaPrincipal::CargarProceso(const QString &pStBiblioteca, const TSesion &pSesion)
{
    if (!m_cargador.Abierto())
        m_cargador.Abrir(pStBiblioteca);
    DescargarProceso();

    const QString version = QCoreApplication::applicationVersion() + QLatin1Char(';') +
                            QDate::currentDate().toString(Qt::ISODate);
    const QOpHandle area = QOpHandle(m_area->winId());
    auto w = [](const QString &text) { return reinterpret_cast<const char16_t *>(text.utf16()); };
    const uint32_t handle =
        m_cargador.LoadDllW(area, w(pSesion.Protocolo), w(pSesion.Alias), w(pSesion.Servidor), w(pSesion.Usuario),
                            w(pSesion.Clave), w(pSesion.Empresa), w(pSesion.Parametros), w(version));
    if (handle == 0) {
        mostrarEstado(QStringLiteral("No se pudo cargar el proceso."));
        return false;
    }
    m_formulario = QWidget::find(WId(handle));
    m_vacio->hide();
    if (m_formulario) {
        if (QObject *title = m_formulario->findChild<QObject *>(QStringLiteral("NotasQuelvo")))
            setWindowTitle(QStringLiteral("Quelvo - ") + title->property("Titulo").toString());
    }
    ajustarFormulario();
    mostrarEstado(QStringLiteral("Proceso cargado: %1").arg(QFileInfo(m_cargador.Ruta()).fileName()));
    return true;
}

void TVentanaPrincipal::DescargarProceso()
{
    if (!m_cargador.Abierto())
        return;
    m_cargador.UnLoadDll();
    m_formulario = nullptr;
    m_vacio->show();
}

bool TVentanaPrincipal::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_area && event->type() == QEvent::Resize)
        ajustarFormulario();
    return QMainWindow::eventFilter(watched, event);
}

void TVentanaPrincipal::closeEvent(QCloseEvent *event)
{
    DescargarProceso();
    event->accept();
}

void TVentanaPrincipal::ajustarFormulario()
{
    if (m_cargador.Abierto() && m_formulario)
        m_cargador.Tamano(m_area->width(), m_area->height());
}

void TVentanaPrincipal::mostrarEstado(const QString &text)
{
    statusBar()->showMessage(text);
}
