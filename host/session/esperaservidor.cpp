#include "host/session/esperaservidor.h"

#include "host/session/application.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>

const QString TextoEsperandoServidor = QStringLiteral("Esperando al servidor de aplicaciones…");

namespace {

std::atomic<int> g_avisoMs{1'000};

// The wait window: the text and the button that gives the wait up.
QDialog *ventanaEspera(const std::function<void()> &pCancelar, bool &pBoCancelado)
{
    QWidget *owner = Application()->OwnerWindow();
    if (!owner)
        owner = QApplication::activeWindow();
    auto *ventana = new QDialog(owner);
    ventana->setObjectName(QStringLiteral("EsperaServidor"));
    // The caption of the window it waits for: the application's own title
    // is the error display's ("Error"), and this is no error.
    const QString titulo = owner ? owner->window()->windowTitle() : QString();
    ventana->setWindowTitle(titulo.isEmpty() ? QStringLiteral("Servidor de aplicaciones") : titulo);
    ventana->setWindowModality(Qt::ApplicationModal);
    // Closed only by the end of the call: Escape and the title bar cancel.
    auto *texto = new QLabel(TextoEsperandoServidor, ventana);
    texto->setObjectName(QStringLiteral("LblEspera"));
    auto *cancelar = new QPushButton(QStringLiteral("&Cancelar"), ventana);
    cancelar->setObjectName(QStringLiteral("BtnCancelarEspera"));
    auto *layout = new QVBoxLayout(ventana);
    layout->addWidget(texto);
    auto *botones = new QHBoxLayout;
    botones->addStretch();
    botones->addWidget(cancelar);
    layout->addLayout(botones);
    const auto darPorCancelado = [&pBoCancelado, pCancelar, texto, cancelar] {
        if (pBoCancelado)
            return;
        pBoCancelado = true;
        cancelar->setEnabled(false);
        texto->setText(QStringLiteral("Cancelando la espera del servidor de aplicaciones…"));
        pCancelar();
    };
    QObject::connect(cancelar, &QPushButton::clicked, ventana, darPorCancelado);
    QObject::connect(ventana, &QDialog::rejected, ventana, [v = ventana, darPorCancelado] {
        darPorCancelado();
        v->show(); // stays until the call has ended
    });
    return ventana;
}

} // namespace

std::chrono::milliseconds AvisoEspera()
{
    return std::chrono::milliseconds(g_avisoMs.load());
}

void setAvisoEspera(std::chrono::milliseconds pMs)
{
    g_avisoMs.store(int(pMs.count()));
}

bool EsperarServidor(QThread &pTrabajo, const std::function<void()> &pCancelar)
{
    QEventLoop loop;
    QObject::connect(&pTrabajo, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    if (pTrabajo.isFinished())
        return false;
    // A moment with user input waiting: nothing can start another action.
    QTimer aviso;
    aviso.setSingleShot(true);
    QObject::connect(&aviso, &QTimer::timeout, &loop, &QEventLoop::quit);
    aviso.start(AvisoEspera());
    if (loop.exec(QEventLoop::ExcludeUserInputEvents) < 0 || pTrabajo.isFinished())
        return false;
    // Then the window says so, and its button is the only input served.
    bool cancelado = false;
    // Its owner may go while the events are handled, and the window with it.
    QPointer<QDialog> ventana;
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        ventana = ventanaEspera(pCancelar, cancelado);
        ventana->show();
    }
    while (!pTrabajo.isFinished())
        if (loop.exec() < 0)
            break; // the application is quitting: the caller joins the thread
    delete ventana.data();
    return cancelado;
}
