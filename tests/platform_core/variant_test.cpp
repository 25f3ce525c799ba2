/*
 * Pins down how a Variant converts, compares, copies and names its values. Conversions either give
 * a value or raise the cast error, and the outcome helper turns both into text so that one table
 * can list them. Text is read and written with the format settings in force, so the fixture
 * installs fixed ones before each test and a test may nest its own over them. Three notions of
 * sameness are kept apart: compare gives an order, == converts between kinds, and identical wants
 * the same kind and the same value.
 */
#include "platform/core/error.h"
#include "platform/core/format.h"
#include "platform/core/variant.h"

#include <QObject>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>

using namespace rtl;
using Type = Variant::Type;

namespace {

// Runs the conversion and gives "!" plus the error's message when it raises
// the cast error, so tables can hold both outcomes.
template <typename F>
QString outcome(F &&f)
{
    // Only the cast error becomes text. Another exception passes through and fails the test, so a
    // wrong exception type cannot be mistaken for an expected refusal.
    try {
        return f();
    } catch (const EVariantTypeCastError &e) {
        return u'!' + e.message();
    }
}

class VariantTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Starts from the invariant settings so that the machine's locale has no say, then puts
        // the day first: "05/03/2024" has to mean 5 March in the tests below.
        FormatSettings fs = FormatSettings::invariant();
        fs.shortDateFormat = QStringLiteral("dd/mm/yyyy");
        scope = std::make_unique<ScopedFormatSettings>(fs);
    }
    // Held by the fixture, not by a local in SetUp, so that the settings stay in force while the
    // test body runs.
    std::unique_ptr<ScopedFormatSettings> scope;
};

} // namespace

TEST_F(VariantTest, ConversionMatrix)
{
    const TDateTime day = EncodeDate(2024, 3, 5);
    struct Row
    {
        // Shown when a check fails, to tell which row it was.
        const char *name;
        Variant value;
        const char *str;
        const char *i32;
        const char *dbl;
        const char *boolean;
    };
    const QString castStr = QStringLiteral("!No se puede convertir un variante de tipo (UnicodeString) al tipo (%1)");
    const QString castNull = QStringLiteral("!No se puede convertir un variante de tipo (Null) al tipo (%1)");
    // Halves round to the even neighbour on the way to an integer: 2.5 gives 2, 3.5 gives 4 and
    // -2.5 gives -2. True is -1 as a number. Unset converts to zero, empty text and false, while
    // empty text converts to no number and null converts to nothing. "$FF" is read as an integer
    // only, and a group mark must be followed by three digits, so "1,234.5" is a number and "1,5"
    // is not.
    const Row rows[] = {
        {"empty", Variant(), "", "0", "0", "false"},
        {"int16", Variant(qint16(-7)), "-7", "-7", "-7", "true"},
        {"int32", Variant(qint32(42)), "42", "42", "42", "true"},
        {"int64", Variant(qint64(1) << 40), "1099511627776", "overflow", "1099511627776", "true"},
        {"uint8", Variant::fromUInt8(200), "200", "200", "200", "true"},
        {"uint64 max", Variant::fromUInt64(std::numeric_limits<quint64>::max()), "18446744073709551615", "overflow",
         "1.84467440737096E19", "true"},
        {"double 2.5", Variant(2.5), "2.5", "2", "2.5", "true"},
        {"double 3.5", Variant(3.5), "3.5", "4", "3.5", "true"},
        {"double -2.5", Variant(-2.5), "-2.5", "-2", "-2.5", "true"},
        {"double 1/3", Variant(1.0 / 3.0), "0.333333333333333", "0", "0.333333333333333", "true"},
        {"double 0", Variant(0.0), "0", "0", "0", "false"},
        {"double 1e10", Variant(1e10), "10000000000", "overflow", "10000000000", "true"},
        {"single", Variant::fromSingle(0.5f), "0.5", "0", "0.5", "true"},
        {"single widened", Variant::fromSingle(0.1f), "0.100000001490116", "0", "0.100000001490116", "true"},
        {"currency", Variant::fromCurrency(12.345678), "12.3457", "12", "12.3457", "true"},
        {"currency whole", Variant::fromCurrencyRaw(-25000), "-2.5", "-2", "-2.5", "true"},
        {"decimal", Variant::fromDecimal(129809.495L), "129809.495", "129809", "129809.495", "true"},
        {"bool true", Variant(true), "True", "-1", "-1", "true"},
        {"bool false", Variant(false), "False", "0", "0", "false"},
        {"date", Variant::fromDate(day), "05/03/2024", "45356", "45356", "true"},
        {"text int", Variant("12"), "12", "12", "12", "true"},
        {"text hex", Variant("$FF"), "$FF", "255", "!", "!"},
        {"text decimal", Variant(" 12.5 "), " 12.5 ", "12", "12.5", "true"},
        {"text grouped", Variant("1,234.5"), "1,234.5", "1234", "1234.5", "true"},
        {"text bad group", Variant("1,5"), "1,5", "!", "!", "!"},
        {"text true", Variant("True"), "True", "!", "!", "true"},
        {"text false", Variant("false"), "false", "!", "!", "false"},
        {"text abc", Variant("abc"), "abc", "!", "!", "!"},
        {"text empty", Variant(""), "", "!", "!", "!"},
        {"null", Variant::null(), "!", "!", "!", "!"},
    };
    auto expect = [&](const char *cell, const Variant &v, const QString &kind) {
        // Picks the message by source kind. Two templates are enough because the rows that expect
        // a plain refusal hold either text or null.
        if (QString::fromUtf8(cell) == u"!")
            return (v.isNull() ? castNull : castStr).arg(kind);
        // The overflow message names the source type, which differs from row to row here, so it is
        // taken from the value itself.
        if (QString::fromUtf8(cell) == u"overflow")
            return QStringLiteral("!Desbordamiento al convertir un variante de tipo (%1) al tipo (%2)").arg(v.typeName(), kind);
        return QString::fromUtf8(cell);
    };
    for (const Row &r : rows) {
        const Variant &v = r.value;
        EXPECT_EQ(outcome([&] { return v.toString(); }), expect(r.str, v, "UnicodeString")) << r.name;
        EXPECT_EQ(outcome([&] { return QString::number(v.toInt32()); }), expect(r.i32, v, "Integer")) << r.name;
        // Formatted with at most 15 significant digits, which is why 1/3 ends after fifteen threes
        // and the largest 64-bit number shows as 1.84467440737096E19.
        EXPECT_EQ(outcome([&] { return FloatToStr(v.toDouble(), FormatSettings::invariant()); }), expect(r.dbl, v, "Double"))
            << r.name;
        EXPECT_EQ(outcome([&] { return QString::fromLatin1(v.toBool() ? "true" : "false"); }), expect(r.boolean, v, "Boolean"))
            << r.name;
    }
}

