// A client dataset whose provider answers in parts: the rows show as each
// part arrives, the selection is whole only when open() returns, and a
// failure part-way leaves nothing behind.

#include "host/data/sclientdataset.h"
#include "platform/core/error.h"
#include "platform/data/datapacket.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

namespace {

rtl::FieldDef def(const char *name, rtl::FieldType type, int size = 0)
{
    rtl::FieldDef d;
    d.name = QString::fromLatin1(name);
    d.type = type;
    d.size = size;
    return d;
}

const QVector<rtl::FieldDef> Fields = {def("COD", rtl::FieldType::Integer), def("NOM", rtl::FieldType::String, 20)};

// Rows first..first+count-1: COD the number, NOM "fila N".
std::vector<rtl::DataRow> rows(int first, int count)
{
    std::vector<rtl::DataRow> out;
    for (int i = first; i < first + count; ++i)
        out.push_back({rtl::Variant::fromInt32(i), rtl::Variant(QStringLiteral("fila %1").arg(i))});
    return out;
}

// Answers with the given packets, one part each, then fails with `failure`
// when it is set.
class PartsSource : public ProviderSource
{
public:
    QVector<QByteArray> parts;
    QString failure;
    bool stoppedByClient = false;

    QByteArray fetchPacket(const QString &, const QString &, const QVector<rtl::Param> &) override
    {
        ADD_FAILURE() << "the whole packet was asked for";
        return {};
    }
    std::function<void(const PacketPart &)> fetchPartsWork(const QString &, const QString &, const QVector<rtl::Param> &) override
    {
        return [this](const PacketPart &part) {
            for (const QByteArray &p : std::as_const(parts)) {
                try {
                    part(p);
                } catch (...) {
                    stoppedByClient = true;
                    throw;
                }
            }
            if (!failure.isEmpty())
                throw rtl::Exception(failure);
        };
    }
};

struct Arrival
{
    int first, last, stored;
    bool fetching, active;
};

// Opens `ds` on the interface thread, noting every arrival of rows.
QVector<Arrival> openNoting(SClientDataSet &ds)
{
    QVector<Arrival> seen;
    QObject::connect(&ds, &rtl::DataSet::rowsAppended, &ds, [&](int first, int last) {
        seen.push_back({first, last, ds.storedRowCount(), ds.fetching(), ds.active()});
    });
    ds.open();
    return seen;
}

} // namespace

TEST(FetchInParts, RowsArriveInOrderAndTheSelectionIsWholeWhenOpenReturns)
{
    PartsSource source;
    source.parts = {rtl::writeDataPacket(Fields, rows(1, 3)), rtl::writeDataPacket(Fields, rows(4, 5)),
                    rtl::writeDataPacket(Fields, {}), rtl::writeDataPacket(Fields, rows(9, 2))};
    SClientDataSet ds;
    ds.setRemoteServer(&source);
    ds.setProviderName(QStringLiteral("P"));
    int stateChangesWhileFetching = 0;
    QObject::connect(&ds, &rtl::DataSet::stateChange, &ds, [&] { stateChangesWhileFetching += ds.fetching(); });
    const QVector<Arrival> seen = openNoting(ds);

    // The first part opens the dataset; each later one with rows is appended.
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(stateChangesWhileFetching, 1);
    const struct
    {
        int first, last;
    } expected[] = {{3, 7}, {8, 9}};
    for (int i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].first, expected[i].first);
        EXPECT_EQ(seen[i].last, expected[i].last);
        EXPECT_EQ(seen[i].stored, expected[i].last + 1);
        EXPECT_TRUE(seen[i].fetching);
        EXPECT_TRUE(seen[i].active);
    }
    EXPECT_FALSE(ds.fetching());
    ASSERT_EQ(ds.recordCount(), 10);
    EXPECT_EQ(ds.recNo(), 1);
    int expect = 1;
    for (ds.first(); !ds.eof(); ds.next(), ++expect) {
        EXPECT_EQ(ds.fieldByName(QStringLiteral("COD"))->asInteger(), expect);
        EXPECT_EQ(ds.fieldByName(QStringLiteral("NOM"))->asString(), QStringLiteral("fila %1").arg(expect));
    }
}

// Fields defined beforehand, in another order and type: every part's rows
// are converted as the first part's are.
TEST(FetchInParts, DefinedFieldsTakeEveryPartConverted)
{
    PartsSource source;
    source.parts = {rtl::writeDataPacket(Fields, rows(1, 2)), rtl::writeDataPacket(Fields, rows(3, 2))};
    SClientDataSet ds;
    ds.setRemoteServer(&source);
    ds.setProviderName(QStringLiteral("P"));
    ds.addField(QStringLiteral("nom"), rtl::FieldType::String, 20);
    ds.addField(QStringLiteral("cod"), rtl::FieldType::Float);
    ds.open();
    ASSERT_EQ(ds.recordCount(), 4);
    for (int i = 0; i < 4; ++i) {
        const rtl::DataRow &row = ds.storedRow(i);
        EXPECT_EQ(row.at(0).toString(), QStringLiteral("fila %1").arg(i + 1));
        EXPECT_EQ(row.at(1).type(), rtl::Variant::Type::Double) << i;
        EXPECT_EQ(row.at(1).toDouble(), i + 1);
    }
}

