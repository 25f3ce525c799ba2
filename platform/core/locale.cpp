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
        case u'A': case u'a':
            if (i + 1 < pattern.size() && (pattern.at(i + 1) == u'P' || pattern.at(i + 1) == u'p'))
                ++i;
            out += QStringLiteral("ampm");
            break;
        case u'y': out += u'y'; break;
        case u't': break; // time zone: not a picture letter
        default: out += c; break;
        }
    }
    return out.trimmed();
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
    s.longMonthNames = {"January", "February", "March", "April", "May", "June", "July",
                        "August", "September", "October", "November", "December"};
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
    FormatSettings s = invariant();
    s.decimalSeparator = firstChar(loc.decimalPoint(), u'.');
    s.thousandSeparator = firstChar(loc.groupSeparator(), u',');
    const QString shortDate = loc.dateFormat(QLocale::ShortFormat);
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
    s.shortDateFormat = spelledMonth ? QStringLiteral("dd/mm/yyyy") : pictureFromQtPattern(shortDate);
    s.longDateFormat = pictureFromQtPattern(loc.dateFormat(QLocale::LongFormat));
    s.shortTimeFormat = pictureFromQtPattern(shortTime);
    s.longTimeFormat = pictureFromQtPattern(loc.timeFormat(QLocale::LongFormat));
    if (!loc.amText().isEmpty())
        s.timeAMString = loc.amText();
    if (!loc.pmText().isEmpty())
        s.timePMString = loc.pmText();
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

const FormatSettings &formatSettings()
{
    return current();
}

void setFormatSettings(const FormatSettings &settings)
{
    current() = settings;
}

ScopedFormatSettings::ScopedFormatSettings(const FormatSettings &settings)
    : m_saved(current())
{
    current() = settings;
}

ScopedFormatSettings::~ScopedFormatSettings()
{
    current() = m_saved;
}

} // namespace rtl
