#include "fixture.h"

#include "platform/core/error.h"
#include "platform/report/layoutpass_p.h"

#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

using namespace rtl::report;
using fixture::SampleReport;

namespace {

constexpr double Grey = 233;

bool isGrey(const Item *i)
{
    return i->fill.isValid() && i->fill == QColor(Grey, Grey, Grey);
}

QString pageText(const Page &page, BandKind band)
{
    QStringList out;
    for (const Item &i : page.items)
        if (i.band == band)
            for (const TextLine &l : i.lines)
                out.append(l.text());
    return out.join(u'|');
}

} // namespace

TEST(Layout, BandsInOrderWithOddRowsGreyRestartingAtEachBand)
{
    SampleReport s;
    for (const char *t : {"a1", "a2"})
        s.firstRows->append({QString::fromUtf8(t)});
    for (const char *t : {"b1", "b2", "b3"})
        s.secondRows->append({QString::fromUtf8(t)});
    s.report.prepare();
    const PreparedReport &r = s.report.prepared();
    ASSERT_EQ(r.pages.size(), 1u);
    const auto items = fixture::dataItems(r.pages[0]);
    ASSERT_EQ(items.size(), 5u);
    const char *texts[] = {"a1", "a2", "b1", "b2", "b3"};
    const bool grey[] = {true, false, true, false, true};
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i]->lines.at(0).text(), QString::fromUtf8(texts[i]));
        EXPECT_EQ(isGrey(items[i]), grey[i]) << texts[i];
        if (i > 0) { // one 6 mm row after the other
            EXPECT_NEAR(items[i]->rect.top() - items[i - 1]->rect.top(), 6.0, 1e-9);
        }
    }
    // Margins: the header at the top margin, the first row right below it,
    // the footer ending at the bottom margin.
    EXPECT_NEAR(items[0]->rect.top(), 10 + 20 + 1, 1e-9);
    EXPECT_NEAR(items[0]->rect.left(), 10, 1e-9);
    double footerBottom = 0;
    for (const Item &i : r.pages[0].items)
        if (i.band == BandKind::PageFooter)
            footerBottom = std::max(footerBottom, i.rect.bottom());
    EXPECT_NEAR(footerBottom, 279.4 - 10, 1e-9);
    EXPECT_EQ(pageText(r.pages[0], BandKind::PageHeader), QStringLiteral("Título|Página: 1 de 1"));
}

TEST(Layout, EmptyFirstSourcePrintsOnlyTheSecondBand)
{
    SampleReport s;
    for (const char *t : {"b1", "b2", "b3"})
        s.secondRows->append({QString::fromUtf8(t)});
    s.report.prepare();
    const auto items = fixture::dataItems(s.report.prepared().pages.at(0));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_TRUE(isGrey(items[0]));
    EXPECT_FALSE(isGrey(items[1]));
    EXPECT_TRUE(isGrey(items[2]));
}

TEST(Layout, RowsGrowWithTheirTextAndPagesBreakBetweenRows)
{
    SampleReport s;
    s.firstRows->append({QStringLiteral("uno\r\ndos\r\ntres")});
    for (int i = 0; i < 80; ++i)
        s.firstRows->append({QStringLiteral("fila %1").arg(i + 2)});
    s.report.prepare();
    const PreparedReport &r = s.report.prepared();
    const auto first = fixture::dataItems(r.pages.at(0));
    ASSERT_EQ(first[0]->lines.size(), 3u);
    EXPECT_NEAR(first[0]->rect.height(), 3 * first[0]->lines[0].height + 2 * TextGapY, 1e-9);
    EXPECT_NEAR(first[1]->rect.top(), first[0]->rect.bottom() + 1, 1e-9);

    ASSERT_GT(r.pages.size(), 1u);
    int line = 0;
    for (size_t p = 0; p < r.pages.size(); ++p) {
        double footerTop = 1e9;
        for (const Item &i : r.pages[p].items)
            if (i.band == BandKind::PageFooter)
                footerTop = std::min(footerTop, i.rect.top());
        for (const Item *i : fixture::dataItems(r.pages[p])) {
            ++line;
            EXPECT_LE(i->rect.bottom(), footerTop + 1e-9);
            EXPECT_EQ(isGrey(i), line % 2 != 0) << "line " << line;
            if (line > 1) {
                EXPECT_EQ(i->lines.at(0).text(), QStringLiteral("fila %1").arg(line));
            }
        }
        EXPECT_EQ(pageText(r.pages[p], BandKind::PageHeader),
                  QStringLiteral("Título|Página: %1 de %2").arg(p + 1).arg(r.pages.size()));
    }
    EXPECT_EQ(line, 81);
}

