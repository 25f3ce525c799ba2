#pragma once

#include "hostapp/loader.h"

#include <QMainWindow>
#include <QPointer>
#include <optional>

class QAction;
class QLabel;
class QSessionManager;

namespace qbp::shell {

// The start-up parameters the shell passes to the plug-in.
struct Session
{
    QString protocol;
    QString alias;
    QString server;
    QString user;
    QString password;
    QString company;
    QString parameters;
};

// The host shell's main window: a menu, a status bar and the task area in
// which the plug-in's form is embedded and kept at the area's size.
//
// Closing the window or unloading the process while a run waits asks the
// user first (the run goes on in the server); when the user agrees, the
// process is unloaded (its worker stops waiting and is joined) and the
// library closed.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    QWidget *taskArea() const { return m_area; }
    // The embedded form, nullptr while no process is loaded.
    QWidget *form() const { return m_form.data(); }
    // True while the loaded process runs.
    bool running() const;

    // Opens the library when it is not open and loads the process into the
    // task area. Returns false when the plug-in refused the load (it has
    // shown why); raises rtl::Exception when the library cannot be
    // loaded.
    bool loadProcess(const QString &library, const Session &session);
    // The menu's "Descargar": unloads the process and closes the library.
    // During a run it asks first; false when the user kept the process.
    bool unloadProcess();
    // The menu's "Cargar": loads the process again with the last load's
    // library and parameters (after "Descargar").
    void loadAgain();
    // Unloads and closes the window without asking (a termination signal,
    // the end of the session).
    void closeWithoutAsking();

    // The answer the unattended mode gives to the questions instead of the
    // user; the question is written to standard output.
    void setAutomaticAnswer(std::optional<bool> answer) { m_answer = answer; }

    // The reason of the plug-in's last failed load (QOP_LOAD_FAILURE_PROPERTY).
    static QString loadFailureCause();

    static const QString QuitQuestion;
    static const QString UnloadQuestion;

    // The end of the user's session: asks when a run waits and the session
    // manager allows it; the session ends with the process unloaded.
    void commitSessionData(QSessionManager &manager);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    bool confirm(const QString &question);
    void unload();
    void fitForm();
    void clearStatusAtRunEnd();
    void showStatus(const QString &text);

    Loader m_loader;
    QString m_library;
    Session m_session;
    QAction *m_loadAction = nullptr;
    QWidget *m_area;
    QLabel *m_empty;
    QPointer<QWidget> m_form;
    std::optional<bool> m_answer;
    bool m_withoutAsking = false;
};

} // namespace qbp::shell
