// The instance and session table on its own: who may use a handle, and when
// it expires.

#include "server/serverfixture.h"

#include "platform/rpc/remote.h"
#include "server/db/schema.h"
#include "server/session/sessions.h"

using namespace qbptest;
using qbp::server::session::Instance;
using qbp::server::session::SessionStore;
using rtl::rpc::ERemoteError;
using rtl::rpc::FaultKind;

namespace {

// Runs each test on both backends against a real store, with no server process in between. The
// helpers write the session tables directly, so a test can make a login or an old timestamp
// without waiting or going through the login call.
class Sessions : public ::testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        if (GetParam() == Backend::PostgreSQL)
            QBP_SKIP_WITHOUT_POSTGRES();
        env = std::make_unique<ServerEnv>(GetParam());
        db = std::make_unique<qbp::server::db::Database>(env->settings.database);
        qbp::server::db::createSchema(*db);
        // A minute before login and 30 minutes (1800 seconds) after it: far enough apart that one
        // age can be past the first limit and well inside the second. Tests compute their ages
        // from these fields, so the values can change as long as that gap stays.
        limits.preLoginIdleSeconds = 60;
        limits.sessionIdleMinutes = 30;
        store = std::make_unique<SessionStore>(*db, limits);
        store->prepare();
    }
    void TearDown() override
    {
        // Reverse of the order in SetUp: the store was built on the database, and the database
        // from the environment's settings. After a skip the pointers are still null and reset()
        // does nothing.
        store.reset();
        db.reset();
        env.reset();
    }
    // A logged-in instance: its handle and credential.
    std::pair<QString, QString> loggedIn(qint32 session)
    {
        Instance inst;
        inst.peer = QStringLiteral("10.0.0.7");
        inst.handle = store->open(inst);
        QSqlDatabase c = db->connection();
        qbp::server::db::Transaction tx(c);
        // The session row has to exist before bindSession ties the instance to it. Callers pass a
        // different number for each login, since the row is later found by RMT_SESI alone.
        run(QStringLiteral("INSERT INTO GN_SESIO (RMT_SESI, COD_USUA, COD_PROG, DIR_IPCL, FEC_INIC) VALUES (%1, 'PRUEBA',"
                           " 'QBPPDICO', '10.0.0.7', '2026-01-01 00:00:00.000')")
                .arg(session));
        inst.session = session;
        inst.company = 3;
        store->bindSession(c, inst);
        tx.commit();
        // The credential is read from the instance only after binding and commit, so a later load
        // sees the finished login.
        return {inst.handle, inst.issuedCredential};
    }
    void run(const QString &sql)
    {
        QSqlQuery q(db->connection());
        // A failed ASSERT leaves only this function: the test is marked as failed, but the caller
        // goes on to its next statement.
        ASSERT_TRUE(q.exec(sql)) << sql.toStdString();
    }
    FaultKind faultOfLoad(const QString &handle, const QString &credential)
    {
        // Unspecified stands for a load that succeeded. A successful load also counts as a use and
        // renews the idle time, so call age() before this, not after.
        try {
            store->load(handle, credential);
        } catch (const ERemoteError &e) {
            return e.kind();
        }
        return FaultKind::Unspecified;
    }
    void age(const QString &handle, qint64 seconds)
    {
        // Moves the last use back in both the instance and its session, so that neither row still
        // looks recent. With 65 seconds, a clock at 1000 gives 935. The session is found through
        // the instance row, so an instance without a login has only its own row changed.
        const qint64 then = SessionStore::now() - seconds;
        run(QStringLiteral("UPDATE GN_INSTA SET SEG_ULTI = %1 WHERE IDE_INST = '%2'").arg(then).arg(handle));
        run(QStringLiteral(
                "UPDATE GN_SESIO SET SEG_ULTI = %1 WHERE RMT_SESI IN (SELECT RMT_SESI FROM GN_INSTA WHERE IDE_INST = '%2')")
                .arg(then)
                .arg(handle));
    }

    std::unique_ptr<ServerEnv> env;
    std::unique_ptr<qbp::server::db::Database> db;
    qbp::server::config::SecuritySettings limits;
    std::unique_ptr<SessionStore> store;
};

