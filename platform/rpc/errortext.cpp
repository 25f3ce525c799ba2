/*
 * Words transport failures for the user and lets one thread cancel gRPC calls that another waits
 * in. A Scope enters its call's context in the token's set and removes it at the end; cancel()
 * sets a flag and cancels the contexts in the set. Both work under the token's mutex, so a context
 * is either found by cancel() or its Scope sees the flag.
 */
#include "platform/rpc/errortext.h"

#include "platform/rpc/remote.h"

#include <grpcpp/grpcpp.h>

namespace rtl::rpc {

QString TextoFalloTransporte(int pInCodigo, const QString &pStEndpoint)
{
    switch (static_cast<grpc::StatusCode>(pInCodigo)) {
    case grpc::StatusCode::UNAVAILABLE:
        return QStringLiteral("No se pudo comunicar con el servidor de aplicaciones en %1: el servidor no está en "
                              "marcha, no es accesible desde este equipo o la conexión se cortó.")
            .arg(pStEndpoint);
    case grpc::StatusCode::DEADLINE_EXCEEDED:
        return QStringLiteral("El servidor de aplicaciones en %1 no respondió a tiempo").arg(pStEndpoint);
    case grpc::StatusCode::CANCELLED:
        return QStringLiteral("Se canceló la llamada al servidor de aplicaciones en %1.").arg(pStEndpoint);
    case grpc::StatusCode::RESOURCE_EXHAUSTED:
        // The server refuses requests over its size limit, and calls past
        // the number it serves at once, with the same code.
        return QStringLiteral("La solicitud o la respuesta del servidor de aplicaciones en %1 es demasiado grande, o el"
                              " servidor atiende ya todas las llamadas que puede; inténtelo de nuevo en un momento.")
            .arg(pStEndpoint);
    case grpc::StatusCode::UNAUTHENTICATED:
    case grpc::StatusCode::PERMISSION_DENIED:
        return QStringLiteral("El servidor de aplicaciones en %1 rechazó la conexión de este equipo.").arg(pStEndpoint);
    case grpc::StatusCode::UNIMPLEMENTED:
        return QStringLiteral("El programa que responde en %1 no es un servidor de aplicaciones compatible.").arg(pStEndpoint);
    default:
        // The first arg fills %1 and the second %2, since QString::arg replaces the lowest marker
        // left. Codes without a case of their own end here, with their number as the only clue.
        return QStringLiteral("Error de comunicación con el servidor de aplicaciones en %1 (código %2).")
            .arg(pStEndpoint)
            .arg(pInCodigo);
    }
}

QString TextoServidorNoDisponible()
{
    return QStringLiteral("el servidor no responde. Verifique que esté en marcha y que este equipo pueda llegar a "
                          "él, y vuelva a intentarlo.");
}

QString TextoServidorPerdidoEnProceso(const QString &pStEndpoint)
{
    return QStringLiteral("Se perdió la comunicación con el servidor de aplicaciones en %1 mientras el proceso se "
                          "ejecutaba. Los créditos ya tratados quedan registrados. Si ese servidor sigue en marcha, el "
                          "proceso puede seguir ejecutándose en él: consulte su estado con \"Actualizar\" en la "
                          "pestaña \"Estadísticas del Proceso\" o en el registro de procesos. Si se detuvo, el "
                          "servidor que quede en marcha cierra el proceso interrumpido con lo ya registrado, y "
                          "ejecutarlo de nuevo por cualquier servidor trata el resto (mientras siga en curso, el "
                          "servidor rechaza la nueva ejecución).")
        .arg(pStEndpoint);
}

void CancelToken::cancel() noexcept
{
    QMutexLocker lock(&m_mutex);
    // Set under the lock and before the loop. Otherwise a call could register just after the loop
    // without seeing the flag, and wait until its deadline.
    m_cancelled.store(true, std::memory_order_release);
    for (grpc::ClientContext *context : std::as_const(m_contexts))
        context->TryCancel();
}

CancelToken::Scope::Scope(const std::shared_ptr<CancelToken> &token, grpc::ClientContext &context)
    : m_token(token), m_context(&context)
{
    // A null token is allowed and registers nothing, so a caller can create a Scope for an
    // optional token without testing it.
    if (!m_token)
        return;
    QMutexLocker lock(&m_token->m_mutex);
    if (m_token->cancelled()) {
        m_token.reset();
        lock.unlock();
        // Nothing has been registered yet, and a destructor does not run after its constructor
        // throws, so no entry is left behind.
        raiseCancelled();
    }
    m_token->m_contexts.insert(m_context);
}

// Declare the Scope after its context, so that it is destroyed first and the set never holds a
// pointer to a context that is gone.
CancelToken::Scope::~Scope()
{
    if (!m_token)
        return;
    QMutexLocker lock(&m_token->m_mutex);
    m_token->m_contexts.remove(m_context);
}

// The wait for a connection raises this error too, so callers see the same fault kind whether the
// cancellation came before or at the start of a call.
void raiseCancelled()
{
    throw ERemoteError(FaultKind::Cancelled, QStringLiteral("Se canceló la espera del servidor de aplicaciones."));
}

} // namespace rtl::rpc
