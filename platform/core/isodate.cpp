/*
 * Writes a date-time as fixed-width text and reads it back through one scanner serving a strict
 * and a lenient reader. The date must be read first; the time step then moves `end` past each part
 * it accepts, and composing checks the ranges. The strict reader requires `end` to reach the end
 * of the trimmed text and a possible time; the lenient one ignores the rest.
 */
#include "platform/core/isodate.h"

namespace rtl {

QString isoDateTimeText(TDateTime value)
{
    quint16 y, m, d, h, n, s, z;
    DecodeDate(value, y, m, d);
    DecodeTime(value, h, n, s, z);
    char16_t text[23];
    // Fills the field from its last digit backwards, so short numbers gain leading zeros: 7 at
    // width 3 becomes "007".
    auto put = [&text](int at, unsigned v, int width) {
        for (int i = at + width - 1; i >= at; --i, v /= 10)
            text[i] = char16_t(u'0' + v % 10);
    };
    put(0, y, 4);
    put(5, m, 2);
    put(8, d, 2);
    put(11, h, 2);
    put(14, n, 2);
    put(17, s, 2);
    put(20, z, 3);
    text[4] = text[7] = u'-';
    text[10] = u' ';
    text[13] = text[16] = u':';
    text[19] = u'.';
    return QString(reinterpret_cast<const QChar *>(text), 23);
}

namespace {

// Reads the text from its start: the date, then as much of the time as
// follows in the ISO form. `end` is where the reading stopped; the time
// is midnight unless `timeRead`.
struct IsoScan
{
    QStringView t;
    qsizetype end = 0;
    int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, z = 0;
    bool timeRead = false;

    bool digits(qsizetype at, int count, int &value) const noexcept
    {
        // Checked before any character is read, so a field cut short by the end of the text fails
        // without an index out of range.
        if (at + count > t.size())
            return false;
        value = 0;
        for (qsizetype i = at; i < at + count; ++i) {
            const char16_t c = t[i].unicode();
            if (c < u'0' || c > u'9')
                return false;
            value = value * 10 + (c - u'0');
        }
        return true;
    }

    bool date() noexcept
    {
        if (t.size() < 10 || !digits(0, 4, y) || t[4] != u'-' || !digits(5, 2, m) || t[7] != u'-' || !digits(8, 2, d))
            return false;
        end = 10;
        return true;
    }

    void time() noexcept
    {
        if (t.size() < 16 || (t[10] != u' ' && t[10] != u'T') || !digits(11, 2, h) || t[13] != u':' || !digits(14, 2, n))
            return;
        timeRead = true;
        end = 16;
        if (end + 3 > t.size() || t[end] != u':' || !digits(end + 1, 2, s))
            return;
        end += 3;
        if (end + 1 >= t.size() || (t[end] != u'.' && t[end] != u','))
            return;
        qsizetype i = end + 1;
        int fraction = 0, kept = 0;
        // `end` still points at the separator, so the limit admits nine digits. A tenth stays
        // unread, which makes the strict reader refuse the text.
        while (i < t.size() && i - end <= 9 && t[i] >= u'0' && t[i] <= u'9') {
            if (kept < 3) {
                fraction = fraction * 10 + (t[i].unicode() - u'0');
                ++kept;
            }
            ++i;
        }
        // A separator with no digit after it is left unread.
        if (i == end + 1)
            return;
        // Scales a short fraction to milliseconds: ".5" is read as 5 and becomes 500.
        for (; kept < 3; ++kept)
            fraction *= 10;
        z = fraction;
        end = i;
    }

    bool compose(TDateTime &out, bool timeMayFail) const noexcept
    {
        TDateTime day = 0, clock = 0;
        if (!TryEncodeDate(y, m, d, day))
            return false;
        if (timeRead && !TryEncodeTime(h, n, s, z, clock)) {
            if (!timeMayFail)
                return false;
            clock = 0;
        }
        out = ComposeDateTime(day, clock);
        return true;
    }
};

} // namespace

bool readIsoDateTime(QStringView text, TDateTime &out) noexcept
{
    IsoScan scan{text.trimmed()};
    if (!scan.date())
        return false;
    scan.time();
    return scan.end == scan.t.size() && scan.compose(out, false);
}

bool readIsoDatePrefix(QStringView text, TDateTime &out) noexcept
{
    IsoScan scan{text.trimmed()};
    if (!scan.date())
        return false;
    scan.time();
    return scan.compose(out, true);
}

} // namespace rtl
