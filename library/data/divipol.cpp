/*
 * Turns geographic codes into names in two independent ways. One opens four cached datasets on
 * demand and searches them with keys that grow by one code per level, from country down to
 * locality. The other packs the codes into one array, makes a single remote call and copies the
 * answer into fields of a dataset. Nothing here closes the cached datasets, so later lookups
 * search the rows already loaded.
 */
#include "library/data/divipol.h"

#include "host/data/sclientdataset.h"
#include "platform/core/error.h"

namespace gnlibre::data {

namespace {

void openIfClosed(SClientDataSet *ds, ProviderSource *server)
{
    // A dataset that is already open keeps the server and provider it has; `server` counts only
    // for a closed one.
    if (ds->active())
        return;
    ds->setRemoteServer(server);
    ds->setProviderName(ProveedorTemporal);
    ds->open();
}

} // namespace

void localQuerys(const GeoDataSets &sets, ProviderSource *server, const rtl::Variant &pais, const rtl::Variant &dpto,
                 const rtl::Variant &mpio, const rtl::Variant &loca, QString &nomPais, QString &nomDpto, QString &nomMpio,
                 QString &nomLoca)
{
    for (SClientDataSet *ds : {sets.pais, sets.dpto, sets.mpio, sets.loca})
        openIfClosed(ds, server);

    nomPais = sets.pais->locate(QStringLiteral("cod_pais"), pais) ? sets.pais->fieldByName(QStringLiteral("nom_pais"))->asString()
                                                                  : NoExiste;
    nomDpto = sets.dpto->locate(QStringLiteral("cod_pais;cod_dpto"), rtl::VarArrayOf({pais, dpto}))
                  ? sets.dpto->fieldByName(QStringLiteral("nom_mpio"))->asString()
                  : NoExiste;
    // The value array follows the order of the semicolon-separated field names. The parent codes
    // are part of the key, so a municipality code matches only inside its own country and
    // department.
    nomMpio = sets.mpio->locate(QStringLiteral("cod_pais;cod_dpto;cod_mpio"), rtl::VarArrayOf({pais, dpto, mpio}))
                  ? sets.mpio->fieldByName(QStringLiteral("nom_mpio"))->asString()
                  : NoExiste;
    // Cleared before the null test, so a null locality does not leave the caller's old text in
    // place.
    nomLoca.clear();
    if (loca.isNull())
        return;
    // Code 0 is searched like the others, so a row stored under 0 still supplies its name.
    if (sets.loca->locate(QStringLiteral("cod_pais;cod_dpto;cod_mpio;cod_loca"), rtl::VarArrayOf({pais, dpto, mpio, loca})))
        nomLoca = sets.loca->fieldByName(QStringLiteral("nom_mpio"))->asString();
    else if (!(loca == rtl::Variant::fromInt32(0)))
        nomLoca = NoExiste;
}

void diviPol(const RemoteCall &call, rtl::DataSet &destino, const rtl::VariantArray &codigos, const QStringList &campos)
{
    rtl::VariantArray in;
    in.reserve(codigos.size());
    for (const rtl::Variant &code : codigos)
        in.push_back(code.isNull() ? rtl::Variant::fromInt32(0) : code);
    // Slot 0 carries the codes in; slots 1 and 2 are read after the call as the returned values
    // and the error text.
    QVector<rtl::Variant> args{rtl::Variant::fromArray(in), rtl::VarArrayEmpty(), rtl::Variant::fromString(QString())};
    const rtl::Variant result = call(QStringLiteral("DiviPol"), args);
    if (!(result == rtl::Variant::fromInt32(0)))
        throw rtl::Exception(args.at(2).toStringOrEmpty());
    const rtl::Variant &out = args.at(1);
    // Values and fields pair up by position: campos.at(0) receives out.at(0), so the server must
    // return at least as many values as there are names.
    for (int i = 0; i < campos.size(); ++i)
        destino.fieldByName(campos.at(i))->setAsString(out.at(i).toStringOrEmpty());
}

} // namespace gnlibre::data
