/*
 * Rebuilds the rows of a page from the positions of its text items. visualLines puts every line in
 * page coordinates, sorts by top, groups lines that overlap in height and orders each group from
 * left to right; visualLineText joins the result. The rows point into the page, which must outlive
 * them.
 */
#include "platform/report/visuallines_p.h"

#include <QStringList>
#include <algorithm>

namespace rtl::report {

std::vector<VisualLine> visualLines(const Page &page, bool filledBlanks)
{
    std::vector<PlacedLine> placed;
    for (const Item &item : page.items) {
        if (item.kind != Item::Kind::Text)
            continue;
        const bool blank =
            std::none_of(item.lines.begin(), item.lines.end(), [](const TextLine &l) { return !l.segments.empty(); });
        if (blank && filledBlanks && item.fill.isValid() && item.rect.height() > 0) {
            placed.push_back({&item, nullptr, item.rect.left(), item.rect.top(), item.rect.bottom()});
            continue;
        }
        for (const TextLine &l : item.lines) {
            if (l.segments.empty())
                continue;
            const double top = item.rect.top() + l.top;
            placed.push_back({&item, &l, item.rect.left() + l.segments.front().x, top, top + l.height});
        }
    }
    // Grouping compares a line with the last row alone, so the lines must come from top to bottom.
    std::stable_sort(placed.begin(), placed.end(), [](const PlacedLine &a, const PlacedLine &b) {
        return a.top < b.top || (a.top == b.top && a.left < b.left);
    });

    // A line joins a row when it overlaps the row's first line by at least
    // half the smaller height.
    std::vector<VisualLine> rows;
    for (const PlacedLine &p : placed) {
        if (!rows.empty()) {
            const PlacedLine &head = rows.back().parts.front();
            const double overlap = std::min(head.bottom, p.bottom) - std::max(head.top, p.top);
            // With a head from 0 to 10, a line from 4 to 12 overlaps by 6, at least half of 8, and
            // joins; one from 7 to 15 overlaps by 3 and starts a row. Comparing with the head, not
            // the grown row, keeps staggered lines from chaining together.
            if (overlap >= 0.5 * std::min(head.bottom - head.top, p.bottom - p.top)) {
                VisualLine &row = rows.back();
                // This may reallocate parts, so head must not be used after it.
                row.parts.push_back(p);
                row.top = std::min(row.top, p.top);
                row.bottom = std::max(row.bottom, p.bottom);
                continue;
            }
        }
        rows.push_back({p.top, p.bottom, {p}});
    }
    for (VisualLine &row : rows)
        std::stable_sort(row.parts.begin(), row.parts.end(),
                         [](const PlacedLine &a, const PlacedLine &b) { return a.left < b.left; });
    return rows;
}

QString visualLineText(const VisualLine &row)
{
    QStringList texts;
    for (const PlacedLine &p : row.parts) {
        const QString t = p.line ? p.line->text().trimmed() : QString();
        if (!t.isEmpty())
            texts.append(t);
    }
    return texts.join(QStringLiteral("  "));
}

} // namespace rtl::report