TEST_P(Sessions, AHandleAnswersOnlyToItsSessionsCredential)
{
    const auto [handle, credential] = loggedIn(41);
    // A second live session supplies a credential that is genuine but belongs to another handle.
    const auto [otherHandle, otherCredential] = loggedIn(42);
    ASSERT_EQ(credential.size(), 64);
    const struct
    {
        const char *name;
        QString handle, credential;
        // NotLoggedIn means the handle exists but the credential does not fit it; UnknownInstance
        // means there is no such handle, even when the credential is a real one.
        FaultKind fault;
    } cases[] = {
        {"its own credential", handle, credential, FaultKind::Unspecified},
        {"no credential", handle, QString(), FaultKind::NotLoggedIn},
        {"another session's credential", handle, otherCredential, FaultKind::NotLoggedIn},
        {"the credential in upper case", handle, credential.toUpper(), FaultKind::NotLoggedIn},
        {"a handle never issued", QStringLiteral("00000000000000000000000000000000"), credential, FaultKind::UnknownInstance},
        {"a handle that is no handle", QStringLiteral("' OR 1=1 --"), credential, FaultKind::UnknownInstance},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(faultOfLoad(c.handle, c.credential), c.fault);
    }
    // Loading again after the refused attempts shows that they did not end the session.
    const Instance inst = store->load(handle, credential);
    EXPECT_TRUE(inst.loggedIn);
    EXPECT_EQ(inst.session, 41);
    EXPECT_EQ(inst.user, QStringLiteral("PRUEBA"));
    EXPECT_EQ(inst.company, 3);
    // Only its own credential closes it, and then the credential is void.
    EXPECT_THROW(store->close(handle, otherCredential), ERemoteError);
    EXPECT_EQ(faultOfLoad(handle, credential), FaultKind::Unspecified);
    store->close(handle, credential);
    EXPECT_EQ(faultOfLoad(handle, credential), FaultKind::UnknownInstance);
    QSqlQuery q(db->connection());
    // The session row outlives the close: next() must find it, with only its credential cleared to
    // null.
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT CRE_SESI FROM GN_SESIO WHERE RMT_SESI = 41")) && q.next());
    EXPECT_TRUE(q.value(0).isNull());
}

TEST_P(Sessions, IdleInstancesAndSessionsExpire)
{
    Instance fresh;
    fresh.peer = QStringLiteral("10.0.0.8");
    const QString preLogin = store->open(fresh);
    const QString oldPreLogin = store->open(fresh);
    const auto [session, credential] = loggedIn(51);
    const auto [oldSession, oldCredential] = loggedIn(52);
    // The ages are 65 seconds against a limit of 60, then 1805 against 1800. The last one, 65
    // seconds on a logged-in instance, would be too old before login but is far below 1800.
    age(oldPreLogin, limits.preLoginIdleSeconds + 5);
    age(oldSession, qint64(limits.sessionIdleMinutes) * 60 + 5);
    age(session, limits.preLoginIdleSeconds + 5); // idle, but a session lives longer
    EXPECT_EQ(faultOfLoad(preLogin, QString()), FaultKind::Unspecified);
    EXPECT_EQ(faultOfLoad(oldPreLogin, QString()), FaultKind::UnknownInstance);
    EXPECT_EQ(faultOfLoad(session, credential), FaultKind::Unspecified);
    EXPECT_EQ(faultOfLoad(oldSession, oldCredential), FaultKind::UnknownInstance);
    // Expired ones are gone for good; a use moves the idle time on.
    EXPECT_EQ(faultOfLoad(oldPreLogin, QString()), FaultKind::UnknownInstance);
    QSqlQuery q(db->connection());
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT SEG_ULTI FROM GN_INSTA WHERE IDE_INST = '%1'").arg(session)) && q.next());
    // The load above must have replaced the time set 65 seconds back. Two seconds of slack cover
    // the time between that load and this check.
    EXPECT_GE(q.value(0).toLongLong(), SessionStore::now() - 2);
}

TEST_P(Sessions, OneAddressHoldsFewInstancesWithoutALogin)
{
    // Set after SetUp has already built the store, so the test counts on the store seeing changes
    // made to limits later.
    limits.preLoginPerPeer = 3;
    Instance a, b;
    a.peer = QStringLiteral("10.0.0.9");
    b.peer = QStringLiteral("10.0.0.10");
    for (int i = 0; i < 3; ++i)
        store->open(a);
    try {
        store->open(a);
        ADD_FAILURE() << "a fourth instance was opened";
    } catch (const ERemoteError &e) {
        EXPECT_EQ(e.kind(), FaultKind::Limit);
        EXPECT_TRUE(e.message().contains(QStringLiteral("Demasiadas conexiones sin sesión iniciada desde la dirección 10.0.0.9")))
            << e.message().toStdString();
    }
    EXPECT_NO_THROW(store->open(b));
    // A logged-in instance no longer counts.
    loggedIn(61); // from 10.0.0.7
    EXPECT_NO_THROW(store->open(b));
}

INSTANTIATE_TEST_SUITE_P(Backends, Sessions, ::testing::Values(Backend::SQLite, Backend::PostgreSQL), backendName);

} // namespace
