/*
 * Turns text with simple markup into styled runs, and runs into aligned lines measured in
 * millimetres. breakLines cuts the runs from parseMarkup into paragraphs and passes them to a
 * LineBreaker, which measures words, gathers them as pieces and has makeLine turn each full set
 * into a TextLine. Font metrics are taken on one image of fixed resolution, so no output device
 * affects the layout. Measuring fills caches in the TextMeasurer without a lock, so one measurer
 * must not be used by two threads at once.
 */
#include "platform/report/textlayout.h"

#include <array>
#include <cmath>

namespace rtl::report {

namespace {

constexpr int ReferenceDpi = 1200;
// Metrics come in reference pixels, and each value is converted once as it leaves TextMeasurer:
// 600 pixels are 600 * 25.4 / 1200 = 12.7 mm.
constexpr double MmPerReferencePixel = 25.4 / ReferenceDpi;

// Matches a known tag at text[pos]; returns its length, 0 when none.
qsizetype matchTag(const QString &text, qsizetype pos, Run &style, int &boldDepth, int &italicDepth, int &underlineDepth,
                   bool &lineBreak)
{
    static const struct
    {
        QLatin1String tag;
        int which; // 0 bold, 1 italic, 2 underline, 3 line break
        int delta;
    } tags[] = {
        {QLatin1String("<b>"), 0, 1},   {QLatin1String("</b>"), 0, -1}, {QLatin1String("<i>"), 1, 1},
        {QLatin1String("</i>"), 1, -1}, {QLatin1String("<u>"), 2, 1},   {QLatin1String("</u>"), 2, -1},
        {QLatin1String("<br>"), 3, 0},  {QLatin1String("<br/>"), 3, 0}, {QLatin1String("<br />"), 3, 0},
    };
    const QStringView rest = QStringView(text).mid(pos);
    // Each tag ends in ">", so none is the beginning of another and the order of the table does
    // not matter.
    for (const auto &t : tags) {
        if (!rest.startsWith(t.tag, Qt::CaseInsensitive))
            continue;
        int *depth[] = {&boldDepth, &italicDepth, &underlineDepth};
        if (t.which == 3) {
            lineBreak = true;
        } else {
            int &d = *depth[t.which];
            // Depths are counted so that nested tags work: in "<b>a<b>b</b>c</b>" the c is still
            // bold. A closing tag with nothing open leaves the depth at 0, so a later opening tag
            // still takes effect.
            d = std::max(0, d + t.delta);
        }
        style.bold = boldDepth > 0;
        style.italic = italicDepth > 0;
        style.underline = underlineDepth > 0;
        return t.tag.size();
    }
    return 0;
}

} // namespace

std::vector<Run> parseMarkup(const QString &text, bool html)
{
    std::vector<Run> runs;
    Run current;
    int bold = 0, italic = 0, underline = 0;
    // Ends the run but keeps its style flags, so the caller changes them after the flush, not
    // before. A run without text is dropped: "<b></b>" yields nothing.
    auto flush = [&] {
        if (!current.text.isEmpty())
            runs.push_back(current);
        current.text.clear();
    };
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text.at(i);
        if (c == u'\r' || c == u'\n') {
            current.text += u'\n';
            i += (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') ? 2 : 1;
            continue;
        }
        if (html && c == u'<') {
            // A scratch copy, compared with current to see whether the tag really changes the
            // style. A second <b> inside bold text raises the depth but does not split the run.
            Run style = current;
            bool lineBreak = false;
            if (const qsizetype n = matchTag(text, i, style, bold, italic, underline, lineBreak)) {
                if (lineBreak) {
                    // A break stays inside the run as "\n"; breakLines splits there later.
                    current.text += u'\n';
                } else if (style.bold != current.bold || style.italic != current.italic || style.underline != current.underline) {
                    flush();
                    current.bold = style.bold;
                    current.italic = style.italic;
                    current.underline = style.underline;
                }
                i += n;
                continue;
            }
        }
        // Plain text up to the next break or tag, in one piece.
        qsizetype j = i + 1;
        // The search starts one past i, so a "<" that matched no tag is taken as text and the loop
        // moves on. "a < b" is read as "a " and "< b", both added to the same run.
        while (j < text.size() && text.at(j) != u'\r' && text.at(j) != u'\n' && !(html && text.at(j) == u'<'))
            ++j;
        current.text += QStringView(text).mid(i, j - i);
        i = j;
    }
    flush();
    return runs;
}

QFont reportFont(const FontSpec &fontSpec, bool bold, bool italic, bool underline)
{
    QFont font(fontSpec.family);
    font.setPointSizeF(fontSpec.pointSize());
    font.setBold(bold);
    font.setItalic(italic);
    font.setUnderline(underline);
    // Hinting fits glyphs to a device's pixel grid, which would make widths depend on the
    // resolution.
    font.setHintingPreference(QFont::PreferNoHinting);
    // Without kerning a text is as wide as the sum of its characters, which
    // the measurer caches.
    font.setKerning(false);
    return font;
}

struct TextMeasurer::Metrics
{
    // Characters below the first script that combines or joins letters
    // (Hebrew) are measured one by one and cached.
    static constexpr char16_t SimpleLimit = 0x0590;

