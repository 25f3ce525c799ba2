/*
 * Draws laid-out pages, measured in millimetres, on Qt paint devices. paintPage does the drawing
 * and takes its scale from the device behind the painter; renderPage gives it an image of the
 * wanted resolution, and paintPages runs it over a range of pages on a paged device. That device
 * has to go through setUpPagedDevice first, since its paper must be known before the painter
 * begins.
 */
#include "platform/report/paint.h"

#include "platform/core/error.h"
#include "platform/report/eventpump_p.h"
#include "platform/report/textlayout.h"

#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPrinter>
#include <cmath>
#include <deque>

namespace rtl::report {

namespace {

// Fonts of one paint call, by style.
class FontCache
{
public:
    // Finds the font by comparing each style met so far and builds it on the first miss. The same
    // style gives the same address each time, which paintPage relies on to see whether the font
    // changed.
    const QFont &get(const FontSpec &fontSpec, const TextSegment &s)
    {
        for (const Entry &e : m_entries)
            if (e.pixelSize == fontSpec.pixelSize && e.bold == s.bold && e.italic == s.italic && e.underline == s.underline
                && e.family == fontSpec.family)
                return e.font;
        m_entries.push_back({fontSpec.family, fontSpec.pixelSize, s.bold, s.italic, s.underline,
                             reportFont(fontSpec, s.bold, s.italic, s.underline)});
        return m_entries.back().font;
    }

private:
    struct Entry
    {
        QString family;
        double pixelSize;
        bool bold, italic, underline;
        QFont font;
    };
    std::deque<Entry> m_entries; // stable addresses: the painter keeps the current one
};

} // namespace

void paintPage(const Page &page, QPainter &painter)
{
    const QPaintDevice *device = painter.device();
    // Device units per millimetre: at 254 dpi this is 10, so an item 20 mm from the top starts at
    // 200.
    const double sx = device->logicalDpiX() / 25.4;
    const double sy = device->logicalDpiY() / 25.4;
    auto map = [&](const QRectF &r) { return QRectF(r.left() * sx, r.top() * sy, r.width() * sx, r.height() * sy); };

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    FontCache fonts;
    const QFont *current = nullptr;
    for (const Item &item : page.items) {
        // The background goes first, or it would cover the item's own picture or text.
        if (item.fill.isValid())
            painter.fillRect(map(item.rect), item.fill);
        if (item.kind == Item::Kind::Picture) {
            if (!item.image.isNull())
                painter.drawImage(map(item.imageRect), item.image);
            continue;
        }
        painter.setPen(item.color);
        for (const TextLine &line : item.lines) {
            // The baseline is measured from the item's top, and drawText takes the baseline's
            // position: top 20 mm and baseline 4 mm give 240 at 254 dpi.
            const double y = (item.rect.top() + line.baseline) * sy;
            for (const TextSegment &s : line.segments) {
                const QFont &font = fonts.get(item.font, s);
                // Comparing addresses avoids setting the same font again for each segment.
                if (&font != current) {
                    painter.setFont(font);
                    current = &font;
                }
                painter.drawText(QPointF((item.rect.left() + s.x) * sx, y), s.text);
            }
        }
    }
    painter.restore();
}

QImage renderPage(const Page &page, double dpi)
{
    // Rounded up so that a partial pixel at the edge is kept: 210 mm at 96 dpi is 793.7, hence 794
    // pixels.
    const QSize size(int(std::ceil(page.width * dpi / 25.4)), int(std::ceil(page.height * dpi / 25.4)));
    QImage image(size, QImage::Format_RGB32);
    // paintPage reads its scale from the image, so the resolution is set before painting: 96 dpi
    // is 3780 dots per metre.
    const int dpm = int(std::lround(dpi / 0.0254));
    image.setDotsPerMeterX(dpm);
    image.setDotsPerMeterY(dpm);
    // A new QImage holds undefined pixels until it is filled.
    image.fill(Qt::white);
    QPainter painter(&image);
    paintPage(page, painter);
    return image;
}

void setUpPagedDevice(QPagedPaintDevice &device, const PageSetup &setup)
{
    const QPageSize size(QSizeF(setup.paperWidth, setup.paperHeight), QPageSize::Millimeter);
    if (!device.setPageSize(size))
        throw Exception(QStringLiteral("El dispositivo de impresión no acepta el tamaño de papel del reporte"));
    device.setPageOrientation(setup.orientation == Orientation::Portrait ? QPageLayout::Portrait : QPageLayout::Landscape);
    // The layout carries the margins; a printer draws from the paper's corner.
    if (auto *printer = dynamic_cast<QPrinter *>(&device))
        printer->setFullPage(true);
    else
        device.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

void paintPages(const PreparedReport &report, QPagedPaintDevice &device, int first, int last,
                const std::function<void(int, int)> &progress)
{
    const int count = int(report.pages.size());
    // With 5 pages, first 2 and last 0 print pages 2 to 5, and progress runs from (1, 4) to (4,
    // 4).
    if (last <= 0 || last > count)
        last = count;
    first = std::max(first, 1);
    QPainter painter;
    if (!painter.begin(&device))
        throw EInOutError(QStringLiteral("No se pudo iniciar la impresión del reporte"));
    EventPump pump;
    for (int p = first; p <= last; ++p) {
        // Beginning the painter already opened the first device page.
        if (p > first)
            device.newPage();
        paintPage(report.pages[p - 1], painter);
        if (progress)
            progress(p - first + 1, last - first + 1);
        pump();
    }
    if (!painter.end())
        throw EInOutError(QStringLiteral("No se pudo terminar la impresión del reporte"));
}

} // namespace rtl::report
