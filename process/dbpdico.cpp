/*
 * Builds the three client datasets of the process: the loan selection, a one-record entry set held
 * in memory, and the reader of parameter variables. The constructor creates each with its fields
 * and then fills the entry record, so the field pointers are usable as soon as it returns. The
 * selection is only prepared here; opening it is left to the module's users. VerDigiFlags opens
 * and closes its own dataset on every call, and takes the country from FrmBpPdico and the company
 * from the application's Tag, so it works only once the form exists. The datasets belong to the
 * module and go with it.
 */
#include "process/dbpdico.h"

#include "host/data/sclientdataset.h"
#include "host/session/application.h"
#include "host/session/mensajes.h"
#include "platform/core/error.h"
#include "process/ubpdico.h"
#include "proto/statements.h"

// Neither the constructor nor the destructor touches this pointer; the code that creates and frees
// the module has to keep it up to date.
TDtmBpPdico *DtmBpPdico = nullptr;

// The statement comes from the shared contract, not from this unit. A column added or renamed
// there needs the matching field in crearQryBpPdico.
const QStringList TDtmBpPdico::SentenciaBpPdico = qbp::contract::selectionLines();

namespace {

// Text fields pass their length in size; numbers and dates pass 0. The label is the caption users
// see in place of the column name.
rtl::Field *campo(SClientDataSet *ds, const QString &name, rtl::FieldType type, int size, bool required, const QString &label)
{
    rtl::Field *f = ds->addField(name, type, size, required);
    f->setDisplayLabel(label);
    return f;
}

// Common settings for the module's datasets. The owner given here is the module, which deletes
// them, so nobody else may.
SClientDataSet *clientDataSet(QObject *owner, const QString &name)
{
    auto *ds = new SClientDataSet(owner);
    ds->setObjectName(name);
    ds->sCompany = 0;
    ds->sAuditFields = false;
    return ds;
}

} // namespace

TDtmBpPdico::TDtmBpPdico(QObject *owner) : QObject(owner)
{
    setObjectName(QStringLiteral("DtmBpPdico"));
    crearQryBpPdico();
    crearCdsFormFields();
    crearQryGnDigif();
    // This has to come after crearCdsFormFields: it writes through CdsFormFields and its FEC_PROC
    // field, which do not exist before.
    DataModuleCreate(this);
}

TDtmBpPdico::~TDtmBpPdico() = default;