    QString family;
    double pixelSize;
    bool bold;
    bool italic;
    QFontMetricsF fm;
    std::array<double, SimpleLimit> advance{};
    // advance[u] holds a width only once known[u] is set; a cached 0 is thus told apart from a
    // character not measured yet.
    std::array<bool, SimpleLimit> known{};

    // The result is in reference pixels. One character outside the simple range discards the sum
    // so far and has the whole string measured, because joined or combining characters are not as
    // wide as the sum of their parts.
    double width(const QString &text)
    {
        double sum = 0;
        for (const QChar c : text) {
            const char16_t u = c.unicode();
            if (u >= SimpleLimit || (u >= 0x0300 && u < 0x0370)) // combining marks as well
                return fm.horizontalAdvance(text);
            if (!known[u]) {
                advance[u] = fm.horizontalAdvance(c);
                known[u] = true;
            }
            sum += advance[u];
        }
        return sum;
    }
};

// A stretch of a line in one style with its measured width.
struct TextMeasurer::Piece
{
    QString text;
    bool bold;
    bool italic;
    bool underline;
    double width;
};

TextMeasurer::TextMeasurer() : m_reference(1, 1, QImage::Format_ARGB32)
{
    // QImage takes its resolution in dots per metre: 1200 / 0.0254 rounds to 47244. Nothing is
    // painted on the image; it only gives the font metrics their resolution.
    const int dpm = int(std::lround(ReferenceDpi / 0.0254));
    m_reference.setDotsPerMeterX(dpm);
    m_reference.setDotsPerMeterY(dpm);
}

TextMeasurer::~TextMeasurer() = default;

// Finds or creates the metrics of a font. The vector holds pointers, so a returned reference stays
// valid when later fonts make it grow. Underline is not part of the key, as the measuring font is
// built without it.
TextMeasurer::Metrics &TextMeasurer::metrics(const FontSpec &fontSpec, bool bold, bool italic)
{
    for (auto &m : m_metrics)
        if (m->pixelSize == fontSpec.pixelSize && m->bold == bold && m->italic == italic && m->family == fontSpec.family)
            return *m;
    m_metrics.push_back(std::make_unique<Metrics>(Metrics{fontSpec.family, fontSpec.pixelSize, bold, italic,
                                                          QFontMetricsF(reportFont(fontSpec, bold, italic), &m_reference)}));
    return *m_metrics.back();
}

double TextMeasurer::width(const FontSpec &fontSpec, bool bold, bool italic, const QString &text)
{
    return metrics(fontSpec, bold, italic).width(text) * MmPerReferencePixel;
}

double TextMeasurer::lineHeight(const FontSpec &fontSpec)
{
    // The regular style sets the height for bold and italic text too, so all lines of a text are
    // equally high and makeLine can place them by index.
    return metrics(fontSpec, false, false).fm.lineSpacing() * MmPerReferencePixel;
}

double TextMeasurer::ascent(const FontSpec &fontSpec)
{
    return metrics(fontSpec, false, false).fm.ascent() * MmPerReferencePixel;
}

// Uses up the pieces: their texts are moved into the segments and the vector is left empty for the
// next line.
TextLine TextMeasurer::makeLine(std::vector<Piece> &pieces, const FontSpec &fontSpec, double boxWidth, HAlign align, int index)
{
    // A line does not carry its trailing blanks.
    while (!pieces.empty()) {
        Piece &p = pieces.back();
        qsizetype n = p.text.size();
        while (n > 0 && p.text.at(n - 1).isSpace())
            --n;
        if (n == p.text.size())
            break;
        // A piece of nothing but blanks goes entirely, and the search continues in the one before
        // it. With "ab " and a bold " ", the second is removed and the first is cut to "ab" and
        // measured again, so that alignment ignores the blanks.
        if (n == 0) {
            pieces.pop_back();
            continue;
        }
        p.text.truncate(n);
        p.width = width(fontSpec, p.bold, p.italic, p.text);
        break;
    }
    TextLine line;
    line.height = lineHeight(fontSpec);
    line.top = index * line.height;
    line.baseline = line.top + ascent(fontSpec);
    double x = 0;
    for (Piece &p : pieces) {
        line.segments.push_back({std::move(p.text), p.bold, p.italic, p.underline, x, p.width});
        x += p.width;
    }
    // With a box of 100 and a text of 60, the offset is 20 centred and 40 at the right. Unwrapped
    // text may be wider than the box, and the offset is then negative: 60 in a box of 50 starts at
    // -5 or -10.
    const double offset = align == HAlign::Left ? 0 : align == HAlign::Center ? (boxWidth - x) / 2 : boxWidth - x;
    if (offset != 0)
        for (TextSegment &s : line.segments)
            s.x += offset;
    pieces.clear();
    return line;
}

// The lines of one text as they are filled, piece by piece.
class TextMeasurer::LineBreaker
{
public:
    LineBreaker(TextMeasurer &measurer, const FontSpec &fontSpec, double width, bool wrap, HAlign align)
        : m(measurer), m_font(fontSpec), m_width(width), m_wrap(wrap), m_align(align)
    {
    }

