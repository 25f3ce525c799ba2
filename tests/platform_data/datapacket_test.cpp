/*
 * Checks reading and writing of XML data packets, in which a metadata block describes the fields
 * and ROWDATA holds one element per row with the values as attributes. Packets are read into plain
 * field and row lists or loaded into a DataSet, which can save itself again; rows can also be
 * written one at a time. A failed load must leave the dataset as it was. Rows are read by a fast
 * reader for common input and by a general one, and the last test holds both to the same results.
 */
#include "platform/data/datapacket.h"

#include <gtest/gtest.h>

using namespace rtl;

namespace {

QByteArray toolkitPacket()
{
    // As the remote-data toolkit writes it: its type names and subtypes,
    // null fields left out, a decimal comma from the writer's locale,
    // milliseconds glued to the seconds, entity escapes.
    return QByteArrayLiteral(
        "<?xml version=\"1.0\" standalone=\"yes\"?>\r\n"
        "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
        "<FIELD attrname=\"COD_EMPR\" fieldtype=\"i2\" required=\"true\"><PARAM Name=\"PROVFLAGS\" Value=\"7\" Type=\"i4\"/></FIELD>"
        "<FIELD attrname=\"RMT_LOGP\" fieldtype=\"i4\"/>"
        "<FIELD attrname=\"COD_USUA\" fieldtype=\"string\" SUBTYPE=\"FixedChar\" WIDTH=\"8\"/>"
        "<FIELD attrname=\"NOM_TERC\" fieldtype=\"string\" WIDTH=\"40\"/>"
        "<FIELD attrname=\"VAL_PRES\" fieldtype=\"r8\" SUBTYPE=\"Money\"/>"
        "<FIELD attrname=\"TAS_INTE\" fieldtype=\"r8\"/>"
        "<FIELD attrname=\"FEC_PROC\" fieldtype=\"dateTime\"/>"
        "<FIELD attrname=\"FEC_NACI\" fieldtype=\"date\"/>"
        "<FIELD attrname=\"IND_ACTI\" fieldtype=\"boolean\"/>"
        "<FIELD attrname=\"TXT_ERRO\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\"/>"
        "<FIELD attrname=\"NRO_GRAN\" fieldtype=\"i8\"/>"
        "<FIELD attrname=\"NOM_UNI\" fieldtype=\"string.uni\" WIDTH=\"20\"/>"
        "</FIELDS><PARAMS LCID=\"1033\"/></METADATA><ROWDATA>"
        "<ROW COD_EMPR=\"1\" RMT_LOGP=\"77\" COD_USUA=\"ADMIN   \" NOM_TERC=\"Frank&apos;s &amp; Co &lt;1&gt;\" "
        "VAL_PRES=\"9471,950000000001\" TAS_INTE=\"8.5\" FEC_PROC=\"19950202T01:05:03045\" FEC_NACI=\"19880701\" "
        "IND_ACTI=\"TRUE\" TXT_ERRO=\"l&#237;nea 1&#13;&#10;l&#237;nea 2\" NRO_GRAN=\"9007199254740993\" NOM_UNI=\"&#209;and&#250;\"/>"
        "<ROW COD_EMPR=\"2\" FEC_PROC=\"19880701\" IND_ACTI=\"false\"/>"
        "</ROWDATA></DATAPACKET>");
}

} // namespace

