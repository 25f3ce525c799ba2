/*
 * Checks the conversion between Variants and the QVariants of the SQL driver, in both directions,
 * one table of cases for each. toSqlValue picks the bound form from the value, the field type and
 * the dialect; fromSqlValue picks the kind of Variant from the column value and the field type.
 * Each table is run by a loop that compares the kind as well as the content, because a right
 * number in a wrong type would otherwise go unnoticed. Nulls and text that is no date are checked
 * apart from the tables.
 */
#include "platform/sql/values.h"

#include "platform/core/error.h"

#include <QDateTime>
#include <gtest/gtest.h>

using rtl::FieldType;
using rtl::Variant;
using rtl::sql::Dialect;

namespace {

// No part of the time is zero, down to the milliseconds, so a conversion that drops one of them
// shows up in the comparison.
const rtl::TDateTime When = rtl::ComposeDateTime(rtl::EncodeDate(2021, 3, 4), rtl::EncodeTime(10, 20, 30, 400));

} // namespace

TEST(SqlValues, BindsEachFieldTypeAsTheDriverTakesIt)
{
    // The dialect matters in two groups of rows. A true boolean is bound as the integer 1 for
    // SQLite and as a bool for PostgreSQL. A date-time is bound as text with milliseconds, except
    // through ODBC, where it stays a QDateTime.
    const struct
    {
        const char *what;
        Variant value;
        FieldType type;
        Dialect dialect;
        QVariant bound;
    } cases[] = {
        {"integer", Variant::fromInt16(7), FieldType::Integer, Dialect::SQLite, QVariant(7)},
        {"large integer", Variant::fromInt64(1LL << 40), FieldType::LargeInt, Dialect::PostgreSQL,
         QVariant(qlonglong(1LL << 40))},
        {"number as float", Variant::fromInt32(3), FieldType::Float, Dialect::SQLite, QVariant(3.0)},
        {"boolean on SQLite", Variant::fromBool(true), FieldType::Boolean, Dialect::SQLite, QVariant(1)},
        {"boolean elsewhere", Variant::fromBool(true), FieldType::Boolean, Dialect::PostgreSQL, QVariant(true)},
        {"date-time as text", Variant::fromDate(When), FieldType::DateTime, Dialect::PostgreSQL,
         QVariant(QStringLiteral("2021-03-04 10:20:30.400"))},
        {"a date loses its time", Variant::fromDate(When), FieldType::Date, Dialect::SQLite,
         QVariant(QStringLiteral("2021-03-04 00:00:00.000"))},
        {"date-time through ODBC", Variant::fromDate(When), FieldType::DateTime, Dialect::Odbc,
         QVariant(QDateTime(QDate(2021, 3, 4), QTime(10, 20, 30, 400)))},
        {"text", Variant::fromString(QStringLiteral("año")), FieldType::String, Dialect::SQLite, QVariant(QStringLiteral("año"))},
        {"bytes", Variant::fromString(QStringLiteral("\xe9")), FieldType::Blob, Dialect::SQLite, QVariant(QByteArray("\xe9"))},
        {"unknown type takes the kind", Variant::fromDate(When), FieldType::Unknown, Dialect::SQLite,
         QVariant(QStringLiteral("2021-03-04 10:20:30.400"))},
        {"unknown integer", Variant::fromInt64(5), FieldType::Unknown, Dialect::SQLite, QVariant(qlonglong(5))},
    };
    for (const auto &c : cases) {
        const QVariant bound = rtl::sql::toSqlValue(c.value, c.type, c.dialect);
        // Qt compares numeric QVariants of different types by value, so an int 5 equals a
        // qlonglong 5. Without this check a wrong integer width would pass.
        EXPECT_EQ(bound.metaType(), c.bound.metaType()) << c.what;
        EXPECT_EQ(bound, c.bound) << c.what;
    }
    const QVariant null = rtl::sql::toSqlValue(Variant::null(), FieldType::Integer, Dialect::SQLite);
    EXPECT_TRUE(null.isNull());
    // A null still carries the type of its field, here int, so it is not the same as an empty
    // QVariant.
    EXPECT_EQ(null.metaType(), QMetaType::fromType<int>());
    // A Variant never given a value is bound as null too, like an explicit null.
    EXPECT_TRUE(rtl::sql::toSqlValue(Variant(), FieldType::String, Dialect::SQLite).isNull());
}

TEST(SqlValues, ReadsAColumnAsAVariantOfTheFieldTypesKind)
{
    // Reals are rounded for integer fields, not cut: 12.6 gives 13, as a number and as text alike.
    // For booleans the text "t" is true and "no" is false. The 2.5 of the float rows is exact in
    // binary, so single precision loses nothing.
    const struct
    {
        const char *what;
        QVariant value;
        FieldType type;
        Variant read;
    } cases[] = {
        {"small integer", QVariant(qlonglong(12)), FieldType::SmallInt, Variant::fromInt16(12)},
        {"integer from a real", QVariant(12.6), FieldType::Integer, Variant::fromInt32(13)},
        {"integer from text", QVariant(QStringLiteral("12.6")), FieldType::Integer, Variant::fromInt32(13)},
        {"large integer", QVariant(qlonglong(1LL << 40)), FieldType::LargeInt, Variant::fromInt64(1LL << 40)},
        {"float", QVariant(2.5), FieldType::Float, Variant::fromDouble(2.5)},
        {"single", QVariant(2.5), FieldType::Single, Variant::fromSingle(2.5f)},
        {"currency", QVariant(2.5), FieldType::Currency, Variant::fromCurrency(2.5)},
        {"boolean from an integer", QVariant(1), FieldType::Boolean, Variant::fromBool(true)},
        {"boolean from 't'", QVariant(QStringLiteral("t")), FieldType::Boolean, Variant::fromBool(true)},
        {"boolean from other text", QVariant(QStringLiteral("no")), FieldType::Boolean, Variant::fromBool(false)},
        {"date-time text", QVariant(QStringLiteral("2021-03-04 10:20:30.400")), FieldType::DateTime, Variant::fromDate(When)},
        {"a date keeps no time", QVariant(QStringLiteral("2021-03-04 10:20:30.400")), FieldType::Date,
         Variant::fromDate(rtl::EncodeDate(2021, 3, 4))},
        {"Qt date-time", QVariant(QDateTime(QDate(2021, 3, 4), QTime(10, 20, 30, 400))), FieldType::DateTime,
         Variant::fromDate(When)},
        {"day number", QVariant(44259.0), FieldType::DateTime, Variant::fromDate(44259.0)},
        {"text", QVariant(QStringLiteral("año")), FieldType::String, Variant::fromString(QStringLiteral("año"))},
        {"unknown type takes the value's", QVariant(qlonglong(9)), FieldType::Unknown, Variant::fromInt64(9)},
        {"null", QVariant(QMetaType::fromType<int>()), FieldType::Integer, Variant::null()},
    };
    for (const auto &c : cases) {
        const Variant read = rtl::sql::fromSqlValue(c.value, c.type);
        EXPECT_EQ(read.type(), c.read.type()) << c.what;
        // The texts are compared once the kinds agree, which lets one line serve numbers, dates,
        // strings and the null row.
        EXPECT_EQ(read.toStringOrEmpty(), c.read.toStringOrEmpty()) << c.what;
    }
    // Text that cannot be read as a date raises an error instead of becoming a zero date; a null
    // column does read as 0.
    EXPECT_THROW(rtl::sql::fromSqlValue(QVariant(QStringLiteral("fecha")), FieldType::DateTime), rtl::Exception);
    EXPECT_EQ(rtl::sql::readDate(QVariant()), 0);
}
