#pragma once

#include "platform/core/variant.h"

#include <QObject>
#include <QStringList>

class SClientDataSet;
namespace rtl {
class Field;
} // namespace rtl

// The process's data module (unit DBpPdico): the selection of loans to
// process, the form's entry field (the process date) and the reader of the
// company's parameter variables.
class TDtmBpPdico : public QObject
{
    Q_OBJECT

public:
    explicit TDtmBpPdico(QObject *owner = nullptr);
    ~TDtmBpPdico() override;

    // The selection's statement, 20 lines; each is sent followed by CR LF.
    static const QStringList SentenciaBpPdico;

    // Creation handler: one record in CdsFormFields holding today's date.
    void DataModuleCreate(QObject *Sender);

    // The company's value of a parameter variable, as text with the blanks
    // around it removed, or "N" when the company has none. Raises
    // "Error leyendo DIGIFLAG '<code>': <reason>" on any failure.
    rtl::Variant VerDigiFlags(const QString &pStCodVari);

    SClientDataSet *QryBpPdico;
    rtl::Field *QryBpPdicoRMT_PRES;
    rtl::Field *QryBpPdicoCOD_EMPL;
    rtl::Field *QryBpPdicoAPE_EMPL;
    rtl::Field *QryBpPdicoNOM_EMPL;
    rtl::Field *QryBpPdicoNRO_CONT;
    rtl::Field *QryBpPdicoIND_ACTI;
    rtl::Field *QryBpPdicoCOD_CARG;
    rtl::Field *QryBpPdicoCOD_CCOS;
    rtl::Field *QryBpPdicoCOD_PRES;
    rtl::Field *QryBpPdicoNOM_PRES;
    rtl::Field *QryBpPdicoCOD_TERC;
    rtl::Field *QryBpPdicoNOM_TERC;
    rtl::Field *QryBpPdicoFEC_DESE;
    rtl::Field *QryBpPdicoFEC_CAPI;
    rtl::Field *QryBpPdicoVAL_PRES;
    rtl::Field *QryBpPdicoPLZ_PRES;
    rtl::Field *QryBpPdicoNUM_CUOT;
    rtl::Field *QryBpPdicoVAL_CUOT;
    rtl::Field *QryBpPdicoCAP_PAGA;
    rtl::Field *QryBpPdicoINT_PAGA;
    rtl::Field *QryBpPdicoCOD_ARBO;
    rtl::Field *QryBpPdicoIDE_ARBO;
    rtl::Field *QryBpPdicoCOD_NIV1;
    rtl::Field *QryBpPdicoCOD_NIV2;
    rtl::Field *QryBpPdicoCOD_NIV3;
    rtl::Field *QryBpPdicoCOD_NIV4;
    rtl::Field *QryBpPdicoCOD_NIV5;
    rtl::Field *QryBpPdicoCOD_NIV6;
    rtl::Field *QryBpPdicoCOD_NIV7;
    rtl::Field *QryBpPdicoRMT_NIVE;
    rtl::Field *QryBpPdicoCON_DICO;

    SClientDataSet *CdsFormFields;
    rtl::Field *CdsFormFieldsFEC_PROC;

    SClientDataSet *QryGnDigif;
    rtl::Field *QryGnDigifVAL_VARI;
    rtl::Field *QryGnDigifTIP_DATO;

private:
    void crearQryBpPdico();
    void crearCdsFormFields();
    void crearQryGnDigif();
};

// The single instance, created by the plug-in's load entry.
extern TDtmBpPdico *DtmBpPdico;