void TDtmBpPdico::crearQryBpPdico()
{
    using rtl::FieldType;
    QryBpPdico = clientDataSet(this, QStringLiteral("QryBpPdico"));
    QryBpPdico->setProviderName(QStringLiteral("DtsPBpPdico"));
    QryBpPdico->setCommandText(SentenciaBpPdico);
    // The parameter is created without a value. Whoever opens the selection must set the date
    // first, and set it again before reopening for another limit.
    QryBpPdico->params().createParam(FieldType::DateTime, QStringLiteral("P_FEC_CAPI"));

    SClientDataSet *q = QryBpPdico;
    QryBpPdicoRMT_PRES = campo(q, QStringLiteral("RMT_PRES"), FieldType::Integer, 0, true, QStringLiteral("Secuencial Préstamo"));
    QryBpPdicoCOD_EMPL = campo(q, QStringLiteral("COD_EMPL"), FieldType::Float, 0, true, QStringLiteral("Identificación"));
    QryBpPdicoAPE_EMPL = campo(q, QStringLiteral("APE_EMPL"), FieldType::String, 40, false, QStringLiteral("Apellidos"));
    QryBpPdicoNOM_EMPL = campo(q, QStringLiteral("NOM_EMPL"), FieldType::String, 40, false, QStringLiteral("Nombres"));
    QryBpPdicoNRO_CONT = campo(q, QStringLiteral("NRO_CONT"), FieldType::FixedChar, 12, true, QStringLiteral("Nro. Contrato"));
    QryBpPdicoIND_ACTI =
        campo(q, QStringLiteral("IND_ACTI"), FieldType::FixedChar, 1, false, QStringLiteral("Indicador Actividad"));
    QryBpPdicoCOD_CARG = campo(q, QStringLiteral("COD_CARG"), FieldType::FixedChar, 6, false, QStringLiteral("Cargo"));
    QryBpPdicoCOD_CCOS = campo(q, QStringLiteral("COD_CCOS"), FieldType::SmallInt, 0, false, QStringLiteral("Centro Costos"));
    QryBpPdicoCOD_PRES = campo(q, QStringLiteral("COD_PRES"), FieldType::SmallInt, 0, true, QStringLiteral("Préstamo"));
    QryBpPdicoNOM_PRES = campo(q, QStringLiteral("NOM_PRES"), FieldType::FixedChar, 50, false, QStringLiteral("Nombre Préstamo"));
    QryBpPdicoCOD_TERC = campo(q, QStringLiteral("COD_TERC"), FieldType::Float, 0, true, QStringLiteral("Tercero"));
    QryBpPdicoNOM_TERC = campo(q, QStringLiteral("NOM_TERC"), FieldType::FixedChar, 40, true, QStringLiteral("Nombre Tercero"));
    QryBpPdicoFEC_DESE = campo(q, QStringLiteral("FEC_DESE"), FieldType::DateTime, 0, true, QStringLiteral("Fecha Desembolso"));
    QryBpPdicoFEC_CAPI =
        campo(q, QStringLiteral("FEC_CAPI"), FieldType::DateTime, 0, true, QStringLiteral("Fecha Capitalización"));
    QryBpPdicoVAL_PRES = campo(q, QStringLiteral("VAL_PRES"), FieldType::Float, 0, true, QStringLiteral("Valor Préstamo"));
    QryBpPdicoPLZ_PRES = campo(q, QStringLiteral("PLZ_PRES"), FieldType::SmallInt, 0, true, QStringLiteral("Plazo Préstamo"));
    QryBpPdicoNUM_CUOT = campo(q, QStringLiteral("NUM_CUOT"), FieldType::SmallInt, 0, true, QStringLiteral("Nro Cuotas"));
    QryBpPdicoVAL_CUOT = campo(q, QStringLiteral("VAL_CUOT"), FieldType::Float, 0, true, QStringLiteral("Valor Cuota"));
    QryBpPdicoCAP_PAGA = campo(q, QStringLiteral("CAP_PAGA"), FieldType::Float, 0, true, QStringLiteral("Capital Pagado"));
    QryBpPdicoINT_PAGA = campo(q, QStringLiteral("INT_PAGA"), FieldType::Float, 0, true, QStringLiteral("Intereses Pagados"));
    QryBpPdicoCOD_ARBO = campo(q, QStringLiteral("COD_ARBO"), FieldType::SmallInt, 0, false, QStringLiteral("Árbol"));
    QryBpPdicoIDE_ARBO =
        campo(q, QStringLiteral("IDE_ARBO"), FieldType::FixedChar, 2, false, QStringLiteral("Identificador Árbol"));
    // The array holds the addresses of the member pointers, so that the loop can assign them. Its
    // order must follow the level number: i = 0 sets QryBpPdicoCOD_NIV1 from "COD_NIV1", i = 6
    // sets QryBpPdicoCOD_NIV7 from "COD_NIV7".
    rtl::Field **niveles[] = {&QryBpPdicoCOD_NIV1, &QryBpPdicoCOD_NIV2, &QryBpPdicoCOD_NIV3, &QryBpPdicoCOD_NIV4,
                              &QryBpPdicoCOD_NIV5, &QryBpPdicoCOD_NIV6, &QryBpPdicoCOD_NIV7};
    for (int i = 0; i < 7; ++i)
        *niveles[i] =
            campo(q, QStringLiteral("COD_NIV%1").arg(i + 1), FieldType::Integer, 0, false, QStringLiteral("Nivel %1").arg(i + 1));
    QryBpPdicoRMT_NIVE =
        campo(q, QStringLiteral("RMT_NIVE"), FieldType::Integer, 0, false, QStringLiteral("Identificador Nivel"));
    QryBpPdicoCON_DICO =
        campo(q, QStringLiteral("CON_DICO"), FieldType::SmallInt, 0, false, QStringLiteral("Concepto Díficil Cobro"));

    // Only the money fields get the currency format. COD_EMPL and COD_TERC are Float too, but they
    // are identifiers and must not be shown as amounts. The loop copies the pointers, so it has to
    // follow the creation of the fields.
    for (rtl::Field *f : {QryBpPdicoVAL_PRES, QryBpPdicoVAL_CUOT, QryBpPdicoCAP_PAGA, QryBpPdicoINT_PAGA})
        f->setCurrency(true);
}

