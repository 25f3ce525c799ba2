/*
 * Turns a shared library into a table of callable entries and finds the library's default place.
 * open drops the previous library, fills the slots one by one and sets m_library last, so isOpen
 * is true only once every entry was found. close clears the handle and the slots together, and the
 * destructor relies on it. Neither calls UnLoadDll, so the owner must do that first.
 */
#include "hostapp/loader.h"

#include "platform/core/error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <dlfcn.h>

namespace qbp::shell {

Loader::~Loader()
{
    close();
}

void Loader::close() noexcept
{
    if (!m_library)
        return;
    dlclose(m_library);
    m_library = nullptr;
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
    ChangeHeight = nullptr;
    ChangeSize = nullptr;
    ChangeSizeW = nullptr;
}

void Loader::open(const QString &path)
{
    close();
    // RTLD_NOW resolves the library's undefined functions here, so one that cannot be found fails
    // this call instead of a later entry call.
    void *library = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        throw rtl::Exception(QStringLiteral("No se pudo cargar el proceso %1: %2").arg(path, QString::fromLocal8Bit(dlerror())));
    auto entry = [&](auto &slot, const char *name) {
        // decltype(slot) is a reference type, so the reference is stripped to cast to the slot's
        // own function pointer type.
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(library, name));
        if (!slot) {
            dlclose(library);
            throw rtl::Exception(QStringLiteral("El proceso %1 no exporta la entrada %2.").arg(path, QString::fromLatin1(name)));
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
    entry(ChangeHeight, "CambiarAltura");
    entry(ChangeSize, "CambiarTamano");
    entry(ChangeSizeW, "CambiarTamanoW");
    m_library = library;
    m_path = path;
}

QString Loader::defaultPath()
{
    const QString name = QStringLiteral("libQBpPdico.so");
    const QDir here(QCoreApplication::applicationDirPath());
    for (const QString &candidate : {here.filePath(name), here.filePath(QStringLiteral("../plugin/") + name),
                                     here.filePath(QStringLiteral("../lib/qbpdico/") + name)}) {
        // The first existing candidate wins: for a program in /opt/q/bin that is /opt/q/bin, then
        // /opt/q/plugin, then /opt/q/lib/qbpdico.
        if (QFileInfo::exists(candidate))
            return QFileInfo(candidate).canonicalFilePath();
    }
#ifdef QBP_PLUGIN_PATH
    return QStringLiteral(QBP_PLUGIN_PATH);
#else
    return here.filePath(name);
#endif
}

} // namespace qbp::shell
