// A client dataset opened on the interface thread over a source that can
// fetch on any thread: the fetch runs away from the interface thread, which
// goes on with its timers under the busy pointer; rows and errors are those
// of the fetch.
#include "hostfixture.h"

#include "host/data/providersource.h"
#include "host/data/sclientdataset.h"
#include "platform/core/error.h"
#include "platform/data/datapacket.h"

#include <QCursor>
#include <QGuiApplication>
#include <QThread>
#include <QTimer>

namespace {

const auto *qtApp = ::testing::AddGlobalTestEnvironment(new hosttest::QtApp);

// Answers after 60 ms with a packet of `rows` rows, or fails.
class SlowSource : public ProviderSource
{
public:
    int rows = 0;
    bool fail = false;
    Qt::HANDLE fetchedOn = nullptr;

    QByteArray fetchPacket(const QString &, const QString &, const QVector<rtl::Param> &) override
    {
        return packet();
    }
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
