#pragma once

#include "server/config/serverconfig.h"

#include <QString>
#include <sys/types.h>

namespace qbp::server::db {

// The server's SQLite file is never replaced behind its back. At start:
// the file is created (with the demo data) only when the settings ask for
// the demo and no database was ever created there, which a marker beside it
// records; a file that is missing otherwise, or that the server cannot
// write, is refused naming the file. While it serves: the file it opened
// (device and inode) is the one at its path, or the server stops.
class DatabaseFile
{
public:
    explicit DatabaseFile(const config::DatabaseSettings &settings);

    // Before the database is opened: raises rtl::Exception saying why the
    // server does not start on it. Nothing to check on PostgreSQL.
    void checkBeforeStart(const config::DemoSettings &demo) const;
    // Once it is open: marks it as created and keeps its identity.
    void opened();
    // Empty while the file at the path is the one opened; else the reason.
    QString lost() const;

    // The marker beside `file` that records that a database was created there.
    static QString markerOf(const QString &file);
    // The reason the server cannot write `file` (naming its mode), or empty.
    static QString notWritable(const QString &file);

private:
    QString m_file; // empty: not SQLite
    dev_t m_device = 0;
    ino_t m_inode = 0;
};

} // namespace qbp::server::db
