#include "server/session/loginguard.h"

#include "server/db/sqlsupport.h"

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QThread>

namespace qbp::server::session {

using namespace qbp::server::config;
using namespace qbp::server::db;

namespace {

// A count with no failure for this long starts again from zero.
constexpr qint64 ForgetAfterMs = 3600 * 1000;
// An address where a user logged in stays known for this long.
constexpr qint64 KnownForMs = qint64(30) * 24 * 3600 * 1000;

// Times are kept in milliseconds: a wait of one second must not round to none.
qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Row kinds: "A" the user at an address, "P" the address, "U" the user,
// "K" an address known for the user.
QString pairKey(const QString &user, const QString &peer)
{
    return (user.left(8) + QLatin1Char(' ') + peer).left(80);
}

struct Count
{
    qint64 failures = 0, blockedUntil = 0;
};

void ensure(QSqlDatabase db, const char *kind, const QString &value, qint64 at)
{
    QSqlQuery add =
        qbp::server::db::prepare(db, QStringLiteral("INSERT INTO GN_ACCES (TIP_LLAV, VAL_LLAV, NRO_FALL, MLS_BLOQ, MLS_ULTI)"
                                                    " VALUES (?, ?, 0, 0, ?) ON CONFLICT (TIP_LLAV, VAL_LLAV) DO NOTHING"));
    add.addBindValue(QLatin1String(kind));
    add.addBindValue(value);
    add.addBindValue(at);
    execute(add);
}

// The count (locked for the transaction on PostgreSQL); forgotten when old.
Count read(QSqlDatabase db, const char *kind, const QString &value, qint64 at)
{
    const bool pg = db.driverName() == QLatin1String("QPSQL");
    QSqlQuery q = qbp::server::db::prepare(db, QStringLiteral("SELECT NRO_FALL, MLS_BLOQ, MLS_ULTI FROM GN_ACCES"
                                                              " WHERE TIP_LLAV = ? AND VAL_LLAV = ?%1")
                                                   .arg(pg ? QStringLiteral(" FOR UPDATE") : QString()));
    q.addBindValue(QLatin1String(kind));
    q.addBindValue(value);
    execute(q);
    Count c;
    if (q.next() && at - q.value(2).toLongLong() <= ForgetAfterMs)
        c = {q.value(0).toLongLong(), q.value(1).toLongLong()};
    return c;
}

void write(QSqlDatabase db, const char *kind, const QString &value, const Count &c, qint64 at)
{
    QSqlQuery put = qbp::server::db::prepare(db, QStringLiteral("UPDATE GN_ACCES SET NRO_FALL = ?, MLS_BLOQ = ?, MLS_ULTI = ?"
                                                                " WHERE TIP_LLAV = ? AND VAL_LLAV = ?"));
    put.addBindValue(c.failures);
    put.addBindValue(c.blockedUntil);
    put.addBindValue(at);
    put.addBindValue(QLatin1String(kind));
    put.addBindValue(value);
    execute(put);
}

bool known(QSqlDatabase db, const QString &pair, qint64 at)
{
    QSqlQuery q =
        qbp::server::db::prepare(db, QStringLiteral("SELECT MLS_ULTI FROM GN_ACCES WHERE TIP_LLAV = 'K' AND VAL_LLAV = ?"));
    q.addBindValue(pair);
    execute(q);
    return q.next() && at - q.value(0).toLongLong() <= KnownForMs;
}

} // namespace

void LoginGuard::prepare(QSqlDatabase db)
{
    execute(db, QStringLiteral("CREATE TABLE IF NOT EXISTS GN_ACCES (TIP_LLAV CHAR(1) NOT NULL, VAL_LLAV VARCHAR(80) NOT NULL,"
                               " NRO_FALL INTEGER NOT NULL, MLS_BLOQ BIGINT NOT NULL, MLS_ULTI BIGINT NOT NULL,"
                               " PRIMARY KEY (TIP_LLAV, VAL_LLAV))"));
}

namespace {

// Attempts of this process whose password is being checked: they hold a
// try of each count until their outcome is written.
struct InFlight
{
    QMutex lock;
    QHash<QString, int> counts;

