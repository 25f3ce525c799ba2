/*
 * Lets one holder at a time work under a company and session number, across processes, and answers
 * at once instead of waiting. tryLock() chooses by dialect between a PostgreSQL advisory lock and
 * a lock on one byte of a side file, and unlock() releases whichever was taken. Calling unlock()
 * without holding anything does no harm, so the destructor always calls it. holdRunLock() turns a
 * refusal into an error for the caller.
 */
#include "server/run/runlock.h"

#include "platform/data/dataerror.h"
#include "platform/wire/fault.h"

#include <QSqlQuery>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace qbp::server::run {

using namespace qbp::server::config;
using namespace qbp::server::db;

namespace {

// The advisory lock's first key: a tag for these locks and the company.
qint32 pgKey(qint16 company)
{
    // The quint16 cast keeps a negative company from spreading its sign bits over the tag. Company
    // 7 gives 0x51420007.
    return qint32((quint32(0x5142u) << 16) | quint16(company));
}

// The company fills the bits above the session's 32, so no two pairs share a byte: company 2 and
// session 5 give 2 x 4294967296 + 5 = 8589934597. The byte may lie past the end of the file;
// locking it writes nothing.
off_t byteOf(qint16 company, qint32 session)
{
    return off_t((quint64(quint16(company)) << 32) | quint32(session));
}

} // namespace

RunLock::RunLock(Database &db, qint16 company, qint32 session) : m_db(db), m_company(company), m_session(session) {}

RunLock::~RunLock()
{
    unlock();
}

bool RunLock::tryLock()
{
    // PostgreSQL counts repeated locks of one session and wants as many unlocks, so a second call
    // must not ask again.
    if (m_held)
        return true;
    if (m_db.dialect() == Dialect::PostgreSQL) {
        m_conn = m_db.connection();
        QSqlQuery q = prepare(m_conn, QStringLiteral("SELECT pg_try_advisory_lock(?, ?)"));
        q.addBindValue(pgKey(m_company));
        q.addBindValue(m_session);
        execute(q);
        m_held = q.next() && q.value(0).toBool();
        return m_held;
    }
    const QByteArray path = (m_db.settings().file + QStringLiteral("-corridas")).toLocal8Bit();
    m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0)
        throw rtl::EDatabaseError(QStringLiteral("No se pudo abrir el archivo de bloqueo de procesos %1: %2")
                                      .arg(QString::fromLocal8Bit(path), QString::fromLocal8Bit(std::strerror(errno))));
    struct flock fl;
    // Open-file-description locks require l_pid to be 0, which this clearing provides.
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = byteOf(m_company, m_session);
    fl.l_len = 1;
    // The lock belongs to this open() and not to the process, so two RunLocks in one process also
    // exclude each other.
    if (::fcntl(m_fd, F_OFD_SETLK, &fl) == 0) {
        m_held = true;
        return true;
    }
    // Saved first, because close() may change errno.
    const int error = errno;
    ::close(m_fd);
    m_fd = -1;
    if (error == EAGAIN || error == EACCES)
        return false;
    throw rtl::EDatabaseError(
        QStringLiteral("No se pudo tomar el bloqueo de procesos: %1").arg(QString::fromLocal8Bit(std::strerror(error))));
}

void RunLock::unlock() noexcept
{
    if (m_fd >= 0) {
        ::close(m_fd); // the lock goes with the description
        m_fd = -1;
    }
    // The advisory lock can only be released on the connection that took it; if that has closed,
    // PostgreSQL has already let the lock go.
    if (m_held && m_conn.isValid() && m_conn.isOpen()) {
        QSqlQuery q(m_conn);
        if (q.prepare(QStringLiteral("SELECT pg_advisory_unlock(?, ?)"))) {
            q.addBindValue(pgKey(m_company));
            q.addBindValue(m_session);
            q.exec();
        }
    }
    m_conn = QSqlDatabase();
    m_held = false;
}

void holdRunLock(RunLock &lock, qint16 company, qint32 session)
{
    if (!lock.tryLock())
        throw rtl::wire::ERemoteError(rtl::wire::FaultKind::BadArguments,
                                      QStringLiteral("Ya hay un proceso en ejecución para la empresa %1 y la sesión %2:"
                                                     " espere a que termine antes de iniciar otro.")
                                          .arg(company)
                                          .arg(session));
}

} // namespace qbp::server::run
