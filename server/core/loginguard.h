#pragma once

#include "server/core/serverconfig.h"

#include <QSqlDatabase>
#include <QString>

namespace qbp::server {

// Failed logins, counted per user and per address in the database (so that
// every server process on it counts the same), answered with waits that
// double after the free attempts: 1 s, 2 s, 4 s … up to the maximum.
// Every attempt is counted before its password is checked, so parallel
// guesses meet the wait too; a success takes its own count back.
class LoginGuard
{
public:
    explicit LoginGuard(const SecuritySettings &limits) : m_limits(limits) {}

    static void prepare(QSqlDatabase db);

    // Counts an attempt of `user` from `peer`. 0 when it may go on, else the
    // seconds the caller must wait (nothing is counted then).
    int admit(QSqlDatabase db, const QString &user, const QString &peer) const;
    // After a good password, in the caller's transaction: the user's count
    // is cleared and the address's attempt taken back.
    void succeeded(QSqlDatabase db, const QString &user, const QString &peer) const;

private:
    const SecuritySettings &m_limits;
};

} // namespace qbp::server
