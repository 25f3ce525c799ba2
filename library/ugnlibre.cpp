/*
 * Builds the module by running four area builders in turn, data first; the global pointer starts
 * null.
 */
#include "library/ugnlibre.h"

TDtmGnLibre *DtmGnLibre = nullptr;

TDtmGnLibre::TDtmGnLibre(QObject *owner) : QObject(owner)
{
    setObjectName(QStringLiteral("DtmGnLibre"));
    createDataComponents();
    createLogComponents();
    createReportComponents();
    createGeoComponents();
}

TDtmGnLibre::~TDtmGnLibre() = default;
