/*
 * Checks that RowStore gives back the rows put into it, value for value and kind for kind, while
 * keeping them in less space than separate copies would take. The store tests rebuild each
 * expected row from a number or a fixed list, read it back and compare with expectIdentical, and
 * use memoryUsed to see that space is reused and repeated texts are shared. The later tests cover
 * rows added to an open DataSet, with its signal, filter and pending append, and compare
 * readStoredPacket with readDataPacket row by row.
 */
#include "platform/data/datapacket.h"
#include "platform/data/rowstore.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QSignalSpy>

#include <limits>

using namespace rtl;

namespace {

// One value of each kind, at the edges of the compact forms.
DataRow everyKind(QObject *object)
{
    using L8 = std::numeric_limits<qint8>;
    using L16 = std::numeric_limits<qint16>;
    using L32 = std::numeric_limits<qint32>;
    using L64 = std::numeric_limits<qint64>;
    // The order matters: the first test reads positions 31 and 32, counted from zero, as the
    // Latin-1 text and the text beyond Latin-1. New values belong after those two, or the
    // positions there must change too.
    return {
        Variant(),
        Variant::null(),
        Variant::fromInt8(L8::min()),
        Variant::fromInt8(L8::max()),
        Variant::fromInt16(L16::min()),
        Variant::fromInt32(0),
        Variant::fromInt32(-1),
        Variant::fromInt32(L32::min()),
        Variant::fromInt32(L32::max()),
        Variant::fromInt64(L64::min()),
        Variant::fromInt64(L64::max()),
        Variant::fromUInt8(255),
        Variant::fromUInt16(65535),
        Variant::fromUInt32(std::numeric_limits<quint32>::max()),
        Variant::fromUInt64(std::numeric_limits<quint64>::max()),
        Variant::fromSingle(1.25f),
        Variant::fromDouble(37960000.0), // whole: the integer form
        Variant::fromDouble(-0.0),       // not the integer form: keeps its sign
        Variant::fromDouble(0.1),
        Variant::fromDouble(9007199254740993.0 * 4), // whole, past exact integers
        Variant::fromDouble(-1e300),
        Variant::fromDouble(std::numeric_limits<double>::infinity()),
        Variant::fromCurrencyRaw(-123456789),
        Variant::fromCurrencyRaw(L64::max()),
        Variant::fromDate(EncodeDate(2019, 6, 30)),
        Variant::fromDate(EncodeDate(2019, 6, 30) + 0.5),
        Variant::fromDate(-700000.0),
        Variant::fromBool(true),
        Variant::fromBool(false),
        Variant::fromDecimal(1.0L / 3.0L),
        Variant(QString()),
        Variant(QStringLiteral("CRÉDITO DIFÍCIL COBRO ñ")), // Latin-1
        Variant(QStringLiteral("€ 😀 línea")),               // beyond Latin-1
        Variant(QString(256, u'a')),                        // the longest kept in the row
        Variant(QString(257, u'b')),                        // kept aside
        Variant(QString(300, u'€')),
        Variant::fromString(QStringLiteral("ansi"), Variant::Type::String),
        Variant::fromString(QStringLiteral("ole"), Variant::Type::OleStr),
        VarArrayOf({1, QStringLiteral("dos"), Variant::null()}),
        Variant::fromObject(object),
    };
}

// A failed ASSERT returns from this helper only, not from the calling test. It is still needed, as
// the loop would otherwise index past the end of a shorter row.
void expectIdentical(const DataRow &want, const DataRow &have, const char *where)
{
    ASSERT_EQ(have.size(), want.size()) << where;
    for (qsizetype i = 0; i < want.size(); ++i) {
        EXPECT_TRUE(want[i].identical(have[i])) << where << " value " << i << " (" << want[i].typeName().toStdString() << ")";
    }
}

} // namespace

