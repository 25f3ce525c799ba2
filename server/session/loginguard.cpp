#include "server/session/loginguard.h"

#include "server/session/sessions.h"
#include "server/db/sqlsupport.h"

#include <QDateTime>

namespace qbp::server::session {

using namespace qbp::server::config;
using namespace qbp::server::db;

namespace {

// A count with no failure for this long starts again from zero.
constexpr qint64 ForgetAfterMs = 3600 * 1000;

// Times are kept in milliseconds: a wait of one second must not round to none.
qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

struct Key
{
    const char *kind; // "U" user, "P" address
    QString value;
    int free;
};

} // namespace

void LoginGuard::prepare(QSqlDatabase db)
{
    execute(db, QStringLiteral("CREATE TABLE IF NOT EXISTS GN_ACCES (TIP_LLAV CHAR(1) NOT NULL, VAL_LLAV VARCHAR(80) NOT NULL,"
                               " NRO_FALL INTEGER NOT NULL, MLS_BLOQ BIGINT NOT NULL, MLS_ULTI BIGINT NOT NULL,"
                               " PRIMARY KEY (TIP_LLAV, VAL_LLAV))"));
}

int LoginGuard::admit(QSqlDatabase db, const QString &user, const QString &peer) const
{
    const qint64 at = nowMs();
    QSqlQuery read = qbp::server::db::prepare(db, QStringLiteral("SELECT MAX(MLS_BLOQ) FROM GN_ACCES WHERE MLS_ULTI >= ? AND"
                                                             " ((TIP_LLAV = 'U' AND VAL_LLAV = ?) OR (TIP_LLAV = 'P' AND VAL_LLAV = ?))"));
    read.addBindValue(at - ForgetAfterMs);
    read.addBindValue(user.left(80));
    read.addBindValue(peer.left(80));
    execute(read);
    const qint64 blockedUntil = read.next() ? read.value(0).toLongLong() : 0;
    read.finish();
    if (blockedUntil <= at)
        return 0;
    return int(qMin<qint64>((blockedUntil - at + 999) / 1000, m_limits.maxWaitSeconds));
}

void LoginGuard::failed(QSqlDatabase db, const QString &user, const QString &peer) const
{
    const bool pg = db.driverName() == QLatin1String("QPSQL");
    const qint64 at = nowMs();
    const Key keys[] = {{"U", user.left(80), m_limits.freeFailuresPerUser}, {"P", peer.left(80), m_limits.freeFailuresPerPeer}};
    Transaction tx(db);
    for (const Key &key : keys) {
        QSqlQuery add = qbp::server::db::prepare(db, QStringLiteral("INSERT INTO GN_ACCES (TIP_LLAV, VAL_LLAV, NRO_FALL, MLS_BLOQ, MLS_ULTI)"
                                                                " VALUES (?, ?, 0, 0, ?) ON CONFLICT (TIP_LLAV, VAL_LLAV) DO NOTHING"));
        add.addBindValue(QLatin1String(key.kind));
        add.addBindValue(key.value);
        add.addBindValue(at);
        execute(add);
        QSqlQuery read = qbp::server::db::prepare(db, QStringLiteral("SELECT NRO_FALL, MLS_ULTI FROM GN_ACCES"
                                                                 " WHERE TIP_LLAV = ? AND VAL_LLAV = ?%1")
                                                      .arg(pg ? QStringLiteral(" FOR UPDATE") : QString()));
        read.addBindValue(QLatin1String(key.kind));
        read.addBindValue(key.value);
        execute(read);
        qint64 count = 0;
        if (read.next() && at - read.value(1).toLongLong() <= ForgetAfterMs)
            count = read.value(0).toLongLong();
        read.finish();
        ++count;
        qint64 blocked = 0;
        if (count >= key.free) {
            const qint64 step = qMin<qint64>(count - key.free, 20);
            blocked = at + qMin<qint64>(qint64(1) << step, m_limits.maxWaitSeconds) * 1000;
        }
        QSqlQuery put = qbp::server::db::prepare(db, QStringLiteral("UPDATE GN_ACCES SET NRO_FALL = ?, MLS_BLOQ = ?, MLS_ULTI = ?"
                                                                " WHERE TIP_LLAV = ? AND VAL_LLAV = ?"));
        put.addBindValue(count);
        put.addBindValue(blocked);
        put.addBindValue(at);
        put.addBindValue(QLatin1String(key.kind));
        put.addBindValue(key.value);
        execute(put);
    }
    tx.commit();
}

void LoginGuard::succeeded(QSqlDatabase db, const QString &user) const
{
    QSqlQuery del = qbp::server::db::prepare(db, QStringLiteral("DELETE FROM GN_ACCES WHERE TIP_LLAV = 'U' AND VAL_LLAV = ?"));
    del.addBindValue(user.left(80));
    execute(del);
}

} // namespace qbp::server::session
