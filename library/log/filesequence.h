#pragma once

// Numbered and random file names that do not clash with a file another
// program still holds, and the test whether a file is in use.
//
// "In use" on Linux: the file exists and either cannot be opened for reading
// and writing by its permissions (root included: for root the mode bits are
// read as they apply to it), or some other open file description of it
// exists, in this process or another, locked or not. The latter is known
// from a write lease (fcntl F_SETLEASE F_WRLCK, granted only when no other
// open exists); where no lease can be taken (a file system without leases, a
// file of another user without CAP_LEASE) it falls back to whether another
// open file holds an flock(2) or fcntl(2) lock on it.

#include <QString>

namespace gnlibre::log {

// Upper bound of random draws before the random variant checks every name
// in turn; it fails only when all of them are in use.
inline constexpr int MaxSorteosArchivo = 200;

// The first of F/B_001E, F/B_002E ... (B the name without its extension E)
// that does not exist, or with useExist the first that exists but is not in
// use, whichever comes first. The plain name is never returned.
QString generarSecuenciaArchivo(const QString &fileName, bool useExist);

// prefix + a random number 000..099 + "." + ext: a name that does not exist
// or exists and can be opened for writing without sharing. Raises
// rtl::Exception when all hundred names are in use.
QString generarArchivoAleatorio(const QString &prefix, const QString &ext);

// True when the file exists and is in use (above); a missing file is not.
bool archivoEnUso(const QString &fileName);

// The parts of a path: folder (up to and including the last "/"), the name
// without its extension, and the extension (from the name's last dot on,
// dot included; empty without a dot).
struct PartesRuta
{
    QString carpeta;
    QString base;
    QString extension;
};
PartesRuta separarRuta(const QString &fileName);

} // namespace gnlibre::log