    // A paragraph: its runs' texts up to a "\n"; one line when it fits.
    void layoutParagraph(const std::vector<std::pair<const Run *, QStringView>> &para)
    {
        // The widths are kept so that a paragraph that fits is added without being measured twice.
        std::vector<double> widths;
        double total = 0;
        for (const auto &[r, t] : para)
            total += widths.emplace_back(m.width(m_font, r->bold, r->italic, t.toString()));
        if (!m_wrap || total <= m_width) {
            for (size_t i = 0; i < para.size(); ++i)
                add(*para[i].first, para[i].second.toString(), widths[i]);
        } else {
            for (const auto &[r, t] : para)
                wrapWords(*r, t);
        }
        // Also done for a paragraph without text, which gives a line with no segments but its full
        // height, so blank lines keep their space.
        newLine();
    }

    std::vector<TextLine> take() { return std::move(m_lines); }
    bool empty() const { return m_lines.empty(); }

private:
    void add(const Run &r, QString text, double w)
    {
        // Neighbouring texts of the same style grow into one piece, so the words of a run become
        // one segment, not one each.
        if (!m_pieces.empty() && m_pieces.back().bold == r.bold && m_pieces.back().italic == r.italic
            && m_pieces.back().underline == r.underline) {
            m_pieces.back().text += text;
            m_pieces.back().width += w;
        } else {
            m_pieces.push_back({std::move(text), r.bold, r.italic, r.underline, w});
        }
        m_used += w;
    }

    void newLine()
    {
        m_lines.push_back(m.makeLine(m_pieces, m_font, m_width, m_align, int(m_lines.size())));
        m_used = 0;
    }

    // Words and the blanks after them, a new line before a word that does
    // not fit; a word wider than the object is broken between characters.
    void wrapWords(const Run &r, QStringView t)
    {
        // With a width of 10 and characters 1 wide, "aaaa bbbb cc" reaches 9 after "bbbb" and 10
        // with the blank; "cc" would make 12, so it starts the second line.
        for (qsizetype i = 0; i < t.size();) {
            qsizetype j = i;
            while (j < t.size() && !t.at(j).isSpace())
                ++j;
            qsizetype k = j;
            while (k < t.size() && t.at(k).isSpace())
                ++k;
            const QString word = t.mid(i, j - i).toString();
            const double ww = m.width(m_font, r.bold, r.italic, word);
            // A line that holds nothing is not ended, so no empty line precedes a word too wide
            // for the box, and a single character wider than the box still gets placed.
            if (m_used + ww > m_width && !m_pieces.empty())
                newLine();
            if (ww > m_width) {
                // A word of 25 such characters in a width of 10 fills lines of 10, 10 and 5, and
                // the next word continues after the 5.
                for (const QChar c : word) {
                    const double cw = m.width(m_font, r.bold, r.italic, QString(c));
                    if (m_used + cw > m_width && !m_pieces.empty())
                        newLine();
                    add(r, QString(c), cw);
                }
            } else {
                add(r, word, ww);
            }
            if (k > j) {
                const QString blanks = t.mid(j, k - j).toString();
                // Blanks are added without a test and may take m_used past the width. The next
                // word then starts a new line, and makeLine removes them from the end of this one.
                add(r, blanks, m.width(m_font, r.bold, r.italic, blanks));
            }
            i = k;
        }
    }

    TextMeasurer &m;
    // Held by reference, like the measurer, so a LineBreaker must not outlive the breakLines call
    // that creates it.
    const FontSpec &m_font;
    const double m_width;
    const bool m_wrap;
    const HAlign m_align;
    std::vector<TextLine> m_lines;
    std::vector<Piece> m_pieces;
    double m_used = 0;
};

std::vector<TextLine> TextMeasurer::breakLines(const std::vector<Run> &runs, const FontSpec &fontSpec, double width, bool wrap,
                                               HAlign align)
{
    LineBreaker breaker(*this, fontSpec, width, wrap, align);
    // Paragraphs are split at "\n".
    std::vector<std::pair<const Run *, QStringView>> para;
    // The end of a run does not end a paragraph: para collects views into several runs until a
    // "\n" comes, so the runs must stay unchanged meanwhile.
    for (const Run &r : runs) {
        QStringView rest(r.text);
        for (qsizetype nl; (nl = rest.indexOf(u'\n')) >= 0; rest = rest.mid(nl + 1)) {
            if (nl > 0)
                para.emplace_back(&r, rest.left(nl));
            breaker.layoutParagraph(para);
            para.clear();
        }
        if (!rest.isEmpty())
            para.emplace_back(&r, rest);
    }
    // A final "\n" opens no further line: "a\n" gives one line and "a\n\n" two. A text with no
    // runs still gives one line without segments.
    if (!para.empty() || breaker.empty())
        breaker.layoutParagraph(para);
    return breaker.take();
}

} // namespace rtl::report
