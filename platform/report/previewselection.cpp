// The page view's selection of lines, by mouse and keys, its copy to the
// clipboard, and the page's text.
#include "platform/report/previewwidget.h"

#include "platform/report/textexport.h"
#include "platform/report/visuallines_p.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>

namespace rtl::report {

void PreviewWidget::paintSelection(QImage &image, double dpi)
{
    // The selection is dropped here when the page changes: goToPage() leaves the indices alone, so
    // a stamp from another page means they no longer fit.
    if (m_selPage != m_page)
        m_selFirst = m_selLast = -1;
    if (m_selFirst < 0)
        return;
    const std::vector<VisualLine> rows = visualLines(m_report.pages[size_t(m_page - 1)]);
    QPainter p(&image);
    // Multiplying tints the white paper but leaves black text black; a plain fill would cover the
    // text already drawn.
    p.setCompositionMode(QPainter::CompositionMode_Multiply);
    // Item positions are in millimetres: at 96 dpi the scale is about 3.78, so 100 mm becomes 378
    // pixels.
    const double scale = dpi / 25.4;
    const int from = std::min(m_selFirst, m_selLast), to = std::max(m_selFirst, m_selLast);
    // An edit redraws the page without resetting the selection, so the loop also stops at the
    // page's present number of lines.
    for (int i = from; i <= to && i < int(rows.size()); ++i) {
        // The band runs from the leftmost to the rightmost item of the row; front() needs each row
        // to have at least one part.
        double left = rows[size_t(i)].parts.front().item->rect.left(), right = left;
        for (const PlacedLine &part : rows[size_t(i)].parts) {
            left = std::min(left, part.item->rect.left());
            right = std::max(right, part.item->rect.right());
        }
        p.fillRect(QRectF(left * scale, rows[size_t(i)].top * scale, (right - left) * scale,
                          (rows[size_t(i)].bottom - rows[size_t(i)].top) * scale),
                   QColor(170, 200, 255));
    }
}

// The mouse on the page and the selection keys in the view.
bool PreviewWidget::selectionEvent(QObject *watched, QEvent *event)
{
    if (watched == m_canvas) {
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
            return false;
        auto *mouse = static_cast<QMouseEvent *>(event);
        switch (type) {
        case QEvent::MouseButtonPress:
            if (mouse->button() != Qt::LeftButton || m_report.pages.empty())
                return false;
            m_dragging = true;
            if (const int at = lineAt(mouse->position().toPoint()); mouse->modifiers() & Qt::ShiftModifier && m_selFirst >= 0)
                selectLines(m_selFirst, at);
            else
                selectLines(at, at);
            // The selection keys are filtered on m_area, so it must have the focus for them to
            // work after a click.
            m_area->setFocus(Qt::MouseFocusReason);
            return true;
        case QEvent::MouseMove:
            if (!m_dragging)
                return false;
            // Each selectLines() draws the whole page again, so moves within the same line are
            // skipped.
            if (const int at = lineAt(mouse->position().toPoint()); at != m_selLast)
                selectLines(m_selFirst, at);
            return true;
        case QEvent::MouseButtonRelease:
            if (!m_dragging || mouse->button() != Qt::LeftButton)
                return false;
            m_dragging = false;
            return true;
        default: return false;
        }
    }
    if (watched != m_area || event->type() != QEvent::KeyPress || m_report.pages.empty())
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (key->matches(QKeySequence::Copy))
        return copySelection();
    if (key->matches(QKeySequence::SelectAll)) {
        // On a page without lines this passes -1 as the end, and selectLines() clears the
        // selection instead.
        selectLines(0, int(visualLines(m_report.pages[size_t(m_page - 1)]).size()) - 1);
        return true;
    }
    const bool down = key->matches(QKeySequence::SelectNextLine), up = key->matches(QKeySequence::SelectPreviousLine);
    if (!down && !up)
        return false;
    if (m_selFirst < 0) {
        const int first = down ? 0 : int(visualLines(m_report.pages[size_t(m_page - 1)]).size()) - 1;
        selectLines(first, first);
    } else {
        // Only the end moves, so going up from a start at 3 selects 3, then 2 to 3; selectLines()
        // clamps at the page's edges.
        selectLines(m_selFirst, m_selLast + (down ? 1 : -1));
    }
    return true;
}

int PreviewWidget::lineAt(QPoint canvasPoint) const
{
    const std::vector<VisualLine> rows = visualLines(m_report.pages[size_t(m_page - 1)]);
    // Mouse positions are in logical pixels, so the device pixel ratio of render() has no place
    // here: at 96 dpi and zoom 1.0, y = 192 is 50.8 mm.
    const double y = canvasPoint.y() * 25.4 / (logicalDpiX() * m_zoom);
    int best = 0;
    double distance = -1;
    for (size_t i = 0; i < rows.size(); ++i) {
        // Zero inside a row, else the gap to its nearer edge, so that a point in a margin or
        // between rows still finds a line. On a tie the earlier row stays.
        const double d = y < rows[i].top ? rows[i].top - y : y > rows[i].bottom ? y - rows[i].bottom : 0;
        if (distance < 0 || d < distance) {
            best = int(i);
            distance = d;
        }
    }
    return best;
}

void PreviewWidget::selectLines(int first, int last)
{
    const int rows = m_report.pages.empty() ? 0 : int(visualLines(m_report.pages[size_t(m_page - 1)]).size());
    if (rows == 0) {
        clearSelection();
        return;
    }
    // Stamped before render(), or paintSelection() would take the new selection for another page's
    // and drop it.
    m_selPage = m_page;
    m_selFirst = std::clamp(first, 0, rows - 1);
    m_selLast = std::clamp(last, 0, rows - 1);
    render();
}

void PreviewWidget::clearSelection()
{
    if (m_selFirst < 0)
        return;
    m_selFirst = m_selLast = -1;
    render();
}

int PreviewWidget::selectedLineCount() const
{
    // Both ends count and may be in either order: 5 to 2 is 4 lines.
    return m_selFirst < 0 ? 0 : std::abs(m_selLast - m_selFirst) + 1;
}

QString PreviewWidget::selectedText() const
{
    if (m_selFirst < 0 || m_report.pages.empty())
        return QString();
    const std::vector<VisualLine> rows = visualLines(m_report.pages[size_t(m_page - 1)]);
    QStringList lines;
    for (int i = std::min(m_selFirst, m_selLast); i <= std::max(m_selFirst, m_selLast) && i < int(rows.size()); ++i)
        if (const QString text = visualLineText(rows[size_t(i)]); !text.isEmpty())
            lines.append(text);
    return lines.join(u'\n');
}

bool PreviewWidget::copySelection()
{
    if (m_selFirst < 0)
        return false;
    QApplication::clipboard()->setText(selectedText());
    const int n = selectedLineCount();
    showMessage(n == 1 ? QStringLiteral("1 línea copiada") : QStringLiteral("%1 líneas copiadas").arg(n));
    return true;
}

QString PreviewWidget::pageText() const
{
    if (m_report.pages.empty())
        return QString();
    // A report of just this page, with the same set-up, lets the text export build the lines.
    PreparedReport one;
    one.setup = m_report.setup;
    one.pages.push_back(m_report.pages[size_t(m_page - 1)]);
    return TextExport::lines(one).join(u'\n');
}
} // namespace rtl::report
