// A client dataset opened on the interface thread over a source that can
// fetch on any thread: the fetch runs away from the interface thread, which
// goes on with its timers under the busy pointer; rows and errors are those
// of the fetch.
#include "hostfixture.h"

#include "host/data/providersource.h"
#include "host/data/sclientdataset.h"
#include "platform/core/error.h"
#include "platform/data/datapacket.h"
#include "platform/data/dataset.h"

#include <QCursor>
#include <QGuiApplication>
#include <QThread>
#include <QTimer>

namespace {

// Answers after 60 ms with a packet of `rows` rows, or fails.
class SlowSource : public ProviderSource
{
public:
    int rows = 0;
    bool fail = false;
    Qt::HANDLE fetchedOn = nullptr;

    QByteArray fetchPacket(const QString &, const QString &, const QVector<rtl::Param> &) override { return packet(); }
    std::function<QByteArray()> fetchPacketWork(const QString &, const QString &, const QVector<rtl::Param> &) override
    {
        return [this] { return packet(); };
    }

private:
    QByteArray packet()
    {
        fetchedOn = QThread::currentThreadId();
        QThread::msleep(60);
        if (fail)
            throw rtl::Exception(QStringLiteral("El servidor no responde"));
        rtl::FieldDef f;
        f.name = QStringLiteral("N");
        f.type = rtl::FieldType::Integer;
        std::vector<rtl::DataRow> data;
        for (int i = 0; i < rows; ++i)
            data.push_back(rtl::DataRow{rtl::Variant(i + 1)});
        return rtl::writeDataPacket({f}, data);
    }
};

} // namespace

TEST(ClientDataSetFetch, RunsAwayFromTheInterfaceThreadUnderTheBusyPointer)
{
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail);
        SlowSource source;
        source.rows = 250;
        source.fail = fail;
        SClientDataSet ds;
        ds.setRemoteServer(&source);
        ds.setProviderName(QStringLiteral("DtsPPrueba"));
        int ticks = 0, busy = 0;
        QTimer timer;
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            ++ticks;
            if (const QCursor *c = QGuiApplication::overrideCursor(); c && c->shape() == Qt::BusyCursor)
                ++busy;
        });
        timer.start();
        if (fail) {
            try {
                ds.open();
                ADD_FAILURE() << "the fetch's error did not reach the caller";
            } catch (const rtl::Exception &e) {
                EXPECT_EQ(e.message(), QStringLiteral("El servidor no responde"));
            }
            EXPECT_FALSE(ds.active());
        } else {
            ds.open();
            ASSERT_EQ(ds.recordCount(), 250);
            ds.last();
            EXPECT_EQ(ds.fieldByName(QStringLiteral("N"))->asInteger(), 250);
        }
        timer.stop();
        EXPECT_NE(source.fetchedOn, QThread::currentThreadId());
        EXPECT_GT(ticks, 0);
        EXPECT_EQ(busy, ticks);
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
}

// A large list closed on the interface thread is empty at once; rows read
// out of it keep their values, and the list opens again, twice over.
TEST(ClientDataSetFetch, ALargeListClosedOnTheInterfaceThreadIsEmptyAtOnce)
{
    rtl::DataSet ds;
    ds.addField(QStringLiteral("N"), rtl::FieldType::Integer);
    ds.addField(QStringLiteral("T"), rtl::FieldType::String, 20);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ds.createDataSet();
        for (int i = 0; i < 5000; ++i)
            ds.appendRecord({rtl::Variant(i + 1), QStringLiteral("fila %1").arg(i + 1)});
        const rtl::DataRow kept = ds.storedRow(4321);
        ds.close();
        EXPECT_FALSE(ds.active());
        EXPECT_EQ(ds.storedRowCount(), 0);
        EXPECT_EQ(kept.at(0).toInt32(), 4322);
        EXPECT_EQ(kept.at(1).toString(), QStringLiteral("fila 4322"));
    }
    ds.createDataSet();
    ds.appendRecord({rtl::Variant(7), QStringLiteral("siete")});
    EXPECT_EQ(ds.recordCount(), 1);
}
