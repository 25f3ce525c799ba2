/*
 * Turns a date-time into text by following a picture of letter codes. The value is decoded once
 * into its parts; appendDate then walks the picture, copies quoted text and separators, gathers
 * runs of one letter and passes them to the day, time or am/pm routine. Letters that stand for a
 * whole date or time call appendDate again with a picture from the settings, and a depth count
 * ends such nesting. The result is built up in one string passed along by reference.
 */
#include "platform/core/format.h"

#include <cstdio>

namespace rtl {

namespace {

inline bool isQuote(QChar c) noexcept
{
    return c == u'\'' || c == u'"';
}

// ---- date pictures ---------------------------------------------------------

struct DateParts
{
    quint16 year, month, day, hour, minute, second, msec;
    // Counted from 1; the name lookups subtract 1.
    int dayOfWeek;
};

void putNumber(QString &out, int value, int width)
{
    char buf[16];
    // The width is a minimum: 7 in width 2 gives "07", and 12 in width 1 still gives "12".
    const int n = std::snprintf(buf, sizeof buf, "%0*d", width, value);
    out.append(QLatin1String(buf, n));
}

bool startsWithNoCase(const QChar *p, const QChar *end, const char *word) noexcept
{
    // Just the picture's side is lower-cased, so word must be given in lower case. A picture that
    // ends too soon does not match.
    for (; *word; ++word, ++p) {
        if (p >= end || p->toLower().unicode() != static_cast<char16_t>(*word))
            return false;
    }
    return true;
}

// 12-hour clock when an am/pm marker follows before the next hour letter.
bool twelveHourAhead(const QChar *p, const QChar *end) noexcept
{
    bool quoted = false;
    QChar quote;
    for (; p < end; ++p) {
        const QChar c = *p;
        // Quoted text is passed over, so an "a" or "h" inside it decides nothing.
        if (quoted) {
            if (c == quote)
                quoted = false;
            continue;
        }
        if (isQuote(c)) {
            quoted = true;
            quote = c;
        } else if (c == u'a' || c == u'A') {
            // The first unquoted A settles the answer, even when it does not begin a marker.
            return startsWithNoCase(p, end, "am/pm") || startsWithNoCase(p, end, "a/p") || startsWithNoCase(p, end, "ampm");
        } else if (c == u'h' || c == u'H') {
            // A later hour letter takes the marker for itself: in "hh hh am/pm" just the second
            // hour uses the 12-hour clock.
            return false;
        }
    }
    return false;
}

// A list that is too short gives the position as a number, so index 4 becomes "5". The result may
// refer to fallback, which the caller must keep alive while using it.
const QString &nameAt(const QStringList &names, int index, QString &fallback)
{
    if (index >= 0 && index < names.size())
        return names.at(index);
    fallback = QString::number(index + 1);
    return fallback;
}

// Declared ahead because the day and time routines below call back into it.
void appendDate(QString &out, const QString &picture, const DateParts &t, const FormatSettings &fs, int depth);

// Y, M and D: the date's numbers and names, and D's whole dates.
void appendDayPart(QString &out, char16_t token, int count, const DateParts &t, const FormatSettings &fs, int depth)
{
    QString fallback;
    switch (token) {
    case u'Y':
        // 2024 gives "24" for one or two letters and "2024" for three or more.
        if (count <= 2)
            putNumber(out, t.year % 100, 2);
        else
            putNumber(out, t.year, 4);
        break;
    case u'M':
        if (count <= 2)
            putNumber(out, t.month, count);
        else if (count == 3)
            out.append(nameAt(fs.shortMonthNames, t.month - 1, fallback));
        else
            out.append(nameAt(fs.longMonthNames, t.month - 1, fallback));
        break;
    default: // D
        switch (count) {
        case 1:
        case 2: putNumber(out, t.day, count); break;
        case 3: out.append(nameAt(fs.shortDayNames, t.dayOfWeek - 1, fallback)); break;
        case 4: out.append(nameAt(fs.longDayNames, t.dayOfWeek - 1, fallback)); break;
        case 5:
            // The caller's picture is depth 0, so settings pictures can nest two levels. Beyond
            // that the letters write nothing, which stops a short date format that itself contains
            // "ddddd" from recursing without end.
            if (depth < 2)
                appendDate(out, fs.shortDateFormat, t, fs, depth + 1);
            break;
        default:
            if (depth < 2)
                appendDate(out, fs.longDateFormat, t, fs, depth + 1);
            break;
        }
        break;
    }
}

// H, N, S, Z, T and C: the time's numbers, whole times, and date and time.
// `p` is where the letters end.
void appendTimePart(QString &out, char16_t token, int count, const QChar *p, const QChar *end, const DateParts &t,
                    const FormatSettings &fs, int depth)
{
    switch (token) {
    case u'H': {
        int h = t.hour;
        if (twelveHourAhead(p, end)) {
            // Hour 0 shows as 12 and 13 as 1, while 12 stays as it is.
            if (h == 0)
                h = 12;
            else if (h > 12)
                h -= 12;
        }
        putNumber(out, h, count == 1 ? 1 : 2);
        break;
    }
    case u'N': putNumber(out, t.minute, count == 1 ? 1 : 2); break;
    case u'S': putNumber(out, t.second, count == 1 ? 1 : 2); break;
    case u'Z': putNumber(out, t.msec, count == 1 ? 1 : 3); break;
    case u'T':
        if (depth < 2)
            appendDate(out, count == 1 ? fs.shortTimeFormat : fs.longTimeFormat, t, fs, depth + 1);
        break;
    default: // C
        if (depth < 2) {
            appendDate(out, fs.shortDateFormat, t, fs, depth + 1);
            // At midnight the date stands alone; milliseconds are not considered, so 00:00:00.500
            // also shows no time.
            if (t.hour != 0 || t.minute != 0 || t.second != 0) {
                out.append(u' ');
                appendDate(out, fs.longTimeFormat, t, fs, depth + 1);
            }
        }
        break;
    }
}

// "am/pm" and "a/p" in the picture's own case, "ampm" as the settings
// spell it; any other A as it is.
void appendAmPm(QString &out, const QChar *&p, const QChar *end, const DateParts &t, const FormatSettings &fs)
{
    // p belongs to the caller and moves past what was consumed, by at least one character in each
    // branch, so the caller's loop advances.
    const QChar *start = p;
    const bool pm = t.hour >= 12;
    if (startsWithNoCase(p, end, "am/pm")) {
        // Copies two characters from the picture itself, at offset 0 or 3, which keeps its case:
        // "AM/PM" at 15:00 gives "PM".
        out.append(start + (pm ? 3 : 0), 2);
        p += 5;
    } else if (startsWithNoCase(p, end, "a/p")) {
        out.append(start[pm ? 2 : 0]);
        p += 3;
    } else if (startsWithNoCase(p, end, "ampm")) {
        out.append(pm ? fs.timePMString : fs.timeAMString);
        p += 4;
    } else {
        out.append(*p++);
    }
}

void appendDate(QString &out, const QString &picture, const DateParts &t, const FormatSettings &fs, int depth)
{
    const QChar *p = picture.constData();
    const QChar *end = p + picture.size();
    char16_t lastLetter = 0;
    while (p < end) {
        const QChar c = *p;
        if (isQuote(c)) {
            const QChar *q = p + 1;
            // A quote that is not closed takes the rest of the picture as literal text.
            while (q < end && *q != c)
                out.append(*q++);
            p = q < end ? q + 1 : end;
            continue;
        }
        char16_t token = c.toUpper().unicode();
        const bool letter = token >= u'A' && token <= u'Z';
        if (!letter) {
            if (c == u'/')
                out.append(fs.dateSeparator);
            else if (c == u':')
                out.append(fs.timeSeparator);
            else
                out.append(c);
            ++p;
            continue;
        }
        // An M whose preceding letter code is H means minutes: "hh:mm" shows minutes, "dd/mm" the
        // month. Separators and quoted text between them leave lastLetter unchanged.
        if (token == u'M' && lastLetter == u'H')
            token = u'N';
        lastLetter = token;
        // Handled before runs are counted, because a marker is made of different letters.
        if (token == u'A') {
            appendAmPm(out, p, end, t, fs);
            continue;
        }
        const QChar *start = p;
        int count = 0;
        // The run is matched on the picture's letter and not on token, which may have been changed
        // from M to N above.
        const char16_t lower = c.toLower().unicode();
        while (p < end && p->toLower().unicode() == lower) {
            ++p;
            ++count;
        }
        switch (token) {
        case u'Y':
        case u'M':
        case u'D': appendDayPart(out, token, count, t, fs, depth); break;
        case u'H':
        case u'N':
        case u'S':
        case u'Z':
        case u'T':
        case u'C': appendTimePart(out, token, count, p, end, t, fs, depth); break;
        default: out.append(start, count); break; // any other letter as it is
        }
    }
}

} // namespace

QString FormatDateTime(const QString &picture, TDateTime value)
{
    return FormatDateTime(picture, value, formatSettings());
}

QString FormatDateTime(const QString &picture, TDateTime value, const FormatSettings &fs)
{
    DateParts t;
    DecodeDate(value, t.year, t.month, t.day);
    DecodeTime(value, t.hour, t.minute, t.second, t.msec);
    t.dayOfWeek = DayOfWeek(value);
    QString out;
    out.reserve(picture.size() + 16);
    // An empty picture works as "c": the short date, then the time unless it is midnight.
    appendDate(out, picture.isEmpty() ? QStringLiteral("c") : picture, t, fs, 0);
    return out;
}

QString DateToStr(TDateTime value)
{
    // The same settings supply both the picture and the names and separators used to write it.
    const FormatSettings &fs = formatSettings();
    return FormatDateTime(fs.shortDateFormat, value, fs);
}

QString DateTimeToStr(TDateTime value)
{
    return FormatDateTime(QStringLiteral("c"), value, formatSettings());
}

} // namespace rtl