TEST_F(VariantTest, ExtendedAndCurrencyKeepTheirPrecision)
{
    EXPECT_EQ(Variant::fromDecimal(129809.495L).toExtended(), 129809.495L);
    // 129809.495 has no exact binary form. Reading the text through a double first would lose
    // digits and break the equality wherever long double is the wider type.
    EXPECT_EQ(Variant("129809.495").toExtended(), 129809.495L);
    EXPECT_EQ(Variant::fromCurrency(0.00005).currencyRaw(), 1); // the double lies just above the half
    EXPECT_EQ(Variant::fromCurrency(0.00004).currencyRaw(), 0);
    EXPECT_EQ(Variant::fromCurrency(-1.5).currencyRaw(), -15000);
    // The raw currency value counts ten-thousandths, so 3 is 30000. Finer digits are rounded:
    // 1.23456 is 12345.6 of them and becomes 12346.
    EXPECT_EQ(Variant(qint32(3)).currencyRaw(), 30000);
    EXPECT_EQ(Variant(1.23456).currencyRaw(), 12346);
    EXPECT_EQ(Variant::fromCurrencyRaw(123456789).toExtended(), 12345.6789L);
    EXPECT_THROW(Variant::null().currencyRaw(), EVariantTypeCastError);
    EXPECT_EQ(Variant(qint64(1) << 40).toInt64(), qint64(1) << 40);
    // The largest 64-bit integer has no exact double; the nearest one is a unit too high and out
    // of range. The text must therefore be read as an integer.
    EXPECT_EQ(Variant("9223372036854775807").toInt64(), std::numeric_limits<qint64>::max());
}

TEST_F(VariantTest, StringsReadWithTheLocale)
{
    FormatSettings fs = FormatSettings::invariant();
    fs.decimalSeparator = u',';
    fs.thousandSeparator = u'.';
    // Nested over the fixture's settings: from here the comma marks decimals and the point marks
    // thousands.
    ScopedFormatSettings comma(fs);
    EXPECT_EQ(Variant("12,5").toDouble(), 12.5);
    EXPECT_EQ(Variant("1.234.567,25").toDouble(), 1234567.25);
    // The point is followed by three digits, so it groups them and the value is a whole number. In
    // "12.5" and "1.23,4" below the group is too short, and the text is refused instead of being
    // read with the other convention.
    EXPECT_EQ(Variant("-1.234").toDouble(), -1234.0);
    EXPECT_THROW(Variant("12.5").toDouble(), EVariantTypeCastError);
    EXPECT_THROW(Variant("1.23,4").toDouble(), EVariantTypeCastError);
    EXPECT_EQ(Variant(12.5).toString(), "12,5");
    EXPECT_EQ(Variant::fromCurrencyRaw(25000).toString(), "2,5");
}

