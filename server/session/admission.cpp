/*
 * Shares a fixed pool of worker threads among callers by keeping a line of waiting jobs and counts
 * of what each owner and session has waiting or running. submit() paces, refuses or queues a job;
 * a worker picks one, moves its count from waiting to under way and runs it; ended() gives the
 * count back and wakes the others. A sweeper thread refuses jobs that have waited too long. One
 * mutex guards the line, the counts and the buckets, and is released while a job runs or is
 * refused. The table of known credentials has a mutex of its own.
 */
#include "server/session/admission.h"

#include "server/config/serverlog.h"
#include "server/session/sessions.h"

#include <QHash>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

namespace qbp::server::session {

using Clock = std::chrono::steady_clock;

namespace {

// Sessions remembered at most; past it the memory starts again (a session
// not remembered is only counted by its address until its next call).
constexpr int RememberedSessions = 20000;
// Calls without a login that one address may send at once, in seconds of its rate.
constexpr double BurstSeconds = 10.0;
// How often waiting calls are checked for their time in line.
constexpr auto SweepEvery = std::chrono::milliseconds(100);

// Counts for one owner or one session. A read is counted in both `calls` and `reads`, so it has to
// fit under both limits. `waiting` is kept only for owners; in the sessions map it stays 0.
struct Share
{
    int calls = 0, reads = 0, waiting = 0;
    quint64 lastStart = 0; // when a call of it last started, in starts
    // An entry may be erased only when this holds; otherwise a later decrement would find no entry
    // and the count would be lost.
    bool idle() const { return calls == 0 && reads == 0 && waiting == 0; }
};

// `tokens` is the balance as of `at`; it is brought up to date only when the address calls again.
// It goes below zero when calls are given a later start: -3 means three calls already hold places
// in the future.
struct Bucket
{
    double tokens = 0;
    Clock::time_point at;
};

// A job in line. `since` is its arrival and `notBefore` the earliest start that pacing allows,
// equal to `since` for a call that is not spaced. `order` settles ties between calls of equal
// claim.
struct Waiting
{
    Admission::Job job;
    QString owner;
    Clock::time_point since, notBefore;
    quint64 order = 0;
};

// The prefixes keep the two kinds of key apart, so a user whose name reads like an address does
// not share that address's counts.
QString ownerOf(const Caller &c)
{
    return c.loggedIn() ? QStringLiteral("u:") + c.user : QStringLiteral("a:") + c.address;
}

QString seconds(qint64 n)
{
    return n == 1 ? QStringLiteral("1 segundo") : QStringLiteral("%1 segundos").arg(n);
}

} // namespace

struct Admission::Impl
{
    explicit Impl(const config::SecuritySettings &l) : limits(l) {}

    const config::SecuritySettings limits;
    std::mutex mutex;
    std::condition_variable changed;
    // In order of arrival. Owners with a job here have an entry in `owners` whose `waiting` counts
    // it, so adding or removing a job must change both under `mutex`.
    std::list<Waiting> line;
    std::map<QString, Share> owners;
    std::map<qint32, Share> sessions;
    std::map<QString, Bucket> buckets;
    quint64 arrivals = 0, starts = 0;
    // Workers inside their wait; submit() reads it to tell whether a call could start without
    // standing in line.
    int idleWorkers = 0;
    bool stopped = false;
    std::vector<std::thread> workers;
    std::thread sweeper;

    // Separate from `mutex`, so that looking up a credential does not hold up the line, nor the
    // line a lookup.
    mutable std::mutex knownMutex;
    QHash<QString, std::pair<QString, qint32>> known; // credential hash -> user, session

    // One owner may fill at most half the line, which leaves room for others: with queuedCalls at
    // 200 the limit is 100. With 1 the half rounds down to 0, and the minimum of 1 still lets a
    // call wait.
    int ownerWaitingLimit() const { return std::max(1, limits.queuedCalls / 2); }

    // Tests the spacing, then the owner's limits, then the session's. An owner or session without
    // an entry has nothing under way. Reads only the counts, so `mutex` must be held; take() then
    // does the counting under the same lock, or two workers could both use the last free place.
    bool canStart(const QString &owner, const Admission::Job &job, Clock::time_point notBefore, Clock::time_point now) const
    {
        if (now < notBefore)
            return false;
        const auto o = owners.find(owner);
        const Share none;
        const Share &own = o == owners.end() ? none : o->second;
        if (own.calls >= limits.callsPerUser || (job.read && own.reads >= limits.readsPerUser))
            return false;
        // Session 0 stands for no known session, so only the owner's limits apply.
        if (job.caller.session == 0)
            return true;
        const auto s = sessions.find(job.caller.session);
        if (s == sessions.end())
            return true;
        return s->second.calls < limits.callsPerSession && (!job.read || s->second.reads < limits.readsPerSession);
    }
    bool canStart(const Waiting &w, Clock::time_point now) const { return canStart(w.owner, w.job, w.notBefore, now); }

