#pragma once

#include "server/config/serverconfig.h"

#include <QString>
#include <QStringList>

namespace qbp::server::config {

// Makes a self-signed certificate (ECDSA P-256, ten years, usable as its
// own certification authority) for the given names and addresses, and its
// key. The key file is created readable by its owner only; an existing file
// is never overwritten. Raises rtl::Exception with the reason.
void makeSelfSignedCertificate(const QString &certificatePath, const QString &keyPath, const QStringList &hosts);

// How the server's transport is set up.
struct TransportPlan
{
    bool tls = false;
    QString certificatePem;
    QString keyPem;
    QString certificatePath; // what clients on this computer trust (TLS)
    QString warning;         // for the log: plaintext, or a certificate just made
};

// Decides from the settings: TLS with the configured certificate (made
// first when asked and missing), else plaintext on a loopback address or
// by explicit setting, else refused with rtl::Exception saying what to set.
TransportPlan planTransport(const ServerSettings &settings);

// 127.0.0.0/8, ::1 and "localhost".
bool isLoopbackAddress(const QString &address);

} // namespace qbp::server::config
