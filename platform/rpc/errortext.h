#pragma once

// The user's text for a failure on the way to the application server, and
// the cancellation of calls that another thread waits in.

#include <QMutex>
#include <QSet>
#include <QString>
#include <atomic>
#include <memory>

namespace grpc {
class ClientContext;
}

namespace rtl::rpc {

// The Spanish text for a failed transport status (a gRPC status code that
// carries no fault of the server's), naming the endpoint: what failed and
// the likely cause, never the transport's own English text.
QString TextoFalloTransporte(int pInCodigo, const QString &pStEndpoint);

// Why a connection could not be opened at all (nothing listens, or the
// server did not answer within the connect deadline), and what to do; the
// caller names the server before it.
QString TextoServidorNoDisponible();

// A run whose long call lost the server: what failed, that the run may still
// be going on in the server and where to look at it, and that a stopped
// server's run is closed by a surviving one and finished by a rerun through
// any replica.
QString TextoServidorPerdidoEnProceso(const QString &pStEndpoint);

// Cancels the calls registered with it from any thread; once cancelled it
// stays cancelled, and a call that registers afterwards fails at once.
class CancelToken
{
public:
    void cancel() noexcept;
    bool cancelled() const noexcept { return m_cancelled.load(std::memory_order_acquire); }

    // Registers a call's context for the scope's life; raises ERemoteError
    // (FaultKind::Cancelled) when the token is already cancelled.
    class Scope
    {
    public:
        Scope(const std::shared_ptr<CancelToken> &token, grpc::ClientContext &context);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        std::shared_ptr<CancelToken> m_token;
        grpc::ClientContext *m_context;
    };

private:
    std::atomic<bool> m_cancelled{false};
    QMutex m_mutex;
    QSet<grpc::ClientContext *> m_contexts;
};

// Raises the error of a cancelled call.
[[noreturn]] void raiseCancelled();

} // namespace rtl::rpc
