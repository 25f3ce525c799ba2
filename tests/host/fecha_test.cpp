// The date picker and the short date under the locales users run: the day
// picked shows with four digits of year and reads back as the same day.

#include "host/datefield.h"
#include "host/forms/qsfecha.h"

#include "host/data/sclientdataset.h"
#include "platform/core/format.h"
#include "platform/core/locale.h"

#include "host/forms/dbedit.h"
#include "host/session/mensajes.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QLocale>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// One picker and one field serve all the cases, so each pass also replaces the day the previous
// one left. The day goes from picker to field, from field to text, from text back to a date, and
// from the field to the calendar.
TEST(DatePickerLocales, ThePickedDayShowsFourDigitYearsAndReadsBack)
{
    hosttest::DateField date(rtl::EncodeDate(2000, 1, 1));
    SClientDataSet &fields = date.fields;
    TQsFecha &picker = date.picker;
    rtl::Field *field = date.field();

    // Years a two-digit form would put in the wrong century.
    struct Case
    {
        const char *locale;
        QDate day;
        const char *shown;
    };
    // The order, separators and leading zeros of each locale are kept; only the year must have
    // four digits. Cut to two, 1930 would show as 30 and could be read as 2030.
    const Case cases[] = {
        {"es_CO", QDate(2026, 12, 24), "24/12/2026"}, {"es_CO", QDate(1930, 6, 30), "30/06/1930"},
        {"es_CO", QDate(2080, 1, 1), "01/01/2080"},   {"en_US", QDate(1930, 6, 30), "6/30/1930"},
        {"de_DE", QDate(2080, 1, 1), "01.01.2080"},   {"es_ES", QDate(2026, 2, 3), "3/2/2026"},
        {"ja_JP", QDate(1930, 6, 30), "1930/06/30"},
    };
    for (const auto &c : cases) {
        // The format settings hold until the end of the pass, so the text is written and read back
        // under the same locale.
        const rtl::ScopedFormatSettings locale(rtl::FormatSettings::fromLocale(QLocale(QString::fromLatin1(c.locale))));
        picker.Seleccionar(c.day);
        fields.post();
        EXPECT_EQ(field->displayText(), QString::fromLatin1(c.shown)) << c.locale;
        rtl::TDateTime read = 0;
        ASSERT_TRUE(rtl::TryStrToDateTime(field->displayText(), read)) << c.locale << " " << c.shown;
        EXPECT_EQ(rtl::ToQDate(read), c.day) << c.locale << " " << c.shown;
        // The calendar opens again on the day the field holds.
        picker.show();
        // The click opens the calendar. It is closed at the end of the pass so that the next one
        // opens it afresh.
        picker.click();
        ASSERT_NE(picker.Calendario(), nullptr);
        EXPECT_EQ(picker.Calendario()->selectedDate(), c.day) << c.locale;
        picker.Calendario()->close();
    }
}

// Only the C locale, which is what a system without one reports, is replaced by Spanish; a system
// set to English keeps "June".
TEST(DatePickerLocales, TheCalendarSpeaksSpanishWhereTheSystemHasNoLocale)
{
    hosttest::DateField date(rtl::EncodeDate(2019, 6, 30));
    TQsFecha &picker = date.picker;
    struct Case
    {
        QLocale system;
        const char *june;
    };
    const Case cases[] = {
        {QLocale::c(), "junio"},
        {QLocale(QLocale::Spanish, QLocale::Spain), "junio"},
        {QLocale(QLocale::English, QLocale::UnitedStates), "June"},
    };
    // A default-constructed QLocale is the current default, kept here to be put back after the
    // loop.
    const QLocale saved;
    for (const auto &c : cases) {
        // Set before the click, because the calendar is expected to follow the default in force
        // when it opens.
        QLocale::setDefault(c.system);
        picker.show();
        picker.click();
        ASSERT_NE(picker.Calendario(), nullptr);
        EXPECT_EQ(picker.Calendario()->locale().monthName(6), QString::fromLatin1(c.june)) << c.system.name().toStdString();
        picker.Calendario()->close();
    }
    QLocale::setDefault(saved);
}

// The picker and the edit of the same field in a window that has the focus.
struct DateEditWindow
{
    // The two edits pass to `window` through the layout, and it deletes them. Key and focus tests
    // need an active window, hence the wait before the edit takes the focus.
    DateEditWindow() : date(rtl::EncodeDate(2019, 6, 30))
    {
        auto *layout = new QVBoxLayout(&window);
        edit = new TDBEdit;
        after = new TDBEdit;
        layout->addWidget(edit);
        date.picker.setParent(&window);
        layout->addWidget(&date.picker);
        layout->addWidget(after);
        edit->setDataSource(&date.source);
        edit->setDataField(QStringLiteral("FEC_PROC"));
        date.picker.setEditor(edit);
        window.show();
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        edit->setFocus();
    }
    QDate shown() { return rtl::ToQDate(date.field()->asDateTime()); }

