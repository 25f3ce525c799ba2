#pragma once

#include "server/config/serverconfig.h"

#include <QSqlDatabase>
#include <QString>

namespace qbp::server::session {

// Login attempts against three counts kept in the database (so that every
// server process on it counts the same), each forgotten an hour after its
// last failure:
//   the user at one address   free tries, then waits that double (1 s,
//                             2 s, 4 s … up to the maximum): the guesser's
//                             address is held, not the user;
//   the address               the same, with more free tries, for guesses
//                             spread over many users;
//   the user                  a ceiling of failures per hour from all
//                             addresses; above it tries are spaced (one per
//                             hour / ceiling), not refused, and an address
//                             where the user logged in before and that is
//                             not failing is not spaced at all.
// An attempt whose password is being checked holds one of the tries left,
// so guesses sent in parallel get no more tries than serial ones; attempts
// beyond the tries left wait for those under way (a bounded time) instead
// of being refused.
class LoginGuard
{
public:
    explicit LoginGuard(const config::SecuritySettings &limits) : m_limits(limits) {}

    static void prepare(QSqlDatabase db);

    // 0 when an attempt of `user` from `peer` may check its password (it then
    // ends with failed() or succeeded()), else the seconds to wait.
    int attempt(QSqlDatabase db, const QString &user, const QString &peer) const;
    // Counts the attempt's failure and sets the waits.
    void failed(QSqlDatabase db, const QString &user, const QString &peer) const;
    // After a good password, in the caller's transaction: the user's count
    // at this address starts again and the address is known for the user.
    void succeeded(QSqlDatabase db, const QString &user, const QString &peer) const;
    // An attempt that ended without an outcome (an error) gives its try back.
    void abandoned(const QString &user, const QString &peer) const;

private:
    const config::SecuritySettings &m_limits;
};

} // namespace qbp::server::session
