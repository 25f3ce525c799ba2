// TDtmGnLibre: the operations that go through the application server
// (cleanup of a previous run, geographic lookups) and the cached lookups.
#include "library/ugnlibre.h"

#include "host/data/sclientdataset.h"
#include "host/data/sdcomconnection.h"
#include "library/data/divipol.h"
#include "library/log/cleanup.h"
#include "platform/core/error.h"

namespace {

// Turns a connection into the callable that the cleanup and DiviPol routines take, and refuses a
// null one before those routines start. The lambda holds the raw pointer, so the connection must
// outlive the callable; the callers in this unit pass it as a temporary for a single call.
RemoteCall remoteCall(SDCOMConnection *connection)
{
    if (!connection)
        throw rtl::Exception(QStringLiteral("No hay conexión con el servidor de aplicaciones"));
    return [connection](const QString &method, QVector<rtl::Variant> &args) { return connection->callMethod(method, args); };
}

// Size stays 0 for the numeric and date fields; the String fields below give their length.
rtl::FieldDef geoField(const char *name, rtl::FieldType type, int size = 0)
{
    rtl::FieldDef d;
    d.name = QString::fromLatin1(name);
    d.type = type;
    d.size = size;
    return d;
}

// Prepares a lookup list without opening it; the owner deletes it. With an empty field list
// nothing is declared, as for QryLoca.
SClientDataSet *geoDataSet(QObject *owner, const char *name, const QString &sql, const char *filter,
                           const QVector<rtl::FieldDef> &fields)
{
    auto *ds = new SClientDataSet(owner);
    ds->setObjectName(QString::fromLatin1(name));
    ds->setCommandText(sql);
    for (const rtl::FieldDef &f : fields)
        ds->addField(f);
    // The condition drops rows whose code is zero or negative: with "cod_pais > 0", a row with
    // code 0 stays hidden while one with code 1 shows.
    ds->setFilter(QString::fromLatin1(filter));
    ds->setFiltered(true);
    return ds;
}

} // namespace

void TDtmGnLibre::createGeoComponents()
{
    using F = rtl::FieldType;
    // Declaring the fields up front makes them exist before the list is opened, which is what lets
    // the display labels be set right below.
    QryPais =
        geoDataSet(this, "QryPais", gnlibre::data::SqlQryPais, "cod_pais > 0",
                   {geoField("cod_pais", F::SmallInt), geoField("nom_pais", F::String, 40), geoField("abr_pais", F::String, 8),
                    geoField("ind_pais", F::Integer), geoField("cod_mone", F::SmallInt), geoField("act_usua", F::String, 8),
                    geoField("act_hora", F::DateTime), geoField("act_esta", F::String, 1)});
    QryPais->fieldByName(QStringLiteral("cod_pais"))->setDisplayLabel(QStringLiteral("Pais"));
    QryPais->fieldByName(QStringLiteral("nom_pais"))->setDisplayLabel(QStringLiteral("Nombre Pais"));
    QryDpto =
        geoDataSet(this, "QryDpto", gnlibre::data::SqlQryDpto, "cod_dpto > 0",
                   {geoField("cod_dpto", F::SmallInt), geoField("nom_mpio", F::String, 30), geoField("cod_pais", F::SmallInt)});
    // The department's name also travels in a field called nom_mpio, as in QryMpio, so code that
    // reads a department's name must ask for nom_mpio.
    QryDpto->fieldByName(QStringLiteral("nom_mpio"))->setDisplayLabel(QStringLiteral("Nombre Departamento"));
    QryMpio = geoDataSet(this, "QryMpio", gnlibre::data::SqlQryMpio, "cod_mpio > 0",
                         {geoField("cod_pais", F::SmallInt), geoField("cod_dpto", F::SmallInt), geoField("cod_mpio", F::SmallInt),
                          geoField("nom_mpio", F::String, 30)});
    // The locality list takes its fields from the result.
    QryLoca = geoDataSet(this, "QryLoca", gnlibre::data::SqlQryLoca, "cod_loca > 0", {});
}

void TDtmGnLibre::LimpiarLogErrores(SDCOMConnection *pDcomCnction, qint16 pSmCodEmpr, qint32 pInSessionID,
                                    const QString &pStCodUsua, const QString &pStCodProg)
{
    // Lines still held for a large row go out first, so none is appended
    // to a row after the cleanup has removed it.
    VolcarLog();
    // The connection is checked while the arguments are built, after VolcarLog: with a null
    // connection the held lines are still written before the exception is raised.
    gnlibre::log::limpiarLogErrores(remoteCall(pDcomCnction), pSmCodEmpr, pInSessionID, pStCodUsua, pStCodProg);
}

void TDtmGnLibre::LimpiarRegistroProc(SDCOMConnection *pDcomCnction, qint16 pSmCodEmpr, qint32 pInSessionID,
                                      const QString &pStCodUsua, const QString &pStCodProg)
{
    // Held lines need no flush here, because they belong to GN_DLOGE and this statement deletes
    // GN_RGPRO rows.
    gnlibre::log::limpiarRegistroProc(remoteCall(pDcomCnction), pSmCodEmpr, pInSessionID, pStCodUsua, pStCodProg);
}

void TDtmGnLibre::LocalQuerys(SDCOMConnection *DComConnection, rtl::Variant Pais, rtl::Variant Dpto, rtl::Variant Mpio,
                              rtl::Variant Loca, QString &NomPais, QString &NomDpto, QString &NomMpio, QString &NomLoca)
{
    // The lists go from country to locality, in the same order as the four codes and the four
    // names. The connection is passed on as given, without the null check of remoteCall.
    gnlibre::data::localQuerys({QryPais, QryDpto, QryMpio, QryLoca}, DComConnection, Pais, Dpto, Mpio, Loca, NomPais, NomDpto,
                               NomMpio, NomLoca);
}

void TDtmGnLibre::DiviPol(SDCOMConnection *pDcomServidor, rtl::DataSet *pDtsDestino, rtl::VariantArray pVaCodigos,
                          QStringList pStCampos)
{
    // The target is dereferenced in the call below, so it is checked first; remoteCall then checks
    // the connection.
    if (!pDtsDestino)
        throw rtl::Exception(QStringLiteral("DiviPol: no se indicó el conjunto de datos destino"));
    gnlibre::data::diviPol(remoteCall(pDcomServidor), *pDtsDestino, pVaCodigos, pStCampos);
}
