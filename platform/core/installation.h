#pragma once

#include <QString>

namespace rtl {

// The installation folder: server registry, Version/Textos.ini, database
// settings and the demo database. In order of precedence:
//   1. the folder set with setInstallationDir() (tests);
//   2. the environment variable QBP_HOME;
//   3. a system install: <prefix>/share/qbpdico beside the running program's
//      <prefix>/bin or <prefix>/lib, when that folder exists;
//   4. a user install: $XDG_DATA_HOME/qbpdico (~/.local/share/qbpdico).
QString installationDir();
void setInstallationDir(const QString &dir); // empty restores the default
// A path inside the installation folder ("Version/Textos.ini").
QString installationPath(const QString &relative);

} // namespace rtl
