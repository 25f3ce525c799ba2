#include "server/serverfixture.h"

#include "server/db/checkpointer.h"

#include <QTemporaryDir>

using qbp::server::db::Checkpointer;

namespace {

qint64 pragma(QSqlDatabase c, const QString &text, int column = 0)
{
    QSqlQuery q(c);
    EXPECT_TRUE(q.exec(text)) << text.toStdString();
    return q.next() ? q.value(column).toLongLong() : -1;
}

} // namespace

// While a checkpointer lives, many small commits on the connection it
// serves leave a log that was copied and started over (its pages fewer
// than the commits made), none of them waiting for a checkpoint of their
// own; once it is gone the connection checkpoints as it opened.
TEST(Checkpointer, KeepsTheLogShortBesideTheCommitsAndHandsBack)
{
    QTemporaryDir dir;
    qbp::server::config::DatabaseSettings settings;
    settings.file = dir.filePath(QStringLiteral("log.db"));
    qbp::server::db::Database db(settings);
    QSqlDatabase c = db.connection();
    qbp::server::db::execute(c, QStringLiteral("CREATE TABLE T (N INTEGER PRIMARY KEY, V TEXT)"));
    EXPECT_EQ(pragma(c, QStringLiteral("PRAGMA wal_autocheckpoint")), Checkpointer::DefaultPages);
    const int commits = Checkpointer::RestartPages + 4000;
    {
        Checkpointer checkpointer(db);
        EXPECT_EQ(pragma(c, QStringLiteral("PRAGMA wal_autocheckpoint")), Checkpointer::FallbackPages);
        QSqlQuery insert = qbp::server::db::prepare(c, QStringLiteral("INSERT INTO T (N, V) VALUES (?, 'línea')"));
        for (int i = 0; i < commits; ++i) {
            qbp::server::db::Transaction tx(c);
            insert.bindValue(0, i);
            qbp::server::db::execute(insert);
            tx.commit();
        }
    }
    EXPECT_EQ(pragma(c, QStringLiteral("PRAGMA wal_autocheckpoint")), Checkpointer::DefaultPages);
    // Pages in the log (the checkpoint's second column), asked once the
    // thread is gone: two checkpoints do not run at once.
    const qint64 logPages = pragma(c, QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"), 1);
    EXPECT_GT(logPages, 0);
    EXPECT_LT(logPages, commits) << "the log started over";
    EXPECT_EQ(pragma(c, QStringLiteral("SELECT COUNT(*) FROM T")), commits);
}
