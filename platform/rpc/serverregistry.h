#pragma once

#include <QString>
#include <QVector>

namespace rtl::rpc {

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

// The entries of the file (none when it does not exist). Raises
// EInOutError when it exists and cannot be read.
QVector<RegistryEntry> readServerRegistry(const QString &path = serverRegistryPath());
// Adds or replaces the entry, keeping the others; raises EInOutError.
void registerServer(const RegistryEntry &entry, const QString &path = serverRegistryPath());
// The endpoint registered for the pair; empty when there is none.
QString registeredEndpoint(const QString &classId, const QString &programId,
                           const QString &path = serverRegistryPath());

} // namespace rtl::rpc
