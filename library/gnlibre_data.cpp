// TDtmGnLibre: data access — the library's connection and direct queries,
// the client-side error lists, session set-up, re-query, SQL text and
// dataset helpers.

#include "library/ugnlibre.h"

#include "host/data/sclientdataset.h"
#include "host/data/sdatabase.h"
#include "host/data/squery.h"
#include "host/forms/dbgrid.h"
#include "host/session/application.h"
#include "library/data/datasethelpers.h"
#include "library/data/requery.h"
#include "library/data/session.h"
#include "library/data/sqltext.h"
#include "platform/data/dataset.h"

namespace {

// The statements of the module's direct queries, one string per line.
const QStringList SqlInsGnDloge = {
    QStringLiteral("SELECT *"),
    QStringLiteral("FROM GN_DLOGE {IF MSSQL}WITH (NOLOCK){fi}"),
    QStringLiteral("WHERE COD_EMPR = :PSM_COD_EMPR"),
    QStringLiteral("  AND RMT_LOGP = :PIN_RMT_LOGP"),
    QStringLiteral("  AND UPPER(LTRIM(RTRIM(COD_USUA))) = UPPER(RTRIM(LTRIM(:PST_COD_USUA)))"),
    QStringLiteral("  AND UPPER(LTRIM(RTRIM(COD_PROG))) = UPPER(RTRIM(LTRIM(:PST_COD_PROG)))"),
    QStringLiteral("  AND RMT_THRD = :PIN_RMT_THRD"),
};

// Adds a line to the text already stored in the row instead of replacing it. The two conditional
// sections hold the SQL Server and the Oracle form of the same concatenation, and both lead into
// the one :PST_TXT_ERRO, which is therefore the first parameter of the statement.
const QStringList SqlUpdGnDloge = {
    QStringLiteral("UPDATE GN_DLOGE"),
    QStringLiteral("SET"),
    QStringLiteral("TXT_ERRO = {IF MSSQL}CAST(TXT_ERRO AS NVARCHAR(MAX)) +CHAR(13)+CHAR(10) + {fi}"),
    QStringLiteral("           {IF ORA}TXT_ERRO || CHR(13)||CHR(10) || {fi} :PST_TXT_ERRO"),
    QStringLiteral("WHERE (COD_EMPR = :PSM_COD_EMPR)"),
    QStringLiteral("  AND (RMT_LOGP = :PIN_RMT_LOGP)"),
    QStringLiteral("  AND (UPPER (COD_USUA) LIKE UPPER (:PST_COD_USUA))"),
    QStringLiteral("  AND (UPPER (COD_PROG) LIKE UPPER (:PST_COD_PROG))"),
    QStringLiteral("  AND (FEC_PROC = :PDT_FEC_PROC)"),
    QStringLiteral("  AND (RMT_THRD = :PIN_RMT_THRD)"),
};

// Compares without regard to case but returns the code as the table spells it, which InicLog then
// takes over as the program code.
const QStringList SqlGnProgr = {
    QStringLiteral("SELECT COD_PROG"),
    QStringLiteral("FROM GN_PROGR"),
    QStringLiteral("WHERE UPPER (COD_PROG) = UPPER (:PSTCODPROG)"),
};

// Builds a query whose parameter types are given in the order the parameters appear in the
// statement. setSQL must run before the types are assigned, because the parameters are reached by
// position and have to exist by then; `paramTypes` may not be longer than that list.
SQuery *newQuery(QObject *owner, const char *name, SDatabase *database, const QStringList &sql,
                 std::initializer_list<rtl::FieldType> paramTypes)
{
    auto *q = new SQuery(owner);
    q->setObjectName(QString::fromLatin1(name));
    q->setDatabase(database);
    q->setSQL(sql);
    int i = 0;
    for (rtl::FieldType t : paramTypes)
        q->params().at(i++).setDataType(t);
    return q;
}

// One row of a field table, consumed by addFields. The name is a plain pointer, so it must outlive
// the call; the tables here use string literals.
struct FieldSpec
{
    const char *name;
    rtl::FieldType type;
    // Length for the text types; types without a length of their own pass 0.
    int size;
    bool required;
    bool key;
};

// Declares the fields of a dataset in table order. Component names join the dataset's object name
// and the field name, as in "QryGnProgrCOD_PROG", so the object name must be set before this is
// called.
void addFields(rtl::DataSet *ds, std::initializer_list<FieldSpec> specs)
{
    for (const FieldSpec &s : specs) {
        rtl::Field *f = ds->addField(QString::fromLatin1(s.name), s.type, s.size, s.required);
        f->setKey(s.key);
        f->setComponentName(ds->objectName() + QString::fromLatin1(s.name));
    }
}

} // namespace