TEST(DataPacket, ReadsWhatTheToolkitWrites)
{
    const DataPacket p = readDataPacket(toolkitPacket());
    ASSERT_EQ(p.fields.size(), 12);
    // In the order of the FIELD elements. The subtype refines the base type: r8 alone is a Float
    // but with Money a Currency, and bin.hex with Text is a Memo.
    const FieldType expected[] = {FieldType::SmallInt, FieldType::Integer, FieldType::FixedChar, FieldType::String,
                                  FieldType::Currency, FieldType::Float,   FieldType::DateTime,  FieldType::Date,
                                  FieldType::Boolean,  FieldType::Memo,    FieldType::LargeInt,  FieldType::WideString};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(p.fields[i].type, expected[i]) << p.fields[i].name.toStdString();
    EXPECT_EQ(p.fields[2].size, 8);
    // A wide character takes two bytes, so a WIDTH of 20 is a size of 10. For the fixed text
    // above, WIDTH and size are the same number.
    EXPECT_EQ(p.fields[11].size, 10); // WIDTH counts bytes
    EXPECT_TRUE(p.fields[0].required);
    EXPECT_TRUE(p.fields[0].providerFlags.testFlag(ProviderFlag::InKey));
    // A field without the PARAM element must not end up in the key.
    EXPECT_FALSE(p.fields[1].providerFlags.testFlag(ProviderFlag::InKey));

    ASSERT_EQ(p.rows.size(), 2u);
    const DataRow &r = p.rows[0];
    // identical is used because the kind matters too: i2 has to give a 16-bit value and i4 a
    // 32-bit one.
    EXPECT_TRUE(r[0].identical(Variant::fromInt16(1)));
    EXPECT_TRUE(r[1].identical(Variant::fromInt32(77)));
    // The padding of a fixed-width text is part of the value and is not trimmed.
    EXPECT_EQ(r[2].toString(), QStringLiteral("ADMIN   "));
    EXPECT_EQ(r[3].toString(), QStringLiteral("Frank's & Co <1>"));
    EXPECT_DOUBLE_EQ(r[4].toDouble(), 9471.950000000001);
    EXPECT_DOUBLE_EQ(r[5].toDouble(), 8.5);
    // The last five digits of "01:05:03045" are the seconds, 03, and the milliseconds, 045, with
    // no mark between them.
    EXPECT_DOUBLE_EQ(r[6].toDateTime(), EncodeDate(1995, 2, 2) + EncodeTime(1, 5, 3, 45));
    EXPECT_DOUBLE_EQ(r[7].toDateTime(), EncodeDate(1988, 7, 1));
    EXPECT_TRUE(r[8].toBool());
    // The line break survives because it was written as character references; a literal one inside
    // an attribute would be read as a blank.
    EXPECT_EQ(r[9].toString(), QStringLiteral("línea 1\r\nlínea 2"));
    // This is 2 to the 53rd plus 1, which no double can hold. A detour through floating point
    // would give a number ending in 992.
    EXPECT_EQ(r[10].toInt64(), 9007199254740993LL);
    EXPECT_EQ(r[11].toString(), QStringLiteral("Ñandú"));
    // Left-out attributes are null.
    const DataRow &s = p.rows[1];
    EXPECT_TRUE(s[1].isEmptyOrNull());
    EXPECT_TRUE(s[3].isEmptyOrNull());
    // The text in this row is a date without a time, which a dateTime field accepts as midnight.
    EXPECT_DOUBLE_EQ(s[6].toDateTime(), EncodeDate(1988, 7, 1));
    EXPECT_FALSE(s[8].toBool());
}

