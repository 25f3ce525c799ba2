#pragma once

#include <QString>

namespace qbp::server::admin {

// `qbp-server --certificado`: makes the self-signed pair when the settings
// ask for one and it is missing (as the first start would), and prints the
// absolute path of the certificate that clients trust; for the package's
// scripts, which publish it for this computer's clients. 1 without TLS.
int mandatoCertificado(const QString &settingsPath);

// Whether standard output is the journal's stream (under systemd), so that
// a line printed there would repeat a log line.
bool outputIsJournal();

} // namespace qbp::server::admin
