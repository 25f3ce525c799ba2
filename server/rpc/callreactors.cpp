/*
 * Serves the two kinds of remote call as gRPC callback reactors. The constructor registers a
 * cutter with the watch, and serve() hands the admission a job whose run, refuse and gone parts
 * carry the rest of the call. A job that runs executes the body and finishes with its status,
 * while a refused one finishes at once with a limit fault. OnDone comes last: it detaches the
 * cutter, gives back what a started call took and deletes the reactor, so reactors must be created
 * with new.
 */
#include "server/rpc/callreactors.h"

#include "platform/wire/fault.h"
#include "server/config/serverlog.h"

namespace qbp::server::rpc {

using namespace qbp::server::config;
using namespace qbp::server::session;

using rtl::wire::ERemoteError;
using rtl::wire::FaultKind;
using rtl::wire::faultStatus;

namespace {

// One journal line for every refusal or failure that goes back to a client.
grpc::Status logged(const QString &what, grpc::Status status)
{
    if (!status.ok())
        logRefusal(what, QString::fromStdString(status.error_message()));
    return status;
}

// Words a count for a message: 1 gives "1 segundo", 5 gives "5 segundos".
QString seconds(int n)
{
    return n == 1 ? QStringLiteral("1 segundo") : QStringLiteral("%1 segundos").arg(n);
}

} // namespace

UnaryCall::UnaryCall(const Serving &serving, grpc::CallbackServerContext *context, Caller caller, bool bounded, bool fetch)
    : m_serving(serving),
      m_caller(std::move(caller)),
      m_bounded(bounded),
      m_fetch(fetch),
      m_cutter(std::make_shared<Cutter>(context))
{
    m_serving.watch.add(m_cutter);
}

void UnaryCall::serve(QString what, std::function<grpc::Status()> body)
{
    Admission::Job job;
    job.caller = m_caller;
    job.run = [this, what, body = std::move(body)] {
        // OnDone gives back the caller's share and the fetch count only when this is set; a
        // refused call leaves it false.
        m_started = true;
        if (m_fetch)
            m_serving.memory.begin();
        // Unbounded work leaves the cutter at its initial time_point::max(), so the watch cannot
        // cut it before finish() sets a time.
        if (m_bounded)
            m_cutter->due(Clock::now() + std::chrono::minutes(m_serving.limits.callMaxMinutes));
        finish(logged(what, body()));
    };
    job.refuse = [this, what](const QString &why) { finish(logged(what, faultStatus(FaultKind::Limit, why))); };
    job.gone = [this] { return m_gone.load(); };
    m_serving.admission.submit(std::move(job));
}

void UnaryCall::OnDone()
{
    // Ended before removal: a pass of the watch may still hold its own pointer to the cutter, and
    // once this returns that pass can no longer touch the context.
    m_cutter->ended();
    m_serving.watch.remove(m_cutter.get());
    if (m_started) {
        m_serving.admission.ended(m_caller, false);
        if (m_fetch)
            m_serving.memory.end();
    }
    delete this;
}

void UnaryCall::finish(const grpc::Status &status)
{
    // Replaces the work's deadline with the client's time to take the reply. It must come before
    // Finish, after which OnDone may delete this object from another thread.
    m_cutter->due(Clock::now() + std::chrono::seconds(m_serving.limits.readerWaitSeconds));
    Finish(status);
}

PartsCall::PartsCall(const Serving &serving, grpc::CallbackServerContext *context, Caller caller)
    : m_serving(serving), m_context(context), m_caller(std::move(caller)), m_cutter(std::make_shared<Cutter>(context))
{
    m_serving.watch.add(m_cutter);
}

void PartsCall::serve(QString what, std::function<grpc::Status(PartsCall &)> body)
{
    Admission::Job job;
    job.caller = m_caller;
    job.read = true;
    job.run = [this, what, body = std::move(body)] {
        m_started = true;
        m_serving.memory.begin();
        // One deadline, two checks: send() compares it before each part, and the cutter cancels
        // the call if the body is busy elsewhere.
        m_deadline = Clock::now() + std::chrono::minutes(m_serving.limits.callMaxMinutes);
        m_cutter->due(m_deadline);
        Finish(logged(what, body(*this)));
    };
    job.refuse = [this, what](const QString &why) { Finish(logged(what, faultStatus(FaultKind::Limit, why))); };
    job.gone = [this] { return m_gone.load(); };
    m_serving.admission.submit(std::move(job));
}

// Blocks the worker until OnWriteDone reports the part, so one write at most is outstanding and
// m_reply stays unchanged while gRPC uses it.
void PartsCall::send(const QByteArray &packet)
{
    if (Clock::now() >= m_deadline)
        throw ERemoteError(FaultKind::Limit,
                           QStringLiteral("La lectura duró más de %1 minutos y se cortó").arg(m_serving.limits.callMaxMinutes));
    m_reply.set_packet(packet.constData(), static_cast<size_t>(packet.size()));
    std::unique_lock lock(m_mutex);
    if (m_gone)
        throw ERemoteError(FaultKind::Internal, QStringLiteral("El cliente dejó de recibir los registros antes del final"));
    // Set before StartWrite: a quick OnWriteDone would otherwise be overwritten, and the wait
    // below would not end.
    m_writing = true;
    lock.unlock();
    StartWrite(&m_reply);
    lock.lock();
    const auto wait = std::chrono::seconds(m_serving.limits.readerWaitSeconds);
    const bool taken = m_changed.wait_for(lock, wait, [&] { return !m_writing; });
    if (!taken) {
        // Even a late write must be reported before returning, because gRPC still uses m_reply;
        // the cancellation makes it complete. The lock is dropped since OnCancel takes the same
        // mutex.
        lock.unlock();
        m_context->TryCancel();
        lock.lock();
        m_changed.wait(lock, [&] { return !m_writing; });
    }
    const bool ok = m_writeOk;
    lock.unlock();
    m_reply.clear_packet();
    if (!taken)
        throw ERemoteError(FaultKind::Limit, QStringLiteral("El cliente no recibió los registros en %1; la lectura se cortó")
                                                 .arg(seconds(m_serving.limits.readerWaitSeconds)));
    if (!ok)
        throw ERemoteError(FaultKind::Internal, QStringLiteral("El cliente dejó de recibir los registros antes del final"));
}

void PartsCall::OnWriteDone(bool ok)
{
    {
        const std::lock_guard lock(m_mutex);
        m_writing = false;
        m_writeOk = ok;
    }
    m_changed.notify_all();
}

// Makes the next send() raise. A send() already waiting looks only at m_writing, so OnWriteDone is
// what releases it.
void PartsCall::OnCancel()
{
    {
        const std::lock_guard lock(m_mutex);
        m_gone = true;
    }
    m_changed.notify_all();
}

void PartsCall::OnDone()
{
    m_cutter->ended();
    m_serving.watch.remove(m_cutter.get());
    if (m_started) {
        m_serving.admission.ended(m_caller, true);
        m_serving.memory.end();
    }
    delete this;
}

} // namespace qbp::server::rpc