TEST(DataPacket, RoundTripKeepsTypesValuesAndNulls)
{
    DataSet ds;
    // The fourth argument makes the field required. That and the key mark have to survive the
    // trip, as checked after loading.
    ds.addField(QStringLiteral("ID"), FieldType::Integer, 0, true)->setKey(true);
    ds.addField(QStringLiteral("SM"), FieldType::SmallInt);
    ds.addField(QStringLiteral("NOMBRE"), FieldType::String, 30);
    ds.addField(QStringLiteral("CLAVE"), FieldType::FixedChar, 2);
    ds.addField(QStringLiteral("VALOR"), FieldType::Float);
    ds.addField(QStringLiteral("PLATA"), FieldType::Currency);
    ds.addField(QStringLiteral("CUANDO"), FieldType::DateTime);
    ds.addField(QStringLiteral("DIA"), FieldType::Date);
    ds.addField(QStringLiteral("SI"), FieldType::Boolean);
    ds.addField(QStringLiteral("TEXTO"), FieldType::Memo);
    ds.addField(QStringLiteral("GRANDE"), FieldType::LargeInt);
    ds.addField(QStringLiteral("nombre raro"), FieldType::String, 5);
    ds.createDataSet();
    const TDateTime when = EncodeDate(2018, 1, 5) + EncodeTime(23, 59, 59, 999);
    // Chosen to be hard to carry. Tabs and line breaks turn into blanks unless they are escaped,
    // the emoji lies beyond 16 bits, the large integer does not fit a double, and 30 December 1899
    // is the number zero, which must not be taken for a missing value.
    ds.appendRecord({1, Variant::fromInt16(-32768), QStringLiteral("<\"a\" & 'b'>\ttab"), QStringLiteral("XY"), 0.1, 12.5, when,
                     EncodeDate(1899, 12, 30), true, QStringLiteral("uno\r\ndos\n\ntres  😀 ñ"),
                     Variant::fromInt64(-9007199254740993LL), QStringLiteral("r")});
    // Mixes nulls with values that only look empty, such as false and an empty text, and adds a
    // double near the lower end of its range.
    ds.appendRecord({2, Variant(), Variant(), Variant(), 1e-300, Variant(), EncodeDate(2000, 2, 29), Variant(), false, QString(),
                     Variant(), Variant()});

    const QByteArray xml = ds.saveToPacket();
    DataSet back;
    back.loadFromPacket(xml);
    ASSERT_EQ(back.fieldCount(), ds.fieldCount());
    for (int i = 0; i < ds.fieldCount(); ++i) {
        EXPECT_EQ(back.field(i)->fieldName(), ds.field(i)->fieldName());
        EXPECT_EQ(back.field(i)->dataType(), ds.field(i)->dataType()) << i;
    }
    EXPECT_TRUE(back.field(0)->isKey());
    EXPECT_TRUE(back.field(0)->required());
    EXPECT_EQ(back.field(2)->size(), 30);
    // Stops the test here if rows were lost, because the loop below reads both by index.
    ASSERT_EQ(back.storedRowCount(), 2);
    for (int r = 0; r < 2; ++r) {
        for (int i = 0; i < ds.fieldCount(); ++i) {
            const Variant a = ds.storedValue(r, i);
            const Variant b = back.storedValue(r, i);
            // Null and unset count as the same on both sides, since a left-out attribute cannot
            // say which of the two it was.
            if (a.isEmptyOrNull()) {
                EXPECT_TRUE(b.isEmptyOrNull()) << r << "/" << i;
            } else {
                // Checks the kind along with the value, so a 16-bit field that came back as a
                // 32-bit number would fail.
                EXPECT_TRUE(a.identical(b)) << r << "/" << i << ": " << a.toStringOrEmpty().toStdString() << " vs "
                                            << b.toStringOrEmpty().toStdString();
            }
        }
    }
    // An empty memo is written, a null one is not.
    EXPECT_TRUE(back.storedRow(1)[9].isString() || back.storedRow(1)[9].isEmptyOrNull());
}

