/*
 * Hosts a plug-in's form in a main window and guards every way out while a run is waiting.
 * loadProcess opens the library through Loader, calls its load entry with the task area's handle
 * and keeps the returned form in m_form. Menu, close event, termination signal and session end all
 * lead to unload, which calls the unload entry before closing the library. confirm decides whether
 * a running process may be left. Library and session are remembered so that loadAgain can repeat
 * the load.
 */
#include "hostapp/mainwindow.h"

#include "hostapp/messagereceiver.h"
#include "platform/core/error.h"
#include "plugin/qbpform.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDate>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSessionManager>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariant>
#include <cstdio>

namespace qbp::shell {

const QString MainWindow::QuitQuestion =
    QStringLiteral("Hay un proceso en ejecución. Si sale ahora, el proceso seguirá ejecutándose en el servidor hasta terminar; "
                   "podrá consultar su estado más tarde en el registro de procesos.\r¿Desea salir de todos modos?");
const QString MainWindow::UnloadQuestion = QStringLiteral(
    "Hay un proceso en ejecución. Si lo descarga ahora, el proceso seguirá ejecutándose en el servidor hasta "
    "terminar; podrá consultar su estado más tarde en el registro de procesos.\r¿Desea descargarlo de todos modos?");

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent), m_area(new QWidget), m_empty(new QLabel(QStringLiteral("Ningún proceso cargado.")))
{
    setObjectName(QStringLiteral("VentanaPrincipal"));
    setWindowTitle(QStringLiteral("Quelvo - Procesos de nómina"));

    m_area->setObjectName(QStringLiteral("AreaTareas"));
    m_area->setMinimumSize(320, 240);
    // Resizes of the area reach eventFilter this way, which passes the new size to the form.
    m_area->installEventFilter(this);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setEnabled(false);
    auto *layout = new QVBoxLayout(m_area);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_empty);
    setCentralWidget(m_area);

    QMenu *menu = menuBar()->addMenu(QStringLiteral("P&roceso")); // Alt+P is the form's "Procesar"
    m_loadAction = menu->addAction(QStringLiteral("&Cargar"), this, &MainWindow::loadAgain);
    m_loadAction->setEnabled(false);
    menu->addAction(QStringLiteral("&Descargar"), this, &MainWindow::unloadProcess);
    menu->addSeparator();
    menu->addAction(QStringLiteral("&Salir"), this, &QWidget::close);
    statusBar()->setObjectName(QStringLiteral("BarraEstado"));
    showStatus(QStringLiteral("Listo."));
    // The bars' heights are added so that about 698x530 is left for the task area.
    resize(698, 530 + menuBar()->sizeHint().height() + statusBar()->sizeHint().height());
}

// Needed although m_loader closes itself: its destructor only calls dlclose and would skip the
// unload entry.
MainWindow::~MainWindow()
{
    unload();
}

bool MainWindow::running() const
{
    const QOpProcessForm *form = QOpProcessFormOf(m_form.data());
    return form && form->running();
}

QString MainWindow::loadFailureCause()
{
    // A property that was never set reads as an empty string.
    return qApp->property(QOP_LOAD_FAILURE_PROPERTY).toString();
}

bool MainWindow::loadProcess(const QString &library, const Session &session)
{
    unload();
    m_loader.open(library);
    // Stored before the load entry runs, so "Cargar" can repeat a refused load. loadAgain passes
    // these very members by reference, so unload must leave them as they are.
    m_library = library;
    m_session = session;
    m_loadAction->setEnabled(true);

    const QString version =
        QCoreApplication::applicationVersion() + QLatin1Char(';') + QDate::currentDate().toString(Qt::ISODate);
    const QOpHandle area = QOpHandle(m_area->winId());
    // The pointers refer to the strings' own data, so session and version must stay alive and
    // unchanged during the call.
    auto w = [](const QString &text) { return reinterpret_cast<const char16_t *>(text.utf16()); };
    const uint32_t handle = m_loader.LoadDllW(area, w(session.protocol), w(session.alias), w(session.server), w(session.user),
                                              w(session.password), w(session.company), w(session.parameters), w(version));
    // The library stays open after a refusal; the next load, or closing the window, unloads it.
    if (handle == 0) {
        showStatus(QStringLiteral("No se pudo cargar el proceso."));
        return false;
    }
    m_loadAction->setEnabled(false);
    // The form lives in this program, so its window id leads back to the widget. An unknown id
    // gives null, and the title and the resizing are then skipped.
    m_form = QWidget::find(WId(handle));
    m_empty->hide();
    if (const QOpProcessForm *form = QOpProcessFormOf(m_form.data()))
        setWindowTitle(QStringLiteral("Quelvo - ") + form->title());
    // The area may not change size now, so the form gets its first size here.
    fitForm();
    showStatus(QStringLiteral("Proceso cargado: %1").arg(QFileInfo(m_loader.path()).fileName()));
    return true;
}