    // Declared first, so the format is in force before the field and the edits exist and until
    // they are gone. Fixing dd/mm/yyyy makes typed dates and messages independent of the machine's
    // locale.
    const rtl::ScopedFormatSettings settings{[] {
        rtl::FormatSettings fs = rtl::FormatSettings::invariant();
        fs.shortDateFormat = QStringLiteral("dd/mm/yyyy");
        return fs;
    }()};
    QWidget window;
    // Has to stay after `window`. The picker inside is a child of the window but not a heap
    // object; being destroyed first, it leaves its parent before the window deletes its children.
    hosttest::DateField date;
    TDBEdit *edit = nullptr;
    TDBEdit *after = nullptr;
};

TEST(DatePickerKeyboard, AltDownOrF4OpensTheCalendarAndEnterPicksTheDay)
{
    // `on` is a function because the widgets do not exist yet when the table is built: each case
    // makes its own window.
    const struct
    {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QWidget *(*on)(DateEditWindow &);
    } cases[] = {
        {Qt::Key_Down, Qt::AltModifier, [](DateEditWindow &w) -> QWidget * { return w.edit; }},
        {Qt::Key_F4, Qt::NoModifier, [](DateEditWindow &w) -> QWidget * { return w.edit; }},
        {Qt::Key_F4, Qt::NoModifier, [](DateEditWindow &w) -> QWidget * { return &w.date.picker; }},
    };
    for (const auto &c : cases) {
        DateEditWindow w;
        QWidget *target = c.on(w);
        target->setFocus();
        QTest::keyClick(target, c.key, c.modifiers);
        QCalendarWidget *calendar = w.date.picker.Calendario();
        ASSERT_NE(calendar, nullptr) << int(c.key);
        ASSERT_TRUE(calendar->isVisible());
        // The calendar may give the focus to a widget inside it, so the keys go to whichever
        // widget has it, as a user's would.
        QWidget *days = QApplication::focusWidget();
        ASSERT_NE(days, nullptr);
        EXPECT_TRUE(calendar->isAncestorOf(days) || days == calendar);
        // One day right of 30 June 2019 is 1 July, so the step also crosses into the next month.
        // Afterwards the focus belongs to the edit, even when the calendar was opened from the
        // picker.
        QTest::keyClick(days, Qt::Key_Right);
        QTest::keyClick(days, Qt::Key_Return);
        EXPECT_EQ(w.shown(), QDate(2019, 7, 1));
        EXPECT_EQ(QApplication::focusWidget(), w.edit);
    }
}

TEST(DatePickerKeyboard, TypedDatesInEitherFormAndRefusalsThatKeepTheFocus)
{
    const struct
    {
        const char *typed;
        // Dashes and dots are taken as well as the format's slashes, and the day still comes
        // first: 01.02.2020 is 1 February.
        QDate read;
    } taken[] = {
        {"30-06-2019", QDate(2019, 6, 30)},
        {"01.02.2020", QDate(2020, 2, 1)},
        {"15/03/2021", QDate(2021, 3, 15)},
    };
    for (const auto &c : taken) {
        DateEditWindow w;
        TCapturaMensajes capture;
        QTest::keyClicks(w.edit, QString());
        // With everything selected, the typed text replaces the date shown. Tab then leaves the
        // edit, which is what sends the text to the field.
        w.edit->selectAll();
        QTest::keyClicks(w.edit, QString::fromLatin1(c.typed));
        QTest::keyClick(w.edit, Qt::Key_Tab);
        EXPECT_TRUE(capture.Mensajes().isEmpty()) << c.typed;
        EXPECT_EQ(w.shown(), c.read) << c.typed;
    }
    // The first has the form of a date but names a day that does not exist; the second is no date
    // at all. Both must give the same single message.
    for (const char *bad : {"31-02-2019", "ayer"}) {
        DateEditWindow w;
        TCapturaMensajes capture;
        w.edit->selectAll();
        QTest::keyClicks(w.edit, QString::fromUtf8(bad));
        w.after->setFocus(Qt::TabFocusReason);
        // Lets queued events run, so that the focus is checked where it finally settles.
        QApplication::processEvents();
        ASSERT_EQ(capture.Mensajes().size(), 1) << bad;
        EXPECT_EQ(capture.Mensajes()[0].Texto,
                  QStringLiteral("'%1' no es una fecha válida. Escríbala como dd/mm/aaaa.").arg(QString::fromUtf8(bad)));
        // The bad text stays where it was typed, and so does the focus.
        EXPECT_EQ(QApplication::focusWidget(), w.edit) << bad;
        EXPECT_EQ(w.edit->text(), QString::fromUtf8(bad));
        // The refused text stays in the edit only; the field still holds its initial day.
        EXPECT_EQ(w.shown(), QDate(2019, 6, 30));
    }
}

} // namespace
