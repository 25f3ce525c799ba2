/*
 * Makes one server call on a worker thread, over a connection of its own. execute() builds the
 * login from the session globals, conectar() points the connection at one of two servers and opens
 * it, and the login and then the request travel over it. The owner sets FDataIn and FStMetodo
 * before the start and reads the result, answer and message after the end, so those fields carry
 * no lock; the endpoint, the lost-server flag and the cancel token may be used while the thread
 * runs. A failure becomes one prefixed text, thrown once the connection is closed.
 */
#include "process/thliquidador.h"

#include "host/data/sdcomconnection.h"
#include "host/session/mensajes.h"
#include "host/session/ugnproce.h"
#include "platform/core/error.h"
#include "platform/core/format.h"
#include "platform/rpc/errortext.h"
#include "platform/rpc/remote.h"
#include "proto/statements.h"

namespace {

// Another value of gStProtocolo selects the alternative server in conectar() and adds the
// Set_Appserver call in execute().
const QString ProtocoloClasico = QStringLiteral("DCOM");
const QString PrefijoError = QStringLiteral("Error en la ejecución del hilo de Liquidación: ");

} // namespace

// The token exists before the connection does, so Cancelar() has something to cancel even before
// execute() has begun.
TThLiquidador::TThLiquidador(bool pBoSusp) : rtl::Thread(pBoSusp), FCancelar(std::make_shared<rtl::rpc::CancelToken>()) {}

TThLiquidador::~TThLiquidador()
{
    // Freed while it waits: give up the wait rather than block on it.
    if (isRunning())
        Cancelar();
    terminate();
    // Joined while the members still exist, because execute() writes to them until near its end.
    waitFor();
}

void TThLiquidador::Cancelar() noexcept
{
    terminate();
    FCancelar->cancel();
}

bool TThLiquidador::Cancelado() const noexcept
{
    return FCancelar->cancelled();
}

QString TThLiquidador::Endpoint() const
{
    QMutexLocker lock(&FMutex);
    return FStEndpoint;
}

rtl::Variant TThLiquidador::SolicitudLogin()
{
    // The nine values are told apart by position alone, so inserting one shifts those after it.
    return rtl::VarArrayOf({
        rtl::Variant::fromString(gStAliasCnx),
        rtl::Variant::fromString(gStCodiUsua),
        rtl::Variant::fromString(gStPassUsua),
        rtl::Variant::fromString(gStTipoUsuario),
        rtl::Variant::fromInt32(rtl::StrToInt(gStCodiEmpr)),
        rtl::Variant::fromString(gStNombProg),
        rtl::Variant::fromString(gStDirIP),
        rtl::Variant::fromString(gStProtocolo),
        rtl::Variant::fromString(QStringLiteral("N")),
    });
}

void TThLiquidador::conectar(SDCOMConnection &conn)
{
    conn.close();
    conn.setComputerName(gStParSrv);
    conn.setServerGUID(gStServerGUID);
    conn.setServerName(gStServerName);
    conn.setSServerGUID(QString());
    conn.setSServerName(QString());
    conn.setPublicKeyToken(QString());
    if (gStProtocolo != ProtocoloClasico) {
        // The alternative server, on this computer.
        conn.setComputerName(QString());
        conn.setServerGUID(gStServerGUIDNet);
        conn.setSServerGUID(gStServerGUIDNet);
        conn.setServerName(gStServerNameNet);
        conn.setSServerName(gStServerNameNet);
        conn.setPublicKeyToken(gStPublicKeyToken);
    }
    conn.open();
    // Locked after open() has returned, so a slow connection does not hold up a caller of
    // Endpoint(). If open() throws, the old text stays.
    QMutexLocker lock(&FMutex);
    FStEndpoint = conn.endpoint();
}

void TThLiquidador::execute()
{
    FDcomCnction = std::make_unique<SDCOMConnection>();
    FDcomCnction->setCancelToken(FCancelar);
    qint32 resultado = 0;
    QString fallo;
    bool enviado = false;
    try {
        rtl::Variant login = SolicitudLogin();
        rtl::Variant dataOut = rtl::VarArrayEmpty();
        QString error;

        SDCOMConnection &conn = *FDcomCnction;
        conectar(conn);
        // conectar() left the computer name empty for this server, so it is told the protocol and
        // gStParSrv here, before the login.
        if (gStProtocolo != ProtocoloClasico) {
            QString protocolo = gStProtocolo;
            QString servidor = gStParSrv;
            conn.appServer().call(QStringLiteral("Set_Appserver"), protocolo, servidor);
        }
        const rtl::Variant sesion = conn.appServer().call(QStringLiteral("ProgramLogin"), login, dataOut, error);
        if (sesion.toInt32() != 0)
            throw rtl::Exception(QStringLiteral("Error al iniciar sesión: ") + error);

        rtl::Variant solicitud = FDataIn;
        dataOut = rtl::VarArrayEmpty();
        // Set before the call: if the call throws, the request may already have reached the
        // server.
        enviado = true;
        resultado = conn.appServer().call(FStMetodo, solicitud, dataOut, error).toInt32();
        // Kept before the check below, so the answer and message remain readable when an
        // interrupted run ends as an error with FInResultado 0.
        FVaRespuesta = dataOut;
        FStMensaje = error;
        if (resultado == qbp::contract::ProcesarInterrumpido) {
            // Cut by the server's stop, or by its database failing under
            // the run (the server's text then starts with the failure).
            if (error.startsWith(QLatin1String("Error de base de datos")))
                throw rtl::Exception(QStringLiteral("El proceso se interrumpió por un error de la base de datos (") + error
                                     + QStringLiteral("). Los créditos ya tratados quedan registrados; ejecute el proceso"
                                                      " de nuevo cuando la base de datos esté disponible para tratar el"
                                                      " resto."));
            throw rtl::Exception(QStringLiteral("El servidor de aplicaciones se detuvo durante el proceso (") + error
                                 + QStringLiteral("). Los créditos ya tratados quedan registrados; ejecute el proceso de"
                                                  " nuevo cuando el servidor esté en marcha para tratar el resto."));
        }
    } catch (const rtl::rpc::ERemoteError &e) {
        using rtl::rpc::FaultKind;
        // A run that never left this computer cannot be going on anywhere.
        const bool perdido = enviado && !dynamic_cast<const rtl::rpc::ENotSent *>(&e)
                             && (e.kind() == FaultKind::Unreachable || e.kind() == FaultKind::Timeout);
        // A Timeout during ProgramLogin gives false, as enviado is not yet set; the same Timeout
        // during FStMetodo gives true unless it is an ENotSent.
        FBoServidorPerdido.store(perdido, std::memory_order_release);
        fallo = PrefijoError + (perdido ? rtl::rpc::TextoServidorPerdidoEnProceso(Endpoint()) : e.message());
        resultado = 0;
    } catch (...) {
        fallo = PrefijoError + MensajeDeError(std::current_exception());
        resultado = 0;
    }
    FDcomCnction->close();
    FDcomCnction.reset();
    FInResultado = resultado;
    terminate();
    // A null text means success. The throw waits until here so that the connection is closed and
    // the result stored on both paths.
    if (!fallo.isNull())
        throw rtl::Exception(fallo);
}