// Written row by row, the packet is the one written from all rows at once;
// only unsized text fields need every row first.
TEST(DataPacket, RowByRowWriterGivesThePacketOfAllRows)
{
    DataSet ds;
    ds.addField(QStringLiteral("ID"), FieldType::Integer, 0, true)->setKey(true);
    ds.addField(QStringLiteral("NOMBRE"), FieldType::String, 30);
    ds.addField(QStringLiteral("CLAVE"), FieldType::FixedChar, 2);
    ds.addField(QStringLiteral("VALOR"), FieldType::Float);
    ds.addField(QStringLiteral("CUANDO"), FieldType::DateTime);
    ds.addField(QStringLiteral("TEXTO"), FieldType::Memo);
    ds.addField(QStringLiteral("nombre raro"), FieldType::String, 5);
    ds.createDataSet();
    ds.appendRecord({1, QStringLiteral("<\"a\" & 'b'>"), QStringLiteral("XY"), 0.1, EncodeDate(2018, 1, 5),
                     QStringLiteral("uno\r\ndos ñ"), QStringLiteral("r")});
    ds.appendRecord({2, Variant(), Variant(), 1e-300, Variant(), QString(), Variant()});
    const QVector<FieldDef> fields = ds.fieldDefs();
    // The field widths stand in the metadata, ahead of the rows. They can be written before the
    // first row is seen only when the text fields have a size.
    ASSERT_FALSE(DataPacketWriter::needsAllRows(fields));
    DataPacketWriter writer(fields);
    for (int r = 0; r < ds.storedRowCount(); ++r)
        writer.addRow(ds.storedRow(r));
    // Compared byte for byte. finish() comes after the last addRow, because it closes the packet
    // and hands it over.
    EXPECT_EQ(writer.finish(), ds.saveToPacket());

    const struct
    {
        FieldType type;
        int size;
        // A memo at size 0 needs no rows in advance, unlike the other text types: its field is
        // written without a width. For a number the size plays no part.
        bool needsRows;
    } cases[] = {
        {FieldType::String, 0, true},      {FieldType::FixedChar, 0, true}, {FieldType::WideString, 0, true},
        {FieldType::String, 10, false},    {FieldType::Memo, 0, false},     {FieldType::Integer, 0, false},
        {FieldType::WideString, 4, false},
    };
    for (const auto &c : cases) {
        FieldDef f;
        f.name = QStringLiteral("F");
        f.type = c.type;
        f.size = c.size;
        EXPECT_EQ(DataPacketWriter::needsAllRows({f}), c.needsRows) << int(c.type) << "/" << c.size;
    }

    // A dataset whose text fields came without a size writes the packet of
    // all its rows at once: the widths of its longest values.
    const QByteArray unsized = writeDataPacket({{QStringLiteral("T"), FieldType::String},
                                                {QStringLiteral("W"), FieldType::WideString},
                                                {QStringLiteral("N"), FieldType::Integer}},
                                               {{QStringLiteral("abc"), QStringLiteral("x"), 1},
                                                {QStringLiteral("ñandú!"), Variant(), 2},
                                                {Variant(), QStringLiteral("yz"), 3}});
    DataSet loaded;
    // Cuts out the widths so that both text fields load with size 0 and saving has to work them
    // out again. The longest T, "ñandú!", has six characters and gives 6, not its eight UTF-8
    // bytes; the longest W, "yz", has two characters of two bytes and gives 4.
    loaded.loadFromPacket(QByteArray(unsized).replace(" WIDTH=\"6\"", "").replace(" WIDTH=\"4\"", ""));
    ASSERT_EQ(loaded.fieldByName(QStringLiteral("T"))->size(), 0);
    ASSERT_EQ(loaded.fieldByName(QStringLiteral("W"))->size(), 0);
    EXPECT_EQ(loaded.saveToPacket(), unsized);
}

TEST(DataPacket, TextForms)
{
    EXPECT_EQ(packetDateTimeText(EncodeDate(1995, 2, 2) + EncodeTime(1, 5, 3, 0)), QStringLiteral("19950202T01:05:03000"));
    // The time is left out at midnight, which is why the reader must accept a bare date in a
    // date-time field.
    EXPECT_EQ(packetDateTimeText(EncodeDate(1988, 7, 1)), QStringLiteral("19880701"));
    // The half day is dropped, not rounded up to the next date.
    EXPECT_EQ(packetDateText(EncodeDate(2018, 1, 5) + 0.5), QStringLiteral("20180105"));
    TDateTime t = 0;
    // Milliseconds may also follow a point, although the writer puts them straight after the
    // seconds.
    EXPECT_TRUE(parsePacketDateTime(u"20180105T13:05:03.250", t));
    EXPECT_DOUBLE_EQ(t, EncodeDate(2018, 1, 5) + EncodeTime(13, 5, 3, 250));
    EXPECT_FALSE(parsePacketDateTime(u"20180230", t));
    // ISO dashes are not part of the packet format, so this reader and the ISO one are not
    // interchangeable.
    EXPECT_FALSE(parsePacketDateTime(u"2018-01-05", t));
    double d = 0;
    // Either decimal mark is read, whatever the locale, because the writer may have run under
    // another one. Trailing characters refuse the whole text.
    EXPECT_TRUE(parsePacketFloat(u"8,5", d));
    EXPECT_DOUBLE_EQ(d, 8.5);
    EXPECT_FALSE(parsePacketFloat(u"8,5x", d));
    // Gives the short form and not 0.1000000000000000055, the longer expansion of the same double.
    EXPECT_EQ(packetFloatText(0.1), QStringLiteral("0.1"));
}