void TDtmBpPdico::crearCdsFormFields()
{
    CdsFormFields = clientDataSet(this, QStringLiteral("CdsFormFields"));
    CdsFormFieldsFEC_PROC =
        campo(CdsFormFields, QStringLiteral("FEC_PROC"), rtl::FieldType::DateTime, 0, true, QStringLiteral("Fecha Proceso"));
    // The set has no provider: its structure comes from the fields added so far, so a new entry
    // field must be added above this call.
    CdsFormFields->createDataSet();
}

void TDtmBpPdico::crearQryGnDigif()
{
    using rtl::FieldType;
    QryGnDigif = clientDataSet(this, QStringLiteral("QryGnDigif"));
    QryGnDigif->setProviderName(QStringLiteral("DtsPGnDigif"));
    // The three parameters are created once here and given their values by name in each
    // VerDigiFlags call, so the names must agree in both places.
    QryGnDigif->params().createParam(FieldType::String, QStringLiteral("PCODVARI"));
    QryGnDigif->params().createParam(FieldType::Integer, QStringLiteral("PCODPAIS"));
    QryGnDigif->params().createParam(FieldType::Integer, QStringLiteral("PCODEMPR"));
    QryGnDigifVAL_VARI = QryGnDigif->addField(QStringLiteral("VAL_VARI"), FieldType::String, 20, true);
    QryGnDigifTIP_DATO = QryGnDigif->addField(QStringLiteral("TIP_DATO"), FieldType::FixedChar, 1, true);
}

void TDtmBpPdico::DataModuleCreate(QObject *)
{
    // Emptying first keeps the set at exactly one record even if the handler runs again; it also
    // puts a date the user had entered back to today. The field can be written only between
    // append() and post().
    CdsFormFields->emptyDataSet();
    CdsFormFields->append();
    CdsFormFieldsFEC_PROC->setAsDateTime(rtl::Date());
    CdsFormFields->post();
}

rtl::Variant TDtmBpPdico::VerDigiFlags(const QString &pStCodVari)
{
    // Closing first makes the open() below run with this call's parameters, even when an earlier
    // call failed after opening and left the dataset open.
    QryGnDigif->close();
    QString valor;
    try {
        QryGnDigif->paramByName(QStringLiteral("PCODVARI")).setAsString(pStCodVari);
        // Thrown inside the try on purpose: the missing form then reaches the caller in the same
        // "Error leyendo DIGIFLAG" wording as a failed read.
        if (!FrmBpPdico)
            throw rtl::Exception(QStringLiteral("No hay formulario del proceso del que leer el país de la empresa"));
        QryGnDigif->paramByName(QStringLiteral("PCODPAIS")).setAsInteger(FrmBpPdico->QryGnEmprePAI_EMPR->asInteger());
        QryGnDigif->paramByName(QStringLiteral("PCODEMPR")).setAsInteger(qint16(Application()->Tag()));
        QryGnDigif->open();
        // No row and a blank value are different results: no row gives "N", a row holding only
        // blanks gives an empty text, and " S " gives "S".
        valor = QryGnDigif->isEmpty() ? QStringLiteral("N") : QryGnDigifVAL_VARI->asString().trimmed();
    } catch (...) {
        // The code is quoted in the message, so its own quotes are doubled: A'B appears as 'A''B'.
        // The query parameter above received the code unchanged.
        QString codigo = pStCodVari;
        codigo.replace(QLatin1Char('\''), QLatin1String("''"));
        throw rtl::Exception(
            QStringLiteral("Error leyendo DIGIFLAG '%1': %2").arg(codigo, MensajeDeError(std::current_exception())));
    }
    // The value was copied into valor beforehand, because the field has no row to read from once
    // the dataset is closed.
    QryGnDigif->close();
    return rtl::Variant::fromString(valor);
}
