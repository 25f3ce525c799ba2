#pragma once

#include "platform/core/thread.h"
#include "platform/core/variant.h"

#include <QMutex>
#include <QString>
#include <atomic>
#include <memory>

class SDCOMConnection;
namespace rtl::rpc {
class CancelToken;
}

// The settlement worker: one process run on the application server, away
// from the user-interface thread. It opens its own connection, logs in with
// the session's credentials, hands the server the run request and keeps the
// answer. Any failure ends the thread with the message
// "Error en la ejecución del hilo de Liquidación: " and the underlying one.
class TThLiquidador : public rtl::Thread
{
public:
    explicit TThLiquidador(bool pBoSusp);
    ~TThLiquidador() override;

    // The run request, set before the thread starts.
    const rtl::Variant &DataIn() const noexcept { return FDataIn; }
    void setDataIn(const rtl::Variant &pVaDataIn) { FDataIn = pVaDataIn; }

    // The server's method called with the request: "Procesar" unless told
    // ("Simular" answers the same request and writes nothing).
    QString FStMetodo = QStringLiteral("Procesar");
    // The result of the call; 0 when the call did not return. Read it once
    // finished() is true, with the answer and the server's message.
    qint32 FInResultado = 0;
    rtl::Variant FVaRespuesta;
    QString FStMensaje;
    QString FStTimeLapsed; // not used by the process

    // Gives up the wait for the server, from any thread: the call in progress
    // is cancelled on this side (the run goes on in the server, each loan in
    // its own transaction) and the thread ends soon after; join it with
    // waitFor(). Also asks the thread to stop.
    void Cancelar() noexcept;
    bool Cancelado() const noexcept;
    // True when the server was lost (unreachable, no answer) after the run
    // request had been sent: the run may still be going on there.
    bool ServidorPerdido() const noexcept { return FBoServidorPerdido.load(std::memory_order_acquire); }
    // The endpoint the worker used (known once it connected).
    QString Endpoint() const;

    // The login request from the session globals (the company code read from
    // its decimal text, which raises when it is not one).
    static rtl::Variant SolicitudLogin();

protected:
    void execute() override;

private:
    void conectar(SDCOMConnection &conn);

    std::unique_ptr<SDCOMConnection> FDcomCnction;
    rtl::Variant FDataIn;
    std::shared_ptr<rtl::rpc::CancelToken> FCancelar;
    std::atomic<bool> FBoServidorPerdido{false};
    mutable QMutex FMutex;
    QString FStEndpoint;
};
