#pragma once

#include "platform/report/layout.h"

#include <functional>

namespace rtl::report {

class Report;

// The layout pass: evaluates the template over the links' rows and places
// the bands on pages. pageStarted, when given, is called as each page is
// begun.
PreparedReport layoutReport(const Report &report, const std::function<void()> &pageStarted = {});

// Gaps between a text object's frame and its text.
constexpr double TextGapX = 2 * 25.4 / 96; // 2 px
constexpr double TextGapY = 1 * 25.4 / 96; // 1 px

} // namespace rtl::report