    // The waiting call to start next: among those that may, the one whose
    // caller has the fewest under way, then the one served least lately,
    // then the earliest.
    std::list<Waiting>::iterator next(Clock::time_point now)
    {
        auto best = line.end();
        std::tuple<int, quint64, quint64> bestKey;
        for (auto it = line.begin(); it != line.end(); ++it) {
            if (!canStart(*it, now))
                continue;
            const Share &own = owners[it->owner];
            // Tuples compare from left to right and the smallest wins. If A has 2 calls under way
            // and B has 1, B's call goes first even if it arrived later; with equal counts the
            // lower `lastStart` wins, and then the lower `order`.
            const std::tuple<int, quint64, quint64> key{own.calls, own.lastStart, it->order};
            if (best == line.end() || key < bestKey) {
                best = it;
                bestKey = key;
            }
        }
        return best;
    }

    // Bounds a worker's sleep. No notification comes when a spaced call's time arrives, so the
    // worker must wake by itself: at the nearest `notBefore` still ahead, or after one second at
    // the latest.
    Clock::time_point earliestNotBefore(Clock::time_point now) const
    {
        Clock::time_point t = now + std::chrono::seconds(1);
        for (const Waiting &w : line)
            if (w.notBefore > now)
                t = std::min(t, w.notBefore);
        return t;
    }

    // Moves a job's count from waiting to under way, for its owner and, if it has one, its
    // session. ended() undoes the same increments, so a counter added here needs its decrement
    // there.
    void take(const Waiting &w)
    {
        Share &own = owners[w.owner];
        --own.waiting;
        ++own.calls;
        own.lastStart = ++starts;
        if (w.job.read)
            ++own.reads;
        if (w.job.caller.session != 0) {
            Share &s = sessions[w.job.caller.session];
            ++s.calls;
            if (w.job.read)
                ++s.reads;
        }
    }

    // Takes back the waiting count of a job that leaves the line without running; take() does it
    // for those that run. The entry goes once nothing else is counted in it.
    void dropWaiting(const QString &owner)
    {
        auto it = owners.find(owner);
        if (it != owners.end() && --it->second.waiting <= 0 && it->second.idle())
            owners.erase(it);
    }