// Creates the module's connection, queries and in-memory lists. DBGnLibre comes first because the
// queries built by newQuery take its pointer. Nothing is opened here: the connection opens when
// first used, and the error list when InicLog runs.
void TDtmGnLibre::createDataComponents()
{
    using T = rtl::FieldType;

    DBGnLibre = new SDatabase(this);
    DBGnLibre->setObjectName(QStringLiteral("DBGnLibre"));
    DBGnLibre->loginPrompt = false;
    DBGnLibre->sTransac = false;
    DBGnLibre->sIsolationLevel = 0;
    // Configured at run time: by the host in code, or else from the
    // installation's database file, section [DBGnLibre], on first connect.
    DBGnLibre->setSettingsSection(QStringLiteral("DBGnLibre"));
    // Hooked up before any connection is made, so the first one already gets its session
    // statements.
    DBGnLibre->setOnAfterConnect([this](QObject *sender) { DBGnLibreAfterConnect(sender); });

    // Has no database yet; pasarConexion gives it one.
    QryTemporal = new SQuery(this);
    QryTemporal->setObjectName(QStringLiteral("QryTemporal"));

    QryInsGnDloge =
        newQuery(this, "QryInsGnDloge", DBGnLibre, SqlInsGnDloge, {T::SmallInt, T::Integer, T::String, T::String, T::Integer});
    // After the type come size, required and key. {"COD_USUA", T::FixedChar, 8, true, true} is
    // thus a required key field of eight characters, while TXT_ERRO is neither required nor part
    // of the key.
    addFields(QryInsGnDloge, {
                                 {"ACT_USUA", T::String, 8, true, false},
                                 {"ACT_HORA", T::DateTime, 0, true, false},
                                 {"ACT_ESTA", T::FixedChar, 1, true, false},
                                 {"COD_EMPR", T::SmallInt, 0, true, true},
                                 {"RMT_LOGP", T::Integer, 0, true, true},
                                 {"COD_USUA", T::FixedChar, 8, true, true},
                                 {"COD_PROG", T::FixedChar, 8, true, true},
                                 {"FEC_PROC", T::DateTime, 0, true, false},
                                 {"RMT_ERRO", T::Integer, 0, true, true},
                                 {"RMT_THRD", T::Integer, 0, true, true},
                                 {"TXT_ERRO", T::Memo, 0, false, false},
                             });

    // The types follow the statement's parameters: text, company, process number, user, program,
    // date and thread. Moving a parameter in SqlUpdGnDloge means moving its type here.
    QryUpdGnDloge = newQuery(this, "QryUpdGnDloge", DBGnLibre, SqlUpdGnDloge,
                             {T::String, T::SmallInt, T::Integer, T::String, T::String, T::DateTime, T::Integer});

    QryGnProgr = newQuery(this, "QryGnProgr", DBGnLibre, SqlGnProgr, {T::String});
    addFields(QryGnProgr, {{"COD_PROG", T::FixedChar, 8, true, true}});

    // A plain dataset without SQL or connection. It holds the error lines meant for the client,
    // and its 1024-character field bounds their length.
    CdsRptErrores = new rtl::DataSet(this);
    CdsRptErrores->setObjectName(QStringLiteral("CdsRptErrores"));
    addFields(CdsRptErrores, {{"TXT_ERRO", T::String, 1024, false, false}});

    CdsRptErrorAux = new rtl::DataSet(this);
    CdsRptErrorAux->setObjectName(QStringLiteral("CdsRptErrorAux"));
    addFields(CdsRptErrorAux, {{"TEX_EROR", T::Memo, 0, false, false}});
}