TEST(RowStore, EveryKindReadsBackIdenticalByRowAndByValue)
{
    // Declared before the row and the store so that it outlives both, since the last value of the
    // row refers to it.
    QObject object;
    const DataRow row = everyKind(&object);
    RowStore store;
    // The full row is placed between a row of one value and an empty one, so a wrongly computed
    // start or end would pick up a neighbour's data.
    store.append({Variant(1)});
    store.append(row);
    store.append({});
    ASSERT_EQ(store.size(), 3);
    expectIdentical(row, store.row(1), "row");
    DataRow values;
    for (int i = 0; i < row.size(); ++i)
        values.append(store.value(1, i));
    expectIdentical(row, values, "value");
    EXPECT_EQ(store.valueCount(1), row.size());
    // Asking for a value past the end of a row gives null instead of failing, both one past the
    // last value of the long row and at column 1 of the row that has only column 0.
    EXPECT_TRUE(store.value(1, int(row.size())).isNull());
    EXPECT_TRUE(store.value(0, 1).isNull());
    EXPECT_EQ(store.row(2).size(), 0);
    EXPECT_EQ(store.value(0, 0).toInt32(), 1);
    EXPECT_EQ(store.value(1, 31).toString(), QStringLiteral("CRÉDITO DIFÍCIL COBRO ñ"));
    EXPECT_EQ(store.value(1, 32).toString(), QStringLiteral("€ 😀 línea"));
}

// Inserting, replacing and removing keep the other rows; a row replaced
// over and over does not make the store grow without end.
TEST(RowStore, EditsKeepTheOtherRowsAndReuseTheirSpace)
{
    // The number alone determines the row, so expected rows can be rebuilt later. Row 17 gets 17
    // x's, while row 20, like other multiples of ten, gets 300 and so passes the 256 characters
    // kept in the row. For -1 and -2 the remainder is negative, and QString makes an empty text
    // from a negative length.
    const auto rowOf = [](int n) {
        return DataRow{Variant(n), QStringLiteral("fila %1 %2").arg(n).arg(QString(n % 10 ? n % 50 : 300, u'x')),
                       Variant::fromDate(EncodeDate(2020, 1, 1) + n)};
    };
    RowStore store;
    // Holds just the number of each row, in store order; each edit of the store must be repeated
    // here at the same position.
    std::vector<int> model;
    for (int n = 0; n < 200; ++n) {
        store.append(rowOf(n));
        model.push_back(n);
    }
    store.insert(0, rowOf(-1));
    model.insert(model.begin(), -1);
    store.insert(100, rowOf(-2));
    model.insert(model.begin() + 100, -2);
    store.erase(store.size() - 1);
    model.pop_back();
    store.erase(50);
    model.erase(model.begin() + 50);
    // Taken once the 200 rows are in place, so that what is measured afterwards is growth caused
    // by replacing rows.
    const size_t settled = store.memoryUsed();
    for (int round = 0; round < 40000; ++round) {
        // Since 7 and 200 share no factor, 200 rounds in a row touch each row once, and the 40000
        // rounds replace each row 200 times.
        const int at = (round * 7) % store.size();
        const int n = 1000 + round;
        store.replace(at, rowOf(n));
        model[size_t(at)] = n;
    }
    ASSERT_EQ(size_t(store.size()), model.size());
    for (int i = 0; i < store.size(); ++i)
        expectIdentical(rowOf(model[size_t(i)]), store.row(i), "after edits");
    // The allowance is 524288 bytes. The 4000 replacements with 300 x's alone come to 1.2 million
    // characters, so a store that never reused space would exceed it even at one byte per
    // character.
    EXPECT_LT(store.memoryUsed(), settled + 8 * 64 * 1024);

    // A long text is shared with the store while a row holds it, and let go
    // when the row is replaced or removed.
    QString memo(1000, u'm');
    // At 1000 characters the text is too long to be kept in the row. QString's isDetached is false
    // while someone else shares its data, which lets the test see whether the store still holds
    // it.
    store.append({Variant(memo)});
    store.insert(0, {Variant(memo)});
    EXPECT_FALSE(memo.isDetached());
    EXPECT_EQ(store.value(0, 0).toString(), memo);
    store.erase(0);
    // The copy in the last row still holds the text; replacing that row below drops the final
    // reference.
    EXPECT_FALSE(memo.isDetached());
    store.replace(store.size() - 1, {Variant(1)});
    EXPECT_TRUE(memo.isDetached());
    // Takes away the extra row so that the store matches the model again before it is moved.
    store.erase(store.size() - 1);

    RowStore moved(std::move(store));
    // An empty source after the move is something RowStore itself has to provide; the language
    // alone does not promise it.
    EXPECT_EQ(store.size(), 0);
    ASSERT_EQ(size_t(moved.size()), model.size());
    EXPECT_EQ(moved.value(3, 0).toInt32(), model[3]);
    moved.clear();
    EXPECT_TRUE(moved.empty());
}

