/*
 * Runs a parameterised INSERT repeatedly through a PgPipeline and checks the answer that comes
 * back for each execution. Callers send with a tag of their own, take an answer when the pipe is
 * full, and go on receiving until nothing waits. The tests cover failures in the middle of a
 * sequence, a server process ended while executions are queued, and a database that is not
 * PostgreSQL.
 */
#include "server/serverfixture.h"

#include "server/db/pgpipeline.h"

#include <iterator>
#include <thread>

using namespace qbptest;
using qbp::server::db::PgPipeline;

namespace {

class Pipeline : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Comes first so that a skipped test leaves both pointers null, and the resets in TearDown
        // then do nothing.
        QBP_SKIP_WITHOUT_POSTGRES();
        m_pg = std::make_unique<PgDatabase>();
        m_db = std::make_unique<qbp::server::db::Database>(serverSettings(*m_pg));
        qbp::server::db::execute(m_db->connection(), QStringLiteral("CREATE TABLE T (K INTEGER PRIMARY KEY, V VARCHAR(10))"));
    }
    void TearDown() override
    {
        // The Database goes before the PgDatabase whose settings it was opened with; the member
        // order gives the same sequence on plain destruction.
        m_db.reset();
        m_pg.reset();
    }
    QString keys()
    {
        QSqlQuery q(m_db->connection());
        q.exec(QStringLiteral("SELECT K FROM T ORDER BY K"));
        QStringList out;
        while (q.next())
            out << q.value(0).toString();
        return out.join(QLatin1Char(','));
    }

    std::unique_ptr<PgDatabase> m_pg;
    std::unique_ptr<qbp::server::db::Database> m_db;
};

} // namespace

// Each execution is a transaction of its own: one that fails takes nothing
// else with it, and the answers come back in order with their row counts.
TEST_F(Pipeline, EachExecutionStandsAlone)
{
    // The second "2" breaks the primary key and "x" fails the cast to INTEGER; "3" and "4" after
    // them show that later executions still succeed.
    const struct { const char *key; bool ok; int rows; } cases[] = {
        {"1", true, 1}, {"2", true, 1}, {"2", false, 0}, {"x", false, 0}, {"3", true, 1}, {"4", true, 1},
    };
    {
        PgPipeline pipe(m_db->connection(), QStringLiteral("INSERT INTO T (K, V) SELECT CAST($1 AS INTEGER), CAST($2 AS VARCHAR(10))"
                                                                " WHERE CAST($2 AS VARCHAR(10)) IS NOT NULL"), 2);
        qint64 tag = 0;
        size_t answered = 0;
        // Tags count from 0 as the cases do, so the first answer is held against cases[0] and must
        // carry tag 0. Both loops below share the running index.
        auto check = [&](const PgPipeline::Answer &a) {
            const auto &c = cases[answered++];
            EXPECT_EQ(a.tag, qint64(answered - 1));
            EXPECT_EQ(a.ok, c.ok) << c.key << " " << a.error.toStdString();
            EXPECT_EQ(a.rows, c.rows) << c.key;
            EXPECT_EQ(a.error.isEmpty(), c.ok) << c.key;
        };
        for (const auto &c : cases) {
            if (pipe.full())
                check(pipe.receive());
            ASSERT_TRUE(pipe.send({QByteArray(c.key), QByteArray("v")}, tag++));
        }
        // A null parameter is SQL NULL: nothing is inserted, and that is no error.
        ASSERT_TRUE(pipe.send({QByteArray("9"), QByteArray()}, tag++));
        // Stops after the six cases, because the seventh answer, tag 6, has no entry in cases and
        // is taken separately.
        while (answered < std::size(cases))
            check(pipe.receive());
        const PgPipeline::Answer none = pipe.receive();
        EXPECT_TRUE(none.ok);
        EXPECT_EQ(none.rows, 0);
        EXPECT_TRUE(pipe.idle());
    }
    EXPECT_EQ(keys(), QStringLiteral("1,2,3,4"));
    // The connection is Qt's again once the pipeline is gone.
    QSqlQuery q(m_db->connection());
    EXPECT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM T")) && q.next() && q.value(0).toInt() == 4);
}

TEST_F(Pipeline, ALostConnectionFailsWhatWaitsAndStopsTheRest)
{
    QSqlDatabase c = m_db->connection();
    QSqlQuery pid(c);
    ASSERT_TRUE(pid.exec(QStringLiteral("SELECT pg_backend_pid()")) && pid.next());
    // Read before the pipe takes over the connection, so that the other session knows which
    // backend to end.
    const int backend = pid.value(0).toInt();
    // The sleep makes each execution last about 0.2 s, so the four queued below need about 0.8 s
    // and some still wait when the backend ends.
    PgPipeline pipe(c, QStringLiteral("INSERT INTO T (K, V) SELECT CAST($1 AS INTEGER), 'v' FROM pg_sleep(0.2)"), 8);
    ASSERT_TRUE(pipe.send({QByteArray("1")}, 1));
    ASSERT_TRUE(pipe.receive().ok);
    for (qint64 k = 2; k <= 5; ++k)
        ASSERT_TRUE(pipe.send({QByteArray::number(k)}, k));
    {
        // Another session ends this one's backend while the executions wait.
        qbp::server::db::Database other(serverSettings(*m_pg));
        std::thread killer([&] {
            QSqlQuery kill(other.connection());
            kill.exec(QStringLiteral("SELECT pg_terminate_backend(%1)").arg(backend));
        });
        killer.join();
    }
    int failed = 0;
    // Ends only if executions lost with the connection are answered too. Some may have finished
    // before the backend ended, hence at least one failure is asked for and not four.
    while (!pipe.idle()) {
        const PgPipeline::Answer a = pipe.receive();
        if (!a.ok) {
            ++failed;
            EXPECT_FALSE(a.error.isEmpty());
        }
    }
    EXPECT_GT(failed, 0);
    EXPECT_TRUE(pipe.broken());
    EXPECT_FALSE(pipe.send({QByteArray("6")}, 6));
    EXPECT_FALSE(pipe.error().isEmpty());
}

TEST(PipelineOutsidePostgreSQL, IsRefused)
{
    QTemporaryDir dir;
    qbp::server::config::DatabaseSettings s;
    s.file = dir.filePath(QStringLiteral("t.db"));
    qbp::server::db::Database db(s);
    EXPECT_THROW(PgPipeline(db.connection(), QStringLiteral("SELECT 1"), 4), rtl::Exception);
}
