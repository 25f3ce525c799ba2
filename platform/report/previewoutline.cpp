// The page view's outline: every page listed, its thumbnails drawn a few at a time.
#include "platform/report/previewwidget.h"

#include "platform/report/paint.h"

#include <QListWidget>
#include <QTimer>

namespace rtl::report {

namespace {

constexpr double ThumbnailDpi = 14;

} // namespace

void PreviewWidget::createOutline()
{
    m_outline = new QListWidget(this);
    m_outline->setObjectName(QStringLiteral("EsquemaPaginas"));
    m_outline->setViewMode(QListView::ListMode);
    // Room for a page of 216 by 280 mm at the thumbnails' resolution: 119 by 154 pixels.
    m_outline->setIconSize(QSize(int(216 * ThumbnailDpi / 25.4), int(280 * ThumbnailDpi / 25.4)));
    m_outline->setMinimumWidth(150);
    m_outline->setMaximumWidth(220);
    m_outline->setAccessibleName(QStringLiteral("Esquema de páginas"));
    m_outline->hide();
    connect(m_outline, &QListWidget::currentRowChanged, this, [this](int row) {
        // The row is -1 when no entry is current, which is no page to go to.
        if (row >= 0)
            goToPage(row + 1);
    });
}

void PreviewWidget::fillOutline()
{
    if (m_outline->isHidden())
        return;
    // Clearing the list and choosing the current row would otherwise signal a row change and turn
    // the page.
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
    // A hidden outline lists nothing; opening it fills it from the start.
    if (m_outline->isHidden() || m_outline->count() >= pageCount())
        return;
    // Read before entries are added, since they raise the count. With 20 of 40 drawn a step is
    // already due and will reach the new entries too; with 40 of 40 drawn none is, so one is
    // started below.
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
    // Draws at most 20, then returns to the event loop before the next step: 45 pages take steps
    // of 20, 20 and 5.
    for (int done = 0; done < PerStep && m_nextThumbnail < count; ++done, ++m_nextThumbnail)
        m_outline->item(m_nextThumbnail)
            ->setIcon(QIcon(QPixmap::fromImage(renderPage(m_report.pages[size_t(m_nextThumbnail)], ThumbnailDpi))));
    if (m_nextThumbnail < count)
        QTimer::singleShot(0, this, &PreviewWidget::renderThumbnails);
}

bool PreviewWidget::thumbnailsReady() const
{
    // A hidden outline has nothing to wait for; an open one also waits for the layout, as more
    // pages may still be added.
    return !outlineVisible() || (complete() && m_nextThumbnail >= pageCount());
}

bool PreviewWidget::outlineVisible() const
{
    // isHidden tells the outline's own state, while isVisible would also be false before the
    // window is shown.
    return !m_outline->isHidden();
}

void PreviewWidget::setOutlineVisible(bool on)
{
    // Shown first, because fillOutline does nothing while the list is hidden.
    m_outline->setVisible(on);
    if (on)
        fillOutline();
}

void PreviewWidget::redrawThumbnail(int page)
{
    // The page counts from 1 and must already have its entry in the list.
    if (outlineVisible())
        m_outline->item(page - 1)->setIcon(QIcon(QPixmap::fromImage(renderPage(m_report.pages[size_t(page - 1)], ThumbnailDpi))));
}

} // namespace rtl::report
