// The page view: the page shown at its zoom, page by page or by the wheel,
// the pages of a layout still going, the edits of the texts, the status line.
#include "platform/report/previewwidget.h"

#include "platform/core/error.h"
#include "platform/report/paint.h"
#include "platform/report/previewedit.h"

#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>

namespace rtl::report {

namespace {

// Head of a chain linked through m_outer, null when none is alive. It has no lock, hence the
// single thread.
PreviewErrors *innermostErrors = nullptr;

} // namespace

PreviewErrors::PreviewErrors() : m_outer(innermostErrors)
{
    innermostErrors = this;
}

// Restores the one that was innermost at construction, so these objects must be destroyed in the
// reverse order of their creation, as nested scopes do.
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
    // One eventFilter() serves three objects: the viewport for the wheel, the area for the keys
    // and the canvas for the mouse.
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

void PreviewWidget::setMorePages(MorePages more)
{
    m_more = std::move(more);
    // A zero timer runs the first slice from the event loop, so the caller returns before any of
    // these pages are laid out.
    if (m_more)
        QTimer::singleShot(0, this, &PreviewWidget::layoutSlice);
    showStatus();
}

void PreviewWidget::layoutSlice()
{
    // If m_more handles events, a queued timer or completeLayout() could enter here again in the
    // middle of a slice.
    if (!m_more || m_inSlice)
        return;
    m_inSlice = true;
    const int before = pageCount();
    try {
        const bool done = m_more(m_report.pages);
        // The copy kept for undo grows too, or undoEdits() would lose the pages laid out since the
        // first edit.
        if (m_unedited)
            m_unedited->pages.extendFrom(m_report.pages);
        if (!m_findText.isEmpty())
            m_matchesStale = true;
        if (done)
            m_more = {};
    } catch (const rtl::Exception &e) {
        // Dropping m_more before the box opens ends the layout: no further slice is queued, and
        // the loop in completeLayout() stops and returns false.
        m_more = {};
        m_layoutFailed = true;
        m_inSlice = false; // the error box runs events
        PreviewErrors::show(this, QStringLiteral("El reporte no se pudo terminar de preparar: %1").arg(e.message()));
    }
    m_inSlice = false;
    // The end of the layout is announced even if the last slice added no page. Only the first page
    // to arrive needs drawing; later ones just change the count in the status line.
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
        // Timers still run here, so a queued layoutSlice() may do part of the work; the loop looks
        // at m_more afresh each time.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    return !m_layoutFailed;
}

void PreviewWidget::goToPage(int page)
{
    // The inner max keeps the upper limit at 1 for an empty report, as std::clamp needs limits in
    // order.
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
        // The row only follows the page here, so the list must not signal it as if a row had been
        // chosen.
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
    // At 96 dpi, zoom 1.5 and ratio 2 the page is drawn at 288 dpi; the ratio set on the pixmap
    // then shows it at 144 logical pixels an inch.
    const double dpi = logicalDpiX() * m_zoom * ratio;
    QImage image = renderPage(m_report.pages[m_page - 1], dpi);
    // Changes to the pages only mark the matches stale; they are searched again here, before
    // paintMatches() uses them.
    if (m_matchesStale)
        findMatches();
    paintMatches(image, dpi);
    paintSelection(image, dpi);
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

QWidget *PreviewWidget::canvas() const
{
    return m_canvas;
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
        // A wheel notch is 120, so one notch up multiplies the zoom by 1.25 and one down by 0.8;
        // smaller steps of a touchpad give fractions of that.
        setZoom(m_zoom * std::pow(1.25, delta / 120.0));
        return true;
    }
    // Past the end of a page the wheel goes on into the next one, past its
    // top into the previous one.
    QScrollBar *bar = m_area->verticalScrollBar();
    if (delta < 0 && bar->value() >= bar->maximum() && m_page < pageCount()) {
        goToPage(m_page + 1);
        // Set after goToPage(), because drawing a page of another size changes the bar's range.
        // Going back, the view lands at the bottom of the previous page.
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

void PreviewWidget::showReport(PreparedReport report)
{
    m_report = std::move(report);
    m_matchesStale = true;
    m_unedited.reset();
    m_selFirst = m_selLast = -1;
    // The reader stays on the same page number where it exists: page 7 becomes 3 in a report of 3
    // pages.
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
    // Copied only before the first edit, so that undoEdits() takes back all the edits at once.
    if (!m_unedited)
        m_unedited = m_report;
    setItemText(items[size_t(item)], text);
    // The text was changed in a copy of the page, which shows only once it is put back here.
    m_report.pages.replace(size_t(page - 1), edited);
    m_matchesStale = true;
    emit pagesChanged();
    if (page == m_page)
        render();
    redrawThumbnail(page);
    return true;
}

void PreviewWidget::undoEdits()
{
    if (m_unedited)
        showReport(*std::exchange(m_unedited, std::nullopt));
}

void PreviewWidget::replaceReport(PreparedReport report)
{
    // Cleared first, or a slice still queued would add the old layout's pages to the new report;
    // layoutSlice() returns at once without m_more.
    m_more = {};
    showReport(std::move(report));
}

void PreviewWidget::fitPageWidth()
{
    if (m_report.pages.empty())
        return;
    const double dpi = logicalDpiX();
    // Zoom is the free width over the first page's width at 100 %: 210 mm at 96 dpi is about 794
    // pixels, so a viewport of 1000 gives 980 / 794, about 1.23.
    setZoom((m_area->viewport()->width() - 20) / (m_report.pages.front().width * dpi / 25.4));
}

void PreviewWidget::showMessage(const QString &text)
{
    m_status->setText(text);
}

} // namespace rtl::report
