#include "platform/report/previewwidget.h"

#include "platform/core/error.h"
#include "platform/report/eventpump_p.h"
#include "platform/report/paint.h"
#include "platform/report/previewedit.h"
#include "platform/report/textexport.h"
#include "platform/report/textlayout.h"
#include "platform/report/visuallines_p.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QLabel>
#include <QKeyEvent>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

namespace rtl::report {

namespace {

constexpr double ThumbnailDpi = 14;

PreviewErrors *innermostErrors = nullptr;

} // namespace

PreviewErrors::PreviewErrors() : m_outer(innermostErrors)
{
    innermostErrors = this;
}

PreviewErrors::~PreviewErrors()
{
    innermostErrors = m_outer;
}

void PreviewErrors::show(QWidget *parent, const QString &message)
{
    if (innermostErrors) {
        innermostErrors->m_messages.append(message);
        return;
    }
    QMessageBox::critical(parent, QStringLiteral("Error"), message);
}

PreviewWidget::PreviewWidget(const PreparedReport &report, QWidget *parent) : QWidget(parent), m_report(report)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *split = new QSplitter(Qt::Horizontal, this);
    createOutline();
    split->addWidget(m_outline);
    m_area = new QScrollArea(split);
    m_area->setObjectName(QStringLiteral("Paginas"));
    m_area->setAlignment(Qt::AlignHCenter);
    m_area->setBackgroundRole(QPalette::Dark);
    m_canvas = new QLabel(m_area);
    m_canvas->setObjectName(QStringLiteral("Hoja"));
    m_canvas->setAccessibleName(QStringLiteral("Página del reporte"));
    m_area->setWidget(m_canvas);
    m_area->setAccessibleName(QStringLiteral("Páginas del reporte"));
    m_area->viewport()->installEventFilter(this);
    m_area->installEventFilter(this);
    m_canvas->installEventFilter(this);
    m_canvas->setCursor(Qt::IBeamCursor);
    split->addWidget(m_area);
    split->setStretchFactor(1, 1);
    layout->addWidget(split, 1);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("Estado"));
    m_status->setContentsMargins(6, 2, 6, 2);
    layout->addWidget(m_status);
    render();
}

PreviewWidget::~PreviewWidget() = default;

void PreviewWidget::createOutline()
{
    m_outline = new QListWidget(this);
    m_outline->setObjectName(QStringLiteral("EsquemaPaginas"));
    m_outline->setViewMode(QListView::ListMode);
    m_outline->setIconSize(QSize(int(216 * ThumbnailDpi / 25.4), int(280 * ThumbnailDpi / 25.4)));
    m_outline->setMinimumWidth(150);
    m_outline->setMaximumWidth(220);
    m_outline->setAccessibleName(QStringLiteral("Esquema de páginas"));
    m_outline->hide();
    connect(m_outline, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0)
            goToPage(row + 1);
    });
}

void PreviewWidget::fillOutline()
{
    if (m_outline->isHidden())
        return;
    const QSignalBlocker block(m_outline);
    m_outline->clear();
    // Every page is listed at once; the thumbnails follow a few at a time,
    // so a long report's outline opens without a wait.
    m_nextThumbnail = 0;
    addOutlineEntries();
    m_outline->setCurrentRow(m_page - 1);
}

// Entries for the pages not listed yet, and their thumbnails to follow.
void PreviewWidget::addOutlineEntries()
{
    if (m_outline->isHidden() || m_outline->count() >= pageCount())
        return;
    const bool drawing = m_nextThumbnail < m_outline->count();
    const QSignalBlocker block(m_outline);
    QPixmap blank(m_outline->iconSize());
    blank.fill(Qt::white);
    for (int p = m_outline->count(); p < pageCount(); ++p) {
        auto *entry = new QListWidgetItem(QIcon(blank), QStringLiteral("Página %1").arg(p + 1), m_outline);
        entry->setToolTip(QStringLiteral("Ir a la página %1").arg(p + 1));
    }
    if (!drawing)
        QTimer::singleShot(0, this, &PreviewWidget::renderThumbnails);
}