TEST(Layout, ARowTallerThanThePageRestSplitsAcrossPages)
{
    SampleReport s;
    for (int i = 0; i < 30; ++i)
        s.firstRows->append({QStringLiteral("corta %1").arg(i + 1)});
    QStringList long_;
    for (int i = 0; i < 150; ++i)
        long_.append(QStringLiteral("<b>%1</b>  línea del registro").arg(i + 1));
    s.secondRows->append({long_.join(QStringLiteral("\r\n"))});
    s.secondRows->append({QStringLiteral("después")});
    s.report.prepare();
    const PreparedReport &r = s.report.prepared();
    ASSERT_GE(r.pages.size(), 3u);

    // The long row's lines follow each other over the pages, each part grey,
    // none below the data area; the next row comes after its last part.
    QStringList seen;
    int parts = 0;
    for (const Page &page : r.pages) {
        double footerTop = 1e9;
        for (const Item &i : page.items)
            if (i.band == BandKind::PageFooter)
                footerTop = std::min(footerTop, i.rect.top());
        for (const Item *i : fixture::dataItems(page)) {
            if (!i->lines.empty() && !i->lines[0].text().contains(QStringLiteral("línea")))
                continue;
            ++parts;
            EXPECT_TRUE(isGrey(i));
            EXPECT_LE(i->rect.bottom(), footerTop + 1e-9);
            for (const TextLine &l : i->lines) {
                EXPECT_LE(i->rect.top() + l.top + l.height, footerTop + 1e-9);
                EXPECT_TRUE(l.segments.at(0).bold);
                seen.append(l.text());
            }
        }
    }
    EXPECT_GE(parts, 3);
    ASSERT_EQ(seen.size(), 150);
    for (int i = 0; i < 150; ++i)
        EXPECT_EQ(seen[i], QStringLiteral("%1  línea del registro").arg(i + 1));
    const auto last = fixture::dataItems(r.pages.back());
    EXPECT_EQ(last.back()->lines.at(0).text(), QStringLiteral("después"));
    EXPECT_FALSE(isGrey(last.back()));
}

// One band of thousands of lines (a run's error row): every line once, in
// order, each page after the first filled the same way from the top of its
// data area, the lines one line height apart, none below the footer.
TEST(Layout, OneBandOfThousandsOfLinesFillsEveryPageFromTheTop)
{
    for (const int count : {1, 57, 3001}) {
        SCOPED_TRACE(count);
        SampleReport s;
        s.firstRows->append({QStringLiteral("antes")});
        QStringList long_;
        for (int i = 0; i < count; ++i)
            long_.append(QStringLiteral("<b>%1</b>  préstamo con error").arg(1001 + i));
        s.secondRows->append({long_.join(QStringLiteral("\r\n"))});
        s.report.prepare();
        const PreparedReport &r = s.report.prepared();

        QStringList seen;
        std::vector<size_t> perPage;
        for (size_t p = 0; p < r.pages.size(); ++p) {
            double footerTop = 1e9;
            for (const Item &i : r.pages[p].items)
                if (i.band == BandKind::PageFooter)
                    footerTop = std::min(footerTop, i.rect.top());
            size_t onPage = 0;
            for (const Item *i : fixture::dataItems(r.pages[p])) {
                if (i->lines.empty() || i->lines[0].text() == QStringLiteral("antes"))
                    continue;
                if (p > 0) {
                    EXPECT_NEAR(i->rect.top(), 10 + 20, 1e-6) << "page " << p + 1; // margin and header band
                    EXPECT_NEAR(i->lines.front().top, TextGapY, 1e-6) << "page " << p + 1;
                }
                for (size_t k = 0; k < i->lines.size(); ++k) {
                    const TextLine &l = i->lines[k];
                    if (k > 0) {
                        EXPECT_NEAR(l.top - i->lines[k - 1].top, l.height, 1e-6);
                        EXPECT_NEAR(l.baseline - i->lines[k - 1].baseline, l.height, 1e-6);
                    }
                    EXPECT_LE(i->rect.top() + l.top + l.height, footerTop + 1e-6);
                    seen.append(l.text());
                }
                onPage += i->lines.size();
            }
            perPage.push_back(onPage);
        }
        ASSERT_EQ(seen.size(), count);
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(seen[i], QStringLiteral("%1  préstamo con error").arg(1001 + i));
        // Pages between the first and the last hold the same number of lines.
        for (size_t p = 2; p + 1 < perPage.size(); ++p)
            EXPECT_EQ(perPage[p], perPage[1]) << "page " << p + 1;
        if (count == 3001) {
            EXPECT_GT(r.pages.size(), 40u);
        }
    }
}

