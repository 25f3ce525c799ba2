// XML data packets of 100,000 rows of 10 fields: writing one from a
// dataset and loading one into a dataset, beside a plain QXmlStreamReader
// scan of the same bytes that reads every attribute (the floor); reading
// the stored values one by one as a grid does, and what the rows take.

#include "platform/data/datapacket.h"

#include <QXmlStreamReader>

#include <benchmark/benchmark.h>

namespace {

constexpr int Rows = 100'000;

const rtl::DataSet &sampleDataSet()
{
    static rtl::DataSet *ds = [] {
        auto *d = new rtl::DataSet;
        using T = rtl::FieldType;
        d->addField(QStringLiteral("RMT_PRES"), T::Integer, 0, true)->setKey(true);
        d->addField(QStringLiteral("COD_EMPR"), T::SmallInt, 0, true);
        d->addField(QStringLiteral("NOM_EMPL"), T::String, 40);
        d->addField(QStringLiteral("NRO_CONT"), T::FixedChar, 12);
        d->addField(QStringLiteral("COD_EMPL"), T::Float);
        d->addField(QStringLiteral("VAL_PRES"), T::Currency);
        d->addField(QStringLiteral("FEC_CAPI"), T::DateTime);
        d->addField(QStringLiteral("FEC_DESE"), T::Date);
        d->addField(QStringLiteral("TXT_ERRO"), T::Memo);
        d->addField(QStringLiteral("IND_ACTI"), T::Boolean);
        d->createDataSet();
        const rtl::TDateTime base = rtl::EncodeDate(2020, 1, 1);
        for (int i = 0; i < Rows; ++i) {
            d->appendRecord({i + 1, rtl::Variant::fromInt16(qint16(i % 100)), QStringLiteral("EMPLEADO NÚMERO %1 & CÍA").arg(i),
                             QStringLiteral("C%1").arg(i % 9999, 8, 10, QChar(u'0')), 1000000.0 + i, (i % 1000) * 12.5 + 0.25,
                             base + i % 1500 + (i % 86400) / 86400.0, base + i % 700,
                             i % 10 == 0 ? rtl::Variant() : rtl::Variant(QStringLiteral("línea %1\r\nsegunda").arg(i)),
                             i % 2 == 0});
        }
        return d;
    }();
    return *ds;
}

const QByteArray &samplePacket()
{
    static const QByteArray packet = rtl::writeDataPacket(sampleDataSet());
    return packet;
}

void BM_PacketWrite(benchmark::State &state)
{
    const rtl::DataSet &ds = sampleDataSet();
    for (auto _ : state) {
        QByteArray bytes = rtl::writeDataPacket(ds);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * samplePacket().size());
}

// Exposes the storage to count the bytes it takes.
class CountedDataSet : public rtl::DataSet
{
public:
    size_t storedBytes() { return storage().memoryUsed(); }
};

void BM_PacketRead(benchmark::State &state)
{
    const QByteArray &packet = samplePacket();
    size_t bytes = 0;
    for (auto _ : state) {
        CountedDataSet ds;
        ds.loadFromPacket(packet);
        benchmark::DoNotOptimize(ds.recordCount());
        bytes = ds.storedBytes();
    }
    state.SetBytesProcessed(state.iterations() * packet.size());
    state.counters["stored_bytes_per_row"] = double(bytes) / Rows;
}

// Every value of every row read by position, as the grid's model reads the
// cells it shows.
void BM_StoredValueRead(benchmark::State &state)
{
    const rtl::DataSet &ds = sampleDataSet();
    for (auto _ : state) {
        qsizetype total = 0;
        for (int r = 0; r < ds.storedRowCount(); ++r)
            for (int f = 0; f < ds.fieldCount(); ++f)
                total += int(ds.storedValue(r, f).type());
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * Rows * sampleDataSet().fieldCount());
}

// The floor: tokenise the same bytes and look at every attribute value.
void BM_XmlScanFloor(benchmark::State &state)
{
    const QByteArray &packet = samplePacket();
    for (auto _ : state) {
        QXmlStreamReader r(packet);
        qsizetype total = 0;
        while (!r.atEnd()) {
            if (r.readNext() == QXmlStreamReader::StartElement) {
                const QXmlStreamAttributes attrs = r.attributes();
                for (const QXmlStreamAttribute &a : attrs)
                    total += a.value().size();
            }
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * packet.size());
}

} // namespace

BENCHMARK(BM_XmlScanFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PacketWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PacketRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoredValueRead)->Unit(benchmark::kMillisecond);
