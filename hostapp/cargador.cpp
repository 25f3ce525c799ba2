/*
 * Opens the plug-in library, fills a function pointer for each exported entry and clears them
 * again on closing. Abrir() closes whatever was open before, and the handle is stored only at the
 * end, so Abierto() becomes true once every entry has been found. The destructor closes the
 * library too, but it doesn't call the plug-in's unload entry; the owner does that first.
 */
#include "hostapp/cargador.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <dlfcn.h>
#include <stdexcept>

TCargador::~TCargador()
{
    Cerrar();
}

void TCargador::Cerrar() noexcept
{
    if (!m_library)
        return;
    dlclose(m_library);
    m_library = nullptr;
    // The addresses point into the unmapped library, so they are cleared together with the handle.
    LoadDllW = nullptr;
    LoadDll = nullptr;
    UnLoadDll = nullptr;
    AllocString = nullptr;
    FreeString = nullptr;
    ServerGuidNet = nullptr;
    ServerNameNet = nullptr;
    ServerPublicT = nullptr;
    ServerGuidNetW = nullptr;
    ServerNameNetW = nullptr;
    ServerPublicTW = nullptr;
    Altura = nullptr;
    Tamano = nullptr;
    TamanoW = nullptr;
}

void TCargador::Abrir(const QString &pStRuta)
{
    Cerrar();
    // RTLD_NOW makes an unresolved function fail here with a message instead of at its first call.
    // RTLD_LOCAL keeps the plug-in's symbols from resolving those of libraries loaded later.
    void *library = dlopen(QFile::encodeName(pStRuta).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        throw std::runtime_error(
            QStringLiteral("No se pudo cargar el proceso %1: %2").arg(pStRuta, QString::fromLocal8Bit(dlerror())).toStdString());
    auto entry = [&](auto &slot, const char *name) {
        // The cast takes its type from the slot, so each pointer has the signature declared in the
        // plug-in's header; dlsym itself checks only the name.
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(library, name));
        if (!slot) {
            dlclose(library);
            throw std::runtime_error(QStringLiteral("El proceso %1 no exporta la entrada %2.")
                                         .arg(pStRuta, QString::fromLatin1(name))
                                         .toStdString());
        }
    };
    entry(LoadDllW, "QOpLoadDllW");
    entry(LoadDll, "QOpLoadDll");
    entry(UnLoadDll, "QOpUnLoadDll");
    entry(AllocString, "QOpAllocString");
    entry(FreeString, "QOpFreeString");
    entry(ServerGuidNet, "getServerGuidNet");
    entry(ServerNameNet, "getServerNameNet");
    entry(ServerPublicT, "getServerPublicT");
    entry(ServerGuidNetW, "getServerGuidNetW");
    entry(ServerNameNetW, "getServerNameNetW");
    entry(ServerPublicTW, "getServerPublicTW");
    entry(Altura, "CambiarAltura");
    entry(Tamano, "CambiarTamano");
    entry(TamanoW, "CambiarTamanoW");
    m_library = library;
    m_ruta = pStRuta;
}

QString TCargador::RutaPredeterminada()
{
    const QString name = QStringLiteral("libQBpPdico.so");
    const QDir here(QCoreApplication::applicationDirPath());
    // The first existing file wins. For a program in /opt/app/bin the order is that folder,
    // /opt/app/plugin and /opt/app/lib/qbpdico.
    for (const QString &candidate : {here.filePath(name), here.filePath(QStringLiteral("../plugin/") + name),
                                     here.filePath(QStringLiteral("../lib/qbpdico/") + name)}) {
        if (QFileInfo::exists(candidate))
            return QFileInfo(candidate).canonicalFilePath();
    }
#ifdef QBP_PLUGIN_PATH
    // This path is returned without checking that it exists; a missing file shows up as an error
    // in Abrir().
    return QStringLiteral(QBP_PLUGIN_PATH);
#else
    return here.filePath(name);
#endif
}
