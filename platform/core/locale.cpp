/*
 * Builds the format settings from a Qt locale and keeps the one set in force for the process. Qt
 * patterns are rewritten into picture letters, the short date is then widened, and currency
 * placement and decimals are read off sample amounts that Qt formats. Readers, the setter and the
 * scoped override all go through one static object, which is filled from the system locale at its
 * first use, even when that use is to replace it.
 */
#include "platform/core/locale.h"

#include <QLocale>
#include <memory>

namespace rtl {

namespace {

QChar firstChar(const QString &text, QChar fallback)
{
    return text.isEmpty() ? fallback : text.at(0);
}

// Turns a Qt date/time pattern into the platform's picture letters: Qt's
// minutes "mm" after an hour become "nn", "M" months become "m", "ap" marks
// become "ampm".
QString pictureFromQtPattern(const QString &pattern)
{
    // Quoted text is copied unchanged, with Qt's single quotes turned into double ones, so letters
    // in words are not taken as fields. "h:mm AP" becomes "h:nn ampm".
    QString out;
    bool inQuote = false;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == u'\'') {
            inQuote = !inQuote;
            out += u'"';
            continue;
        }
        if (inQuote) {
            out += c;
            continue;
        }
        switch (c.unicode()) {
        case u'M': out += u'm'; break;
        case u'm': out += u'n'; break;
        case u'H': out += u'h'; break;
        case u'A':
        case u'a':
            if (i + 1 < pattern.size() && (pattern.at(i + 1) == u'P' || pattern.at(i + 1) == u'p'))
                ++i;
            out += QStringLiteral("ampm");
            break;
        case u'y': out += u'y'; break;
        case u't': break; // time zone: not a picture letter
        default: out += c; break;
        }
    }
    // Dropping a time zone letter can leave a blank at the end: "HH:mm:ss t" gives "hh:nn:ss".
    return out.trimmed();
}

// A run of the letter in the picture outside quotes: its start and length.
struct Run
{
    qsizetype start = -1;
    qsizetype length = 0;
};

// `letter` must be lower case, since the picture's characters are lowered before comparing. Only
// the first run is returned; a picture without one gives start -1 and length 0.
Run letterRun(const QString &picture, QChar letter)
{
    bool inQuote = false;
    for (qsizetype i = 0; i < picture.size(); ++i) {
        const QChar c = picture.at(i);
        if (c == u'"')
            inQuote = !inQuote;
        if (inQuote || c.toLower() != letter)
            continue;
        qsizetype n = 0;
        while (i + n < picture.size() && picture.at(i + n).toLower() == letter)
            ++n;
        return {i, n};
    }
    return {};
}

// The short date with a four-digit year; the day padded when the month is.
QString widenShortDate(QString picture)
{
    // The year is replaced before the other runs are looked up, because widening shifts what
    // follows it: in "yy-mm-d" the day moves from index 6 to 8.
    const Run year = letterRun(picture, u'y');
    if (year.start >= 0 && year.length < 4)
        picture.replace(year.start, year.length, QStringLiteral("yyyy"));
    const Run month = letterRun(picture, u'm');
    const Run day = letterRun(picture, u'd');
    if (month.length == 2 && day.length == 1)
        picture.replace(day.start, 1, QStringLiteral("dd"));
    return picture;
}

// Where the locale puts its currency symbol, read from how Qt writes an
// amount: before or after the number, with or without a blank between.
int currencyPlacement(const QLocale &loc, const QString &symbol)
{
    // "$1.00" has the symbol at 0 and no blank after it, giving 0; "1,00 €" has it at the end with
    // a blank before, giving 3. A sample without the symbol also gives 0.
    const QString sample = loc.toCurrencyString(1.0, symbol);
    const qsizetype at = sample.indexOf(symbol);
    if (at < 0)
        return 0;
    const bool before = at == 0;
    const qsizetype gap = before ? at + symbol.size() : at - 1;
    const bool blank = gap >= 0 && gap < sample.size() && sample.at(gap).isSpace();
    return before ? (blank ? 2 : 0) : (blank ? 3 : 1);
}

// The decimals Qt writes in an amount of the locale's currency.
int localeCurrencyDecimals(const QLocale &loc)
{
    const QString sample = loc.toCurrencyString(1.0);
    // Counts the digits after the last decimal point: "$1.00" gives 2, an amount without a point
    // gives 0.
    const qsizetype point = sample.lastIndexOf(loc.decimalPoint());
    if (point < 0)
        return 0;
    int n = 0;
    for (qsizetype i = point + loc.decimalPoint().size(); i < sample.size() && sample.at(i).isDigit(); ++i)
        ++n;
    return n;
}

// Locales whose users know a money form other than Qt's: Colombia writes a
// blank between the peso sign and the amount.
int knownCurrencyFormat(const QLocale &loc, int fromQt)
{
    if (loc.language() == QLocale::Spanish && loc.territory() == QLocale::Colombia)
        return 2;
    return fromQt;
}