TEST_F(VariantTest, DatesToAndFromText)
{
    const TDateTime day = EncodeDate(2024, 3, 5);
    const TDateTime time = EncodeTime(14, 7, 9, 0);
    EXPECT_EQ(Variant::fromDate(day).toString(), "05/03/2024");
    // A value without whole days prints only its time, and one without a fraction prints only its
    // date. Zero has neither, and prints as the date of day zero.
    EXPECT_EQ(Variant::fromDate(time).toString(), "14:07:09");
    EXPECT_EQ(Variant::fromDate(day + time).toString(), "05/03/2024 14:07:09");
    EXPECT_EQ(Variant::fromDate(0).toString(), "30/12/1899");

    struct Case
    {
        const char *text;
        bool ok;
        TDateTime value;
    };
    // Text is accepted in the local form and in ISO form, the latter with a blank or a T before
    // the time. A time alone belongs to day zero. As in the ISO reader, an hour without minutes
    // and 24:00 are refused.
    const Case cases[] = {
        {"05/03/2024", true, day},
        {"05/03/2024 14:07:09", true, day + time},
        {"2024-03-05", true, day},
        {"2024-03-05 14:07:09", true, day + time},
        {"2024-03-05T14:07:09.250", true, day + EncodeTime(14, 7, 9, 250)},
        {"2024-03-05 14:07", true, day + EncodeTime(14, 7, 0, 0)},
        {"14:07:09", true, time},
        {"2024-02-30", false, 0},
        {"2024-03-05 24:00", false, 0},
        {"2024-03-05 14", false, 0},
        {"abc", false, 0},
        {"", false, 0},
    };
    for (const auto &c : cases) {
        const Variant v(QString::fromUtf8(c.text));
        if (c.ok) {
            // Compared within a few units in the last place, since day + time is a floating-point
            // sum and the reader may reach the same instant by other steps.
            EXPECT_DOUBLE_EQ(v.toDateTime(), c.value) << c.text;
        } else {
            // Goes through outcome to check the message as well: it names the target type as Date.
            EXPECT_EQ(outcome([&] { return QString::number(v.toDateTime()); }),
                      QStringLiteral("!No se puede convertir un variante de tipo (UnicodeString) al tipo (Date)"))
                << c.text;
        }
    }
    EXPECT_EQ(Variant().toDateTime(), 0);
    // A number counts days from 30/12/1899, which makes 45356 the same 5 March 2024.
    EXPECT_EQ(Variant(qint32(45356)).toDateTime(), day);
    EXPECT_THROW(Variant::null().toDateTime(), EVariantTypeCastError);
}

TEST_F(VariantTest, NullAndEmptyRules)
{
    const Variant n = Variant::null();
    EXPECT_TRUE(n.isNull() && n.isEmptyOrNull() && !n.isEmpty());
    EXPECT_EQ(n.toStringOrEmpty(), "");
    EXPECT_THROW(n.toString(), EVariantTypeCastError);
    EXPECT_THROW(n.toInt32(), EVariantTypeCastError);
    EXPECT_THROW(n.toDouble(), EVariantTypeCastError);
    EXPECT_THROW(n.toBool(), EVariantTypeCastError);
    EXPECT_TRUE(n == Variant::null());
    EXPECT_FALSE(n == Variant());
    EXPECT_FALSE(n == Variant(qint32(0)));
    EXPECT_FALSE(n == Variant(""));
    // Null sorts before a number, even a negative one, and does not raise as its conversions do.
    EXPECT_EQ(n.compare(Variant(qint32(-5))), -1);

    const Variant e;
    EXPECT_TRUE(e.isEmpty());
    EXPECT_EQ(e.toStringOrEmpty(), "");
    // Unset takes the neutral value of the other side's kind, so it equals 0, empty text and false
    // alike. This makes == intransitive: empty text compared with a number raises.
    EXPECT_TRUE(e == Variant(qint32(0)));
    EXPECT_TRUE(e == Variant(0.0));
    EXPECT_TRUE(e == Variant(""));
    EXPECT_TRUE(e == Variant(false));
    EXPECT_TRUE(e == Variant());
    EXPECT_FALSE(e == Variant(qint32(1)));
}

