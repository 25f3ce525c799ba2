#pragma once

// Numbered and random file names that do not clash with a file another
// program still holds, and the test whether a file is in use.
//
// "In use" on Linux: the file exists and either cannot be opened for reading
// and writing (rights, read-only file system), or another open file holds a
// lock on it: an flock(2) lock, or a POSIX or open-file-description fcntl(2)
// record lock. A program that wants its file seen as in use locks it with
// flock(fd, LOCK_EX) or fcntl F_SETLK/F_OFD_SETLK.

#include <QString>

namespace gnlog {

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

} // namespace gnlog