FormatSettings &current()
{
    static FormatSettings settings = FormatSettings::fromSystem();
    return settings;
}

} // namespace

FormatSettings FormatSettings::invariant()
{
    FormatSettings s;
    s.shortDateFormat = QStringLiteral("mm/dd/yyyy");
    s.longDateFormat = QStringLiteral("dddd, mmmm d, yyyy");
    s.shortTimeFormat = QStringLiteral("hh:nn");
    s.longTimeFormat = QStringLiteral("hh:nn:ss");
    s.timeAMString = QStringLiteral("AM");
    s.timePMString = QStringLiteral("PM");
    s.shortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    s.longMonthNames = {"January", "February", "March",     "April",   "May",      "June",
                        "July",    "August",   "September", "October", "November", "December"};
    s.shortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    s.longDayNames = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    return s;
}

FormatSettings FormatSettings::fromSystem()
{
    return fromLocale(QLocale::system());
}

FormatSettings FormatSettings::fromLocale(const QLocale &loc)
{
    // Starting from the invariant set leaves a usable value where the locale has none, as with
    // empty AM and PM texts.
    FormatSettings s = invariant();
    s.decimalSeparator = firstChar(loc.decimalPoint(), u'.');
    s.thousandSeparator = firstChar(loc.groupSeparator(), u',');
    const QString shortDate = loc.dateFormat(QLocale::ShortFormat);
    // Three or more M's mean a month name, as in "d MMM yyyy". Such a pattern is dropped for a
    // fixed numeric one, and its separator is not taken, so "/" stays.
    const bool spelledMonth = shortDate.count(u'M') >= 3;
    for (const QChar c : shortDate) {
        if (!spelledMonth && !c.isLetter()) {
            s.dateSeparator = c;
            break;
        }
    }
    const QString shortTime = loc.timeFormat(QLocale::ShortFormat);
    for (const QChar c : shortTime) {
        if (!c.isLetter() && c != u' ') {
            s.timeSeparator = c;
            break;
        }
    }
    s.shortDateFormat = spelledMonth ? QStringLiteral("dd/mm/yyyy") : widenShortDate(pictureFromQtPattern(shortDate));
    s.longDateFormat = pictureFromQtPattern(loc.dateFormat(QLocale::LongFormat));
    s.shortTimeFormat = pictureFromQtPattern(shortTime);
    s.longTimeFormat = pictureFromQtPattern(loc.timeFormat(QLocale::LongFormat));
    if (!loc.amText().isEmpty())
        s.timeAMString = loc.amText();
    if (!loc.pmText().isEmpty())
        s.timePMString = loc.pmText();
    s.currencyString = loc.currencySymbol(QLocale::CurrencySymbol);
    s.currencyFormat = s.currencyString.isEmpty() ? 0 : knownCurrencyFormat(loc, currencyPlacement(loc, s.currencyString));
    s.currencyDecimals = localeCurrencyDecimals(loc);
    // The lists hold the invariant English names at this point; without clearing, the locale's
    // names would follow them and month 1 would still read "Jan".
    s.shortMonthNames.clear();
    s.longMonthNames.clear();
    for (int m = 1; m <= 12; ++m) {
        s.shortMonthNames << loc.monthName(m, QLocale::ShortFormat);
        s.longMonthNames << loc.monthName(m, QLocale::LongFormat);
    }
    s.shortDayNames.clear();
    s.longDayNames.clear();
    for (int d = 0; d < 7; ++d) {
        const int qtDay = d == 0 ? 7 : d; // Qt: Monday = 1 ... Sunday = 7
        s.shortDayNames << loc.dayName(qtDay, QLocale::ShortFormat);
        s.longDayNames << loc.dayName(qtDay, QLocale::LongFormat);
    }
    return s;
}

QString FormatSettings::shortDateHint() const
{
    QString hint;
    bool inQuote = false;
    // Here "/" stands for the date separator: with "-" set, "dd/mm/yyyy" reads "dd-mm-aaaa". Quote
    // marks are dropped and the text inside them is kept as it is.
    for (const QChar c : shortDateFormat) {
        if (c == u'"' || c == u'\'') {
            inQuote = !inQuote;
            continue;
        }
        if (inQuote)
            hint += c;
        else if (c == u'/')
            hint += dateSeparator;
        else if (c.toLower() == u'y')
            hint += u'a';
        else
            hint += c.toLower();
    }
    return hint;
}

// The reference is to the shared object, so a caller holding it sees later changes.
const FormatSettings &formatSettings()
{
    return current();
}

void setFormatSettings(const FormatSettings &settings)
{
    current() = settings;
}

// The copy is taken before the new settings go in. Nested scopes must end in reverse order, so
// that each puts back what it found.
ScopedFormatSettings::ScopedFormatSettings(const FormatSettings &settings) : m_saved(current())
{
    current() = settings;
}

ScopedFormatSettings::~ScopedFormatSettings()
{
    current() = m_saved;
}

} // namespace rtl
