/*
 * Keeps client connections and their login sessions as database rows and decides on each call
 * whether a connection may still be used. A row starts in open() without a session, bindSession()
 * ties it to one and issues a credential, and load() then reads, admits and touches it before
 * handing out a copy. The copy is not written back by itself: saveServerNames() and bindSession()
 * store their own parts. Ending a session clears its credential hash and leaves its GN_SESIO row.
 * prepare() must have run first, since the other methods rely on its tables and columns.
 */
#include "server/session/sessions.h"

#include "platform/wire/fault.h"
#include "server/config/serverlog.h"
#include "server/session/loginguard.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRandomGenerator>
#include <QSqlRecord>

namespace qbp::server::session {

using namespace qbp::server::config;
using namespace qbp::server::db;

using rtl::wire::ERemoteError;
using rtl::wire::FaultKind;

namespace {

// Untouched instances are written back at most this often.
constexpr qint64 TouchEverySeconds = 15;
// Purging happens only from open(), so an expired row can outlive its limit; open() and admit()
// therefore compare the times themselves.
constexpr qint64 PurgeEverySeconds = 10;

// RMT_SESI stays NULL until a login binds a session, which is how the purge, the count in open()
// and readInstance() tell the two kinds of row apart. The SEG_ columns hold seconds since the
// epoch.
const char *const InstanceTable =
    "CREATE TABLE IF NOT EXISTS GN_INSTA (IDE_INST VARCHAR(32) NOT NULL PRIMARY KEY, DIR_PEER VARCHAR(80) NOT NULL,"
    " IND_ALTE CHAR(1) NOT NULL, NOM_COMP VARCHAR(250), NOM_PROT VARCHAR(250), NOM_SERV VARCHAR(250),"
    " RMT_SESI INTEGER, SEG_CREA BIGINT NOT NULL, SEG_ULTI BIGINT NOT NULL)";
// Serves the count in open(), which looks for one address and a NULL session.
const char *const InstanceIndex = "CREATE INDEX IF NOT EXISTS GN_INSTA_PEER ON GN_INSTA (DIR_PEER, RMT_SESI)";

// Columns added to a GN_SESIO table that already exists. They accept NULL, so older rows remain
// valid, and a row with no CRE_SESI counts as an ended session.
const struct
{
    const char *name;
    const char *type;
} SessionColumns[] = {
    {"CRE_SESI", "VARCHAR(64)"},
    {"COD_EMPR", "INTEGER"},
    {"SEG_ULTI", "BIGINT"},
};

// Used alike for a malformed, missing or expired handle: in each case the client has to connect
// again.
[[noreturn]] void unknownInstance()
{
    throw ERemoteError(FaultKind::UnknownInstance,
                       QStringLiteral("La conexión con el servidor de aplicaciones ya no existe; vuelva a conectarse"));
}

// Unlike unknownInstance(), this is raised with the row left in place, so the client that holds
// the credential can go on using it.
[[noreturn]] void foreignInstance()
{
    throw ERemoteError(FaultKind::NotLoggedIn,
                       QStringLiteral("La conexión pertenece a otra sesión o la llamada no trae su credencial;"
                                      " vuelva a iniciar sesión"));
}

// Accepts the form open() produces, 16 random bytes as 32 lowercase hexadecimal digits, so that
// other text is turned away without a query.
bool plausibleHandle(const QString &handle)
{
    if (handle.size() != 32)
        return false;
    for (QChar c : handle)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    return true;
}

bool isPostgres(const QSqlDatabase &db)
{
    return db.driverName() == QLatin1String("QPSQL");
}

} // namespace

// Hashes the credential's text as sent, not the bytes its digits stand for. The result has 64
// digits, the width of CRE_SESI.
QString credentialHash(const QString &credential)
{
    return QString::fromLatin1(QCryptographicHash::hash(credential.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Draws each byte from the operating system's generator, in the range 0 to 255, and writes it as
// two digits: 16 bytes give 32 characters and 32 bytes give 64.
QString randomSecret(int bytes)
{
    QByteArray raw(bytes, '\0');
    auto *gen = QRandomGenerator::system();
    for (char &c : raw)
        c = char(gen->bounded(256));
    return QString::fromLatin1(raw.toHex());
}

qint64 SessionStore::now()
{
    return QDateTime::currentSecsSinceEpoch();
}

SessionStore::SessionStore(Database &db, const SecuritySettings &limits) : m_db(db), m_limits(limits) {}

// Can run at each start: what already exists is left alone. GN_SESIO itself is not created here
// and must be present.
void SessionStore::prepare()
{
    QSqlDatabase db = m_db.connection();
    execute(db, QString::fromLatin1(InstanceTable));
    execute(db, QString::fromLatin1(InstanceIndex));
    LoginGuard::prepare(db);
    QSqlQuery probe(db);
    // The condition matches no row, yet the result still describes the table's columns.
    if (!probe.exec(QStringLiteral("SELECT * FROM GN_SESIO WHERE 1 = 0")))
        throw rtl::EDatabaseError(QStringLiteral("No se pudo leer la tabla de sesiones GN_SESIO"));
    const QSqlRecord record = probe.record();
    // Ends the read before the table is altered, since an open SELECT can block a schema change on
    // SQLite.
    probe.finish();
    for (const auto &c : SessionColumns) {
        if (record.indexOf(QLatin1String(c.name)) >= 0)
            continue;
        // Several servers may start at once on PostgreSQL.
        execute(db, QStringLiteral("ALTER TABLE GN_SESIO ADD COLUMN %1%2 %3")
                        .arg(isPostgres(db) ? QStringLiteral("IF NOT EXISTS ") : QString(), QLatin1String(c.name),
                             QLatin1String(c.type)));
    }
}

void SessionStore::purgeExpired(QSqlDatabase db, qint64 at)
{
    qint64 last = m_lastPurge.load();
    // Of several threads arriving together, only the one whose exchange replaces `last` does the
    // purge. The mark starts at 0, so the first call purges, and it is set before the deletes, so
    // a failed purge is not tried again until the next period.
    if (at - last < PurgeEverySeconds || !m_lastPurge.compare_exchange_strong(last, at))
        return;
    QSqlQuery pre = qbp::server::db::prepare(db, QStringLiteral("DELETE FROM GN_INSTA WHERE RMT_SESI IS NULL AND SEG_ULTI < ?"));
    pre.addBindValue(at - m_limits.preLoginIdleSeconds);
    execute(pre);
    // The cast makes the product 64-bit. With 30 minutes at second 10000 the limit is 8200: a row
    // last used at 8199 is removed and one used at 8200 stays, which agrees with the test in
    // admit().
    const qint64 sessionLimit = at - qint64(m_limits.sessionIdleMinutes) * 60;
    QSqlQuery old =
        qbp::server::db::prepare(db, QStringLiteral("DELETE FROM GN_INSTA WHERE RMT_SESI IS NOT NULL AND SEG_ULTI < ?"));
    old.addBindValue(sessionLimit);
    execute(old);
    // Only the hash is cleared, so the session's row remains with its user and company. A row
    // whose SEG_ULTI is NULL does not match.
    QSqlQuery creds = qbp::server::db::prepare(
        db, QStringLiteral("UPDATE GN_SESIO SET CRE_SESI = NULL WHERE CRE_SESI IS NOT NULL AND SEG_ULTI < ?"));
    creds.addBindValue(sessionLimit);
    execute(creds);
}

// Takes the address, the alternative mark and the computer name from `instance`; the handle is
// made here and returned, not set in it.
QString SessionStore::open(const Instance &instance)
{
    QSqlDatabase db = m_db.connection();
    const qint64 at = now();
    purgeExpired(db, at);
    // Cut once to the column's width, so that the count, the lock and the insert use the same
    // value.
    const QString peer = instance.peer.left(80);
    auto preLoginCount = [&] {
        QSqlQuery count = qbp::server::db::prepare(
            db, QStringLiteral("SELECT COUNT(*) FROM GN_INSTA WHERE DIR_PEER = ? AND RMT_SESI IS NULL AND SEG_ULTI >= ?"));
        count.addBindValue(peer);
        count.addBindValue(at - m_limits.preLoginIdleSeconds);
        execute(count);
        return count.next() ? count.value(0).toLongLong() : 0;
    };
    auto refuse = [&] {
        throw ERemoteError(FaultKind::Limit,
                           QStringLiteral("Demasiadas conexiones sin sesión iniciada desde la dirección %1; inicie sesión"
                                          " en las que tiene abiertas o espere %2 segundos")
                               .arg(clip(peer, 80))
                               .arg(m_limits.preLoginIdleSeconds));
    };
    // A flood is refused by a read alone; the count is taken again under
    // the write lock so that concurrent opens cannot pass it together.
    if (preLoginCount() >= m_limits.preLoginPerPeer)
        refuse();
    const QString handle = randomSecret(16);
    Transaction tx(db);
    // PostgreSQL lets two transactions count before either inserts. This lock, held until the
    // transaction ends, makes opens from one address take turns; addresses whose hashes coincide
    // merely wait for each other.
    if (isPostgres(db)) {
        QSqlQuery lock = qbp::server::db::prepare(db, QStringLiteral("SELECT pg_advisory_xact_lock(hashtext(?))"));
        lock.addBindValue(QStringLiteral("GN_INSTA ") + peer);
        execute(lock);
    }
    // With a limit of 5 and 4 rows present, two opens can both pass the first count; the one that
    // gets the lock second counts 5 here and is refused.
    if (preLoginCount() >= m_limits.preLoginPerPeer)
        refuse();
    QSqlQuery insert = qbp::server::db::prepare(
        db, QStringLiteral("INSERT INTO GN_INSTA (IDE_INST, DIR_PEER, IND_ALTE, NOM_COMP, NOM_PROT, NOM_SERV, RMT_SESI,"
                           " SEG_CREA, SEG_ULTI) VALUES (?, ?, ?, ?, '', '', NULL, ?, ?)"));
    insert.addBindValue(handle);
    insert.addBindValue(peer);
    insert.addBindValue(instance.alternative ? QStringLiteral("S") : QStringLiteral("N"));
    insert.addBindValue(instance.computerName.left(250));
    insert.addBindValue(at);
    insert.addBindValue(at);
    execute(insert);
    tx.commit();
    return handle;
}

namespace {

// An instance's row, and its session's when it has one.
struct StoredInstance
{
    Instance inst;
    bool bound = false;     // a session is bound to it
    qint64 instanceUse = 0; // last use, seconds
    qint64 sessionUse = 0;
    QString storedHash; // empty once the session ended or expired
};

// The LEFT JOIN keeps an instance that has no session. Its session columns then come back NULL,
// leaving the hash empty and the session's last use at 0.
StoredInstance readInstance(QSqlDatabase &db, const QString &handle)
{
    QSqlQuery q = qbp::server::db::prepare(
        db, QStringLiteral("SELECT I.IND_ALTE, I.NOM_COMP, I.NOM_PROT, I.NOM_SERV, I.RMT_SESI, I.SEG_ULTI, I.DIR_PEER,"
                           " S.CRE_SESI, S.COD_USUA, S.COD_PROG, S.COD_EMPR, S.DIR_IPCL, S.SEG_ULTI"
                           " FROM GN_INSTA I LEFT JOIN GN_SESIO S ON S.RMT_SESI = I.RMT_SESI WHERE I.IDE_INST = ?"));
    q.addBindValue(handle);
    execute(q);
    if (!q.next())
        unknownInstance();
    StoredInstance r;
    Instance &inst = r.inst;
    inst.handle = handle;
    inst.alternative = q.value(0).toString().trimmed() == QLatin1String("S");
    inst.computerName = q.value(1).toString();
    inst.protocol = q.value(2).toString();
    inst.serverComputer = q.value(3).toString();
    r.bound = !q.value(4).isNull();
    r.instanceUse = q.value(5).toLongLong();
    inst.peer = q.value(6).toString();
    r.storedHash = q.value(7).toString();
    r.sessionUse = q.value(12).toLongLong();
    // Filling in the user does not log the instance in: `loggedIn` stays false until admit() has
    // checked the credential.
    if (r.bound) {
        inst.session = q.value(4).toInt();
        inst.user = q.value(8).toString().trimmed();
        inst.program = q.value(9).toString().trimmed();
        inst.company = q.value(10).toInt();
        inst.clientAddress = q.value(11).toString().trimmed();
    }
    q.finish(); // the read ends before any write
    return r;
}

void dropInstance(QSqlDatabase &db, const QString &handle)
{
    QSqlQuery del = qbp::server::db::prepare(db, QStringLiteral("DELETE FROM GN_INSTA WHERE IDE_INST = ?"));
    del.addBindValue(handle);
    execute(del);
}

// Refuses an instance idle for too long (and drops it), a session that has
// ended, or a credential that is not the session's; else a bound instance
// is logged in.
void admit(QSqlDatabase &db, StoredInstance &r, const QString &credential, const SecuritySettings &limits, qint64 at)
{
    // unknownInstance() throws, so this never returns and each check below can rely on those
    // before it.
    const auto dropAndRefuse = [&] {
        dropInstance(db, r.inst.handle);
        unknownInstance();
    };
    if (!r.bound) {
        if (at - r.instanceUse > limits.preLoginIdleSeconds)
            dropAndRefuse();
        return;
    }
    if (r.storedHash.isEmpty()) // the session ended or expired
        dropAndRefuse();
    // A missing or wrong credential is refused without dropping the row, so that a stray call does
    // not end another client's session.
    if (credential.isEmpty() || credentialHash(credential) != r.storedHash)
        foreignInstance();
    // The later of the two uses counts. With 30 minutes and uses at 1000 and 1600, the session is
    // admitted up to second 3400 and dropped from 3401.
    if (at - qMax(r.sessionUse, r.instanceUse) > qint64(limits.sessionIdleMinutes) * 60)
        dropAndRefuse();
    r.inst.loggedIn = true;
}

// Marks the instance and its session used, at most every few seconds.
void touch(QSqlDatabase &db, const StoredInstance &r, qint64 at)
{
    // Saves a write on most calls of a busy client. After a use recorded at 100, calls up to 114
    // write nothing and one at 115 does, so the stored time can lag by 14 seconds.
    if (at - r.instanceUse < TouchEverySeconds)
        return;
    QSqlQuery instance = qbp::server::db::prepare(db, QStringLiteral("UPDATE GN_INSTA SET SEG_ULTI = ? WHERE IDE_INST = ?"));
    instance.addBindValue(at);
    instance.addBindValue(r.inst.handle);
    execute(instance);
    if (r.bound) {
        QSqlQuery session = qbp::server::db::prepare(db, QStringLiteral("UPDATE GN_SESIO SET SEG_ULTI = ? WHERE RMT_SESI = ?"));
        session.addBindValue(at);
        session.addBindValue(r.inst.session);
        execute(session);
    }
}

} // namespace

// The order matters: admission comes before the touch, so a refused call does not prolong the
// instance's life.
Instance SessionStore::load(const QString &handle, const QString &credential)
{
    if (!plausibleHandle(handle))
        unknownInstance();
    QSqlDatabase db = m_db.connection();
    const qint64 at = now();
    StoredInstance stored = readInstance(db, handle);
    admit(db, stored, credential, m_limits, at);
    touch(db, stored, at);
    return stored.inst;
}

// Texts are cut to the columns' 250 characters because PostgreSQL refuses longer ones.
void SessionStore::saveServerNames(const Instance &instance)
{
    QSqlQuery q = qbp::server::db::prepare(m_db.connection(),
                                           QStringLiteral("UPDATE GN_INSTA SET NOM_PROT = ?, NOM_SERV = ? WHERE IDE_INST = ?"));
    q.addBindValue(instance.protocol.left(250));
    q.addBindValue(instance.serverComputer.left(250));
    q.addBindValue(instance.handle);
    execute(q);
}

// The GN_SESIO row must already exist under `instance.session`, and the company must be set: this
// only updates. Binding again replaces the hash, after which the previous credential no longer
// matches.
void SessionStore::bindSession(QSqlDatabase db, Instance &instance)
{
    const QString credential = randomSecret(32);
    const qint64 at = now();
    QSqlQuery s = qbp::server::db::prepare(
        db, QStringLiteral("UPDATE GN_SESIO SET CRE_SESI = ?, COD_EMPR = ?, SEG_ULTI = ? WHERE RMT_SESI = ?"));
    s.addBindValue(credentialHash(credential));
    s.addBindValue(instance.company);
    s.addBindValue(at);
    s.addBindValue(instance.session);
    execute(s);
    QSqlQuery i =
        qbp::server::db::prepare(db, QStringLiteral("UPDATE GN_INSTA SET RMT_SESI = ?, SEG_ULTI = ? WHERE IDE_INST = ?"));
    i.addBindValue(instance.session);
    i.addBindValue(at);
    i.addBindValue(instance.handle);
    execute(i);
    // The instance may have been closed or purged since it was loaded. Throwing lets the caller
    // give up its transaction rather than keep a session no connection can use.
    if (i.numRowsAffected() != 1)
        unknownInstance();
    // The only copy of the plain credential; the database keeps just its hash, so it cannot be
    // read back later.
    instance.issuedCredential = credential;
}

// A malformed or unknown handle is ignored, so closing the same instance twice raises no error.
void SessionStore::close(const QString &handle, const QString &credential)
{
    if (!plausibleHandle(handle))
        return;
    QSqlDatabase db = m_db.connection();
    QSqlQuery q = qbp::server::db::prepare(
        db, QStringLiteral("SELECT I.RMT_SESI, S.CRE_SESI FROM GN_INSTA I LEFT JOIN GN_SESIO S ON S.RMT_SESI = I.RMT_SESI"
                           " WHERE I.IDE_INST = ?"));
    q.addBindValue(handle);
    execute(q);
    if (!q.next())
        return;
    const bool bound = !q.value(0).isNull();
    const qint32 session = q.value(0).toInt();
    const QString storedHash = q.value(1).toString();
    q.finish();
    // A session that has already ended has no hash left to compare, so its instance is removed
    // without a credential.
    if (bound && !storedHash.isEmpty() && (credential.isEmpty() || credentialHash(credential) != storedHash))
        foreignInstance();
    // Both changes are committed together, so that the credential does not outlive its instance.
    Transaction tx(db);
    QSqlQuery del = qbp::server::db::prepare(db, QStringLiteral("DELETE FROM GN_INSTA WHERE IDE_INST = ?"));
    del.addBindValue(handle);
    execute(del);
    if (bound) {
        QSqlQuery end = qbp::server::db::prepare(db, QStringLiteral("UPDATE GN_SESIO SET CRE_SESI = NULL WHERE RMT_SESI = ?"));
        end.addBindValue(session);
        execute(end);
    }
    tx.commit();
}

} // namespace qbp::server::session