// Texts that repeat in a column are stored once, texts that do not are kept
// in their rows; both read back as they were, of their own kinds.
TEST(RowStore, RepeatedTextsAreStoredOnce)
{
    const QString kinds[] = {QStringLiteral("VIVIENDA DE INTERÉS SOCIAL, ZONA URBANA"),
                             QStringLiteral("VEHÍCULO PARTICULAR, LIBRE INVERSIÓN"), QStringLiteral("€ CUOTA")};
    // Parity sets the string kind and n % 3 the repeated text, so rows 0 and 3 carry the same text
    // as UString and as String, and each must come back as its own kind. The unique texts are
    // padded to 30 digits, 39 characters in all.
    const auto rowOf = [&](int n, bool repeated) {
        const QString text = repeated ? kinds[n % 3] : QStringLiteral("CONTRATO %1").arg(n, 30, 10, QChar(u'0'));
        return DataRow{Variant::fromString(text, n % 2 ? Variant::Type::String : Variant::Type::UString), Variant(n)};
    };
    RowStore repeated;
    RowStore unique;
    for (int n = 0; n < 20000; ++n) {
        repeated.append(rowOf(n, true));
        unique.append(rowOf(n, false));
    }
    // The step of 997 is odd and leaves remainder 1 when divided by 3, so the sampled rows go
    // through both string kinds and all three texts. It stops at 19940, which is why the last row
    // is checked separately.
    for (int n = 0; n < 20000; n += 997) {
        expectIdentical(rowOf(n, true), repeated.row(n), "repeated");
        expectIdentical(rowOf(n, false), unique.row(n), "unique");
    }
    expectIdentical(rowOf(19999, false), unique.row(19999), "unique");
    // Both stores hold the same count of rows and the same integers, so the difference comes from
    // the text column.
    EXPECT_LT(repeated.memoryUsed() * 2, unique.memoryUsed());
}

namespace {

// The using-declarations make these two DataSet members public here, so the test can call them
// directly.
class PartsDataSet : public DataSet
{
public:
    using DataSet::appendData;
    using DataSet::assignData;
};

} // namespace

// Rows that arrive after the first ones go to the end of storage: the signal
// names them, a filter applies to them, and an empty dataset stands on its
// first row once there is one.
TEST(RowStore, RowsAppendedToAnOpenDataSet)
{
    PartsDataSet ds;
    ds.addField(QStringLiteral("N"), FieldType::Integer);
    ds.addField(QStringLiteral("T"), FieldType::String, 20);
    ds.createDataSet();
    QSignalSpy appended(&ds, &DataSet::rowsAppended);
    // An empty batch adds nothing and must not emit the signal, as there is no first or last row
    // to name.
    ds.appendData({});
    EXPECT_EQ(appended.count(), 0);
    EXPECT_TRUE(ds.eof());

    ds.appendData({{Variant(1), QStringLiteral("uno")}, {Variant(2)}});
    ASSERT_EQ(appended.count(), 1);
    // The signal carries the first and last storage positions of the new rows, both inclusive: two
    // rows in an empty set give 0 and 1.
    EXPECT_EQ(appended.at(0).at(0).toInt(), 0);
    EXPECT_EQ(appended.at(0).at(1).toInt(), 1);
    EXPECT_FALSE(ds.eof());
    EXPECT_EQ(ds.fieldByName(QStringLiteral("T"))->asString(), QStringLiteral("uno"));
    EXPECT_TRUE(ds.storedValue(1, 1).isEmptyOrNull()); // a short row is filled with nulls

    ds.setFilter(QStringLiteral("N > 2"));
    ds.setFiltered(true);
    EXPECT_EQ(ds.recordCount(), 0);
    // Positions in the signal are those of storage, not of the filtered view: the batch fills 2 to
    // 4, including the row with N = 1 that the filter hides. Only 3 and 5 count as records, and
    // the dataset, which had no visible row, now stands on 3.
    ds.appendData({{Variant(3), QStringLiteral("tres")}, {Variant(1)}, {Variant(5), QStringLiteral("cinco")}});
    ASSERT_EQ(appended.count(), 2);
    EXPECT_EQ(appended.at(1).at(0).toInt(), 2);
    EXPECT_EQ(appended.at(1).at(1).toInt(), 4);
    EXPECT_EQ(ds.storedRowCount(), 5);
    EXPECT_EQ(ds.recordCount(), 2);
    EXPECT_EQ(ds.fieldByName(QStringLiteral("T"))->asString(), QStringLiteral("tres"));
    ds.next();
    EXPECT_EQ(ds.fieldByName(QStringLiteral("N"))->asInteger(), 5);

    // A row the user is appending stays the last one.
    ds.setFiltered(false);
    // The appended row is still unposted when the batch arrives. With five rows stored, the 6
    // takes position 5, and posting then puts the 8 after it at position 6.
    ds.append();
    ds.fieldByName(QStringLiteral("N"))->setValue(Variant(8));
    ds.appendData({{Variant(6)}});
    ds.post();
    EXPECT_EQ(ds.storedRowCount(), 7);
    EXPECT_EQ(ds.storedValue(5, 0).toInt32(), 6);
    EXPECT_EQ(ds.storedValue(6, 0).toInt32(), 8);

    ds.close();
    EXPECT_THROW(ds.appendData({{Variant(9)}}), EDatabaseError);
}

