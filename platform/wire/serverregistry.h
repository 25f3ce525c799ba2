#pragma once

#include <QString>
#include <QVector>

namespace rtl::wire {

// The server registry: which endpoint serves a class identifier and program
// identifier, as the platform's object registry maps them. A text file in
// the installation folder, "servidores.ini":
//
//   [{17CD3402-04B1-4A80-95DB-9BACBBD51556}]
//   QBpPdico.QBpPdicoDmr=127.0.0.1:50051
//
// one section per class identifier, one key per program identifier, the
// value "host:port" or a port alone. Sections and keys are matched without
// regard to case.
struct RegistryEntry
{
    QString classId;
    QString programId;
    QString endpoint;
};

QString serverRegistryPath();

// The registry's section "[Cifrado]" says how a client reaches each program
// identifier's server: the certification authority's PEM file to trust, or
// PlaintextTransport.
inline const QString CipherSection = QStringLiteral("Cifrado");
inline const QString PlaintextTransport = QStringLiteral("SinCifrar");

// The entries of the file (none when it does not exist). Raises
// EInOutError when it exists and cannot be read.
QVector<RegistryEntry> readServerRegistry(const QString &path = serverRegistryPath());
// Adds or replaces the entry, keeping the others; raises EInOutError.
void registerServer(const RegistryEntry &entry, const QString &path = serverRegistryPath());
// The endpoint registered for the pair; empty when there is none.
QString registeredEndpoint(const QString &classId, const QString &programId, const QString &path = serverRegistryPath());
// Writes the section's entry for `programId`: an authority file or
// PlaintextTransport.
void registerTransport(const QString &programId, const QString &value, const QString &path = serverRegistryPath());

} // namespace rtl::wire
