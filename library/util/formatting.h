#pragma once

// Tests on variants, and writing numbers, dates and fixed-length texts.

#include "platform/core/datetime.h"
#include "platform/core/variant.h"

#include <QChar>
#include <QString>
#include <QtGlobal>

namespace gnlibre::util {

// True when the value converts to a double by the variant rules (an empty
// variant does; null and non-numeric text do not). Never raises.
bool EsNumero(const rtl::Variant &pVrNumero);
// True when the value converts to a date-time; only the variant conversion
// error is taken as false, other errors reach the caller.
bool EsFecha(const rtl::Variant &pVrFecha);

// The value with the number picture when it is a number, else Default.
QString FormatFloatDef(const QString &Format, const rtl::Variant &Value, long double Default);
// The general number format with a full stop as the decimal separator.
QString FStFormatearFlotante(long double PExValFlot);
// Whole part, separator and exactly n decimals (halves away from zero). A
// rounding that reaches the next unit carries into the whole part (2.996, 2
// decimals: "3.00"); a negative amount has one leading minus ("-2.50",
// "-0.50") unless it is written as zero. n below 0 writes no decimals; n
// above 38 raises rtl::Exception.
QString FormatearNumero(long double pExNumero, const QString &pStSeparador, qint16 pSmDecimales);
// The date picture lower-cased (A to Z only) and written by the platform's
// date formatter.
QString FormatearFecha(rtl::TDateTime pTDFecha, const QString &pStFormato);
// Fits the text to length L: a longer text is cut ("D" keeps the first
// characters, "I" the last), a shorter one filled ("D" on the left, "I" on
// the right); another option letter gives the empty text.
QString CorregirLongitud(qint16 pSmLongitud, const QString &pStCadena, QChar pChTruncamiento, QChar pChRelleno,
                         QChar pChJustificacion);
// The Spanish month name in capitals: in full for "C", else three letters;
// a month outside 1 to 12 gives the empty text.
QString NombreMes(qint16 pSmMes, QChar pChTipo);

} // namespace gnlibre::util
