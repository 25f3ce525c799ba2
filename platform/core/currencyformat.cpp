/*
 * Writes an amount of money by formatting its absolute value with a picture built from the
 * settings, then placing the symbol and the sign around it. One entry point uses the current
 * settings, another takes them from the caller, and the last supplies fixed ones, so its text does
 * not follow the current settings.
 */
#include "platform/core/format.h"

namespace rtl {

QString FormatCurrency(long double value)
{
    return FormatCurrency(value, formatSettings());
}

QString FormatCurrency(long double value, const FormatSettings &fs)
{
    QString picture = QStringLiteral("#,##0");
    if (fs.currencyDecimals > 0)
        picture += u'.' + QString(fs.currencyDecimals, u'0');
    QString amount = FormatFloat(picture, value < 0 ? -value : value, fs);
    // A value that rounds to zero shows no sign.
    const bool negative = value < 0 && amount != FormatFloat(picture, 0, fs);
    const QString &symbol = fs.currencyString;
    QString out;
    switch (fs.currencyFormat) {
    case 1: out = amount + symbol; break;
    case 2: out = symbol.isEmpty() ? amount : symbol + u' ' + amount; break;
    case 3: out = symbol.isEmpty() ? amount : amount + u' ' + symbol; break;
    default: out = symbol + amount; break;
    }
    return negative ? u'-' + out : out;
}

QString FormatRecordedAmount(long double value)
{
    // Built once, on the first call. With these settings -1234.5 reads "-$ 1.234,50".
    static const FormatSettings fs = [] {
        FormatSettings s = FormatSettings::invariant();
        s.decimalSeparator = u',';
        s.thousandSeparator = u'.';
        s.currencyString = QStringLiteral("$");
        s.currencyFormat = 2;
        s.currencyDecimals = 2;
        return s;
    }();
    return FormatCurrency(value, fs);
}

} // namespace rtl
