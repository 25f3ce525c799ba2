/*
 * Checks how marked-up report text turns into styled runs and how those runs are broken into
 * positioned lines. The markup test compares the output of parseMarkup as strings; the breaking
 * tests pass such runs to breakLines and read back each segment's x and width and each line's top.
 * The last test holds the measurer against Qt's own font metrics, because wrapping and alignment
 * are only right if text is drawn as wide as it was measured.
 */
#include "platform/report/textlayout.h"

#include <gtest/gtest.h>

using namespace rtl::report;

namespace {

// Style letters come in the fixed order b, i, u before the braced text, so a bold italic run "b"
// reads bi{b}. The braces expose run boundaries: the same text split into more runs fails the
// comparison.
QString describe(const std::vector<Run> &runs)
{
    QString out;
    for (const Run &r : runs)
        out += QStringLiteral("%1%2%3{%4}").arg(r.bold ? "b" : "", r.italic ? "i" : "", r.underline ? "u" : "", r.text);
    return out;
}

} // namespace

TEST(Markup, TagsSwitchStyleAndOtherTextStaysLiteral)
{
    struct Case
    {
        const char *text;
        bool html;
        const char *runs;
    };
    // With html false the tags stay literal, but \r\n and a lone \r still become \n. An unclosed
    // tag holds to the end of the text, and a closing tag with no opening one is dropped.
    const Case cases[] = {
        {"<b>25</b>  Mensaje", true, "b{25}{  Mensaje}"},
        {"<B>x</B>y", true, "b{x}{y}"},
        {"<b>25</b>  Mensaje", false, "{<b>25</b>  Mensaje}"},
        {"a < b y c <> d", true, "{a < b y c <> d}"},
        {"<script>x</script>", true, "{<script>x</script>}"},
        {"<b>abierta", true, "b{abierta}"},
        {"</b>suelta", true, "{suelta}"},
        {"<b>a<i>b</i></b><u>c</u>", true, "b{a}bi{b}u{c}"},
        {"uno\r\ndos\rtres\ncuatro", false, "{uno\ndos\ntres\ncuatro}"},
        {"uno<br>dos<BR/>tres", true, "{uno\ndos\ntres}"},
        {"", true, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(describe(parseMarkup(QString::fromUtf8(c.text), c.html)), QString::fromUtf8(c.runs)) << c.text;
}

TEST(LineBreaking, WrapsWithinTheWidthKeepingEveryWordInOrder)
{
    TextMeasurer m;
    FontSpec font;
    const QString text = QStringLiteral("El préstamo del empleado no tiene fecha de capitalización válida y se "
                                        "omite del proceso de créditos de difícil cobro");
    // Only 300 takes the whole sentence on one line; the other widths must wrap.
    for (double width : {20.0, 45.0, 80.0, 300.0}) {
        const auto lines = m.breakLines(parseMarkup(text, false), font, width, true, HAlign::Left);
        QStringList words;
        for (const TextLine &l : lines) {
            double right = 0;
            for (const TextSegment &s : l.segments)
                right = s.x + s.width;
            EXPECT_LE(right, width + 1e-9) << width;
            words += l.text().split(u' ', Qt::SkipEmptyParts);
        }
        // Spaces at a break are skipped when splitting, so their place doesn't matter, but a word
        // cut in two would gain a space here and fail.
        EXPECT_EQ(words.join(u' '), text) << width;
        EXPECT_EQ(lines.size() == 1, width == 300.0) << width;
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_DOUBLE_EQ(lines[i].top, i * m.lineHeight(font));
    }
}

TEST(LineBreaking, BreaksLongWordsAndKeepsParagraphsAndStyles)
{
    TextMeasurer m;
    FontSpec font;
    // Without a space to break at, the word itself must be cut; joining the lines with no
    // separator shows that no letter is lost or added.
    const auto word = m.breakLines(parseMarkup(QString(60, u'W'), false), font, 30, true, HAlign::Left);
    ASSERT_GT(word.size(), 1u);
    QString joined;
    for (const TextLine &l : word)
        joined += l.text();
    EXPECT_EQ(joined, QString(60, u'W'));

    const auto paras = m.breakLines(parseMarkup(QStringLiteral("<b>25</b>  uno\r\ndos"), true), font, 100, true, HAlign::Left);
    ASSERT_EQ(paras.size(), 2u);
    ASSERT_EQ(paras[0].segments.size(), 2u);
    EXPECT_TRUE(paras[0].segments[0].bold);
    EXPECT_EQ(paras[0].segments[0].text, QStringLiteral("25"));
    EXPECT_FALSE(paras[0].segments[1].bold);
    EXPECT_EQ(paras[0].segments[1].text, QStringLiteral("  uno"));
    EXPECT_NEAR(paras[0].segments[1].x, paras[0].segments[0].width, 1e-9);
    EXPECT_EQ(paras[1].text(), QStringLiteral("dos"));

    // With wrapping off, the same text stays on one line although it exceeds the width.
    const auto unwrapped = m.breakLines(parseMarkup(QString(60, u'W'), false), font, 30, false, HAlign::Left);
    EXPECT_EQ(unwrapped.size(), 1u);
}

TEST(LineBreaking, AlignsEachLine)
{
    TextMeasurer m;
    FontSpec font;
    const auto runs = parseMarkup(QStringLiteral("Quelvo: QBPPDICO"), false);
    const double w = m.width(font, false, false, QStringLiteral("Quelvo: QBPPDICO"));
    const auto right = m.breakLines(runs, font, 40, true, HAlign::Right);
    EXPECT_NEAR(right[0].segments.back().x + right[0].segments.back().width, 40, 1e-6);
    const auto center = m.breakLines(runs, font, 40, true, HAlign::Center);
    // Holds only while the text fits one line of 40, as w measures all of it.
    EXPECT_NEAR(center[0].segments.front().x, (40 - w) / 2, 1e-6);
    EXPECT_GT(m.width(font, true, false, QStringLiteral("Mensaje")), m.width(font, false, false, QStringLiteral("Mensaje")));
}

TEST(LineBreaking, MeasuredWidthIsTheWidthTheTextIsDrawnWith)
{
    // The reference the measurer uses: 1200 dots per inch.
    QImage reference(1, 1, QImage::Format_ARGB32);
    // 1200 dots per inch / 0.0254 m is about 47244 dots per metre.
    reference.setDotsPerMeterX(47244);
    reference.setDotsPerMeterY(47244);
    TextMeasurer m;
    FontSpec font;
    const char *texts[] = {"Error al liquidar el préstamo 123: la cuota supera el saldo", "AVATAR Te To Wa", "Compañía Uno S.A.",
                           "e\xcc\x81 combinada", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d mundo"};
    for (const char *t : texts)
        for (bool bold : {false, true}) {
            const QString text = QString::fromUtf8(t);
            // The advance is in dots, so 1200 of them give 25.4 mm, the measurer's unit.
            const double drawn = QFontMetricsF(reportFont(font, bold, false), &reference).horizontalAdvance(text) * 25.4 / 1200;
            EXPECT_NEAR(m.width(font, bold, false, text), drawn, 1e-3) << t;
        }
}
