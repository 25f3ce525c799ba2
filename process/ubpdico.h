#pragma once

#include "host/forms/frmformaprocesos.h"

#include <QPointer>

// The process form (unit UBpPdico) that the host embeds.
class TFrmBpPdico : public TFrmFormaProcesos
{
    Q_OBJECT

public:
    explicit TFrmBpPdico(QWidget *parent = nullptr);
    ~TFrmBpPdico() override;

    void FormCreate() override;
};

// The single instance, created by the plug-in's load entry; cleared when the
// form goes.
extern QPointer<TFrmBpPdico> FrmBpPdico;