TEST(Layout, ObjectsBelowAGrowingTextMoveDown)
{
    Report report;
    report.variables.push_back({QStringLiteral("Nombre"), {}, {}});
    QString name;
    report.setOnGetValue([&](const QString &var, rtl::Variant &value) {
        if (var == QStringLiteral("Nombre"))
            value = name;
    });
    Band header{QStringLiteral("Encabezado"), BandKind::PageHeader, 25, {}, true, false, {}, {}};
    TextObject big = SampleReport::text(QRectF(40, 3, 120, 5), QStringLiteral("[Nombre]"), 13, true);
    TextObject nit = SampleReport::text(QRectF(110, 8, 50, 4), QStringLiteral("NIT: 1"), 11, true);
    TextObject title = SampleReport::text(QRectF(40, 11.97, 120, 4), QStringLiteral("Título"), 11, true);
    TextObject side = SampleReport::text(QRectF(170, 8, 26, 4), QStringLiteral("Página: [PAGE#]"), 8, true);
    nit.shiftWhenOverlapped = title.shiftWhenOverlapped = true;
    side.stretch = false;
    header.texts = {big, nit, title, side};
    report.bands.push_back(header);

    auto headerItems = [&] {
        report.prepare();
        std::vector<QRectF> rects;
        for (const Item &i : report.prepared().pages.at(0).items)
            rects.push_back(i.rect);
        return rects;
    };
    name = QStringLiteral("Empresa");
    const auto one = headerItems();
    EXPECT_NEAR(one[1].top(), 10 + 8, 1e-9);
    EXPECT_NEAR(one[2].top(), 10 + 11.97, 1e-9);

    name = QStringLiteral("Compañía de préstamos y créditos de difícil cobro de los empleados de la casa");
    const auto two = headerItems();
    const double growth = two[0].height() - one[0].height();
    ASSERT_GT(growth, 2.0);
    EXPECT_NEAR(two[1].top(), two[0].bottom(), 1e-9);                   // touched the name: moves to its end
    EXPECT_NEAR(two[2].top(), two[1].bottom() - (8 + 4 - 11.97), 1e-9); // keeps its 0.03 mm overlap with NIT
    EXPECT_NEAR(two[3].top(), one[3].top(), 1e-9);                      // does not shift
}

TEST(Layout, TemplateFaultsAndVariablesFollowTheGetValueEvent)
{
    SampleReport s;
    s.firstRows->append({QStringLiteral("x")});
    QStringList asked;
    s.report.setOnGetValue([&](const QString &var, rtl::Variant &value) {
        asked.append(var + u'=' + value.toStringOrEmpty());
        if (var == QStringLiteral("Titulo"))
            value = QStringLiteral("Cambiado");
    });
    s.report.prepare();
    EXPECT_EQ(pageText(s.report.prepared().pages[0], BandKind::PageHeader), QStringLiteral("Cambiado|Página: 1 de 1"));
    EXPECT_TRUE(asked.contains(QStringLiteral("Titulo=Título")));

    struct Case
    {
        const char *content;
        const char *message;
    };
    const Case cases[] = {
        {"[Tercero.\"TXT\"]", "desconocido: Tercero"},
        {"[Primero.\"NADA\"]", "no tiene el campo NADA"},
        {"[titulo]", "variable no declarada: titulo"},
    };
    for (const Case &c : cases) {
        SampleReport bad;
        bad.report.bands[0].texts[0].content = QString::fromUtf8(c.content);
        try {
            bad.report.prepare();
            ADD_FAILURE() << c.content;
        } catch (const rtl::Exception &e) {
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.message))) << e.message().toStdString();
            EXPECT_TRUE(bad.report.prepared().pages.empty());
        }
    }
}

