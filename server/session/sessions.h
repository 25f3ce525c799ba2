#pragma once

#include "server/config/serverconfig.h"
#include "server/db/sqlsupport.h"
#include "server/session/context.h"

#include <QString>
#include <atomic>

namespace qbp::server::session {

// Instances and login sessions, kept in the database so that every server
// process on it serves the same clients:
//   GN_INSTA  one row per open instance: its handle, the address that opened
//             it, what Set_Appserver recorded, its session once logged in,
//             the time of its last use;
//   GN_SESIO  the login sessions, with a hash of each session's credential
//             and the time of its last use.
// A logged-in instance answers only to calls carrying its session's
// credential; an instance without a login expires after a short idle time,
// and one address may hold only a few of them.
class SessionStore
{
public:
    SessionStore(db::Database &db, const config::SecuritySettings &limits);

    // Creates the instance table and the session columns when missing.
    void prepare();

    // A new instance for `peer`; raises ERemoteError (Limit) when the
    // address holds too many instances without a login.
    QString open(const Instance &instance);
    // The instance of `handle` for a call that carries `credential`
    // (empty when none). Raises ERemoteError when it does not exist, has
    // expired or belongs to a session whose credential was not presented.
    Instance load(const QString &handle, const QString &credential);
    // Keeps what "Set_Appserver" recorded.
    void saveServerNames(const Instance &instance);
    // Starts a login session for the instance in the caller's transaction:
    // writes the GN_SESIO row with a new credential's hash, binds the
    // instance to it and sets `instance.issuedCredential`.
    void bindSession(QSqlDatabase db, Instance &instance);
    // Removes the instance; a logged-in one only with its credential.
    void close(const QString &handle, const QString &credential);

    static qint64 now();

private:
    db::Database &m_db;
    const config::SecuritySettings &m_limits;
    std::atomic<qint64> m_lastPurge{0};

    void purgeExpired(QSqlDatabase db, qint64 at);
};

// SHA-256 of a credential, as hexadecimal text.
QString credentialHash(const QString &credential);
// A new random secret of `bytes` bytes as hexadecimal text.
QString randomSecret(int bytes);

} // namespace qbp::server::session
