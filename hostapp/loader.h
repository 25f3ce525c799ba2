#pragma once

#include <QString>
#include <cstdint>

#include "plugin/qbpdico.h"

namespace qbp::shell {

// The plug-in library, loaded with dlopen and reached only through its
// exported C entries.
class Loader
{
public:
    Loader() = default;
    ~Loader();
    Loader(const Loader &) = delete;
    Loader &operator=(const Loader &) = delete;

    // Loads the library and looks up every entry; raises rtl::Exception
    // with a Spanish message naming the file or the missing entry.
    void open(const QString &path);
    bool isOpen() const noexcept { return m_library != nullptr; }
    // dlclose; the entries are cleared. Call it after the unload entry.
    void close() noexcept;
    const QString &path() const noexcept { return m_path; }

    // The entries (valid while Abierto()).
    decltype(&::QOpLoadDllW) LoadDllW = nullptr;
    decltype(&::QOpLoadDll) LoadDll = nullptr;
    decltype(&::QOpUnLoadDll) UnLoadDll = nullptr;
    decltype(&::QOpAllocString) AllocString = nullptr;
    decltype(&::QOpFreeString) FreeString = nullptr;
    decltype(&::getServerGuidNet) ServerGuidNet = nullptr;
    decltype(&::getServerNameNet) ServerNameNet = nullptr;
    decltype(&::getServerPublicT) ServerPublicT = nullptr;
    decltype(&::getServerGuidNetW) ServerGuidNetW = nullptr;
    decltype(&::getServerNameNetW) ServerNameNetW = nullptr;
    decltype(&::getServerPublicTW) ServerPublicTW = nullptr;
    decltype(&::CambiarAltura) ChangeHeight = nullptr;
    decltype(&::CambiarTamano) ChangeSize = nullptr;
    decltype(&::CambiarTamanoW) ChangeSizeW = nullptr;

    // The default place of the plug-in beside this program.
    static QString defaultPath();

private:
    void *m_library = nullptr;
    QString m_path;
};

} // namespace qbp::shell
