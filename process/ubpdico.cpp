#include "process/ubpdico.h"

#include "host/session/ugnproce.h"

QPointer<TFrmBpPdico> FrmBpPdico;

TFrmBpPdico::TFrmBpPdico(QWidget *parent)
    : TFrmFormaProcesos(parent)
{
    setObjectName(QStringLiteral("FrmBpPdico"));
    NotasQuelvo->setTitulo(QStringLiteral("Proceso Créditos Difícil Cobro"));
}

TFrmBpPdico::~TFrmBpPdico() = default;

void TFrmBpPdico::FormCreate()
{
    gStNombProg = QStringLiteral("QBpPdico");
    TFrmFormaProcesos::FormCreate();
}
