#pragma once

#include "platform/core/variant.h"
#include "server/config/serverconfig.h"
#include "server/db/sqlsupport.h"

#include <QMutex>
#include <QString>
#include <atomic>

namespace qbp::server::session {

class SessionStore;

// One server instance opened by a client connection. Its state lives in the
// database (see SessionStore), so any server process on it can serve it;
// a call works on a copy loaded for it.
struct Instance
{
    QString handle;           // the client's opaque handle
    QString peer;             // the address that opened it
    bool alternative = false; // opened as the alternative server
    QString computerName;     // as the client asked for it
    // Set by "Set_Appserver".
    QString protocol;
    QString serverComputer;
    // Set by a successful "ProgramLogin".
    bool loggedIn = false;
    QString user;    // trimmed, upper case
    QString program; // trimmed, upper case, at most 8 characters
    qint32 company = 0;
    qint32 session = 0;
    QString clientAddress;
    // Set by a login during this call: the session credential for the client.
    QString issuedCredential;
};

// What a remote method or provider works with.
struct CallContext
{
    db::Database &db;
    const config::ServerSettings &settings;
    Instance &instance;
    const std::atomic<bool> &stopping; // the server is shutting down
    SessionStore *sessions = nullptr;  // where instances and sessions are kept
    QString peer;                      // the caller's address, as the transport saw it
};

} // namespace qbp::server::session
