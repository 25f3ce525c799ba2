#pragma once

// The one paint path: the preview, the printer, the PDF file and images all
// draw a page with paintPage.

#include "platform/report/layout.h"

#include <QImage>

class QPainter;
class QPagedPaintDevice;

namespace rtl::report {

// Paints the page at the resolution of the painter's device, the page's
// top left corner at the painter's origin.
void paintPage(const Page &page, QPainter &painter);

// The page as an image at the given resolution, on white.
QImage renderPage(const Page &page, double dpi);

// Sets a paged device (printer, PDF writer) to the report's paper, with the
// page's corner as the painter's origin.
void setUpPagedDevice(QPagedPaintDevice &device, const PageSetup &setup);

// Paints pages first to last (1-based, inclusive; 0 = the last page) on a
// device already set up, one device page each.
void paintPages(const PreparedReport &report, QPagedPaintDevice &device, int first = 1, int last = 0,
                const std::function<void(int done, int total)> &progress = {});

} // namespace rtl::report
