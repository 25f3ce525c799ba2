/*
 * Converts a Variant into the protobuf message that crosses the wire and back, with one message
 * field per kind, so the kind survives the trip along with the value. encodeVariant chooses the
 * field from the variant's type, and decodeVariant chooses the factory from the field that is set;
 * both call themselves for the items of an array. Texts and extended numbers travel as raw bytes
 * through paired helpers, so a change to one half of a pair needs the same change in the other.
 */
#include "platform/wire/variantcodec.h"

#include "platform/core/error.h"
#include "proto/qbp.pb.h"

#include <cstring>
#include <string>

namespace rtl::wire {

namespace {

// Writes each UTF-16 unit low byte first, whatever the byte order of the machine: U+20AC becomes
// AC 20. Units are copied one by one without conversion, so even an unpaired surrogate comes back
// as it was.
std::string utf16Bytes(const QString &text)
{
    std::string bytes(static_cast<size_t>(text.size()) * 2, '\0');
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        bytes[static_cast<size_t>(2 * i)] = static_cast<char>(unit & 0xFF);
        bytes[static_cast<size_t>(2 * i + 1)] = static_cast<char>(unit >> 8);
    }
    return bytes;
}

QString fromUtf16Bytes(const std::string &bytes)
{
    // Two bytes make one unit, so an odd last byte is dropped: 5 bytes give 2 characters. The loop
    // fills every unit left uninitialized here.
    QString text(static_cast<qsizetype>(bytes.size() / 2), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Through unsigned char, a byte such as AC stays 172; as a signed char it would turn
        // negative and the OR below would set the high byte's bits too.
        const auto lo = static_cast<unsigned char>(bytes[static_cast<size_t>(2 * i)]);
        const auto hi = static_cast<unsigned char>(bytes[static_cast<size_t>(2 * i + 1)]);
        text[i] = QChar(static_cast<char16_t>(lo | (hi << 8)));
    }
    return text;
}

// The x87 extended number's ten significant bytes; the padding is not sent.
constexpr size_t ExtendedBytes = 10;

std::string extendedBytes(long double value)
{
    // Zeroed first, then cut to ten bytes on return. Where long double takes 16 bytes, the last 6
    // are left out; a type shorter than ten bytes is sent whole.
    unsigned char raw[sizeof(long double)] = {};
    std::memcpy(raw, &value, sizeof value);
    return std::string(reinterpret_cast<const char *>(raw), std::min(sizeof raw, ExtendedBytes));
}

long double fromExtendedBytes(const std::string &bytes)
{
    unsigned char raw[sizeof(long double)] = {};
    // The smallest of the three sizes bounds the copy: short input leaves the remaining bytes
    // zero, and input beyond ten bytes is ignored.
    std::memcpy(raw, bytes.data(), std::min({bytes.size(), sizeof raw, ExtendedBytes}));
    long double value;
    std::memcpy(&value, raw, sizeof value);
    return value;
}

} // namespace

