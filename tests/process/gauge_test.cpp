#include "host/forms/ggauge.h"

#include <QImage>
#include <gtest/gtest.h>

namespace {

struct GaugeCase
{
    int min, max, progress;
    int stored, percent;
    const char *text;
};

TEST(Gauge, ClampsAndTruncatesThePercentage)
{
    const GaugeCase cases[] = {
        {0, 3, 2, 2, 66, "66%"},                                                             // truncated, not rounded
        {0, 100, 150, 100, 100, "100%"},                                                     // above the maximum: full
        {0, 100, -5, 0, 0, "0%"},                                                            // below the minimum
        {5, 5, 5, 5, 0, "0%"},                                                               // no span
        {0, 0, 0, 0, 0, "0%"},                                                               // the form's stored state
        {10, 20, 15, 15, 50, "50%"},                                                         // counted from the minimum
        {0, 120, 100, 100, 83, "83%"},   {0, 2147483647, 2147483646, 2147483646, 99, "99%"}, // no overflow
    };
    for (const auto &c : cases) {
        TGauge g;
        g.setMaxValue(c.max);
        g.setMinValue(c.min);
        g.setProgress(c.progress);
        SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << " at " << c.progress);
        EXPECT_EQ(g.Progress(), c.stored);
        EXPECT_EQ(g.PercentDone(), c.percent);
        EXPECT_EQ(g.PercentText(), QString::fromLatin1(c.text));
    }
}

TEST(Gauge, LoweringTheMaximumPullsTheProgressDown)
{
    TGauge g;
    g.setMaxValue(100);
    g.setProgress(80);
    g.setMaxValue(50);
    EXPECT_EQ(g.Progress(), 50);
    EXPECT_EQ(g.PercentDone(), 100);
    EXPECT_EQ(g.BackColor(), QColor(Qt::white));
    EXPECT_EQ(g.ForeColor(), QColor(Qt::black));
}

// The bar fills the percentage of the inner width in the fore colour; the
// text is centred, in black or white by what lies beneath each part of it.
TEST(Gauge, PaintsBarAndReadableCentredText)
{
    // The text is drawn black or white, whichever contrasts with what is
    // beneath it: black on lime and on white, white on navy.
    struct Case
    {
        QColor bar;
        QRgb textOnBar;
    };
    const Case cases[] = {
        {QColor(0, 255, 0), qRgb(0, 0, 0)},
        {QColor(0, 0, 128), qRgb(255, 255, 255)},
    };
    for (const Case &c : cases) {
        TGauge g;
        g.resize(202, 24);
        QFont f(QStringLiteral("Arial"));
        f.setBold(true);
        f.setPixelSize(14);
        g.setFont(f);
        g.setForeColor(c.bar);
        g.setMaxValue(2);
        g.setProgress(1); // 50%: the bar ends at the middle, under the text
        QImage img(g.size(), QImage::Format_RGB32);
        g.render(&img);

        const QRgb bar = c.bar.rgb(), white = qRgb(255, 255, 255), black = qRgb(0, 0, 0);
        EXPECT_EQ(img.pixel(0, 0), black);   // border
        EXPECT_EQ(img.pixel(5, 3), bar);     // bar, left of the text
        EXPECT_EQ(img.pixel(195, 3), white); // back, right of the text

        int minX = img.width(), maxX = -1, minY = img.height(), maxY = -1;
        bool textOnBack = false, textOnBar = false;
        for (int y = 1; y < img.height() - 1; ++y)
            for (int x = 1; x < img.width() - 1; ++x) {
                const QRgb px = img.pixel(x, y);
                const bool onBar = x < 1 + 100;
                if (px == (onBar ? bar : white))
                    continue;
                minX = qMin(minX, x), maxX = qMax(maxX, x), minY = qMin(minY, y), maxY = qMax(maxY, y);
                textOnBack |= !onBar && px == black;
                textOnBar |= onBar && px == c.textOnBar;
            }
        EXPECT_TRUE(textOnBack) << c.bar.name().toStdString();
        EXPECT_TRUE(textOnBar) << c.bar.name().toStdString();
        ASSERT_GE(maxX, 0);
        // Centred within two pixels either way.
        EXPECT_NEAR((minX + maxX) / 2.0, 101.0, 3.0);
        EXPECT_NEAR((minY + maxY) / 2.0, 12.0, 3.0);
    }
}

} // namespace
