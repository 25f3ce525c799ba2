#pragma once

#include "platform/report/layout.h"

#include <vector>

namespace rtl::report {

// One line of text of one item, at its place on the page.
struct PlacedLine
{
    const Item *item = nullptr;
    const TextLine *line = nullptr;
    double left = 0; // page position of the line's first segment
    double top = 0;
    double bottom = 0;
};

// The lines of a page as a reader sees them: text lines of different items
// that share a row are one visual line, left to right; rows top to bottom.
struct VisualLine
{
    double top = 0;
    double bottom = 0;
    std::vector<PlacedLine> parts;
};

std::vector<VisualLine> visualLines(const Page &page);

} // namespace rtl::report