TEST(DataPacket, ChangeLogRowsResolveToTheCurrentVersion)
{
    // CHANGE_LOG is read in threes: a row, the row it builds on, and its state. "4 1 8" makes row
    // 4 a new version of row 1, "5 2 2" removes row 2, and "6 0 4" adds row 6, which builds on
    // none. Rows are counted from 1.
    const QByteArray xml = QByteArrayLiteral(
        "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
        "<FIELD attrname=\"ID\" fieldtype=\"i4\"/><FIELD attrname=\"N\" fieldtype=\"string\" WIDTH=\"10\"/>"
        "</FIELDS><PARAMS CHANGE_LOG=\"4 1 8 5 2 2 6 0 4\"/></METADATA><ROWDATA>"
        "<ROW RowState=\"1\" ID=\"1\" N=\"uno\"/><ROW RowState=\"2\" ID=\"2\" N=\"dos\"/><ROW ID=\"3\" N=\"tres\"/>"
        "<ROW RowState=\"8\" N=\"UNO\"/><ROW RowState=\"2\" ID=\"2\"/><ROW RowState=\"4\" ID=\"9\" N=\"nueve\"/>"
        "</ROWDATA></DATAPACKET>");
    const DataPacket p = readDataPacket(xml);
    ASSERT_EQ(p.rows.size(), 3u);
    // Row 4 carries only the changed N. The ID comes from row 1, and the merged row keeps that
    // row's place ahead of row 3.
    EXPECT_EQ(p.rows[0][0].toInt32(), 1);
    EXPECT_EQ(p.rows[0][1].toString(), QStringLiteral("UNO"));
    EXPECT_EQ(p.rows[1][0].toInt32(), 3);
    EXPECT_EQ(p.rows[2][0].toInt32(), 9);
}

TEST(DataPacket, BadPacketsFailAndChangeNothing)
{
    DataSet ds;
    ds.setObjectName(QStringLiteral("CdsRptErrorAux"));
    ds.addField(QStringLiteral("TEX_EROR"), FieldType::Memo);
    ds.createDataSet();
    // The witness: this row must still be there after each refused packet below.
    ds.appendRecord({QStringLiteral("antes")});

    const char *bad[] = {
        "",
        "no es xml",
        "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>",      // cut short
        "<OTRO/>",                                             // another root
        "<DATAPACKET Version=\"2.0\"><ROWDATA/></DATAPACKET>", // no metadata
        "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"i4\"/></FIELDS></METADATA>"
        "<ROWDATA><ROW A=\"x1\"/></ROWDATA></DATAPACKET>", // value of the wrong type
        "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"nested\"/></FIELDS></METADATA></DATAPACKET>",
        "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"OTRO\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\"/></FIELDS>"
        "</METADATA><ROWDATA><ROW OTRO=\"x\"/></ROWDATA></DATAPACKET>", // lacks TEX_EROR
    };
    for (const char *packet : bad) {
        try {
            // The same dataset is used for all the packets, so damage done by one would also show
            // in the checks after the next.
            ds.loadFromPacket(QByteArray(packet));
            // Reached only when the load did not raise.
            ADD_FAILURE() << "accepted: " << packet;
        } catch (const EDatabaseError &e) {
            EXPECT_FALSE(e.message().isEmpty());
            // In Spanish, the XML reader's English texts included.
            for (const char *english : {"Premature", "document", "Unexpected", "expected", "tag"})
                EXPECT_FALSE(e.message().contains(QLatin1String(english))) << e.message().toStdString();
        }
        // Loading has to read the whole packet before it replaces anything. The check is fatal
        // because the next line reads the current record.
        ASSERT_EQ(ds.recordCount(), 1) << packet;
        EXPECT_EQ(ds.fieldByName(QStringLiteral("TEX_EROR"))->asString(), QStringLiteral("antes"));
        EXPECT_EQ(ds.fieldCount(), 1);
    }
}

