/*
 * Sends one-value data packets through readFast and readGeneral and checks that both give the
 * expected Variant, kind included, or that both refuse the text. Each row of the table is wrapped
 * by oneValuePacket into a packet with a single field X and a single row. generalValue turns the
 * general reader's exception into an empty optional, so that refusal can be compared with the
 * false that readFast returns. Both results are held against the expected value and not just
 * against each other, so a mistake the two readers share still fails.
 */
#include "platform/data/dataerror.h"
#include "platform/data/datapacket.h"
#include "platform/data/packetscan_p.h"

#include "platform/core/datetime.h"

#include <gtest/gtest.h>

#include <optional>

using namespace rtl;

namespace {

// The text is pasted into the attribute as it stands, without escaping, so a case must give it as
// XML source in UTF-8: an ampersand is written "&amp;", and a double quote would end the
// attribute. A null subType leaves the SUBTYPE attribute out altogether, which is not the same
// packet as one with an empty SUBTYPE.
QByteArray oneValuePacket(const char *fieldType, const char *subType, const char *text)
{
    QByteArray field = QByteArrayLiteral("<FIELD attrname=\"X\" fieldtype=\"") + fieldType + '"';
    if (subType)
        field += QByteArrayLiteral(" SUBTYPE=\"") + subType + '"';
    field += QByteArrayLiteral(" WIDTH=\"40\"/>");
    return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>") + field
           + QByteArrayLiteral("</FIELDS><PARAMS/></METADATA><ROWDATA><ROW X=\"") + text
           + QByteArrayLiteral("\"/></ROWDATA></DATAPACKET>");
}

// The value the general reader reads, or nothing when it refuses the packet.
std::optional<Variant> generalValue(const QByteArray &xml)
{
    // Only EDatabaseError counts as a refusal; an exception of another type leaves this function
    // and fails the test.
    try {
        return data::detail::readGeneral(xml).rows.at(0).at(0);
    } catch (const EDatabaseError &) {
        return std::nullopt;
    }
}

TDateTime at(int y, int m, int d, int h = 0, int n = 0, int s = 0, int ms = 0)
{
    return ComposeDateTime(EncodeDate(y, m, d), EncodeTime(h, n, s, ms));
}

} // namespace

// Each field type's text goes through one value parser: the fast reader and
// the general one read the same value of the same kind, and refuse the same texts.
TEST(PacketValue, BothReadersReadEveryFieldTypeAlike)
{
    // The texts sit on or just past the limits: 32768 is one more than an i2 can hold, and
    // 9007199254740993 is 2^53 + 1, which a double cannot represent, so an i8 read by way of a
    // double would show. In "19950202T01:05:03045" the last five digits are 03 seconds and 045
    // milliseconds.
    struct Case
    {
        const char *fieldType;
        const char *subType;
        const char *text;
        std::optional<Variant> expected; // nothing: the packet is refused
    } cases[] = {
        {"i2", nullptr, "-32768", Variant::fromInt16(-32768)},
        {"i2", nullptr, "32768", std::nullopt},
        {"i4", nullptr, " +42 ", Variant::fromInt32(42)},
        {"i4", nullptr, "2147483648", std::nullopt},
        {"i4", nullptr, "4x", std::nullopt},
        {"i4", "Autoinc", "007", Variant::fromInt32(7)},
        {"i8", nullptr, "-9223372036854775808", Variant::fromInt64(std::numeric_limits<qint64>::min())},
        {"i8", nullptr, "9007199254740993", Variant::fromInt64(9007199254740993LL)},
        {"i1", nullptr, "-129", std::nullopt},
        {"ui1", nullptr, "255", Variant::fromUInt8(255)},
        {"ui1", nullptr, "-1", std::nullopt},
        {"ui2", nullptr, "65535", Variant::fromUInt16(65535)},
        {"ui4", nullptr, "4294967295", Variant::fromUInt32(4294967295U)},
        {"boolean", nullptr, "TRUE", Variant::fromBool(true)},
        {"boolean", nullptr, "0", Variant::fromBool(false)},
        {"boolean", nullptr, "yes", std::nullopt},
        {"r8", nullptr, "9471,950000000001", Variant::fromDouble(9471.950000000001)},
        {"r8", nullptr, "+1.5e3", Variant::fromDouble(1500.0)},
        {"r8", nullptr, "-.25", Variant::fromDouble(-0.25)},
        {"r8", nullptr, "1e400", std::nullopt},
        {"r8", nullptr, "nan", std::nullopt},
        {"r8", nullptr, "1.2.3", std::nullopt},
        {"r4", nullptr, "0.1", Variant::fromDouble(0.1)},
        {"r8", "Money", "12,5", Variant::fromDouble(12.5)},
        {"fixed", nullptr, "3.25", Variant::fromDouble(3.25)},
        {"date", nullptr, "19880701", Variant::fromDate(at(1988, 7, 1))},
        {"date", nullptr, "19880231", std::nullopt},
        {"dateTime", nullptr, "19950202T01:05:03045", Variant::fromDate(at(1995, 2, 2, 1, 5, 3, 45))},
        {"dateTime", nullptr, "19950202T01:05", std::nullopt},
        {"SQLdateTime", nullptr, "20240305 10:11:12.5", Variant::fromDate(at(2024, 3, 5, 10, 11, 12, 500))},
        {"time", nullptr, "23:59:59999", Variant::fromDate(at(1899, 12, 30, 23, 59, 59, 999))},
        {"string", nullptr, " a &amp; b ", Variant::fromString(QStringLiteral(" a & b "))},
        {"string.uni", nullptr, "&#209;and&#250;", Variant::fromString(QStringLiteral("Ñandú"))},
        {"bin.hex", "Text", "l\xC3\xADnea", Variant::fromString(QStringLiteral("línea"))},
        {"bin.hex", "Binary", "AP8=", Variant::fromString(QString::fromLatin1("\x00\xFF", 2))},
    };
    for (const Case &c : cases) {
        const QByteArray xml = oneValuePacket(c.fieldType, c.subType, c.text);
        const std::optional<Variant> general = generalValue(xml);
        DataPacket fast;
        const bool fastRead = data::detail::readFast(xml, fast);
        // This must stop the test on a mismatch, because the checks below dereference the general
        // value whenever one is expected.
        ASSERT_EQ(general.has_value(), c.expected.has_value()) << c.fieldType << ' ' << c.text;
        EXPECT_EQ(fastRead, c.expected.has_value()) << c.fieldType << ' ' << c.text;
        if (!c.expected)
            continue;
        const Variant &v = fast.rows.at(0).at(0);
        // The kind is compared apart from the value, so the result does not depend on which kinds
        // the equality operator treats as equal.
        EXPECT_EQ(v.type(), c.expected->type()) << c.fieldType << ' ' << c.text;
        EXPECT_EQ(general->type(), c.expected->type()) << c.fieldType << ' ' << c.text;
        EXPECT_TRUE(v == *c.expected) << c.fieldType << ' ' << c.text << ": " << v.toString().toStdString();
        EXPECT_TRUE(*general == *c.expected) << c.fieldType << ' ' << c.text << ": " << general->toString().toStdString();
    }
}
