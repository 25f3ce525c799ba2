#pragma once

#include "platform/report/layout.h"

#include <vector>

namespace rtl::report {

// One line of text of one item, at its place on the page. A filled item
// without text is placed with no line, over the item's height.
struct PlacedLine
{
    const Item *item = nullptr;
    const TextLine *line = nullptr; // nullptr: a filled item without text
    double left = 0;                // page position of the line's first segment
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

// With filledBlanks, a text item that has a background but no text takes
// part as a row of its own height (outputs that draw backgrounds need it).
std::vector<VisualLine> visualLines(const Page &page, bool filledBlanks = false);

// A visual line as plain text: its parts' trimmed texts, two spaces apart
// ("" when it has none).
QString visualLineText(const VisualLine &row);

} // namespace rtl::report
