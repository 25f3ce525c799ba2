#pragma once

// The general sequence counter: the next number for a company's rows of a
// table, kept in GN_CORMT and never below the highest number already in the
// table's column.

#include <QString>
#include <QtGlobal>

class SDatabase;

namespace gnlibre::log {

// A plain identifier: letters, digits and underscores, not starting with a
// digit, with at most one schema prefix ("dbo.GN_DLOGF").
bool esIdentificadorSimple(const QString &name);

// Raises rtl::Exception when the table or the column of GenerarRMT is not
// a plain identifier.
void validarNombresRMT(const QString &table, const QString &column);

// Hands out the next number of `column` in `table` for the company, and
// leaves it in GN_CORMT. The read and the advance are one transaction that
// holds the counter row (SELECT ... FOR UPDATE on PG and ORA, UPDLOCK and
// HOLDLOCK on MSSQL, BEGIN IMMEDIATE on SQLITE); a counter not there yet is
// created under an exclusive lock of GN_CORMT, so two writers never receive
// the same number. Raises rtl::Exception before any statement runs when the
// table or column is not a plain identifier; database errors roll back and
// reach the caller. A next number outside 32 bits (a counter at 2147483647,
// a 64-bit column beyond it, a stored value that is not a whole number) is
// refused with rtl::Exception and nothing is written.
qint32 generarRMT(SDatabase &db, qint16 company, const QString &table, const QString &column);

} // namespace gnlibre::log
