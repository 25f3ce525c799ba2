// The date picker and the short date under the locales users run: the day
// picked shows with four digits of year and reads back as the same day.

#include "host/forms/qsfecha.h"
#include "host/datefield.h"

#include "host/data/sclientdataset.h"
#include "platform/core/format.h"
#include "platform/core/locale.h"

#include <QCalendarWidget>
#include <QLocale>
#include <gtest/gtest.h>

namespace {

TEST(DatePickerLocales, ThePickedDayShowsFourDigitYearsAndReadsBack)
{
    hosttest::DateField date(rtl::EncodeDate(2000, 1, 1));
    SClientDataSet &fields = date.fields;
    TQsFecha &picker = date.picker;
    rtl::Field *field = date.field();

    // Years a two-digit form would put in the wrong century.
    struct Case { const char *locale; QDate day; const char *shown; };
    const Case cases[] = {
        {"es_CO", QDate(2026, 12, 24), "24/12/2026"}, {"es_CO", QDate(1930, 6, 30), "30/06/1930"},
        {"es_CO", QDate(2080, 1, 1), "01/01/2080"},   {"en_US", QDate(1930, 6, 30), "6/30/1930"},
        {"de_DE", QDate(2080, 1, 1), "01.01.2080"},   {"es_ES", QDate(2026, 2, 3), "3/2/2026"},
        {"ja_JP", QDate(1930, 6, 30), "1930/06/30"},
    };
    for (const auto &c : cases) {
        const rtl::ScopedFormatSettings locale(rtl::FormatSettings::fromLocale(QLocale(QString::fromLatin1(c.locale))));
        picker.Seleccionar(c.day);
        fields.post();
        EXPECT_EQ(field->displayText(), QString::fromLatin1(c.shown)) << c.locale;
        rtl::TDateTime read = 0;
        ASSERT_TRUE(rtl::TryStrToDateTime(field->displayText(), read)) << c.locale << " " << c.shown;
        EXPECT_EQ(rtl::ToQDate(read), c.day) << c.locale << " " << c.shown;
        // The calendar opens again on the day the field holds.
        picker.show();
        picker.click();
        ASSERT_NE(picker.Calendario(), nullptr);
        EXPECT_EQ(picker.Calendario()->selectedDate(), c.day) << c.locale;
        picker.Calendario()->close();
    }
}

TEST(DatePickerLocales, TheCalendarSpeaksSpanishWhereTheSystemHasNoLocale)
{
    hosttest::DateField date(rtl::EncodeDate(2019, 6, 30));
    TQsFecha &picker = date.picker;
    struct Case { QLocale system; const char *june; };
    const Case cases[] = {
        {QLocale::c(), "junio"},
        {QLocale(QLocale::Spanish, QLocale::Spain), "junio"},
        {QLocale(QLocale::English, QLocale::UnitedStates), "June"},
    };
    const QLocale saved;
    for (const auto &c : cases) {
        QLocale::setDefault(c.system);
        picker.show();
        picker.click();
        ASSERT_NE(picker.Calendario(), nullptr);
        EXPECT_EQ(picker.Calendario()->locale().monthName(6), QString::fromLatin1(c.june)) << c.system.name().toStdString();
        picker.Calendario()->close();
    }
    QLocale::setDefault(saved);
}

} // namespace