// Reading a packet straight into compact storage gives what reading it into
// variants gives, for plain packets and for those only the general reader
// takes (a change log, another encoding).
TEST(RowStore, StoredPacketsMatchTheVariantReading)
{
    // Stops before PARAMS so that each packet can add its own, with or without a change log. The
    // last packet cannot use it, because it declares another encoding, in which the single byte F1
    // is the letter that UTF-8 writes as C3 B1.
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                            "<FIELD attrname=\"N\" fieldtype=\"i4\"/><FIELD attrname=\"T\" fieldtype=\"string\" WIDTH=\"20\"/>"
                            "<FIELD attrname=\"R\" fieldtype=\"r8\" SUBTYPE=\"Money\"/></FIELDS>";
    const QByteArray packets[] = {
        head + "<PARAMS/></METADATA><ROWDATA><ROW N=\"1\" T=\"a&amp;b\" R=\"1.5\"/><ROW T=\"\xC3\xB1\"/></ROWDATA></DATAPACKET>",
        head + "<PARAMS/></METADATA><ROWDATA/></DATAPACKET>",
        head
            + "<PARAMS CHANGE_LOG=\"2 1 8\"/></METADATA><ROWDATA><ROW N=\"1\" T=\"viejo\"/>"
              "<ROW RowState=\"8\" T=\"nuevo\"/></ROWDATA></DATAPACKET>",
        head + "<PARAMS/></METADATA><ROWDATA><ROW N=\"7\" RowState=\"4\"/></ROWDATA></DATAPACKET>",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
        "<FIELD attrname=\"T\" fieldtype=\"string\" WIDTH=\"5\"/></FIELDS><PARAMS/></METADATA>"
        "<ROWDATA><ROW T=\"\xF1\"/></ROWDATA></DATAPACKET>",
    };
    for (const QByteArray &xml : packets) {
        // Adds the packet's text to failures reported inside the loop, including those from
        // expectIdentical, which would not otherwise tell which packet was being read.
        SCOPED_TRACE(xml.toStdString());
        const DataPacket plain = readDataPacket(xml);
        const StoredPacket stored = readStoredPacket(xml);
        ASSERT_EQ(stored.fields.size(), plain.fields.size());
        for (int i = 0; i < plain.fields.size(); ++i) {
            EXPECT_EQ(stored.fields[i].name, plain.fields[i].name);
            EXPECT_EQ(stored.fields[i].type, plain.fields[i].type);
        }
        // Stops the test on different row counts, since the loop uses the stored count to index
        // the plain rows.
        ASSERT_EQ(size_t(stored.rows.size()), plain.rows.size());
        for (int r = 0; r < stored.rows.size(); ++r)
            expectIdentical(plain.rows[size_t(r)], stored.rows.row(r), "stored packet");
    }
    // The loop shows only that the two readings agree; this pins the result itself. In the packet
    // with the change log, the first row must come out with the text of the second ROW element.
    EXPECT_EQ(readStoredPacket(packets[2]).rows.value(0, 1).toString(), QStringLiteral("nuevo"));
    EXPECT_THROW(readStoredPacket(head + "<PARAMS/></METADATA><ROWDATA><ROW N=\"x\"/></ROWDATA></DATAPACKET>"), EDatabaseError);
}