// Resets the error state kept in memory: the flag and the client's list. The longer InicLog calls
// this as one of its steps, and GrabarLogCli and GrabarLogQ2Cli depend on it having opened the
// list.
void TDtmGnLibre::InicLog()
{
    gBoIndErro = false;
    // createDataSet both builds and opens the list, so it runs only while the list is closed;
    // later runs just empty it.
    if (!CdsRptErrores->active())
        CdsRptErrores->createDataSet();
    CdsRptErrores->emptyDataSet();
}

// ---- session set-up and server date

void TDtmGnLibre::DBGnLibreAfterConnect(QObject *Sender)
{
    Q_UNUSED(Sender);
    // Runs as the connection's after-connect handler, so a reconnection gets the same settings as
    // the first one.
    gnlibre::data::sessionSetUp(*DBGnLibre);
}

qint16 TDtmGnLibre::VersionMSSQL() const
{
    // The file is consulted on each call; no version is kept in the module.
    return gnlibre::data::versionMSSQL(gnlibre::data::textsFilePath());
}

QString TDtmGnLibre::FechaServidor(rtl::TDateTime pDTFecha) const
{
    return gnlibre::data::fechaServidor(pDTFecha, gnlibre::data::textsFilePath());
}

// ---- re-query

void TDtmGnLibre::ReConsultar(SClientDataSet *pCdsConsulta, const rtl::VariantArray &pVaParametros)
{
    // Without the force argument, a dataset already open with these values is not fetched again,
    // only moved to its first row.
    gnlibre::data::reConsultar(*pCdsConsulta, pVaParametros, false);
}

void TDtmGnLibre::ReConsultar(SQuery *pQryConsulta, const rtl::VariantArray &pVaParametros)
{
    gnlibre::data::reConsultar(*pQryConsulta, pVaParametros, false);
}

void TDtmGnLibre::ReConsultar(SClientDataSet *pCdsConsulta, const rtl::VariantArray &pVaParametros, bool pBoForzar)
{
    // Forcing matters when the rows may have changed on the server while the parameter values
    // stayed the same.
    gnlibre::data::reConsultar(*pCdsConsulta, pVaParametros, pBoForzar);
}

void TDtmGnLibre::ReConsultar(SQuery *pQryConsulta, const rtl::VariantArray &pVaParametros, bool pBoForzar)
{
    // Both dataset classes end up in the same function through their common base, so the rules for
    // binding and skipping are identical.
    gnlibre::data::reConsultar(*pQryConsulta, pVaParametros, pBoForzar);
}

// ---- SQL text

QString TDtmGnLibre::SentenciaWhere(SClientDataSet *pQry) const
{
    return gnlibre::data::sentenciaWhere(pQry->commandText());
}

void TDtmGnLibre::VerOrden(SQuery *pQuery, const QString &pStFiltro)
{
    // pStFiltro is an ORDER BY list, not a filter condition; text that is not such a list raises
    // an exception before the query is closed.
    gnlibre::data::verOrden(*pQuery, pStFiltro);
}

TArrayPalabras TDtmGnLibre::SepararPalabras(const QString &pStFrase) const
{
    return gnlibre::data::separarPalabras(pStFrase);
}

// ---- dataset and grid helpers

rtl::DataSet *TDtmGnLibre::BuscarDataset(rtl::DataSet *pDataset) const
{
    // The search for the owner's component starts from the application object, so only components
    // it owns can be found.
    return gnlibre::data::buscarDataset(pDataset, Application());
}

int TDtmGnLibre::NumeroColumna(const TDBGrid &Grilla, const QString &NomCampo) const
{
    return gnlibre::data::numeroColumna(Grilla, NomCampo);
}
