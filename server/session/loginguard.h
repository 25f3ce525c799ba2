#pragma once

#include "server/config/serverconfig.h"

#include <QSqlDatabase>
#include <QString>

namespace qbp::server::session {

// Failed logins, counted per user and per address in the database (so that
// every server process on it counts the same), answered with waits that
// double after the free failures: 1 s, 2 s, 4 s … up to the maximum. A
// login is refused while either of its counts is waiting; guesses sent in
// parallel pass together only once, and their failures all count.
class LoginGuard
{
public:
    explicit LoginGuard(const config::SecuritySettings &limits) : m_limits(limits) {}

    static void prepare(QSqlDatabase db);

    // 0 when a login of `user` from `peer` may go on, else the seconds to wait.
    int admit(QSqlDatabase db, const QString &user, const QString &peer) const;
    // Counts a failure of both and sets their waits.
    void failed(QSqlDatabase db, const QString &user, const QString &peer) const;
    // After a good password, in the caller's transaction: the user's count
    // starts again.
    void succeeded(QSqlDatabase db, const QString &user) const;

private:
    const config::SecuritySettings &m_limits;
};

} // namespace qbp::server::session
