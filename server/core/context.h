#pragma once

#include "platform/core/variant.h"
#include "server/core/serverconfig.h"
#include "server/core/sqlsupport.h"

#include <QMutex>
#include <QString>
#include <atomic>

namespace qbp::server {

// One server instance opened by a client connection.
struct Instance
{
    bool alternative = false;  // opened as the alternative server
    QString computerName;      // as the client asked for it
    // Set by "Set_Appserver".
    QString protocol;
    QString serverComputer;
    // Set by a successful "ProgramLogin".
    bool loggedIn = false;
    QString user;              // trimmed, upper case
    QString program;           // trimmed, upper case, at most 8 characters
    qint32 company = 0;
    qint32 session = 0;
    QString clientAddress;
};

// What a remote method or provider works with.
struct CallContext
{
    Database &db;
    const ServerSettings &settings;
    Instance &instance;
    const std::atomic<bool> &stopping; // the server is shutting down
};

} // namespace qbp::server
