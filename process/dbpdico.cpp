#include "process/dbpdico.h"

TDtmBpPdico *DtmBpPdico = nullptr;

TDtmBpPdico::TDtmBpPdico(QObject *owner)
    : QObject(owner)
{
    setObjectName(QStringLiteral("DtmBpPdico"));
}

TDtmBpPdico::~TDtmBpPdico() = default;
