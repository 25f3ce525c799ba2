/*
 * Counts login attempts in GN_ACCES, one row per user and one per address, and says how long a
 * caller must wait. admit reads both rows, refuses if either has a wait running, and otherwise
 * stores the raised counts and the next waits before the password is checked; succeeded then
 * undoes the attempt. The table must have been made by prepare first.
 */
#include "server/core/loginguard.h"

#include "server/core/sessions.h"
#include "server/core/sqlsupport.h"

namespace qbp::server {

namespace {

// A count with no failure for this long starts again from zero.
constexpr qint64 ForgetAfterSeconds = 3600;

struct Key
{
    const char *kind; // "U" user, "P" address
    QString value;
    // Attempts that go through before waits begin: with 5, the fifth sets the first wait, which
    // the sixth meets.
    int free;
};

} // namespace

void LoginGuard::prepare(QSqlDatabase db)
{
    execute(db, QStringLiteral("CREATE TABLE IF NOT EXISTS GN_ACCES (TIP_LLAV CHAR(1) NOT NULL, VAL_LLAV VARCHAR(80) NOT NULL,"
                               " NRO_FALL INTEGER NOT NULL, SEG_BLOQ BIGINT NOT NULL, SEG_ULTI BIGINT NOT NULL,"
                               " PRIMARY KEY (TIP_LLAV, VAL_LLAV))"));
}

int LoginGuard::admit(QSqlDatabase db, const QString &user, const QString &peer) const
{
    const bool pg = db.driverName() == QLatin1String("QPSQL");
    const qint64 at = SessionStore::now();
    const Key keys[] = {{"U", user.left(80), m_limits.freeFailuresPerUser}, {"P", peer.left(80), m_limits.freeFailuresPerPeer}};
    struct State { qint64 count, blockedUntil; } states[2];
    Transaction tx(db);
    qint64 wait = 0;
    for (int i = 0; i < 2; ++i) {
        // Inserted first so that there is a row to lock. The namespace is spelled out because the
        // member prepare hides the function. The user's row is taken before the address's, here
        // and in succeeded, so two logins do not lock the pair in opposite orders.
        QSqlQuery add = qbp::server::prepare(db, QStringLiteral("INSERT INTO GN_ACCES (TIP_LLAV, VAL_LLAV, NRO_FALL, SEG_BLOQ, SEG_ULTI)"
                                                                " VALUES (?, ?, 0, 0, ?) ON CONFLICT (TIP_LLAV, VAL_LLAV) DO NOTHING"));
        add.addBindValue(QLatin1String(keys[i].kind));
        add.addBindValue(keys[i].value);
        add.addBindValue(at);
        execute(add);
        QSqlQuery read = qbp::server::prepare(db, QStringLiteral("SELECT NRO_FALL, SEG_BLOQ, SEG_ULTI FROM GN_ACCES"
                                                                 " WHERE TIP_LLAV = ? AND VAL_LLAV = ?%1")
                                                      .arg(pg ? QStringLiteral(" FOR UPDATE") : QString()));
        read.addBindValue(QLatin1String(keys[i].kind));
        read.addBindValue(keys[i].value);
        execute(read);
        // Stays zero, without a wait, when the last counted attempt is over an hour old.
        State st{0, 0};
        if (read.next() && at - read.value(2).toLongLong() <= ForgetAfterSeconds)
            st = {read.value(0).toLongLong(), read.value(1).toLongLong()};
        read.finish();
        states[i] = st;
        // The longer wait decides: 4 s for the user and 16 s for the address give 16, if the
        // maximum allows it.
        if (st.blockedUntil > at)
            wait = qMax(wait, st.blockedUntil - at);
    }
    if (wait > 0)
        return int(qMin<qint64>(wait, m_limits.maxWaitSeconds)); // rolled back: nothing counted
    for (int i = 0; i < 2; ++i) {
        const qint64 count = states[i].count + 1;
        qint64 blocked = 0;
        if (count >= keys[i].free) {
            // Capped at 20 to keep the shift small. With 5 free, the seventh attempt gives step 2
            // and a wait of 4 s.
            const qint64 step = qMin<qint64>(count - keys[i].free, 20);
            blocked = at + qMin<qint64>(qint64(1) << step, m_limits.maxWaitSeconds);
        }
        QSqlQuery put = qbp::server::prepare(db, QStringLiteral("UPDATE GN_ACCES SET NRO_FALL = ?, SEG_BLOQ = ?, SEG_ULTI = ?"
                                                                " WHERE TIP_LLAV = ? AND VAL_LLAV = ?"));
        put.addBindValue(count);
        put.addBindValue(blocked);
        put.addBindValue(at);
        put.addBindValue(QLatin1String(keys[i].kind));
        put.addBindValue(keys[i].value);
        execute(put);
    }
    tx.commit();
    return 0;
}

void LoginGuard::succeeded(QSqlDatabase db, const QString &user, const QString &peer) const
{
    QSqlQuery del = qbp::server::prepare(db, QStringLiteral("DELETE FROM GN_ACCES WHERE TIP_LLAV = 'U' AND VAL_LLAV = ?"));
    del.addBindValue(user.left(80));
    execute(del);
    // One attempt is taken off, so earlier failures from the address still count: 7 becomes 6. Its
    // wait is lifted.
    QSqlQuery back = qbp::server::prepare(db, QStringLiteral("UPDATE GN_ACCES SET NRO_FALL = CASE WHEN NRO_FALL > 0 THEN NRO_FALL - 1"
                                                             " ELSE 0 END, SEG_BLOQ = 0 WHERE TIP_LLAV = 'P' AND VAL_LLAV = ?"));
    back.addBindValue(peer.left(80));
    execute(back);
}

} // namespace qbp::server