TEST(DataPacket, DefinedFieldsTakeTheirValuesFromThePacket)
{
    // Fields defined beforehand keep their types; extra packet fields are
    // left aside; values convert (i4 into a 16-bit field, text into a memo).
    DataSet ds;
    // Defined without createDataSet: the load itself opens the dataset, as the active() check
    // shows.
    ds.addField(QStringLiteral("TEX_EROR"), FieldType::Memo);
    ds.addField(QStringLiteral("COD"), FieldType::SmallInt);
    ds.loadFromPacket(QByteArrayLiteral("<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                                        "<FIELD attrname=\"cod\" fieldtype=\"i4\"/><FIELD attrname=\"EXTRA\" fieldtype=\"i4\"/>"
                                        "<FIELD attrname=\"tex_eror\" fieldtype=\"string\" WIDTH=\"5\"/>"
                                        "</FIELDS><PARAMS/></METADATA><ROWDATA><ROW cod=\"7\" EXTRA=\"1\" tex_eror=\"hola\"/>"
                                        "</ROWDATA></DATAPACKET>"));
    ASSERT_TRUE(ds.active());
    // Fields are matched by name without regard to case, not by position: the packet has cod first
    // and tex_eror last, the dataset the other way round.
    ASSERT_EQ(ds.fieldCount(), 2);
    // The defined type wins over the packet's i4, so the value is stored as a 16-bit one.
    EXPECT_EQ(ds.fieldByName(QStringLiteral("COD"))->value().type(), Variant::Type::Int16);
    EXPECT_EQ(ds.fieldByName(QStringLiteral("COD"))->asInteger(), 7);
    EXPECT_EQ(ds.fieldByName(QStringLiteral("TEX_EROR"))->asString(), QStringLiteral("hola"));
    // A value that does not fit its defined field fails the whole load.
    EXPECT_THROW(ds.loadFromPacket(
                     QByteArrayLiteral("<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"COD\" fieldtype=\"i4\"/>"
                                       "<FIELD attrname=\"TEX_EROR\" fieldtype=\"string\" WIDTH=\"5\"/></FIELDS></METADATA>"
                                       "<ROWDATA><ROW COD=\"1\"/><ROW COD=\"70000\"/></ROWDATA></DATAPACKET>")),
                 EDatabaseError);
    // 70000 is above 32767, the most a 16-bit field holds. The failed load leaves the count where
    // the first one put it.
    EXPECT_EQ(ds.recordCount(), 1);

    // Without defined fields the structure comes from each packet.
    DataSet dyn;
    // No field was added to dyn, so this packet supplies the structure.
    dyn.loadFromPacket(ds.saveToPacket());
    EXPECT_EQ(dyn.fieldCount(), 2);
    DataSet other;
    other.addField(QStringLiteral("X"), FieldType::Integer);
    other.createDataSet();
    other.appendRecord({5});
    dyn.loadFromPacket(other.saveToPacket());
    // The two earlier fields are gone. A dataset therefore has to tell fields taken from a packet,
    // which the next load replaces, from fields defined beforehand, which it must keep.
    ASSERT_EQ(dyn.fieldCount(), 1);
    EXPECT_EQ(dyn.fieldByName(QStringLiteral("X"))->asInteger(), 5);
}

#include "platform/data/packetscan_p.h"

namespace {

// Wraps a row block in a fixed header. The caller supplies the ROWDATA element itself, so that a
// case can break it, cut it short or put something after it. Values are stored in field order: N,
// T, D, R, B.
QByteArray withRows(const char *rowData)
{
    return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                             "<FIELD attrname=\"N\" fieldtype=\"i4\"/><FIELD attrname=\"T\" fieldtype=\"string\" WIDTH=\"20\"/>"
                             "<FIELD attrname=\"D\" fieldtype=\"dateTime\"/><FIELD attrname=\"R\" fieldtype=\"r8\"/>"
                             "<FIELD attrname=\"B\" fieldtype=\"boolean\"/></FIELDS><PARAMS/></METADATA>")
           + QByteArray(rowData) + QByteArrayLiteral("</DATAPACKET>");
}

// The outcome of one reader: the rows as text, or the error.
QString outcome(const std::function<DataPacket()> &read)
{
    // Writes the type name next to each value, so readers that agree on the text but not on the
    // kind still differ. Nulls get a sign of their own to keep them apart from empty text.
    try {
        const DataPacket p = read();
        QString text;
        for (const DataRow &r : p.rows) {
            for (const Variant &v : r)
                text += (v.isEmptyOrNull() ? QStringLiteral("∅") : v.typeName() + u':' + v.toString()) + u'|';
            text += u'\n';
        }
        return text;
    } catch (const EDatabaseError &e) {
        // Both readers must refuse the same input but may word it differently, so the message is
        // left out.
        return QStringLiteral("error");
    }
}

} // namespace