TEST_F(VariantTest, Comparisons)
{
    struct Case
    {
        Variant a, b;
        // The expected result of a.compare(b). The loop also checks the swapped pair for the
        // opposite sign, so a pair is listed once.
        int order;
    };
    // The two largest 64-bit integers become the same double, so integers must be compared as
    // integers to tell them apart. A date compares with a number by its day count: 45356 is less
    // than 45357.
    const Case cases[] = {
        {Variant("333"), Variant(qint32(333)), 0},
        {Variant(" 333 "), Variant(333.0), 0},
        {Variant("10"), Variant(qint32(9)), 1}, // as numbers, not as text
        {Variant("10"), Variant("9"), -1},      // text against text
        {Variant("abc"), Variant("abd"), -1},
        {Variant("abc"), Variant("ABC"), 1}, // case counts
        {Variant(qint16(5)), Variant(qint32(5)), 0},
        {Variant(qint32(5)), Variant(5.0), 0},
        {Variant(5.5), Variant(qint32(5)), 1},
        {Variant(true), Variant(qint32(-1)), 0},
        {Variant(true), Variant(false), -1}, // True is -1
        {Variant(true), Variant("True"), 0}, // text against a Boolean: as a Boolean
        {Variant(false), Variant("-1"), 1},
        {Variant::fromCurrencyRaw(25000), Variant(2.5), 0},
        {Variant::fromUInt64(std::numeric_limits<quint64>::max()), Variant::fromUInt64(1), 1},
        {Variant(qint64(std::numeric_limits<qint64>::max())), Variant(qint64(std::numeric_limits<qint64>::max() - 1)), 1},
        {Variant::fromDate(EncodeDate(2024, 3, 5)), Variant("05/03/2024"), 0},
        {Variant::fromDate(EncodeDate(2024, 3, 5)), Variant(45357.0), -1},
        {Variant(), Variant(qint32(-1)), 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.a.compare(c.b), c.order)
            << c.a.toStringOrEmpty().toStdString() << " vs " << c.b.toStringOrEmpty().toStdString();
        EXPECT_EQ(c.b.compare(c.a), -c.order);
        // Keeps == in step with compare for the kinds that have an order.
        EXPECT_EQ(c.a == c.b, c.order == 0);
    }
    // A text that is not a number cannot be compared with one.
    EXPECT_THROW((void)(Variant("") == Variant(qint32(333))), EVariantTypeCastError);
    EXPECT_THROW((void)(Variant("abc") == Variant(1.5)), EVariantTypeCastError);
    // Arrays have no order, so compare raises, but == can still answer and says false for an array
    // against a number.
    EXPECT_THROW(VarArrayOf({1}).compare(Variant(qint32(1))), EVariantInvalidOpError);
    EXPECT_FALSE(VarArrayOf({1}) == Variant(qint32(1)));
    // Elements are compared with == in turn, so 1 and 1.0 match here although identical would tell
    // them apart.
    EXPECT_TRUE(VarArrayOf({1, "a"}) == VarArrayOf({1.0, "a"}));
    EXPECT_FALSE(VarArrayOf({1, "a"}) == VarArrayOf({1}));
}

TEST_F(VariantTest, IdenticalComparesKindAndValue)
{
    EXPECT_TRUE(Variant(qint32(5)).identical(Variant(qint32(5))));
    EXPECT_FALSE(Variant(qint16(5)).identical(Variant(qint32(5))));
    EXPECT_FALSE(Variant(qint32(5)).identical(Variant(5.0)));
    EXPECT_FALSE(Variant().identical(Variant::null()));
    EXPECT_TRUE(Variant::null().identical(Variant::null()));
    // Stricter than ==, for which the two zeros are equal. The next check goes the other way: NaN
    // is identical to NaN although floating-point == denies it.
    EXPECT_FALSE(Variant(0.0).identical(Variant(-0.0)));
    EXPECT_TRUE(Variant(std::nan("")).identical(Variant(std::nan(""))));
    EXPECT_FALSE(Variant::fromString("a", Type::OleStr).identical(Variant("a")));
    EXPECT_TRUE(Variant::fromDecimal(0.1L).identical(Variant::fromDecimal(0.1L)));
    // The second value was rounded to a double before it was widened, so it differs from 0.1L
    // wherever long double carries more digits.
    EXPECT_FALSE(Variant::fromDecimal(0.1L).identical(Variant::fromDecimal(0.1)));
    EXPECT_TRUE(VarArrayOf({1, "x", VarArrayOf({true})}).identical(VarArrayOf({1, "x", VarArrayOf({true})})));
    EXPECT_FALSE(VarArrayOf({1, "x"}).identical(VarArrayOf({1, "y"})));
    // The stored number is the same; only the kind tells a date from a plain double.
    EXPECT_FALSE(Variant::fromDate(1.5).identical(Variant(1.5)));
}

