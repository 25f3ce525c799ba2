// The page view's find: the matches of a text over every page, the current
// one shown and counted, all of the page shown highlighted.
#include "platform/report/previewwidget.h"

#include "platform/report/textlayout.h"

#include <QLabel>
#include <QPainter>
#include <QScrollArea>

namespace rtl::report {

void PreviewWidget::paintMatches(QImage &image, double dpi) const
{
    if (m_matches.empty())
        return;
    QPainter p(&image);
    // Multiplying tints the white paper and leaves black text black, so the words stay readable
    // though the colour is painted over them.
    p.setCompositionMode(QPainter::CompositionMode_Multiply);
    // Item positions are in millimetres and an inch has 25.4 of them: at 96 dpi, 10 mm become
    // about 37.8 pixels.
    const double scale = dpi / 25.4;
    for (size_t i = 0; i < m_matches.size(); ++i) {
        // Matches count pages from 0, m_page from 1.
        if (m_matches[i].page != m_page - 1)
            continue;
        const QRectF r = matchRect(m_matches[i]);
        p.fillRect(QRectF(r.left() * scale, r.top() * scale, r.width() * scale, r.height() * scale),
                   int(i) == m_match ? QColor(255, 150, 0) : QColor(255, 235, 60));
    }
}

void PreviewWidget::findMatches()
{
    // Marks the list as fresh even for an empty text. No match is current afterwards; find picks
    // one.
    m_matchesStale = false;
    m_matches.clear();
    m_match = -1;
    if (m_findText.isEmpty())
        return;
    for (size_t p = 0; p < m_report.pages.size(); ++p) {
        const Page &page = m_report.pages[p];
        for (size_t i = 0; i < page.items.size(); ++i) {
            const Item &item = page.items[i];
            // Each line is searched by itself, so a text that the layout broke over two lines is
            // not found.
            for (size_t l = 0; l < item.lines.size(); ++l) {
                const QString line = item.lines[l].text();
                // The search goes on behind the match found, so matches do not overlap: "aa" in
                // "aaaa" is found at 0 and 2. The text is not empty here, so each turn moves on.
                for (qsizetype at = line.indexOf(m_findText, 0, Qt::CaseInsensitive); at >= 0;
                     at = line.indexOf(m_findText, at + m_findText.size(), Qt::CaseInsensitive))
                    m_matches.push_back({int(p), int(i), int(l), int(at), int(m_findText.size())});
            }
        }
    }
}

QRectF PreviewWidget::matchRect(const Match &m) const
{
    const Item &item = m_report.pages[size_t(m.page)].items[size_t(m.item)];
    const TextLine &line = item.lines[size_t(m.line)];
    // Each segment's part of the match, at the segment's own proportions.
    double left = -1, right = -1;
    int offset = 0;
    for (const TextSegment &s : line.segments) {
        // Cuts the match down to this segment. With segments of 6 and 7 characters, a match from 4
        // with length 5 covers 4 to 6 in the first and 6 to 9 in the second.
        const int from = std::max(m.from, offset), to = std::min(m.from + m.length, offset + int(s.text.size()));
        if (from < to) {
            const QFontMetricsF fm(reportFont(item.font, s.bold, s.italic, s.underline));
            const double whole = fm.horizontalAdvance(s.text);
            auto xAt = [&](int n) {
                // The font's measure gives only the share of the segment's width, so the mark
                // follows the width the layout gave it; a segment measuring 0 uses its left edge.
                return whole > 0 ? s.x + s.width * fm.horizontalAdvance(s.text.left(n - offset)) / whole : s.x;
            };
            // The left edge comes from the first segment touched, the right edge from the last.
            if (left < 0)
                left = xAt(from);
            right = xAt(to);
        }
        offset += int(s.text.size());
    }
    if (left < 0)
        return {};
    return QRectF(item.rect.left() + left, item.rect.top() + line.top, right - left, line.height);
}

QRect PreviewWidget::currentMatchRect() const
{
    if (m_match < 0)
        return {};
    const QRectF r = matchRect(m_matches[size_t(m_match)]);
    const double scale = logicalDpiX() * m_zoom / 25.4;
    // Rounds outwards to whole pixels, so the whole match lies inside.
    return QRectF(r.left() * scale, r.top() * scale, r.width() * scale, r.height() * scale).toAlignedRect();
}

void PreviewWidget::showMatch()
{
    const Match &m = m_matches[size_t(m_match)];
    if (m.page != m_page - 1)
        m_page = m.page + 1;
    // The match's page has to be drawn before the area is scrolled to a place on it. Callers make
    // sure that m_match is a valid index.
    render();
    const QRect r = currentMatchRect();
    m_area->ensureVisible(r.center().x(), r.center().y(), r.width() / 2 + 40, r.height() / 2 + 40);
}

bool PreviewWidget::find(const QString &text)
{
    if (text.isEmpty() || !completeLayout() || m_report.pages.empty())
        return false;
    // The same text steps on only while its matches are current; otherwise it is searched anew.
    if (text.compare(m_findText, Qt::CaseInsensitive) == 0 && !m_matchesStale && m_match >= 0)
        return step(+1);
    m_findText = text;
    findMatches();
    if (m_matches.empty()) {
        render();
        m_status->setText(QStringLiteral("No se encontró «%1»").arg(text));
        return false;
    }
    // The first match from the page shown on.
    m_match = 0;
    for (size_t i = 0; i < m_matches.size(); ++i)
        if (m_matches[i].page >= m_page - 1) {
            m_match = int(i);
            break;
        }
    showMatch();
    return true;
}

bool PreviewWidget::step(int direction)
{
    if (m_findText.isEmpty() || !completeLayout())
        return false;
    if (m_matchesStale || m_match < 0) {
        // With m_findText emptied, find sees a new text and searches, so it cannot come back here.
        const QString text = std::exchange(m_findText, QString());
        return find(text);
    }
    const int count = int(m_matches.size());
    // Wraps both ways: of 4 matches, -1 from index 0 gives (-1 + 4) % 4 = 3, and +1 from 3 gives
    // 0. A current match means that count is not 0.
    m_match = ((m_match + direction) % count + count) % count;
    showMatch();
    return true;
}
} // namespace rtl::report
