#pragma once

#include "platform/core/datetime.h"
#include "platform/report/layout.h"

#include <functional>
#include <memory>

namespace rtl::report {

class Report;
class LayoutPass;

// The layout of a report, a slice at a time: step() evaluates the template
// over the links' rows and places the bands on pages until timeUp() says
// so (asked between rows and as pages begin), and prepared() holds the
// pages completed so far. A template that prints the total of pages is
// laid out twice, the first time only to count them.
class LayoutJob
{
public:
    explicit LayoutJob(const Report &report);
    ~LayoutJob();
    LayoutJob(const LayoutJob &) = delete;
    LayoutJob &operator=(const LayoutJob &) = delete;

    // True once every page is there. Raises rtl::Exception for a template
    // that names an unknown link, field or variable, or leaves no room for
    // data between header and footer.
    bool step(const std::function<bool()> &timeUp);
    bool done() const { return m_done; }
    const PreparedReport &prepared() const;
    PreparedReport take();

private:
    const Report &m_report;
    const rtl::TDateTime m_now;
    std::unique_ptr<LayoutPass> m_pass;
    bool m_done = false;
};

// The whole layout at once; between, when given, is called between rows
// and as pages begin.
PreparedReport layoutReport(const Report &report, const std::function<void()> &between = {});

// Gaps between a text object's frame and its text.
constexpr double TextGapX = 2 * 25.4 / 96; // 2 px
constexpr double TextGapY = 1 * 25.4 / 96; // 1 px

} // namespace rtl::report
