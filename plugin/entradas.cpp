// The exported entries of QBpPdico. Each one converts the host's texts,
// calls UCrearProceso and keeps every error inside the library: an error is
// shown through the message service and the entry returns normally.

#include "plugin/qbpdico.h"
#include "plugin/ucrearproceso.h"

#include "host/session/mensajes.h"
#include "platform/rpc/remote.h"
#include "platform/ui/appearance.h"

#include <QApplication>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Takes the length from the byte count stored just before the text, so zero units inside the text
// are kept. The pointer must therefore be a real QOpWideString; a plain zero-terminated text has
// no such count and belongs in fromWide.
QString fromNative(const char16_t *text)
{
    return text ? QString::fromUtf16(text, QOpStringLength(text)) : QString();
}

// Reads up to the first zero unit, for callers that pass no length.
QString fromWide(const char16_t *text)
{
    return text ? QString::fromUtf16(text) : QString();
}

// A host that is not a Qt program gets a Qt application object of the
// library's own, which stays until the process ends.
void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    // QApplication keeps a reference to argc and the argv pointers for its whole life, so they are
    // static and outlive this call.
    static int argc = 1;
    static char name[] = "QBpPdico";
    static char *argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

// Why a load failed, for the host to choose between trying again and
// asking for other credentials.
QString failureCause(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const rtl::rpc::ERemoteError &e) {
        using rtl::rpc::FaultKind;
        // Other fault kinds leave the try block and end as "otro" below.
        if (e.kind() == FaultKind::Unreachable || e.kind() == FaultKind::Timeout)
            return QStringLiteral("servidor");
        if (e.kind() == FaultKind::BadToken || e.kind() == FaultKind::NotLoggedIn)
            return QStringLiteral("acceso");
    } catch (const rtl::Exception &e) {
        // The cause is recognized by the start of the message, so rewording that message where it
        // is raised would turn "acceso" into "otro".
        if (e.message().startsWith(QStringLiteral("Error al iniciar sesión: ")))
            return QStringLiteral("acceso");
    } catch (...) {
    }
    return QStringLiteral("otro");
}

// Common path of both load entries. The handle is set only once CargarProceso has returned, so any
// error on the way leaves the 0 that tells the host of a failure.
uint32_t load(const TParametrosCarga &parametros)
{
    uint32_t handle = 0;
    EjecutarManejador([&] {
        ensureApplication();
        rtl::ui::setUpAppearance();
        // Emptied before the attempt, so that a cause left by an earlier failed load is not read
        // after a successful one. It needs the application object, hence comes after
        // ensureApplication.
        qApp->setProperty(QOP_LOAD_FAILURE_PROPERTY, QString());
        try {
            handle = uint32_t(CargarProceso(parametros));
        } catch (...) {
            // The cause is stored before the error goes on to EjecutarManejador, where the type of
            // the exception is no longer available to this function.
            qApp->setProperty(QOP_LOAD_FAILURE_PROPERTY, failureCause(std::current_exception()));
            throw;
        }
    });
    return handle;
}

} // namespace

extern "C" {

QOpWideString QOpAllocString(const char16_t *text, uint32_t length)
{
    // Keeps the byte count and the block size within 32 bits: the longest text accepted is
    // 2147483644 units, whose block takes 4294967294 bytes.
    if (length > (UINT32_MAX - sizeof(uint32_t) - sizeof(char16_t)) / sizeof(char16_t))
        return nullptr;
    const size_t bytes = size_t(length) * sizeof(char16_t);
    // The block holds the count, the text and a terminator. For 3 units that is 4 + 6 + 2 = 12
    // bytes, the count says 6, and the caller's pointer is 4 bytes into the block.
    auto *block = static_cast<unsigned char *>(std::malloc(sizeof(uint32_t) + bytes + sizeof(char16_t)));
    if (!block)
        return nullptr;
    const uint32_t prefix = uint32_t(bytes);
    std::memcpy(block, &prefix, sizeof prefix);
    auto *chars = reinterpret_cast<char16_t *>(block + sizeof(uint32_t));
    if (text)
        std::memcpy(chars, text, bytes);
    else
        std::memset(chars, 0, bytes);
    chars[length] = u'\0';
    return chars;
}

void QOpFreeString(QOpWideString text)
{
    // Steps back over the count to the address that malloc returned; the text pointer itself is
    // not one that free accepts.
    if (text)
        std::free(reinterpret_cast<unsigned char *>(text) - sizeof(uint32_t));
}

uint32_t QOpLoadDll(QOpHandle tareas, QOpWideString protocolo, QOpWideString alias, QOpWideString servidor, QOpWideString usuario,
                    QOpWideString clave, QOpWideString empresa, QOpWideString parametros, QOpWideString version)
{
    return load({THandle(tareas), fromNative(protocolo), fromNative(alias), fromNative(servidor), fromNative(usuario),
                 fromNative(clave), fromNative(empresa), fromNative(parametros), fromNative(version)});
}

uint32_t QOpLoadDllW(QOpHandle tareas, const char16_t *protocolo, const char16_t *alias, const char16_t *servidor,
                     const char16_t *usuario, const char16_t *clave, const char16_t *empresa, const char16_t *parametros,
                     const char16_t *version)
{
    return load({THandle(tareas), fromWide(protocolo), fromWide(alias), fromWide(servidor), fromWide(usuario), fromWide(clave),
                 fromWide(empresa), fromWide(parametros), fromWide(version)});
}

void QOpUnLoadDll(void)
{
    EjecutarManejador([] { DescargarProceso(); });
}

QOpWideString getServerGuidNet(void)
{
    // The caller frees what it gets, so each call hands out a fresh copy and not the constant.
    return QOpAllocString(ServerGUIDNet, uint32_t(std::char_traits<char16_t>::length(ServerGUIDNet)));
}

QOpWideString getServerNameNet(void)
{
    return QOpAllocString(ServerNameNet, uint32_t(std::char_traits<char16_t>::length(ServerNameNet)));
}

QOpWideString getServerPublicT(void)
{
    return QOpAllocString(PublicKeyToken, uint32_t(std::char_traits<char16_t>::length(PublicKeyToken)));
}

void getServerGuidNetW(const char16_t **text)
{
    // Gives out the constant itself, without a copy; a null destination is ignored.
    if (text)
        *text = ServerGUIDNet;
}

void getServerNameNetW(const char16_t **text)
{
    if (text)
        *text = ServerNameNet;
}

void getServerPublicTW(const char16_t **text)
{
    if (text)
        *text = PublicKeyToken;
}

void CambiarAltura(int32_t alto)
{
    EjecutarManejador([=] { CambiarAlturaProceso(alto); });
}

void CambiarTamano(int32_t ancho, int32_t alto)
{
    EjecutarManejador([=] { CambiarTamanoProceso(ancho, alto); });
}

void CambiarTamanoW(const char16_t *ancho, const char16_t *alto)
{
    // The texts are converted inside the handler, so a StrToInt error is caught there and does not
    // cross the C boundary.
    EjecutarManejador([=] { CambiarTamanoProceso(fromWide(ancho), fromWide(alto)); });
}

} // extern "C"