TEST_F(VariantTest, ArraysAreIndexedFromZeroAndCopiesAreIndependent)
{
    Variant a = VarArrayOf({qint32(1), "dos", 3.0});
    EXPECT_TRUE(a.isArray());
    EXPECT_EQ(a.arraySize(), 3);
    EXPECT_EQ(a.at(0).toInt32(), 1);
    EXPECT_EQ(a.at(1).toString(), "dos");
    EXPECT_THROW(a.at(3), EVariantInvalidOpError);
    EXPECT_THROW(a.at(-1), EVariantInvalidOpError);
    EXPECT_THROW(Variant(qint32(1)).at(0), EVariantInvalidOpError);
    EXPECT_THROW(Variant(qint32(1)).array(), EVariantInvalidOpError);
    // Asking for the size is allowed on a value that is not an array and gives 0, whereas at() and
    // array() raise.
    EXPECT_EQ(Variant(qint32(1)).arraySize(), 0);
    EXPECT_THROW(a.toString(), EVariantTypeCastError);

    Variant b = a;
    // Writes through the reference that at() returns. The copy must be cut loose from the original
    // first, or the change would show in a.
    b.at(0) = Variant("cambiado");
    b.array().append(Variant(true));
    EXPECT_EQ(a.at(0).toInt32(), 1);
    EXPECT_EQ(a.arraySize(), 3);
    EXPECT_EQ(b.arraySize(), 4);

    Variant nested = VarArrayOf({VarArrayOf({qint32(7)})});
    const Variant saved = nested;
    // Reaches through two levels. Separating only the outer array would still change the inner one
    // that saved holds.
    nested.at(0).at(0) = Variant(qint32(8));
    EXPECT_EQ(saved.at(0).at(0).toInt32(), 7);
    EXPECT_EQ(nested.at(0).at(0).toInt32(), 8);
    EXPECT_EQ(VarArrayEmpty().arraySize(), 0);
    EXPECT_TRUE(VarArrayEmpty().isArray());
}

TEST_F(VariantTest, ObjectsAndInterfaces)
{
    auto object = std::make_unique<QObject>();
    const Variant v = Variant::fromObject(object.get());
    EXPECT_EQ(v.toObject(), object.get());
    // The variant does not keep the object alive, and it must notice the destruction: toObject
    // then gives null and not a dangling pointer.
    object.reset();
    EXPECT_EQ(v.toObject(), nullptr);
    EXPECT_THROW(v.toInt32(), EVariantTypeCastError);

    auto shared = std::make_shared<int>(5);
    const Variant i = Variant::fromInterface(shared);
    EXPECT_EQ(i.toInterface(), shared);
    EXPECT_TRUE(i == Variant::fromInterface(shared));
    // Interfaces are equal when they point to the same instance. Two separate integers that both
    // hold 5 are different.
    EXPECT_FALSE(i == Variant::fromInterface(std::make_shared<int>(5)));
    EXPECT_THROW(Variant(qint32(1)).toInterface(), EVariantTypeCastError);
    EXPECT_EQ(Variant().toObject(), nullptr);
}

TEST_F(VariantTest, KindsAndNames)
{
    EXPECT_EQ(Variant(qint16(1)).type(), Type::Int16);
    EXPECT_EQ(Variant(qint32(1)).type(), Type::Int32);
    EXPECT_EQ(Variant("x").type(), Type::UString);
    EXPECT_TRUE(Variant::fromString("x", Type::String).isString());
    EXPECT_TRUE(Variant::fromCurrencyRaw(1).isNumeric());
    // A date is stored as a day count but does not pass as numeric, so code that branches on
    // isNumeric must handle dates on their own.
    EXPECT_FALSE(Variant::fromDate(1).isNumeric());
    EXPECT_TRUE(Variant(true).isOrdinal());
    EXPECT_FALSE(Variant(1.0).isOrdinal());
    // The second argument chooses among the text kinds; a kind that is not text is refused.
    EXPECT_THROW(Variant::fromString("x", Type::Int32), EVariantInvalidOpError);
    EXPECT_EQ(Variant::typeName(Type::Int32), "Integer");
    EXPECT_EQ(Variant::typeName(Type::UString), "UnicodeString");
    EXPECT_EQ(Variant::typeName(Type::Int16), "Smallint");
    EXPECT_EQ(Variant::null().typeName(), "Null");
}