    int &of(const char *kind, const QString &value) { return counts[QLatin1String(kind) + value]; }
};

InFlight &inFlight()
{
    static InFlight f;
    return f;
}

void release(const QString &pair, const QString &address, const QString &who)
{
    InFlight &f = inFlight();
    QMutexLocker locker(&f.lock);
    for (const auto &[kind, value] : {std::pair{"A", pair}, std::pair{"P", address}, std::pair{"U", who}}) {
        const QString key = QLatin1String(kind) + value;
        if (--f.counts[key] <= 0)
            f.counts.remove(key);
    }
}

// How long an attempt waits for the attempts before it to be decided.
constexpr qint64 QueueMs = 15'000;

} // namespace

int LoginGuard::attempt(QSqlDatabase db, const QString &user, const QString &peer) const
{
    const QString pair = pairKey(user, peer), address = peer.left(80), who = user.left(80);
    const int ceiling = m_limits.triesPerUserHour;
    const qint64 deadline = nowMs() + QueueMs;
    InFlight &f = inFlight();
    for (;;) {
        const qint64 at = nowMs();
        {
            QMutexLocker locker(&f.lock);
            const Count a = read(db, "A", pair, at), p = read(db, "P", address, at), u = read(db, "U", who, at);
            // A known address that is not failing is never spaced by the user's ceiling.
            const bool spaced = u.failures >= ceiling && !(a.failures == 0 && known(db, pair, at));
            const qint64 until = qMax(qMax(a.blockedUntil, p.blockedUntil), spaced ? u.blockedUntil : 0);
            if (until > at)
                return int(qMin<qint64>((until - at + 999) / 1000, m_limits.maxWaitSeconds));
            // The tries left before a wait, shared with the attempts under way;
            // once the waits have begun, one try after each.
            const auto left = [](const Count &c, int free) { return c.failures >= free ? 1 : free - int(c.failures); };
            int &ia = f.of("A", pair), &ip = f.of("P", address), &iu = f.of("U", who);
            if (ia < left(a, m_limits.freeFailuresPerUser) && ip < left(p, m_limits.freeFailuresPerPeer) && (!spaced || iu < 1)) {
                ++ia, ++ip, ++iu;
                return 0;
            }
        }
        if (at >= deadline)
            return 1;
        QThread::msleep(20);
    }
}

void LoginGuard::failed(QSqlDatabase db, const QString &user, const QString &peer) const
{
    const qint64 at = nowMs();
    const QString pair = pairKey(user, peer), address = peer.left(80), who = user.left(80);
    {
        Transaction tx(db);
        ensure(db, "A", pair, at);
        ensure(db, "P", address, at);
        ensure(db, "U", who, at);
        Count a = read(db, "A", pair, at), p = read(db, "P", address, at), u = read(db, "U", who, at);
        const auto backoff = [&](Count &c, int free) {
            ++c.failures;
            if (c.failures >= free) {
                const qint64 step = qMin<qint64>(c.failures - free, 20);
                c.blockedUntil = at + qMin<qint64>(qint64(1) << step, m_limits.maxWaitSeconds) * 1000;
            }
        };
        backoff(a, m_limits.freeFailuresPerUser);
        backoff(p, m_limits.freeFailuresPerPeer);
        ++u.failures;
        if (u.failures >= m_limits.triesPerUserHour)
            u.blockedUntil = at + 3600 * 1000 / m_limits.triesPerUserHour;
        write(db, "A", pair, a, at);
        write(db, "P", address, p, at);
        write(db, "U", who, u, at);
        tx.commit();
    }
    release(pair, address, who);
}

void LoginGuard::succeeded(QSqlDatabase db, const QString &user, const QString &peer) const
{
    const qint64 at = nowMs();
    const QString pair = pairKey(user, peer), address = peer.left(80), who = user.left(80);
    QSqlQuery del = qbp::server::db::prepare(db, QStringLiteral("DELETE FROM GN_ACCES WHERE TIP_LLAV = 'A' AND VAL_LLAV = ?"));
    del.addBindValue(pair);
    execute(del);
    ensure(db, "K", pair, at);
    QSqlQuery mark =
        qbp::server::db::prepare(db, QStringLiteral("UPDATE GN_ACCES SET MLS_ULTI = ? WHERE TIP_LLAV = 'K' AND VAL_LLAV = ?"));
    mark.addBindValue(at);
    mark.addBindValue(pair);
    execute(mark);
    release(pair, address, who);
}

void LoginGuard::abandoned(const QString &user, const QString &peer) const
{
    release(pairKey(user, peer), peer.left(80), user.left(80));
}

} // namespace qbp::server::session