bool MainWindow::confirm(const QString &question)
{
    // The order matters: a forced close overrides the automatic answer, and that one replaces the
    // dialog.
    if (m_withoutAsking)
        return true;
    if (m_answer) {
        const QByteArray line =
            (MessageReceiver::forTerminal(question) + (*m_answer ? QStringLiteral(" Sí\n") : QStringLiteral(" No\n")))
                .toLocal8Bit();
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fflush(stdout);
        return *m_answer;
    }
    QMessageBox box(QMessageBox::Question, windowTitle(), MessageReceiver::forTerminal(question),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("&Sí"));
    box.button(QMessageBox::No)->setText(QStringLiteral("&No"));
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

bool MainWindow::unloadProcess()
{
    if (running() && !confirm(UnloadQuestion)) {
        showStatus(QStringLiteral("El proceso sigue cargado."));
        return false;
    }
    unload();
    return true;
}

// The unload entry stops a waiting run's worker and frees what the load
// created; the library is closed after it.
void MainWindow::unload()
{
    // Makes repeated calls harmless, such as closeEvent followed by the destructor.
    if (!m_loader.isOpen())
        return;
    m_loader.UnLoadDll();
    m_form = nullptr;
    m_loader.close();
    m_empty->show();
    if (m_loadAction)
        m_loadAction->setEnabled(!m_library.isEmpty());
    setWindowTitle(QStringLiteral("Quelvo - Procesos de nómina"));
    showStatus(QStringLiteral("Ningún proceso cargado."));
}

void MainWindow::loadAgain()
{
    if (m_form || m_library.isEmpty())
        return;
    // Called from a menu action, so the exception has to be caught before it reaches Qt's event
    // loop.
    try {
        loadProcess(m_library, m_session);
    } catch (const rtl::Exception &e) {
        QMessageBox::critical(this, windowTitle(), e.message());
    }
}

void MainWindow::closeWithoutAsking()
{
    // Never reset, as the window is being closed for good.
    m_withoutAsking = true;
    close();
}

void MainWindow::commitSessionData(QSessionManager &manager)
{
    if (!running())
        return;
    if (manager.allowsInteraction()) {
        const bool quit = confirm(QuitQuestion);
        // Hands the permission to interact back once the user has answered; cancel then stops the
        // session's end. Without interaction the process is unloaded unasked.
        manager.release();
        if (!quit) {
            manager.cancel();
            return;
        }
    }
    closeWithoutAsking();
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_area && event->type() == QEvent::Resize)
        fitForm();
    // Passing the event on lets the area handle its own resize as well.
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (running() && !confirm(QuitQuestion)) {
        showStatus(QStringLiteral("El proceso sigue en ejecución."));
        clearStatusAtRunEnd();
        // An ignored close event keeps the window open.
        event->ignore();
        return;
    }
    unload();
    event->accept();
}

void MainWindow::fitForm()
{
    if (m_loader.isOpen() && m_form)
        m_loader.ChangeSize(m_area->width(), m_area->height());
}

// The note that a run goes on stays only while it does.
void MainWindow::clearStatusAtRunEnd()
{
    auto *poll = new QTimer(this);
    poll->setInterval(250);
    connect(poll, &QTimer::timeout, this, [this, poll] {
        if (running())
            return;
        // Compared with the text closeEvent shows, so a newer message is left alone; both literals
        // must stay equal.
        if (statusBar()->currentMessage() == QLatin1String("El proceso sigue en ejecución."))
            showStatus(QStringLiteral("Listo."));
        // deleteLater, because this code runs inside the timer's own signal.
        poll->deleteLater();
    });
    poll->start();
}

void MainWindow::showStatus(const QString &text)
{
    statusBar()->showMessage(text);
}

} // namespace qbp::shell