void PreviewWidget::renderThumbnails()
{
    constexpr int PerStep = 20;
    const int count = std::min(pageCount(), m_outline->count());
    for (int done = 0; done < PerStep && m_nextThumbnail < count; ++done, ++m_nextThumbnail)
        m_outline->item(m_nextThumbnail)
            ->setIcon(QIcon(QPixmap::fromImage(renderPage(m_report.pages[size_t(m_nextThumbnail)], ThumbnailDpi))));
    if (m_nextThumbnail < count)
        QTimer::singleShot(0, this, &PreviewWidget::renderThumbnails);
}

bool PreviewWidget::thumbnailsReady() const
{
    return !outlineVisible() || (complete() && m_nextThumbnail >= pageCount());
}

bool PreviewWidget::outlineVisible() const
{
    return !m_outline->isHidden();
}

void PreviewWidget::setOutlineVisible(bool on)
{
    m_outline->setVisible(on);
    if (on)
        fillOutline();
}

void PreviewWidget::setMorePages(MorePages more)
{
    m_more = std::move(more);
    if (m_more)
        QTimer::singleShot(0, this, &PreviewWidget::layoutSlice);
    showStatus();
}

void PreviewWidget::layoutSlice()
{
    if (!m_more || m_inSlice)
        return;
    m_inSlice = true;
    const int before = pageCount();
    try {
        const bool done = m_more(m_report.pages);
        if (m_unedited)
            m_unedited->pages.extendFrom(m_report.pages);
        if (!m_findText.isEmpty())
            m_matchesStale = true;
        if (done)
            m_more = {};
    } catch (const rtl::Exception &e) {
        m_more = {};
        m_layoutFailed = true;
        m_inSlice = false; // the error box runs events
        PreviewErrors::show(this, QStringLiteral("El reporte no se pudo terminar de preparar: %1").arg(e.message()));
    }
    m_inSlice = false;
    if (pageCount() != before || !m_more) {
        emit pagesChanged();
        addOutlineEntries();
        if (before == 0)
            render();
        else
            showStatus();
    }
    if (m_more)
        QTimer::singleShot(0, this, &PreviewWidget::layoutSlice);
}

