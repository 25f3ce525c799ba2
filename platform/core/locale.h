#pragma once

#include <QChar>
#include <QString>
#include <QStringList>

class QLocale;

namespace rtl {

// The locale settings the formatters and readers use. By default they are
// taken from the system locale; tests set their own with ScopedFormatSettings.
struct FormatSettings
{
    QChar decimalSeparator = u'.';
    QChar thousandSeparator = u',';
    QChar dateSeparator = u'/';
    QChar timeSeparator = u':';
    QString shortDateFormat = QStringLiteral("dd/mm/yyyy");
    QString longDateFormat = QStringLiteral("dddd, d' de 'mmmm' de 'yyyy");
    QString shortTimeFormat = QStringLiteral("hh:nn");
    QString longTimeFormat = QStringLiteral("hh:nn:ss");
    QString timeAMString = QStringLiteral("a. m.");
    QString timePMString = QStringLiteral("p. m.");
    QStringList shortMonthNames; // 12 entries, January first
    QStringList longMonthNames;
    QStringList shortDayNames; // 7 entries, Sunday first
    QStringList longDayNames;
    // Money: the symbol (none in the invariant settings, as in the C
    // locale), where it goes (0 "$1", 1 "1$", 2 "$ 1", 3 "1 $") and the
    // decimals shown. Negative amounts carry a minus sign in front.
    QString currencyString;
    int currencyFormat = 0;
    int currencyDecimals = 2;

    // Fixed settings: full stop decimals, comma grouping, "/" and ":", English
    // names. Tests start from here and change what they exercise.
    static FormatSettings invariant();
    // The settings of the system locale (LC_NUMERIC, LC_TIME through QLocale).
    static FormatSettings fromSystem();
    // The settings of a given locale. The short date is always numeric, as
    // the date reader expects: a locale whose short date spells the month
    // ("d MMM yyyy", the C locale's) gets day, month and year in digits.
    // A two-digit year in the locale's short date becomes four digits, and
    // a short date that pads the month but not the day pads both
    // ("d/MM/yy" gives "dd/mm/yyyy").
    static FormatSettings fromLocale(const QLocale &locale);

    // The short date as a hint for users typing a date, with the date
    // separator and Spanish letters: "dd/mm/aaaa", "m/d/aaaa".
    QString shortDateHint() const;
};

// The settings in force for the process. Read on the user-interface thread
// and by the formatters; changed only by set-up code and tests.
const FormatSettings &formatSettings();
void setFormatSettings(const FormatSettings &settings);

// Puts settings in force for a scope and restores the previous ones.
class ScopedFormatSettings
{
public:
    explicit ScopedFormatSettings(const FormatSettings &settings);
    ~ScopedFormatSettings();
    ScopedFormatSettings(const ScopedFormatSettings &) = delete;
    ScopedFormatSettings &operator=(const ScopedFormatSettings &) = delete;

private:
    FormatSettings m_saved;
};

} // namespace rtl