// Laid out on the interface thread, a long report lets the thread's timers
// run between pages; the pages are those of a layout without events.
TEST(Layout, ALongReportLetsTheInterfaceThreadRunItsTimers)
{
    // Rows that take a millisecond each to read: about 40 ms a page.
    Report report;
    DataLink link;
    auto rows = std::make_unique<fixture::SlowRows>(QStringList{QStringLiteral("TXT")});
    for (int i = 0; i < 120; ++i)
        rows->append({QStringLiteral("fila %1").arg(i + 1)});
    link.setUserName(QStringLiteral("Primero"));
    link.setSource(std::move(rows));
    report.addLink(&link);
    report.bands.push_back(SampleReport::dataBand(QStringLiteral("Primero")));

    int ticks = 0;
    QTimer timer;
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start();
    report.prepare();
    timer.stop();
    EXPECT_GT(ticks, 0);
    const PreparedReport shown = report.prepared();
    ASSERT_GE(shown.pages.size(), 3u);

    // The same layout on a thread of its own, where no events are handled.
    PreparedReport plain;
    std::unique_ptr<QThread> t(QThread::create([&] { plain = layoutReport(report); }));
    t->start();
    t->wait();
    ASSERT_EQ(plain.pages.size(), shown.pages.size());
    for (size_t p = 0; p < plain.pages.size(); ++p)
        EXPECT_EQ(pageText(plain.pages[p], BandKind::MasterData), pageText(shown.pages[p], BandKind::MasterData));
}

// Laid out a slice at a time, the smallest slices there are, a report gets
// the pages of a layout at once; completed pages show while the rest are
// laid out, a row split over many pages included, and a report that prints
// its total of pages shows none before it is known.
TEST(Layout, InSlicesPagesComeAsTheyAreCompleted)
{
    struct Case
    {
        const char *name;
        int rows;      // rows of one line
        int longLines; // lines of one row after them
        bool total;    // the header prints the total of pages
    } cases[] = {
        {"rows, total printed", 300, 0, true},
        {"rows, no total", 300, 0, false},
        {"one row over many pages", 0, 400, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SampleReport s;
        if (!c.total)
            s.report.bands[0].texts[1].content = QStringLiteral("Página: [PAGE#]");
        for (int i = 0; i < c.rows; ++i)
            s.firstRows->append({QStringLiteral("fila %1").arg(i + 1)});
        QStringList long_;
        for (int i = 0; i < c.longLines; ++i)
            long_.append(QStringLiteral("<b>%1</b>  préstamo con error").arg(1001 + i));
        if (c.longLines > 0)
            s.secondRows->append({long_.join(QStringLiteral("\r\n"))});
        const PreparedReport whole = layoutReport(s.report);
        ASSERT_GE(whole.pages.size(), 5u);

        LayoutJob job(s.report);
        size_t seen = 0;
        int steps = 0, stepsWithSomePages = 0, firstPageStep = -1;
        while (!job.step([] { return true; })) {
            ++steps;
            const PageList &pages = job.prepared().pages;
            ASSERT_GE(pages.size(), seen);
            if (pages.size() > seen) // a new page is already as it ends up
                fixture::expectSamePage(pages.back(), whole.pages[pages.size() - 1]);
            seen = pages.size();
            if (seen > 0 && firstPageStep < 0)
                firstPageStep = steps;
            if (seen > 0 && seen < whole.pages.size())
                ++stepsWithSomePages;
        }
        EXPECT_GE(steps, int(whole.pages.size()) - 1); // at least at every page break
        EXPECT_GT(stepsWithSomePages, 0);
        // Counting the pages takes a pass over every row before the first.
        if (c.total)
            EXPECT_GT(firstPageStep, steps / 2);
        else
            EXPECT_LT(firstPageStep, steps / 2);
        fixture::expectSameReport(job.prepared(), whole);
    }
}