    // Body of each worker. The mutex is held while choosing and counting, and released around
    // run() and refuse(). Waking without a job to start is harmless, because the loop looks at the
    // line again.
    void work()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            const Clock::time_point now = Clock::now();
            auto it = next(now);
            if (it == line.end()) {
                // Looked at only when no job can start; stop() empties the line under the same
                // lock that sets the flag, so a stopped worker does not linger over waiting jobs.
                if (stopped)
                    return;
                ++idleWorkers;
                changed.wait_until(lock, earliestNotBefore(now));
                --idleWorkers;
                continue;
            }
            Waiting w = std::move(*it);
            line.erase(it);
            // gone() is called with the mutex held, here and in sweep(), so it must be quick and
            // must not call back into Admission, which would deadlock.
            if (w.job.gone && w.job.gone()) {
                dropWaiting(w.owner);
                lock.unlock();
                w.job.refuse(QStringLiteral("La llamada se canceló antes de ser atendida"));
                lock.lock();
                continue;
            }
            take(w);
            lock.unlock();
            // An exception leaving a thread's function would end the whole process, so it is
            // logged here. The shares are not returned at this point: they stay counted until
            // ended().
            try {
                w.job.run();
            } catch (...) {
                config::logLine(config::LogLevel::Error, QStringLiteral("error interno: una llamada terminó sin respuesta"));
            }
            // Destroys the job's functions, and whatever they captured, before the mutex is taken
            // again.
            w = {};
            lock.lock();
        }
    }

    // Refuses the calls that waited their time or whose client gave up.
    void sweep()
    {
        std::unique_lock lock(mutex);
        while (!stopped) {
            // Also wakes on each notification, so a pass may come sooner than SweepEvery; the
            // tests below depend on the clock and not on the number of passes.
            changed.wait_for(lock, SweepEvery);
            const Clock::time_point now = Clock::now();
            const auto limit = std::chrono::seconds(limits.queueWaitSeconds);
            std::vector<std::pair<Admission::Job, QString>> refused;
            for (auto it = line.begin(); it != line.end();) {
                // A spaced call's time in line starts when it may start.
                const bool late = now - std::max(it->since, it->notBefore) >= limit;
                if (late || (it->job.gone && it->job.gone())) {
                    // The job is moved out so that it can be refused after the lock is released.
                    // Its owner is still needed by dropWaiting() and must be read before the
                    // erase.
                    refused.emplace_back(std::move(it->job),
                                         late ? QStringLiteral("El servidor de aplicaciones está ocupado: la llamada esperó %1 su"
                                                               " turno sin ser atendida; inténtelo de nuevo en un momento")
                                                    .arg(seconds(limits.queueWaitSeconds))
                                              : QStringLiteral("La llamada se canceló antes de ser atendida"));
                    dropWaiting(it->owner);
                    it = line.erase(it);
                } else {
                    ++it;
                }
            }
            if (refused.empty())
                continue;
            lock.unlock();
            for (auto &[job, why] : refused)
                job.refuse(why);
            refused.clear();
            lock.lock();
        }
    }

    // Takes a token of the address's bucket: the time the call may start,
    // or nothing when it would wait longer than a call may wait in line.
    std::optional<Clock::time_point> paced(const QString &address, Clock::time_point now)
    {
        const double rate = limits.preLoginCallsPerSecond;
        const double burst = rate * BurstSeconds;
        // An address seen for the first time starts with a full bucket. With a rate of 5 per
        // second the burst is 50, so 50 calls start at once; the 51st finds 0 tokens, goes to -1
        // and waits 1 / 5 = 0.2 s, the 52nd 0.4 s.
        auto [it, fresh] = buckets.try_emplace(address, Bucket{burst, now});
        Bucket &b = it->second;
        b.tokens = std::min(burst, b.tokens + std::chrono::duration<double>(now - b.at).count() * rate);
        b.at = now;
        const double after = b.tokens - 1;
        if (after >= 0) {
            b.tokens = after;
            return now;
        }
        const double wait = -after / rate;
        // Returns before the token is taken, so refused calls do not lengthen the wait of later
        // ones.
        if (wait > limits.queueWaitSeconds)
            return std::nullopt;
        b.tokens = after;
        // Full buckets are forgotten: a new one starts full.
        if (buckets.size() > 4096)
            std::erase_if(buckets, [&](const auto &e) {
                // Works out the balance as it would be now without storing it. The bucket just
                // charged is below zero, so it is kept.
                return e.second.tokens + std::chrono::duration<double>(now - e.second.at).count() * rate >= burst;
            });
        return now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait));
    }
};

Admission::Admission(const config::SecuritySettings &limits) : d(std::make_unique<Impl>(limits))
{
    // With no worker at all, queued calls could only time out, so there is at least one.
    const int workers = std::max(1, limits.maxConcurrentCalls);
    d->workers.reserve(size_t(workers));
    for (int i = 0; i < workers; ++i)
        d->workers.emplace_back([this] { d->work(); });
    d->sweeper = std::thread([this] { d->sweep(); });
}

Admission::~Admission()
{
    // The threads use `d` and must be joined before it is destroyed; destroying a joinable
    // std::thread ends the process.
    stop();
}

