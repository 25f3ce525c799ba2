#include "platform/report/textlayout.h"

#include <cmath>

namespace rtl::report {

namespace {

constexpr int ReferenceDpi = 1200;
constexpr double MmPerReferencePixel = 25.4 / ReferenceDpi;

// Matches a known tag at text[pos]; returns its length, 0 when none.
qsizetype matchTag(const QString &text, qsizetype pos, Run &style, int &boldDepth, int &italicDepth,
                   int &underlineDepth, bool &lineBreak)
{
    static const struct
    {
        QLatin1String tag;
        int which; // 0 bold, 1 italic, 2 underline, 3 line break
        int delta;
    } tags[] = {
        {QLatin1String("<b>"), 0, 1},  {QLatin1String("</b>"), 0, -1}, {QLatin1String("<i>"), 1, 1},
        {QLatin1String("</i>"), 1, -1}, {QLatin1String("<u>"), 2, 1},  {QLatin1String("</u>"), 2, -1},
        {QLatin1String("<br>"), 3, 0}, {QLatin1String("<br/>"), 3, 0}, {QLatin1String("<br />"), 3, 0},
    };
    const QStringView rest = QStringView(text).mid(pos);
    for (const auto &t : tags) {
        if (!rest.startsWith(t.tag, Qt::CaseInsensitive))
            continue;
        int *depth[] = {&boldDepth, &italicDepth, &underlineDepth};
        if (t.which == 3) {
            lineBreak = true;
        } else {
            int &d = *depth[t.which];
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
            Run style = current;
            bool lineBreak = false;
            if (const qsizetype n = matchTag(text, i, style, bold, italic, underline, lineBreak)) {
                if (lineBreak) {
                    current.text += u'\n';
                } else if (style.bold != current.bold || style.italic != current.italic ||
                           style.underline != current.underline) {
                    flush();
                    current.bold = style.bold;
                    current.italic = style.italic;
                    current.underline = style.underline;
                }
                i += n;
                continue;
            }
        }
        current.text += c;
        ++i;
    }
    flush();
    return runs;
}

QFont reportFont(const FontSpec &spec, bool bold, bool italic, bool underline)
{
    QFont font(spec.family);
    font.setPointSizeF(spec.pointSize());
    font.setBold(bold);
    font.setItalic(italic);
    font.setUnderline(underline);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

struct TextMeasurer::Metrics
{
    QString family;
    double pixelSize;
    bool bold;
    bool italic;
    QFontMetricsF fm;
};

struct TextMeasurer::Piece
{
    QString text;
    bool bold;
    bool italic;
    bool underline;
};

TextMeasurer::TextMeasurer()
    : m_reference(1, 1, QImage::Format_ARGB32)
{
    const int dpm = int(std::lround(ReferenceDpi / 0.0254));
    m_reference.setDotsPerMeterX(dpm);
    m_reference.setDotsPerMeterY(dpm);
}

TextMeasurer::~TextMeasurer() = default;

TextMeasurer::Metrics &TextMeasurer::metrics(const FontSpec &spec, bool bold, bool italic)
{
    for (auto &m : m_metrics)
        if (m->pixelSize == spec.pixelSize && m->bold == bold && m->italic == italic && m->family == spec.family)
            return *m;
    m_metrics.push_back(std::make_unique<Metrics>(
        Metrics{spec.family, spec.pixelSize, bold, italic, QFontMetricsF(reportFont(spec, bold, italic), &m_reference)}));
    return *m_metrics.back();
}

double TextMeasurer::width(const FontSpec &spec, bool bold, bool italic, const QString &text)
{
    return metrics(spec, bold, italic).fm.horizontalAdvance(text) * MmPerReferencePixel;
}

double TextMeasurer::lineHeight(const FontSpec &spec)
{
    return metrics(spec, false, false).fm.lineSpacing() * MmPerReferencePixel;
}

double TextMeasurer::ascent(const FontSpec &spec)
{
    return metrics(spec, false, false).fm.ascent() * MmPerReferencePixel;
}

TextLine TextMeasurer::makeLine(std::vector<Piece> &pieces, const FontSpec &spec, double width, HAlign align,
                                int index)
{
    // A wrapped line does not carry its trailing blanks.
    while (!pieces.empty()) {
        QString &t = pieces.back().text;
        qsizetype n = t.size();
        while (n > 0 && t.at(n - 1).isSpace())
            --n;
        t.truncate(n);
        if (!t.isEmpty())
            break;
        pieces.pop_back();
    }
    TextLine line;
    line.height = lineHeight(spec);
    line.top = index * line.height;
    line.baseline = line.top + ascent(spec);
    double x = 0;
    for (Piece &p : pieces) {
        TextSegment s{std::move(p.text), p.bold, p.italic, p.underline, x, 0};
        s.width = this->width(spec, s.bold, s.italic, s.text);
        x += s.width;
        line.segments.push_back(std::move(s));
    }
    const double offset = align == HAlign::Left ? 0 : align == HAlign::Center ? (width - x) / 2 : width - x;
    if (offset != 0)
        for (TextSegment &s : line.segments)
            s.x += offset;
    pieces.clear();
    return line;
}

std::vector<TextLine> TextMeasurer::breakLines(const std::vector<Run> &runs, const FontSpec &spec, double width,
                                               bool wrap, HAlign align)
{
    std::vector<TextLine> lines;
    std::vector<Piece> pieces;
    double used = 0;
    auto add = [&](const Run &r, QString text, double w) {
        if (!pieces.empty() && pieces.back().bold == r.bold && pieces.back().italic == r.italic &&
            pieces.back().underline == r.underline)
            pieces.back().text += text;
        else
            pieces.push_back({std::move(text), r.bold, r.italic, r.underline});
        used += w;
    };
    auto newLine = [&] {
        lines.push_back(makeLine(pieces, spec, width, align, int(lines.size())));
        used = 0;
    };

    // Paragraphs are split at "\n"; a paragraph that fits is one line.
    std::vector<std::pair<const Run *, QStringView>> para;
    auto layoutParagraph = [&] {
        double total = 0;
        for (const auto &[r, t] : para)
            total += this->width(spec, r->bold, r->italic, t.toString());
        if (!wrap || total <= width) {
            for (const auto &[r, t] : para)
                add(*r, t.toString(), 0);
            newLine();
            return;
        }
        for (const auto &[r, t] : para) {
            for (qsizetype i = 0; i < t.size();) {
                qsizetype j = i;
                while (j < t.size() && !t.at(j).isSpace())
                    ++j;
                qsizetype k = j;
                while (k < t.size() && t.at(k).isSpace())
                    ++k;
                const QString word = t.mid(i, j - i).toString();
                const double ww = this->width(spec, r->bold, r->italic, word);
                if (used + ww > width && !pieces.empty())
                    newLine();
                if (ww > width) {
                    // A word wider than the object is broken between characters.
                    for (const QChar c : word) {
                        const double cw = this->width(spec, r->bold, r->italic, QString(c));
                        if (used + cw > width && !pieces.empty())
                            newLine();
                        add(*r, QString(c), cw);
                    }
                } else {
                    add(*r, word, ww);
                }
                if (k > j) {
                    const QString blanks = t.mid(j, k - j).toString();
                    add(*r, blanks, this->width(spec, r->bold, r->italic, blanks));
                }
                i = k;
            }
        }
        newLine();
    };

    for (const Run &r : runs) {
        QStringView rest(r.text);
        for (qsizetype nl; (nl = rest.indexOf(u'\n')) >= 0; rest = rest.mid(nl + 1)) {
            if (nl > 0)
                para.emplace_back(&r, rest.left(nl));
            layoutParagraph();
            para.clear();
        }
        if (!rest.isEmpty())
            para.emplace_back(&r, rest);
    }
    if (!para.empty() || lines.empty())
        layoutParagraph();
    return lines;
}

} // namespace rtl::report
