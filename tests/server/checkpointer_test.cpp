#include "server/serverfixture.h"

#include "server/db/checkpointer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

using qbp::server::db::Checkpointer;

namespace {

qint64 pragma(QSqlDatabase c, const QString &text, int column = 0)
{
    QSqlQuery q(c);
    EXPECT_TRUE(q.exec(text)) << text.toStdString();
    return q.next() ? q.value(column).toLongLong() : -1;
}

// The log's header: its salt changes each time the log starts over.
QByteArray logSalt(const QString &database)
{
    QFile f(database + QStringLiteral("-wal"));
    return f.open(QIODevice::ReadOnly) ? f.read(24).mid(16) : QByteArray();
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
    const QByteArray firstLog = logSalt(settings.file);
    ASSERT_EQ(firstLog.size(), 8);
    int commits = 0;
    {
        Checkpointer checkpointer(db);
        EXPECT_EQ(pragma(c, QStringLiteral("PRAGMA wal_autocheckpoint")), Checkpointer::FallbackPages);
        QSqlQuery insert = qbp::server::db::prepare(c, QStringLiteral("INSERT INTO T (N, V) VALUES (?, 'línea')"));
        auto commit = [&] {
            qbp::server::db::Transaction tx(c);
            insert.bindValue(0, commits++);
            qbp::server::db::execute(insert);
            tx.commit();
        };
        while (commits < Checkpointer::RestartPages + 4000)
            commit();
        // On a busy machine the thread may not have had its turn yet: slower
        // commits, far below the fallback's size, until the log starts over.
        for (QDeadlineTimer limit(60'000); logSalt(settings.file) == firstLog && !limit.hasExpired();) {
            QThread::msleep(10);
            commit();
        }
        ASSERT_NE(logSalt(settings.file), firstLog) << "the log never started over";
    }
    EXPECT_EQ(pragma(c, QStringLiteral("PRAGMA wal_autocheckpoint")), Checkpointer::DefaultPages);
    // Pages in the log (the checkpoint's second column), asked once the
    // thread is gone: two checkpoints do not run at once.
    const qint64 logPages = pragma(c, QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"), 1);
    EXPECT_GT(logPages, 0);
    EXPECT_LT(logPages, commits) << "the log started over";
    EXPECT_EQ(pragma(c, QStringLiteral("SELECT COUNT(*) FROM T")), commits);
}
