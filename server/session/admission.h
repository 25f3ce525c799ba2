#pragma once

#include "server/config/serverconfig.h"

#include <QString>
#include <functional>
#include <memory>

namespace qbp::server::session {

// Who a call comes from, as far as the server knows before it reads the
// database: a session whose credential this server has seen, or only the
// transport's address.
struct Caller
{
    QString address;
    QString user; // empty: no login known for the call
    qint32 session = 0;
    bool loggedIn() const { return !user.isEmpty(); }
};

// Serves calls on a fixed number of workers (each with its own database
// connection), so that no caller takes more than a bounded share:
//   - a user (all its sessions together) and a session have at most so many
//     calls and fetches in parts under way; a caller without a login is
//     counted by its address, with the user's limits;
//   - calls without a login are spaced per address (a token bucket of ten
//     seconds' worth);
//   - a call that cannot start waits in one bounded line, a bounded time; a
//     free worker takes the waiting call of the caller with the fewest
//     under way, then of the one served least lately, so a flood of one
//     caller never holds up another;
//   - what cannot wait is refused with a message that says why.
// A call is under way from the start of its work until ended() (its reply
// taken, or the call cut).
class Admission
{
public:
    struct Job
    {
        Caller caller;
        bool read = false;                              // a fetch in parts
        std::function<void()> run;                      // on a worker; the call then ends with ended()
        std::function<void(const QString &why)> refuse; // the call never ran; why, in the client's words
        std::function<bool()> gone;                     // the client gave up while it waited (may be empty)
    };

    explicit Admission(const config::SecuritySettings &limits);
    ~Admission(); // stop()
    Admission(const Admission &) = delete;
    Admission &operator=(const Admission &) = delete;

    // Queues the job, or refuses it at once on the calling thread.
    void submit(Job job);
    // A call whose job ran has ended: its caller's shares come back.
    void ended(const Caller &caller, bool read);
    // Refuses whatever waits and every later job; the workers end with
    // their jobs.
    void stop();

    // The sessions this server has served, by credential, so that a call
    // is counted for its user before the database is read. Only a caller
    // holding the credential is taken for that session.
    void remember(const QString &credential, const QString &user, qint32 session);
    void forget(const QString &credential);
    Caller identify(const QString &credential, const QString &address) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace qbp::server::session