bool PreviewWidget::completeLayout()
{
    while (m_more) {
        layoutSlice();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    return !m_layoutFailed;
}

void PreviewWidget::goToPage(int page)
{
    page = std::clamp(page, 1, std::max(1, pageCount()));
    if (page == m_page)
        return;
    m_page = page;
    render();
}

void PreviewWidget::setZoom(double zoom)
{
    m_zoom = std::clamp(zoom, 0.1, 8.0);
    render();
}

void PreviewWidget::render()
{
    emit pageShown(m_page);
    if (outlineVisible() && m_outline->currentRow() != m_page - 1) {
        const QSignalBlocker block(m_outline);
        m_outline->setCurrentRow(m_page - 1);
    }
    if (m_report.pages.empty()) {
        m_canvas->clear();
        showStatus();
        return;
    }
    // Drawn at the screen's own pixels, so that it is sharp at any scale.
    const double ratio = devicePixelRatioF();
    const double dpi = logicalDpiX() * m_zoom * ratio;
    QImage image = renderPage(m_report.pages[m_page - 1], dpi);
    if (m_matchesStale)
        findMatches();
    if (!m_matches.empty()) {
        QPainter p(&image);
        p.setCompositionMode(QPainter::CompositionMode_Multiply);
        const double scale = dpi / 25.4;
        for (size_t i = 0; i < m_matches.size(); ++i) {
            if (m_matches[i].page != m_page - 1)
                continue;
            const QRectF r = matchRect(m_matches[i]);
            p.fillRect(QRectF(r.left() * scale, r.top() * scale, r.width() * scale, r.height() * scale),
                       int(i) == m_match ? QColor(255, 150, 0) : QColor(255, 235, 60));
        }
    }
    if (m_selPage != m_page)
        m_selFirst = m_selLast = -1;
    if (m_selFirst >= 0) {
        const std::vector<VisualLine> rows = visualLines(m_report.pages[size_t(m_page - 1)]);
        QPainter p(&image);
        p.setCompositionMode(QPainter::CompositionMode_Multiply);
        const double scale = dpi / 25.4;
        const int from = std::min(m_selFirst, m_selLast), to = std::max(m_selFirst, m_selLast);
        for (int i = from; i <= to && i < int(rows.size()); ++i) {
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
    QPixmap pixmap = QPixmap::fromImage(std::move(image));
    pixmap.setDevicePixelRatio(ratio);
    m_canvas->setPixmap(pixmap);
    m_canvas->adjustSize();
    m_canvas->setAccessibleDescription(QStringLiteral("Página %1 de %2").arg(m_page).arg(pageCount()));
    showStatus();
}

void PreviewWidget::showStatus()
{
    if (m_report.pages.empty()) {
        m_status->setText(m_more ? QStringLiteral("Preparando el reporte…") : QStringLiteral("El reporte no tiene páginas"));
        return;
    }
    QString text = QStringLiteral("Página %1 de %2   Zoom %3 %").arg(m_page).arg(pageCount()).arg(qRound(m_zoom * 100));
    if (m_more)
        text += QStringLiteral("   Preparando páginas…");
    if (m_match >= 0)
        text += QStringLiteral("   «%1»: %2 de %3").arg(m_findText).arg(m_match + 1).arg(m_matches.size());
    m_status->setText(text);
}

void PreviewWidget::findMatches()
{
    m_matchesStale = false;
    m_matches.clear();
    m_match = -1;
    if (m_findText.isEmpty())
        return;
    for (size_t p = 0; p < m_report.pages.size(); ++p) {
        const Page &page = m_report.pages[p];
        for (size_t i = 0; i < page.items.size(); ++i) {
            const Item &item = page.items[i];
            for (size_t l = 0; l < item.lines.size(); ++l) {
                const QString line = item.lines[l].text();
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
        const int from = std::max(m.from, offset), to = std::min(m.from + m.length, offset + int(s.text.size()));
        if (from < to) {
            const QFontMetricsF fm(reportFont(item.font, s.bold, s.italic, s.underline));
            const double whole = fm.horizontalAdvance(s.text);
            auto xAt = [&](int n) {
                return whole > 0 ? s.x + s.width * fm.horizontalAdvance(s.text.left(n - offset)) / whole : s.x;
            };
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
    return QRectF(r.left() * scale, r.top() * scale, r.width() * scale, r.height() * scale).toAlignedRect();
}

QWidget *PreviewWidget::canvas() const
{
    return m_canvas;
}

void PreviewWidget::showMatch()
{
    const Match &m = m_matches[size_t(m_match)];
    if (m.page != m_page - 1)
        m_page = m.page + 1;
    render();
    const QRect r = currentMatchRect();
    m_area->ensureVisible(r.center().x(), r.center().y(), r.width() / 2 + 40, r.height() / 2 + 40);
}

bool PreviewWidget::find(const QString &text)
{
    if (text.isEmpty() || !completeLayout() || m_report.pages.empty())
        return false;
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
        const QString text = std::exchange(m_findText, QString());
        return find(text);
    }
    const int count = int(m_matches.size());
    m_match = ((m_match + direction) % count + count) % count;
    showMatch();
    return true;
}

bool PreviewWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (selectionEvent(watched, event))
        return true;
    if (watched != m_area->viewport() || event->type() != QEvent::Wheel)
        return QWidget::eventFilter(watched, event);
    auto *wheel = static_cast<QWheelEvent *>(event);
    const int delta = wheel->angleDelta().y();
    if (delta == 0)
        return false;
    if (wheel->modifiers() & Qt::ControlModifier) {
        setZoom(m_zoom * std::pow(1.25, delta / 120.0));
        return true;
    }
    // Past the end of a page the wheel goes on into the next one, past its
    // top into the previous one.
    QScrollBar *bar = m_area->verticalScrollBar();
    if (delta < 0 && bar->value() >= bar->maximum() && m_page < pageCount()) {
        goToPage(m_page + 1);
        bar->setValue(bar->minimum());
        return true;
    }
    if (delta > 0 && bar->value() <= bar->minimum() && m_page > 1) {
        goToPage(m_page - 1);
        bar->setValue(bar->maximum());
        return true;
    }
    return false;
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
            m_area->setFocus(Qt::MouseFocusReason);
            return true;
        case QEvent::MouseMove:
            if (!m_dragging)
                return false;
            if (const int at = lineAt(mouse->position().toPoint()); at != m_selLast)
                selectLines(m_selFirst, at);
            return true;
        case QEvent::MouseButtonRelease:
            if (!m_dragging || mouse->button() != Qt::LeftButton)
                return false;
            m_dragging = false;
            return true;
        default:
            return false;
        }
    }
    if (watched != m_area || event->type() != QEvent::KeyPress || m_report.pages.empty())
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (key->matches(QKeySequence::Copy))
        return copySelection();
    if (key->matches(QKeySequence::SelectAll)) {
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
        selectLines(m_selFirst, m_selLast + (down ? 1 : -1));
    }
    return true;
}

int PreviewWidget::lineAt(QPoint canvasPoint) const
{
    const std::vector<VisualLine> rows = visualLines(m_report.pages[size_t(m_page - 1)]);
    const double y = canvasPoint.y() * 25.4 / (logicalDpiX() * m_zoom);
    int best = 0;
    double distance = -1;
    for (size_t i = 0; i < rows.size(); ++i) {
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
    PreparedReport one;
    one.setup = m_report.setup;
    one.pages.push_back(m_report.pages[size_t(m_page - 1)]);
    return TextExport::lines(one).join(u'\n');
}

void PreviewWidget::showReport(PreparedReport report)
{
    m_report = std::move(report);
    m_matchesStale = true;
    m_unedited.reset();
    m_selFirst = m_selLast = -1;
    m_page = std::clamp(m_page, 1, std::max(1, pageCount()));
    emit pagesChanged();
    fillOutline();
    render();
}

bool PreviewWidget::editText(int page, int item, const QString &text)
{
    if (page < 1 || page > pageCount())
        return false;
    Page edited = m_report.pages[size_t(page - 1)];
    std::vector<Item> &items = edited.items;
    if (item < 0 || item >= int(items.size()) || items[size_t(item)].kind != Item::Kind::Text)
        return false;
    if (!m_unedited)
        m_unedited = m_report;
    setItemText(items[size_t(item)], text);
    m_report.pages.replace(size_t(page - 1), edited);
    m_matchesStale = true;
    emit pagesChanged();
    if (page == m_page)
        render();
    if (outlineVisible())
        m_outline->item(page - 1)->setIcon(QIcon(QPixmap::fromImage(renderPage(m_report.pages[size_t(page - 1)], ThumbnailDpi))));
    return true;
}

void PreviewWidget::undoEdits()
{
    if (m_unedited)
        showReport(*std::exchange(m_unedited, std::nullopt));
}


void PreviewWidget::replaceReport(PreparedReport report)
{
    m_more = {};
    showReport(std::move(report));
}

void PreviewWidget::fitPageWidth()
{
    if (m_report.pages.empty())
        return;
    const double dpi = logicalDpiX();
    setZoom((m_area->viewport()->width() - 20) / (m_report.pages.front().width * dpi / 25.4));
}

void PreviewWidget::showMessage(const QString &text)
{
    m_status->setText(text);
}

} // namespace rtl::report
