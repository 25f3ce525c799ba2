/*
 * QBpPdico: the process form as a Qt host drives it (same process, same Qt).
 * The form whose handle the load entry returns holds, in its dynamic
 * property QOP_PROCESS_FORM_PROPERTY, an object that implements this
 * interface while the form lives:
 *
 *     QOpProcessForm *form = QOpProcessFormOf(QWidget::find(WId(handle)));
 *
 * Each step runs on the user-interface thread and returns when it is done;
 * a step that fails raises an exception derived from std::exception whose
 * what() is the Spanish message in UTF-8. Messages shown meanwhile go
 * through the message service (QOP_MESSAGE_RECEIVER_PROPERTY).
 */
#pragma once

#include "plugin/qbpdico.h"

#include <QObject>
#include <QString>
#include <QVariant>

class QOpProcessForm
{
public:
    // The form's title, as its title strip shows it.
    virtual QString title() const = 0;
    // Chooses a company of the selector, as the user would.
    virtual void chooseCompany(int company) = 0;
    // The process date, yyyy-MM-dd.
    virtual void setProcessDate(const QString &date) = 0;
    // The search with no criteria; the rows it found.
    virtual void search() = 0;
    virtual int rowCount() const = 0;
    // Clicks the run button; returns when the run has ended or was given up.
    virtual void run() = 0;
    // True while a run waits (a host asks before it closes or unloads).
    virtual bool running() const = 0;
    // Waits, handling events, until no run is in progress.
    virtual void waitForEnd(int milliseconds) = 0;
    // The closing message of the last run ("" when none).
    virtual QString summary() const = 0;
    // The error report of the last run: .pdf, .txt, .docx or .qbpr.
    virtual void exportErrorReport(const QString &file) = 0;
    // The server's simulation of the run over the search's rows; its
    // summary is then summary() and its lines the error report's.
    virtual void simulate() = 0;
    // Reverses a finished run of the chosen company without asking; the
    // text says what was restored.
    virtual QString reverse(int run) = 0;

protected:
    ~QOpProcessForm() = default;
};

#define QOpProcessForm_iid "org.quelvo.QBpPdico.ProcessForm/1"
Q_DECLARE_INTERFACE(QOpProcessForm, QOpProcessForm_iid)

// The interface of a loaded form, nullptr for any other object.
inline QOpProcessForm *QOpProcessFormOf(const QObject *form)
{
    return form ? qobject_cast<QOpProcessForm *>(form->property(QOP_PROCESS_FORM_PROPERTY).value<QObject *>()) : nullptr;
}