void encodeVariant(const Variant &value, qbp::rpc::Variant &out)
{
    using T = Variant::Type;
    // Clearing first means that a refused object or interface leaves the message with no kind set,
    // not with the value of an earlier use.
    out.Clear();
    switch (value.type()) {
    // Merely asking for the mutable submessage marks the field as set; that mark is all that tells
    // Empty from Null, or from a message with no kind.
    case T::Empty: out.mutable_empty(); break;
    case T::Null: out.mutable_null(); break;
    // Protobuf has no 8-bit or 16-bit integers, so the narrow kinds travel in 32-bit fields and
    // the field itself records the width.
    case T::Int8: out.set_int8(static_cast<qint32>(value.toInt64())); break;
    case T::Int16: out.set_int16(static_cast<qint32>(value.toInt64())); break;
    case T::Int32: out.set_int32(static_cast<qint32>(value.toInt64())); break;
    case T::Int64: out.set_int64(value.toInt64()); break;
    case T::UInt8: out.set_uint8(static_cast<quint32>(value.toInt64())); break;
    case T::UInt16: out.set_uint16(static_cast<quint32>(value.toInt64())); break;
    case T::UInt32: out.set_uint32(static_cast<quint32>(value.toInt64())); break;
    case T::UInt64: {
        // toInt64 would refuse values above the signed range; the bits are kept.
        const long double v = value.toExtended();
        // An extended number with a 64-bit significand holds 18446744073709551615 exactly; a
        // double, with 53 bits, would round it.
        out.set_uint64(static_cast<quint64>(v));
        break;
    }
    case T::Single: out.set_single(static_cast<float>(value.toDouble())); break;
    case T::Double: out.set_double_(value.toDouble()); break;
    case T::Currency: out.set_currency(value.currencyRaw()); break;
    case T::Date: out.set_date(value.toDateTime()); break;
    case T::Boolean: out.set_boolean(value.toBool()); break;
    case T::Decimal: out.set_decimal(extendedBytes(value.toExtended())); break;
    // The three string kinds carry identical bytes and differ just in the field used, which is
    // what decodeVariant goes by.
    case T::OleStr: out.set_ole_str(utf16Bytes(value.toString())); break;
    case T::String: out.set_str(utf16Bytes(value.toString())); break;
    case T::UString: out.set_ustr(utf16Bytes(value.toString())); break;
    case T::Array: {
        auto *list = out.mutable_array();
        // Items keep their order, and an array inside an array is encoded by the same call. An
        // object at any depth raises out of the whole encoding, with the items before it already
        // added to the message.
        for (const Variant &item : value.array())
            encodeVariant(item, *list->add_items());
        break;
    }
    case T::Object:
    case T::Interface:
        throw EVariantInvalidOpError(
            QStringLiteral("Un variante de tipo (%1) no puede enviarse al servidor de aplicaciones").arg(value.typeName()));
    }
}

Variant decodeVariant(const qbp::rpc::Variant &in)
{
    using K = qbp::rpc::Variant;
    switch (in.kind_case()) {
    case K::kEmpty: return Variant();
    case K::kNull: return Variant::null();
    // The field is wider than the kind, so the cast keeps the low 8 bits: a sender that put 200
    // here would be read as -56. Values written by encodeVariant fit.
    case K::kInt8: return Variant::fromInt8(static_cast<qint8>(in.int8()));
    case K::kInt16: return Variant::fromInt16(static_cast<qint16>(in.int16()));
    case K::kInt32: return Variant::fromInt32(in.int32());
    case K::kInt64: return Variant::fromInt64(in.int64());
    case K::kUint8: return Variant::fromUInt8(static_cast<quint8>(in.uint8()));
    case K::kUint16: return Variant::fromUInt16(static_cast<quint16>(in.uint16()));
    case K::kUint32: return Variant::fromUInt32(in.uint32());
    case K::kUint64: return Variant::fromUInt64(in.uint64());
    case K::kSingle: return Variant::fromSingle(in.single());
    case K::kDouble: return Variant::fromDouble(in.double_());
    case K::kCurrency: return Variant::fromCurrencyRaw(in.currency());
    case K::kDate: return Variant::fromDate(in.date());
    case K::kBoolean: return Variant::fromBool(in.boolean());
    case K::kDecimal: return Variant::fromDecimal(fromExtendedBytes(in.decimal()));
    case K::kOleStr: return Variant::fromString(fromUtf16Bytes(in.ole_str()), Variant::Type::OleStr);
    case K::kStr: return Variant::fromString(fromUtf16Bytes(in.str()), Variant::Type::String);
    case K::kUstr: return Variant::fromString(fromUtf16Bytes(in.ustr()), Variant::Type::UString);
    case K::kArray: {
        VariantArray items;
        items.reserve(in.array().items_size());
        for (const auto &item : in.array().items())
            items.push_back(decodeVariant(item));
        return Variant::fromArray(std::move(items));
    }
    // A message with no field set leaves the switch and decodes as Empty, the same result as
    // kEmpty.
    case K::KIND_NOT_SET: break;
    }
    return Variant();
}

} // namespace rtl::wire
