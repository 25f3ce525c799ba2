#pragma once

#include <QObject>

// The process's data module (unit DBpPdico).
class TDtmBpPdico : public QObject
{
    Q_OBJECT

public:
    explicit TDtmBpPdico(QObject *owner = nullptr);
    ~TDtmBpPdico() override;
};

// The single instance, created by the plug-in's load entry.
extern TDtmBpPdico *DtmBpPdico;
