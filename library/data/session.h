#pragma once

#include "platform/core/datetime.h"

#include <QString>

#include <functional>

class SDatabase;

namespace gnlibre::data {

// The session statements after a connect, by the connection's driver id
// (upper-cased): MSSQL "SET NOCOUNT OFF" then "SET DATEFORMAT dmy"; ORA
// "ALTER SESSION SET NLS_DATE_FORMAT = 'DD/MM/YYYY'"; others none.
inline constexpr const char *SqlMssqlNoCount = "SET NOCOUNT OFF";
inline constexpr const char *SqlMssqlDateFormat = "SET DATEFORMAT dmy";
inline constexpr const char *SqlOraDateFormat = "ALTER SESSION SET NLS_DATE_FORMAT = 'DD/MM/YYYY'";
void sessionSetUp(SDatabase &database);
// The same choice, with the statements handed to `execute` in order (an
// error stops the rest).
void sessionSetUp(const QString &driverId, const std::function<void(const QString &)> &execute);

// The installation's texts file, installationPath("Version/Textos.ini").
QString textsFilePath();

// Key MSSQL of section VERSION as a whole number, 65 when missing or not a
// number; the low 16 bits.
qint16 versionMSSQL(const QString &textsFile);

// The date written with key Formato of section FormatoFechaServidor; raises
// rtl::Exception "No se ha configurado un formato para fecha de servidor"
// when the picture is missing or empty.
QString fechaServidor(rtl::TDateTime date, const QString &textsFile);

} // namespace gnlibre::data
