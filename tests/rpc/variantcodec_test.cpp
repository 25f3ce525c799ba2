/*
 * Sends variants through the protobuf message and back, and pins down what the codec refuses or
 * defaults. roundTrip() encodes a value, passes it through serialized bytes and decodes it again;
 * the table in the first test feeds it values that must come back the same. The other tests call
 * the encoder and the decoder directly: an object must throw, and a message with no kind set must
 * decode as empty.
 */
#include "platform/core/datetime.h"
#include "platform/core/error.h"
#include "platform/wire/variantcodec.h"
#include "proto/qbp.pb.h"

#include <gtest/gtest.h>

#include <limits>

using rtl::Variant;

namespace {

Variant roundTrip(const Variant &v)
{
    qbp::rpc::Variant wire;
    rtl::wire::encodeVariant(v, wire);
    // Through bytes, as it travels.
    qbp::rpc::Variant back;
    // A failed parse is recorded but does not stop here, so the decoder still runs on whatever was
    // read.
    EXPECT_TRUE(back.ParseFromString(wire.SerializeAsString()));
    return rtl::wire::decodeVariant(back);
}

} // namespace

TEST(VariantCodec, EveryKindKeepsItsKindAndValue)
{
    // The lone surrogate 0xD800 has no valid UTF-8 form, and the embedded null would end a C
    // string early and lose "fin". Text that survives both was not pushed through either form.
    const QString oddText = QString::fromUtf16(u"Año\r\n\t\"'<b>") + QChar(0xD800) + QChar(u'\0') + QStringLiteral("fin");
    const struct
    {
        const char *what;
        Variant value;
    } cases[] = {
        {"empty", Variant()},
        {"null", Variant::null()},
        {"int8 min", Variant::fromInt8(-128)},
        {"int16 min", Variant::fromInt16(-32768)},
        {"int16 that fits in 8 bits", Variant::fromInt16(5)},
        {"int32 max", Variant::fromInt32(std::numeric_limits<qint32>::max())},
        {"int64 min", Variant::fromInt64(std::numeric_limits<qint64>::min())},
        {"uint8 max", Variant::fromUInt8(255)},
        {"uint16 max", Variant::fromUInt16(65535)},
        {"uint32 max", Variant::fromUInt32(std::numeric_limits<quint32>::max())},
        {"uint64 max", Variant::fromUInt64(std::numeric_limits<quint64>::max())},
        {"single", Variant::fromSingle(0.1f)},
        {"double", Variant::fromDouble(1.0 / 3.0)},
        {"double -0", Variant::fromDouble(-0.0)},
        {"currency", Variant::fromCurrencyRaw(-922337203685477LL)},
        {"date with time", Variant::fromDate(rtl::EncodeDate(2018, 2, 28) + rtl::EncodeTime(13, 5, 3, 7))},
        {"date before 1899", Variant::fromDate(rtl::EncodeDate(1, 1, 1))},
        {"boolean true", Variant::fromBool(true)},
        {"boolean false", Variant::fromBool(false)},
        {"decimal 80-bit", Variant::fromDecimal(1.0L / 3.0L)},
        {"ole string", Variant::fromString(QStringLiteral("x"), Variant::Type::OleStr)},
        {"byte string", Variant::fromString(QStringLiteral("y"), Variant::Type::String)},
        {"unicode string, odd characters", Variant::fromString(oddText)},
        {"empty string", Variant::fromString(QString())},
        {"empty array", rtl::VarArrayEmpty()},
        {"nested array",
         rtl::VarArrayOf({Variant::fromInt16(1), Variant::null(), Variant(),
                          rtl::VarArrayOf({Variant::fromString(QStringLiteral("a")), Variant::fromCurrency(2.5)})})},
    };
    // The kind counts as much as the number: 5 sent as an int16 must not come back as an int8,
    // though it would fit.
    for (const auto &c : cases) {
        const Variant back = roundTrip(c.value);
        EXPECT_TRUE(back.identical(c.value)) << c.what << ": came back as " << back.typeName().toStdString();
        EXPECT_EQ(back.type(), c.value.type()) << c.what;
    }
}

TEST(VariantCodec, ObjectsDoNotCrossTheWire)
{
    QObject object;
    qbp::rpc::Variant wire;
    // The object sits on the test's stack; the encoder has to refuse it by its kind alone.
    EXPECT_THROW(rtl::wire::encodeVariant(Variant::fromObject(&object), wire), rtl::EVariantInvalidOpError);
    // Also inside an array.
    EXPECT_THROW(rtl::wire::encodeVariant(rtl::VarArrayOf({Variant::fromInt32(1), Variant::fromObject(&object)}), wire),
                 rtl::EVariantInvalidOpError);
}

TEST(VariantCodec, UnknownWireKindDecodesAsEmpty)
{
    qbp::rpc::Variant wire; // no kind set
    EXPECT_TRUE(rtl::wire::decodeVariant(wire).isEmpty());
}
