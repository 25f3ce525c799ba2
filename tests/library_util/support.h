/*
 * Helpers for tests: they build date-times from calendar parts, turn one into text that reads well
 * in a failed comparison, and capture the message of an expected error. PrintTo stands outside the
 * namespace because GoogleTest finds it by argument-dependent lookup, which for a QString searches
 * the global namespace.
 */
#pragma once

#include "platform/core/datetime.h"
#include "platform/core/error.h"

#include <gtest/gtest.h>

#include <QString>
#include <functional>

namespace testutil {

inline rtl::TDateTime date(int y, int m, int d)
{
    return rtl::EncodeDate(y, m, d);
}

// Plain addition suits days from 1899-12-30 on. Before that the serial is negative and the time
// has to be subtracted, which ComposeDateTime does.
inline rtl::TDateTime at(int y, int m, int d, int h, int n, int s = 0, int ms = 0)
{
    return rtl::EncodeDate(y, m, d) + rtl::EncodeTime(h, n, s, ms);
}

inline QString ymd(rtl::TDateTime v)
{
    quint16 y, m, d, h, n, s, ms;
    rtl::DecodeDate(v, y, m, d);
    rtl::DecodeTime(v, h, n, s, ms);
    return QStringLiteral("%1-%2-%3 %4:%5:%6.%7")
        .arg(y, 4, 10, QLatin1Char('0'))
        .arg(m, 2, 10, QLatin1Char('0'))
        .arg(d, 2, 10, QLatin1Char('0'))
        .arg(h, 2, 10, QLatin1Char('0'))
        .arg(n, 2, 10, QLatin1Char('0'))
        .arg(s, 2, 10, QLatin1Char('0'))
        .arg(ms, 3, 10, QLatin1Char('0'));
}

// The message of the error of kind E that fn raises, or a failure.
template <typename E>
QString messageOf(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const E &e) {
        return e.message();
    } catch (const std::exception &e) {
        ADD_FAILURE() << "another error kind: " << e.what();
        return {};
    }
    // ADD_FAILURE records the failure without leaving the function, so an empty message still has
    // to be returned.
    ADD_FAILURE() << "nothing was raised";
    return {};
}

} // namespace testutil

inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
