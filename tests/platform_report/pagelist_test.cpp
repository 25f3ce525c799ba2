#include "fixture.h"

#include <gtest/gtest.h>
#include <stdexcept>

using namespace rtl::report;

namespace {

// A page told apart by its number: a logo shared by every page, a grey
// line with a bold code and the number in its text, and a long text that
// makes many pages more than the list keeps in memory.
Page numberedPage(int n)
{
    static const QImage logo = [] {
        QImage image(8, 4, QImage::Format_ARGB32);
        image.fill(QColor(20, 90, 160));
        return image;
    }();
    Page page{215.9, 279.4, {}};
    Item picture;
    picture.kind = Item::Kind::Picture;
    picture.band = BandKind::PageHeader;
    picture.rect = QRectF(10, 10, 20, 10);
    picture.image = logo;
    picture.imageRect = QRectF(10, 12.5, 20, 5);
    page.items.push_back(picture);
    Item text;
    text.band = BandKind::MasterData;
    text.rect = QRectF(10, 30 + n * 0.1, 195.9, 6);
    text.fill = n % 2 ? QColor(233, 233, 233) : QColor();
    TextLine line;
    line.top = 0.26;
    line.height = 4.4;
    line.baseline = 3.5;
    line.segments.push_back({QStringLiteral("E%1").arg(n), true, false, false, 0.53, 6.1});
    line.segments.push_back({QStringLiteral("  línea de la página %1").arg(n), false, false, false, 6.63, 40.2});
    text.lines.push_back(line);
    line.segments = {{QString(10000, QChar(u'a' + n % 26)), false, true, false, 0.53, 190}};
    line.top += line.height;
    line.baseline += line.height;
    text.lines.push_back(line);
    page.items.push_back(text);
    return page;
}

void readsEveryPageBack()
{
    const int count = int(PageList::CachedPages) * 4;
    PageList list;
    for (int n = 0; n < count; ++n)
        list.push_back(numberedPage(n));
    ASSERT_EQ(list.size(), size_t(count));
    std::vector<int> order;
    for (int n = count - 1; n >= 0; --n)
        order.push_back(n);
    for (int n = 0; n < count; n += 7)
        order.push_back(n);
    for (const int n : order) {
        SCOPED_TRACE(testing::Message() << "page " << n);
        fixture::expectSamePage(list[size_t(n)], numberedPage(n));
    }
    int n = 0;
    for (const Page &page : list)
        EXPECT_EQ(page.items.at(1).lines.at(0).text(), numberedPage(n++).items.at(1).lines.at(0).text());
    EXPECT_EQ(n, count);
    EXPECT_THROW(list.at(size_t(count)), std::out_of_range);
}

} // namespace

// Far more pages than are kept decoded, and than are kept encoded in memory
// before the temporary file: each reads back exactly as stored, whatever
// the order of reading; and so when no temporary file can be made.
TEST(PageList, ReadsEveryPageBackAsStoredInAnyOrder)
{
    for (const bool noTemporaryFolder : {false, true}) {
        SCOPED_TRACE(noTemporaryFolder ? "no temporary folder" : "temporary folder");
        const QByteArray saved = qgetenv("TMPDIR");
        if (noTemporaryFolder)
            qputenv("TMPDIR", "/sin/carpeta/temporal");
        readsEveryPageBack();
        if (noTemporaryFolder && saved.isNull())
            qunsetenv("TMPDIR");
        else if (noTemporaryFolder)
            qputenv("TMPDIR", saved);
    }
}

// Copies share what is stored but not their changes.
TEST(PageList, CopiesKeepTheirOwnPages)
{
    PageList original;
    for (int n = 0; n < 20; ++n)
        original.push_back(numberedPage(n));
    const Page page3 = original[3]; // decoded, so the copy also holds it
    PageList copy = original;
    copy.replace(3, numberedPage(100));
    original.push_back(numberedPage(20));

    EXPECT_EQ(copy.size(), 20u);
    EXPECT_EQ(original.size(), 21u);
    fixture::expectSamePage(original[3], page3);
    fixture::expectSamePage(copy[3], numberedPage(100));

    // The copy takes the pages added to the original since, and keeps its edit.
    copy.extendFrom(original);
    ASSERT_EQ(copy.size(), 21u);
    fixture::expectSamePage(copy[20], numberedPage(20));
    fixture::expectSamePage(copy[3], numberedPage(100));

    // A list that never shared the pages stores them itself.
    PageList other;
    other.push_back(numberedPage(0));
    other.extendFrom(original);
    ASSERT_EQ(other.size(), 21u);
    fixture::expectSamePage(other[20], numberedPage(20));
    original.clear();
    fixture::expectSamePage(other[19], numberedPage(19));
}
