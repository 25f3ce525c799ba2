#pragma once

// Types the shared library declares beside TDtmGnLibre.

#include "platform/core/variant.h"

#include <QStringList>
#include <QtGlobal>
#include <array>

// Direction of RedondearValor: to the nearest (half up), up, down.
enum TTipoRedondeo : quint8 { trNormal, trPorArriba, trPorAbajo };

// A fixed pair of variants (the ends of an intersected range).
using TArrayVar = std::array<rtl::Variant, 2>;

// A list of words.
using TArrayPalabras = QStringList;
