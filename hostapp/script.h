#pragma once

#include "hostapp/mainwindow.h"
#include "plugin/qbpform.h"

#include <QString>
#include <functional>
#include <optional>

namespace qbp::shell {

class MessageReceiver;

// What the unattended mode does, as a user would: choose the company, set
// the process date, search, run, wait for the end, export the error report,
// print the summary.
struct ScriptOptions
{
    std::optional<int> company;
    QString date;   // yyyy-MM-dd; the form's own date when empty
    QString report; // the error report's file (.pdf, .txt, .docx); none when empty
    int waitMs = 4 * 60 * 60 * 1000;
    QString screenshot;      // a PNG of the window
    QString screenshotAfter; // the step after which it is taken; the last one when empty

    // What a user does while the run waits, TrasMs after it started:
    // "cerrar" (the window's close, as the menu's "Salir"), "descargar" (the
    // menu's "Descargar"), "terminar" (SIGTERM to the shell itself) or
    // "salir" (the event loop ends while the window and the process stay, as
    // in a host that quits without closing its windows).
    QString during;
    int afterMs = 1000;
    bool answer = true;    // the answer to the shell's question
    int reloads = 0;       // unload, dlclose, dlopen and load this many times first
    QString until;         // the last step to run; all of them when empty
    bool simulate = false; // the server's simulation instead of the run
    int reverse = 0;       // the run to reverse instead of searching (0: none)
};

// Drives the embedded form through the steps of its interface
// (QOpProcessForm).
class Script
{
public:
    Script(MainWindow &window, MessageReceiver &receiver, ScriptOptions options, QString library, Session session);

    // Runs the steps on a loaded process. Returns the exit code: 0 when every
    // step succeeded and no error was shown, 1 otherwise (the messages are
    // on standard error by then).
    int run();

    // The names of the steps, in their order, and the actions during a run.
    static const QStringList Steps;
    static const QStringList Actions;

    // The peak resident memory of this process in KB (0 when unknown).
    static qint64 peakMemoryKb();

private:
    // Runs one step on the loaded form; false, with the error written, when
    // it fails.
    bool step(const QString &name, const std::function<void(QOpProcessForm &)> &action);
    QString summary() const; // the last run's, "" without a form
    void screenshotAfterStep(const QString &name);
    void takeScreenshot();
    int runSteps();
    bool reload();
    void scheduleAction();
    bool stopsAfter(const QString &name) const;

    MainWindow &m_window;
    MessageReceiver &m_receiver;
    ScriptOptions m_options;
    QString m_library;
    Session m_session;
    bool m_screenshotTaken = false;
    bool m_actionDone = false;
};

} // namespace qbp::shell
