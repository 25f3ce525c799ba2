/*
 * Supplies a small ready-made report and exact comparisons for the report tests. SampleReport
 * wires two in-memory row sources through data links to a report with a header, two data bands and
 * a footer; a test appends rows, may adjust the report, and then calls prepare(). The compare
 * functions walk two prepared reports from pages down to text segments and report differences as
 * test failures.
 */
#pragma once

#include "platform/report/report.h"
#include "support/reportpages.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>
#include <tuple>

namespace fixture {

using namespace rtl::report;

// A small report: a header with the page number and a variable, a data band
// per source (6 mm rows of one growing text, grey on odd lines) and a footer.
struct SampleReport
{
    // The links are handed to the report by address, so a fixture should stay where it was built.
    Report report;
    DataLink first, second;
    // Plain pointers for adding rows; the sources themselves are handed over to the links.
    MemoryRowSource *firstRows = nullptr;
    MemoryRowSource *secondRows = nullptr;

    SampleReport()
    {
        auto a = std::make_unique<MemoryRowSource>(QStringList{QStringLiteral("TXT")});
        auto b = std::make_unique<MemoryRowSource>(QStringList{QStringLiteral("TXT")});
        // Taken before the move below, after which a and b are empty.
        firstRows = a.get();
        secondRows = b.get();
        first.setUserName(QStringLiteral("Primero"));
        first.setSource(std::move(a));
        second.setUserName(QStringLiteral("Segundo"));
        second.setSource(std::move(b));
        report.addLink(&first);
        report.addLink(&second);
        // The header text "[Titulo]" is replaced by this value, so it prints as "Título".
        report.variables.push_back({QStringLiteral("Titulo"), QStringLiteral(" Globales"), QStringLiteral("Título")});

        Band header{QStringLiteral("Encabezado"), BandKind::PageHeader, 20, {}, true, false, {}, {}};
        header.texts.push_back(text(QRectF(0, 2, 120, 5), QStringLiteral("[Titulo]"), 13, true));
        header.texts.push_back(text(QRectF(160, 2, 35, 4), QStringLiteral("Página: [PAGE#] de [TOTALPAGES#]"), 8, true));
        // The band is copied into the list, so its texts must be added first. Tests rely on the
        // positions: band 0 is the header, and its texts[1] is the page number.
        report.bands.push_back(header);
        report.bands.push_back(dataBand(QStringLiteral("Primero")));
        report.bands.push_back(dataBand(QStringLiteral("Segundo")));
        Band footer{QStringLiteral("Pie"), BandKind::PageFooter, 4, {}, false, false, {}, {}};
        footer.texts.push_back(text(QRectF(0, 0, 60, 4), QStringLiteral("Pie de página"), 11, false));
        report.bands.push_back(footer);
    }

    // Builds a text whose box may grow with its content, which lets a row of many lines become
    // taller than its band.
    static TextObject text(QRectF rect, QString content, double px, bool bold)
    {
        TextObject t;
        t.rect = rect;
        t.content = std::move(content);
        t.font.pixelSize = px;
        t.font.bold = bold;
        t.stretch = true;
        return t;
    }

