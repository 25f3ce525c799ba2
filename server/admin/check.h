#pragma once

#include <QString>
#include <QVector>

namespace qbp::server::admin {

// One finding of `qbp-server --verificar`, in Spanish for the administrator.
struct Finding
{
    enum Kind { Ok, Warning, Error };
    Kind kind;
    QString text;
};

// Checks the server's settings file: that it exists and only its owner can
// read it, every value the server reads, the database file or connection
// (without creating anything) and the certificate when TLS is set. Each
// finding says what is wrong and what to do.
QVector<Finding> checkSettings(const QString &settingsPath);

// A PEM certificate and its private key: readable, the key owner-only,
// the certificate within its dates and the key its own.
QVector<Finding> checkCertificate(const QString &certificate, const QString &privateKey);

// "error: ..." / "aviso: ..." / "correcto: ..." lines and a closing line;
// returns the number of errors.
int report(const QVector<Finding> &findings, QString &text);

} // namespace qbp::server::admin
