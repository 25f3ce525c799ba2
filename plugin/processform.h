#pragma once

// The process form as the plug-in's hosts drive it (qbpform.h), over the
// base form's own steps.

#include "plugin/qbpform.h"

#include <QObject>
#include <QPointer>

class TFrmFormaProcesos;

class ProcessFormInterface : public QObject, public QOpProcessForm
{
    Q_OBJECT
    Q_INTERFACES(QOpProcessForm)

public:
    // Owned by the form, and set as its QOP_PROCESS_FORM_PROPERTY.
    static void attachTo(TFrmFormaProcesos &form);
    ~ProcessFormInterface() override;

    QString title() const override;
    void chooseCompany(int company) override;
    void setProcessDate(const QString &date) override;
    void search() override;
    int rowCount() const override;
    void run() override;
    bool running() const override;
    void waitForEnd(int milliseconds) override;
    QString summary() const override;
    void exportErrorReport(const QString &file) override;
    void simulate() override;
    QString reverse(int run) override;

private:
    explicit ProcessFormInterface(TFrmFormaProcesos &form);

    TFrmFormaProcesos &m_form;
};