TEST(DataPacket, FastAndGeneralReadersAgree)
{
    struct Case
    {
        const char *rows;
        // False does not mean that the packet is bad. A comment is valid XML that the fast reader
        // merely leaves to the general one, while a repeated attribute or a cut-off element is an
        // error for both.
        bool fast; // the fast reader takes it
    } cases[] = {
        {"<ROWDATA><ROW N=\"1\" T=\"a\" D=\"20240305T10:11:12345\" R=\"1.5\" B=\"TRUE\"/></ROWDATA>", true},
        {"<ROWDATA/>", true},
        {"<ROWDATA>\r\n  <ROW\n N = '2'\tT=\"&lt;&amp;&gt;&quot;&apos;&#241;&#x1F600;\" ></ROW>\n</ROWDATA>\n", true},
        {"<ROWDATA><ROW T=\"l\xC3\xADnea\r\nuna\tdos\nx\" R=\"8,5\"/></ROWDATA>", true}, // literal breaks read as blanks
        {"<ROWDATA><ROW T=\"a&#13;&#10;b\" N=\"-2147483648\"/></ROWDATA>", true},
        {"<ROWDATA><ROW N=\"1\" RowState=\"4\"/></ROWDATA>", true},
        {"<ROWDATA><ROW N=\" 7 \" B=\"false\" D=\"19880701\"/></ROWDATA>", true},
        {"<ROWDATA><!-- c --><ROW N=\"1\"/></ROWDATA>", false},
        {"<ROWDATA><ROW N=\"1\" OTRO=\"x\"/></ROWDATA>", false},
        {"<ROWDATA><ROW N=\"+3\"/></ROWDATA>", true},         // one value parser: read as the general reader does
        {"<ROWDATA><ROW N=\"1\" N=\"2\"/></ROWDATA>", false}, // repeated attribute
        {"<ROWDATA><ROW N=\"1\"T=\"2\"/></ROWDATA>", false},  // no blank between
        {"<ROWDATA><ROW T=\"&bogus;\"/></ROWDATA>", false},
        {"<ROWDATA><ROW T=\"a<b\"/></ROWDATA>", false},
        {"<ROWDATA><ROW T=\"\xC3\x28\"/></ROWDATA>", false}, // not UTF-8
        {"<ROWDATA><ROW T=\"&#0;\"/></ROWDATA>", false},
        {"<ROWDATA><ROW N=\"99999999999\"/></ROWDATA>", false},
        {"<ROWDATA><ROW N=\"1\"/></ROWDATA><!-- fin -->", false},
        {"<ROWDATA><ROW N=\"1\"/>", false},
        {"<ROWDATA><ROW N=\"1\"><X/></ROW></ROWDATA>", false},
    };
    for (const Case &c : cases) {
        const QByteArray xml = withRows(c.rows);
        DataPacket fast;
        // Pins which input takes the fast path. Without this check a fast reader that refused
        // everything would still pass the comparison below.
        EXPECT_EQ(data::detail::readFast(xml, fast), c.fast) << c.rows;
        // The public entry point must give what the general reader gives, whichever path it took
        // inside.
        EXPECT_EQ(outcome([&] { return readDataPacket(xml); }), outcome([&] { return data::detail::readGeneral(xml); }))
            << c.rows;
    }
    // Spot checks of what both read.
    const DataPacket p = readDataPacket(withRows(cases[2].rows));
    EXPECT_EQ(p.rows[0][1].toString(), QStringLiteral("<&>\"'ñ😀"));
    const DataPacket q = readDataPacket(withRows(cases[3].rows));
    // The carriage return and line feed together give one blank, not two, because XML joins them
    // into a single line end before blanks are put in.
    EXPECT_EQ(q.rows[0][1].toString(), QStringLiteral("línea una dos x"));
    const DataPacket r = readDataPacket(withRows(cases[4].rows));
    // The same two characters written as references are kept as they are, so escaped line breaks
    // survive where literal ones do not.
    EXPECT_EQ(r.rows[0][1].toString(), QStringLiteral("a\r\nb"));
}