// A failure after some parts: open() raises it, and the rows that had
// arrived are gone with the open state.
TEST(FetchInParts, AFailurePartWayLeavesNoHalfSelection)
{
    const QVector<rtl::FieldDef> asText = {def("COD", rtl::FieldType::String, 20), Fields[1]};
    const auto textRows = [](int first, int count, const QString &code = {}) {
        std::vector<rtl::DataRow> out;
        for (int i = first; i < first + count; ++i)
            out.push_back(
                {rtl::Variant(code.isEmpty() ? QString::number(i) : code), rtl::Variant(QStringLiteral("fila %1").arg(i))});
        return out;
    };
    // Later good parts make the reader meet the stop however far ahead it is.
    QVector<QByteArray> after;
    for (int i = 0; i < 4; ++i)
        after << rtl::writeDataPacket(Fields, rows(10 + i, 1));
    const struct
    {
        const char *name;
        QVector<QByteArray> parts;
        QString failure;
        QString says;
        bool handlerRaised;
    } cases[] = {
        {"the source fails after two parts",
         {rtl::writeDataPacket(Fields, rows(1, 3)), rtl::writeDataPacket(Fields, rows(4, 3))},
         QStringLiteral("Se perdió la conexión con el servidor de aplicaciones"),
         QStringLiteral("Se perdió la conexión con el servidor de aplicaciones"),
         false},
        {"a later part is not a packet",
         QVector<QByteArray>{rtl::writeDataPacket(Fields, rows(1, 3)), QByteArray("<DATAPACKET")} + after, QString(),
         QStringLiteral("Paquete de datos no válido"), true},
        {"a later part has other fields",
         QVector<QByteArray>{rtl::writeDataPacket(Fields, rows(1, 3)), rtl::writeDataPacket(asText, textRows(4, 1))} + after,
         QString(), QStringLiteral("campos distintos"), true},
        {"a later part's value does not fit its field",
         QVector<QByteArray>{rtl::writeDataPacket(asText, textRows(1, 3)),
                             rtl::writeDataPacket(asText, textRows(4, 1, QStringLiteral("x")))}
             + after,
         QString(), QStringLiteral("fila 4"), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PartsSource source;
        source.parts = c.parts;
        source.failure = c.failure;
        SClientDataSet ds;
        ds.setRemoteServer(&source);
        ds.setProviderName(QStringLiteral("P"));
        ds.addField(QStringLiteral("COD"), rtl::FieldType::Integer);
        ds.addField(QStringLiteral("NOM"), rtl::FieldType::String, 20);
        int closedAfterRows = 0;
        QObject::connect(&ds, &rtl::DataSet::stateChange, &ds, [&] { closedAfterRows += !ds.active(); });
        QString message;
        try {
            ds.open();
        } catch (const rtl::Exception &e) {
            message = e.message();
        }
        EXPECT_TRUE(message.contains(c.says)) << message.toStdString();
        EXPECT_FALSE(ds.active());
        EXPECT_FALSE(ds.fetching());
        EXPECT_EQ(ds.storedRowCount(), 0);
        EXPECT_EQ(closedAfterRows, 1);
        EXPECT_EQ(source.stoppedByClient, c.handlerRaised);
    }
}

// The interface thread goes on with its timers while the parts are read.
TEST(FetchInParts, TheInterfaceThreadRunsItsTimersMeanwhile)
{
    PartsSource source;
    QByteArray big = rtl::writeDataPacket(Fields, rows(1, 20000));
    source.parts = {big, big, big};
    SClientDataSet ds;
    ds.setRemoteServer(&source);
    ds.setProviderName(QStringLiteral("P"));
    int ticks = 0;
    QTimer timer;
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start();
    ds.open();
    EXPECT_GT(ticks, 0);
    EXPECT_EQ(ds.recordCount(), 60000);
}

// A search started while the application quits (its event loops return at
// once) still takes every part instead of waiting on a reader that waits
// for room.
TEST(FetchInParts, AnApplicationThatQuitsStillTakesEveryPart)
{
    PartsSource source;
    for (int i = 0; i < 8; ++i)
        source.parts << rtl::writeDataPacket(Fields, rows(1 + 100 * i, 100));
    SClientDataSet ds;
    ds.setRemoteServer(&source);
    ds.setProviderName(QStringLiteral("P"));
    int taken = -1;
    QTimer::singleShot(0, [&] {
        QCoreApplication::exit(0);
        ds.open();
        taken = ds.recordCount();
    });
    QCoreApplication::exec();
    EXPECT_EQ(taken, 800);
}

// A source that lost its server part-way starts again from the first rows
// on another (an empty part says so): the rows before it go, and the
// selection is the second answer's, each row once.
TEST(FetchInParts, AFetchStartedAgainKeepsOnlyTheRowsOfTheNewStart)
{
    PartsSource source;
    source.parts = {rtl::writeDataPacket(Fields, rows(1, 3)), rtl::writeDataPacket(Fields, rows(4, 2)), QByteArray(),
                    rtl::writeDataPacket(Fields, rows(1, 4)), rtl::writeDataPacket(Fields, rows(5, 3))};
    SClientDataSet ds;
    ds.setRemoteServer(&source);
    ds.setProviderName(QStringLiteral("P"));
    ds.open();
    ASSERT_EQ(ds.recordCount(), 7);
    int expect = 1;
    for (ds.first(); !ds.eof(); ds.next(), ++expect)
        EXPECT_EQ(ds.fieldByName(QStringLiteral("COD"))->asInteger(), expect);
    EXPECT_FALSE(ds.fetching());
}