    // The link name selects the source: it must equal the user name given to a DataLink, and for
    // "Primero" the content becomes [Primero."TXT"].
    static Band dataBand(const QString &link)
    {
        Band band{link + QStringLiteral("Banda"), BandKind::MasterData, 6, link, true, true, {}, {}};
        TextObject t = text(QRectF(0, 1, 195.9, 5), QStringLiteral("[%1.\"TXT\"]").arg(link), 11, false);
        // Set for data rows only, so that tags such as <b> in the cells turn into formatting.
        t.html = true;
        // Lines count from 1: rows 1, 3 and 5 get the grey background, rows 2 and 4 none.
        t.highlight = Highlight{[](int line) { return line % 2 != 0; }, QColor(233, 233, 233)};
        band.texts.push_back(t);
        return band;
    }
};

using qbptest::dataItems;
using qbptest::run;

// Rows that take a millisecond each to read.
class SlowRows : public MemoryRowSource
{
public:
    using MemoryRowSource::MemoryRowSource;
    // The wait is paid on each call, so 500 reads take at least half a second.
    QString text(int row, const QString &field) const override
    {
        QThread::msleep(1);
        return MemoryRowSource::text(row, field);
    }
};

// Declared ahead because expectSameReport() calls it before its definition.
inline void expectSamePage(const Page &pa, const Page &pb);

// Two prepared reports: set-up, information and every item of every page.
inline void expectSameReport(const PreparedReport &a, const PreparedReport &b)
{
    EXPECT_EQ(a.setup.pageWidth(), b.setup.pageWidth());
    EXPECT_EQ(a.setup.pageHeight(), b.setup.pageHeight());
    EXPECT_EQ(a.setup.paperCode, b.setup.paperCode);
    EXPECT_EQ(a.setup.orientation, b.setup.orientation);
    EXPECT_EQ(a.setup.leftMargin, b.setup.leftMargin);
    EXPECT_EQ(a.setup.bottomMargin, b.setup.bottomMargin);
    EXPECT_EQ(a.info.title, b.info.title);
    EXPECT_EQ(a.info.creator, b.info.creator);
    // Stops here when the counts differ, since the loop would otherwise index past the end of the
    // shorter list.
    ASSERT_EQ(a.pages.size(), b.pages.size());
    for (size_t p = 0; p < a.pages.size(); ++p) {
        SCOPED_TRACE(testing::Message() << "page " << p + 1);
        expectSamePage(a.pages[p], b.pages[p]);
    }
}

// Every item of two pages, exactly.
inline void expectSamePage(const Page &pa, const Page &pb)
{
    EXPECT_EQ(pa.width, pb.width);
    EXPECT_EQ(pa.height, pb.height);
    // A failed ASSERT ends this page only; expectSameReport() goes on with the next one.
    ASSERT_EQ(pa.items.size(), pb.items.size());
    for (size_t i = 0; i < pa.items.size(); ++i) {
        const Item &x = pa.items[i], &y = pb.items[i];
        EXPECT_EQ(x.kind, y.kind);
        EXPECT_EQ(x.band, y.band);
        EXPECT_EQ(x.rect, y.rect);
        EXPECT_EQ(x.fill, y.fill);
        EXPECT_EQ(x.color, y.color);
        EXPECT_EQ(x.font.family, y.font.family);
        EXPECT_EQ(x.font.pixelSize, y.font.pixelSize);
        EXPECT_EQ(x.font.bold, y.font.bold);
        EXPECT_EQ(x.imageRect, y.imageRect);
        // Both images are brought to one pixel format first, so equal pixels stored in different
        // formats count as equal.
        EXPECT_EQ(x.image.convertToFormat(QImage::Format_ARGB32), y.image.convertToFormat(QImage::Format_ARGB32));
        ASSERT_EQ(x.lines.size(), y.lines.size());
        for (size_t l = 0; l < x.lines.size(); ++l) {
            EXPECT_EQ(x.lines[l].top, y.lines[l].top);
            EXPECT_EQ(x.lines[l].baseline, y.lines[l].baseline);
            ASSERT_EQ(x.lines[l].segments.size(), y.lines[l].segments.size());
            for (size_t g = 0; g < x.lines[l].segments.size(); ++g) {
                const TextSegment &s = x.lines[l].segments[g], &t = y.lines[l].segments[g];
                EXPECT_EQ(s.text, t.text);
                // Style, position and width are compared as one tuple, so a mismatch prints all
                // five values of both segments.
                EXPECT_EQ(std::tuple(s.bold, s.italic, s.underline, s.x, s.width),
                          std::tuple(t.bold, t.italic, t.underline, t.x, t.width));
            }
        }
    }
}

} // namespace fixture
