#pragma once

// Geographic division lookups: names of a country, department, municipality
// and locality from cached client datasets, and the server's "DiviPol".

#include "host/data/remotecall.h"
#include "platform/core/variant.h"
#include "proto/statements.h"

#include <QString>
#include <QStringList>

class ProviderSource;
class SClientDataSet;
namespace rtl {
class DataSet;
}

namespace gnlibre::data {

// Command texts and standing filters of the four cached lookups, as stored
// (each command text followed by a carriage return and line feed).
inline const QString &SqlQryPais = qbp::contract::TemporalPais;
inline const QString &SqlQryDpto = qbp::contract::TemporalDpto;
inline const QString &SqlQryMpio = qbp::contract::TemporalMpio;
inline const QString &SqlQryLoca = qbp::contract::TemporalLoca;
inline const QString ProveedorTemporal = QStringLiteral("DtsPTemporal");
inline const QString NoExiste = QStringLiteral("NO EXISTE");

struct GeoDataSets
{
    SClientDataSet *pais;
    SClientDataSet *dpto;
    SClientDataSet *mpio;
    SClientDataSet *loca;
};

// Opens the datasets that are not open yet over `server` (provider
// "DtsPTemporal") and looks the codes up; "NO EXISTE" for codes without a
// row, and for the locality only when its code is not 0; a null locality
// gives an empty name and no search.
void localQuerys(const GeoDataSets &sets, ProviderSource *server, const rtl::Variant &pais, const rtl::Variant &dpto,
                 const rtl::Variant &mpio, const rtl::Variant &loca, QString &nomPais, QString &nomDpto, QString &nomMpio,
                 QString &nomLoca);

// Calls "DiviPol" with the codes (null codes sent as 0) and writes the
// returned values, as text, into the named fields of `destino`. A non-zero
// result raises the server's error text unchanged, setting no field.
void diviPol(const RemoteCall &call, rtl::DataSet &destino, const rtl::VariantArray &codigos, const QStringList &campos);

} // namespace gnlibre::data
