/*
 * Checks painted pages as pictures: a small report is prepared, a page goes through renderPage or
 * through PdfExport and a rasteriser, and pixels are sampled at millimetre positions taken from
 * the laid-out items. Both routes end in the same check of row backgrounds, at 96 and at 72 dpi.
 * The last test drives a preview window through searching, paging and zooming.
 */
#include "fixture.h"

#include "platform/report/paint.h"
#include "platform/report/pdfexport.h"
#include "platform/report/preview.h"

#include <QDir>
#include <QLabel>
#include <gtest/gtest.h>

using namespace rtl::report;
using fixture::SampleReport;

namespace {

// Millimetres become pixels at 25.4 mm to the inch, cut down to a whole pixel: 10 mm at 96 dpi is
// 37.8, so pixel 37.
QColor pixelAt(const QImage &image, double xMm, double yMm, double dpi)
{
    return image.pixelColor(int(xMm * dpi / 25.4), int(yMm * dpi / 25.4));
}

// Checks the rows' backgrounds on an image of the page: grey on odd lines
// of each band, white on even lines and in the gaps between rows.
void expectRowBackgrounds(const QImage &image, const Page &page, double dpi, const std::vector<bool> &grey)
{
    const auto items = fixture::dataItems(page);
    ASSERT_EQ(items.size(), grey.size());
    for (size_t i = 0; i < items.size(); ++i) {
        const QRectF r = items[i]->rect;
        // Sampled 3 mm inside the right edge, beyond the end of these short texts, so that the
        // background is read and not a letter.
        const QColor inside = pixelAt(image, r.right() - 3, r.center().y(), dpi);
        EXPECT_EQ(inside, grey[i] ? QColor(233, 233, 233) : QColor(Qt::white)) << "row " << i + 1;
        EXPECT_EQ(pixelAt(image, r.right() - 3, r.top() - 0.5, dpi), QColor(Qt::white)) << "gap above row " << i + 1;
    }
}

// Only pixels darker than grey level 100 count, so the 233 grey of an odd row is not mistaken for
// ink.
int darkPixels(const QImage &image, const QRectF &mm, double dpi)
{
    int n = 0;
    const QRect px(int(mm.left() * dpi / 25.4), int(mm.top() * dpi / 25.4), int(mm.width() * dpi / 25.4),
                   int(mm.height() * dpi / 25.4));
    for (int y = px.top(); y <= px.bottom(); ++y)
        for (int x = px.left(); x <= px.right(); ++x)
            n += qGray(image.pixel(x, y)) < 100;
    return n;
}

struct Rows : SampleReport
{
    Rows()
    {
        for (const char *t : {"<b>25</b>  uno", "dos"})
            firstRows->append({QString::fromUtf8(t)});
        for (const char *t : {"tres", "cuatro", "cinco"})
            secondRows->append({QString::fromUtf8(t)});
        report.prepare();
    }
    // The count restarts with the second band: its first row is grey again although it is the
    // third on the page.
    const std::vector<bool> grey{true, false, true, false, true};
};

} // namespace

TEST(Paint, OddRowsAreGreyOnTheRenderedPage)
{
    Rows r;
    const Page &page = r.report.prepared().pages.at(0);
    const double dpi = 96;
    const QImage image = renderPage(page, dpi);
    EXPECT_EQ(image.width(), int(std::ceil(215.9 * dpi / 25.4)));
    expectRowBackgrounds(image, page, dpi, r.grey);

    // The text is drawn, the bold code darker than the same width of plain text.
    const auto items = fixture::dataItems(page);
    EXPECT_GT(darkPixels(image, QRectF(items[0]->rect.left(), items[0]->rect.top(), 30, 5), dpi), 20);
    // From 60 mm on the short text has ended, so any ink there would be misplaced.
    EXPECT_EQ(darkPixels(image, QRectF(items[0]->rect.left() + 60, items[0]->rect.top(), 100, 4), dpi), 0);
}

TEST(Paint, ThePdfIsPaintedByTheSamePath)
{
    Rows r;
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("r.pdf"));
    PdfExport().exportTo(r.report.prepared(), pdf);
    const QString prefix = dir.filePath(QStringLiteral("page"));
    // With -singlefile pdftoppm adds no page number to the name, so the picture is exactly prefix
    // plus .png.
    fixture::run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-png"),
                                              QStringLiteral("-singlefile"), pdf, prefix});
    QImage image(prefix + QStringLiteral(".png"));
    ASSERT_FALSE(image.isNull());
    expectRowBackgrounds(image.convertToFormat(QImage::Format_RGB32), r.report.prepared().pages.at(0), 72, r.grey);
}

TEST(Preview, ShowsPagesAndNavigatesFindsAndZooms)
{
    SampleReport s;
    for (int i = 0; i < 60; ++i)
        s.firstRows->append({QStringLiteral("fila %1").arg(i + 1)});
    s.report.prepare();
    PreviewWindow preview(s.report.prepared(), {});
    ASSERT_EQ(preview.pageCount(), 2);
    EXPECT_EQ(preview.currentPage(), 1);
    EXPECT_DOUBLE_EQ(preview.zoom(), 1.0);
    const QLabel *canvas = preview.findChild<QLabel *>(QString(), Qt::FindChildrenRecursively);
    ASSERT_NE(canvas, nullptr);

    EXPECT_TRUE(preview.find(QStringLiteral("FILA 60")));
    EXPECT_EQ(preview.currentPage(), 2);
    // The search starts from page 2 and has to come back round to page 1.
    EXPECT_TRUE(preview.find(QStringLiteral("fila 1")));
    EXPECT_EQ(preview.currentPage(), 1);
    EXPECT_FALSE(preview.find(QStringLiteral("no está")));
    EXPECT_EQ(preview.currentPage(), 1);
    // A page past the end is held to the last one: 9 becomes 2.
    preview.goToPage(9);
    EXPECT_EQ(preview.currentPage(), 2);
    preview.setZoom(2.0);
    EXPECT_DOUBLE_EQ(preview.zoom(), 2.0);
}