// Checks in order: stopped, pacing, room in the line, room for the owner. Pacing comes first, so a
// call refused later for lack of room has already spent its token.
void Admission::submit(Job job)
{
    std::unique_lock lock(d->mutex);
    if (d->stopped) {
        lock.unlock();
        job.refuse(QStringLiteral("El servidor de aplicaciones se está deteniendo; vuelva a conectarse en un momento"));
        return;
    }
    const Clock::time_point now = Clock::now();
    Waiting w;
    w.owner = ownerOf(job.caller);
    w.since = now;
    w.notBefore = now;
    w.order = ++d->arrivals;
    // Unlocks before calling out, so it must be the last step of submit(). Message texts that read
    // the line or the counts are built as its argument, while the lock is still held.
    const auto refuse = [&](const QString &why) {
        lock.unlock();
        job.refuse(why);
    };
    if (!job.caller.loggedIn()) {
        const std::optional<Clock::time_point> at = d->paced(job.caller.address, now);
        if (!at)
            return refuse(QStringLiteral("Demasiadas llamadas sin sesión iniciada desde la dirección %1 (más de %2 por"
                                         " segundo); inténtelo de nuevo en un momento")
                              .arg(config::clip(job.caller.address, 80))
                              .arg(d->limits.preLoginCallsPerSecond));
        w.notBefore = *at;
    }
    // A call that a free worker takes now does not wait in line.
    if (d->idleWorkers == 0 || !d->canStart(w.owner, job, w.notBefore, now)) {
        if (int(d->line.size()) >= d->limits.queuedCalls)
            return refuse(QStringLiteral("El servidor de aplicaciones está ocupado: %1 llamadas esperan ya su turno;"
                                         " inténtelo de nuevo en un momento")
                              .arg(d->line.size()));
        const auto o = d->owners.find(w.owner);
        if (o != d->owners.end() && o->second.waiting >= d->ownerWaitingLimit())
            return refuse(job.caller.loggedIn()
                              ? QStringLiteral("El usuario %1 tiene ya %2 llamadas esperando su turno en el servidor de"
                                               " aplicaciones; espere a que terminen")
                                    .arg(config::clip(job.caller.user, 40))
                                    .arg(o->second.waiting)
                              : QStringLiteral("Demasiadas llamadas sin sesión iniciada esperan su turno desde la dirección"
                                               " %1; inténtelo de nuevo en un momento")
                                    .arg(config::clip(job.caller.address, 80)));
    }
    w.job = std::move(job);
    ++d->owners[w.owner].waiting;
    d->line.push_back(std::move(w));
    lock.unlock();
    // Workers and the sweeper wait on the same condition; waking just one could wake the sweeper
    // and leave the job lying.
    d->changed.notify_all();
}

// Must be called once for each job that ran, with the caller and `read` it was submitted with;
// otherwise the counts drift. An owner missing from the map, as after stop(), is passed over.
void Admission::ended(const Caller &caller, bool read)
{
    {
        const std::lock_guard lock(d->mutex);
        const auto release = [read](auto &map, const auto &key) {
            auto it = map.find(key);
            if (it == map.end())
                return;
            --it->second.calls;
            if (read)
                --it->second.reads;
            if (it->second.idle())
                map.erase(it);
        };
        release(d->owners, ownerOf(caller));
        if (caller.session != 0)
            release(d->sessions, caller.session);
    }
    // A place given back may let a waiting call start that was held only by a limit.
    d->changed.notify_all();
}

// Empties the line under the lock, refuses those jobs outside it, then joins the sweeper and the
// workers, so it returns only when running jobs have finished. It must not be called from a job,
// which would be waiting for its own thread.
void Admission::stop()
{
    std::vector<Job> refused;
    {
        const std::lock_guard lock(d->mutex);
        if (d->stopped && d->workers.empty())
            return;
        d->stopped = true;
        for (Waiting &w : d->line)
            refused.push_back(std::move(w.job));
        d->line.clear();
        d->owners.clear();
    }
    d->changed.notify_all();
    for (Job &job : refused)
        job.refuse(QStringLiteral("El servidor de aplicaciones se está deteniendo; vuelva a conectarse en un momento"));
    if (d->sweeper.joinable())
        d->sweeper.join();
    for (std::thread &t : d->workers)
        t.join();
    const std::lock_guard lock(d->mutex);
    // An empty list marks the stop as complete, so a later call, such as the destructor's, returns
    // at once.
    d->workers.clear();
}

void Admission::remember(const QString &credential, const QString &user, qint32 session)
{
    if (credential.isEmpty() || user.isEmpty())
        return;
    const QString hash = credentialHash(credential);
    const std::lock_guard lock(d->knownMutex);
    // Renewing a credential already known does not add an entry, so it does not clear the table
    // even when full.
    if (d->known.size() >= RememberedSessions && !d->known.contains(hash))
        d->known.clear();
    d->known.insert(hash, {user, session});
}

void Admission::forget(const QString &credential)
{
    if (credential.isEmpty())
        return;
    const QString hash = credentialHash(credential);
    const std::lock_guard lock(d->knownMutex);
    d->known.remove(hash);
}

// An unknown or empty credential gives a caller with only its address, which submit() then paces
// and counts as one without a login.
Caller Admission::identify(const QString &credential, const QString &address) const
{
    Caller c;
    c.address = address;
    if (credential.isEmpty())
        return c;
    const QString hash = credentialHash(credential);
    const std::lock_guard lock(d->knownMutex);
    const auto it = d->known.constFind(hash);
    if (it != d->known.cend()) {
        c.user = it->first;
        c.session = it->second;
    }
    return c;
}

} // namespace qbp::server::session
