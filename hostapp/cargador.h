#pragma once

#include <QString>
#include <cstdint>

#include "plugin/qbpdico.h"

// The plug-in library, loaded with dlopen and reached only through its
// exported C entries.
class TCargador
{
public:
    TCargador() = default;
    ~TCargador();
    TCargador(const TCargador &) = delete;
    TCargador &operator=(const TCargador &) = delete;

    // Loads the library and looks up every entry; raises std::runtime_error
    // with a Spanish message naming the file or the missing entry.
    void Abrir(const QString &pStRuta);
    bool Abierto() const noexcept { return m_library != nullptr; }
    // dlclose; the entries are cleared. Call it after the unload entry.
    void Cerrar() noexcept;
    const QString &Ruta() const noexcept { return m_ruta; }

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
    decltype(&::CambiarAltura) Altura = nullptr;
    decltype(&::CambiarTamano) Tamano = nullptr;
    decltype(&::CambiarTamanoW) TamanoW = nullptr;

    // The default place of the plug-in beside this program.
    static QString RutaPredeterminada();

private:
    void *m_library = nullptr;
    QString m_ruta;
};
