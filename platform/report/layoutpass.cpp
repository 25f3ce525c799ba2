/*
 * Turns a report's bands and data rows into pages of positioned items, in pieces that can stop and
 * go on. Templates are first compiled into tokens; each data row is then built into an Instance,
 * with its texts evaluated, lines broken and tops settled, and placed on the current page or cut
 * across several. LayoutJob drives the pass and runs a second one when the template prints the
 * total of pages, since that number is known only at the end of the first. The output is complete
 * once step() has returned true.
 */
#include "platform/report/layoutpass_p.h"

#include "platform/core/error.h"
#include "platform/core/format.h"
#include "platform/core/locale.h"
#include "platform/report/report.h"
#include "platform/report/textlayout.h"

#include <QHash>
#include <optional>
#include <algorithm>

namespace rtl::report {

namespace {

// Tolerance in millimetres for comparing summed heights, so that rounding does not send a band
// that just fits to the next page.
constexpr double Eps = 1e-6;

// One piece of a text object's content.
struct Token
{
    enum class Kind { Literal, Field, Variable, Page, TotalPages, Line, Date, Time };
    Kind kind = Kind::Literal;
    QString text; // literal text, variable name or field name
    const DataLink *link = nullptr;
};

struct CompiledText
{
    const TextObject *object = nullptr;
    std::vector<Token> tokens;
};

struct CompiledBand
{
    const Band *band = nullptr;
    // Set for MasterData bands only; it stays null for page headers and footers.
    const DataLink *link = nullptr;
    std::vector<CompiledText> texts;
};

struct Context
{
    const CompiledBand *band = nullptr;
    int row = -1;  // row of the band's link
    int line = 0;  // the band's running line number, from 1
    int page = 0;
};

// Lines of a text item that a page break left behind: the lines before
// `from` went to earlier pages (their slots are moved-from), the rest sit
// `shift` higher than their stored positions. Kept lazily so that a band of
// any length is split page by page without copying what is left.
struct Carry
{
    size_t from = 0;
    double shift = 0;
};

// A band evaluated for one row: items with tops from the band's top.
struct Instance
{
    double height = 0;
    std::vector<Item> items;
    std::vector<Carry> carry; // empty, or one per item

    Carry carryOf(size_t i) const { return carry.empty() ? Carry{} : carry[i]; }
    size_t lineCount(size_t i) const { return items[i].lines.size() - carryOf(i).from; }
};

} // namespace

// One pass over the rows. It is resumed where it stopped: step() lays out
// rows, and pages of a band split over many, until the caller's time is up.
// A page goes to the output when the next one begins; a counting pass
// keeps none.
class LayoutPass
{
public:
    // totalPages < 0: not known yet; a template that prints it makes this
    // pass count the pages.
    LayoutPass(const Report &report, int totalPages, rtl::TDateTime now)
        : m_report(report), m_totalPages(totalPages), m_now(now)
    {
    }

    bool step(const std::function<bool()> &timeUp);
    // Meaningful once start() has compiled the bands, because compiling is what finds the
    // total-pages token; start() does so before any page can be flushed.
    bool counting() const { return m_totalPages < 0 && m_usesTotalPages; }
    int pageCount() const { return m_pageNumber; }
    PreparedReport &output() { return m_out; }

private:
    CompiledBand compile(const Band &band);
    std::vector<Token> compileContent(const QString &content);
    QString evaluate(const std::vector<Token> &tokens, const Context &ctx) const;
    Item makeText(const CompiledText &ct, const Context &ctx);
    Item makePicture(const PictureObject &pic, const Context &ctx);
    QImage picture(const DataLink &link, int row, const QString &field);
    Instance build(const CompiledBand &band, const Context &ctx);

    void start();
    void newPage();
    void flushPage();
    void append(Instance &inst, double top);
    bool placePending(const std::function<bool()> &timeUp);
    static Instance cutHead(Instance &inst, double cut);
    static bool headHasContent(const Instance &inst, double cut);
    static bool hasContent(const Instance &inst);
    static double firstContentBottom(const Instance &inst);

    const Report &m_report;
    const int m_totalPages;
    const rtl::TDateTime m_now;
    bool m_usesTotalPages = false;
    TextMeasurer m_measurer;
    // Decoded pictures by their encoded bytes, so a logo repeated on every row is decoded once in
    // a pass.
    QHash<QByteArray, QImage> m_pictures;

    // Filled by start() and not changed afterwards: contexts point at their elements.
    std::vector<CompiledBand> m_headers, m_data, m_footers;
    PreparedReport m_out;
    Page m_page; // the page being laid out
    int m_pageNumber = 0;
    bool m_started = false;
    size_t m_band = 0; // the data band and row to lay out next
    int m_row = 0;
    int m_rows = -1; // the band's row count, -1 before it is asked
    std::optional<Instance> m_pending; // a row not wholly placed yet
    bool m_pendingSplits = false;
    // Where the next band goes, from the top of the page; data bands lie between m_dataTop and
    // m_dataBottom, which newPage() sets for each page.
    double m_y = 0;
    double m_dataTop = 0;
    double m_dataBottom = 0;
};

// Splits a content into literals and bracketed expressions. "Page [PAGE#] of [TOTALPAGES#]"
// becomes a literal, Page, a literal and TotalPages. Unknown sources and fields raise here, before
// any page is laid out; a variable's name is not checked.
std::vector<Token> LayoutPass::compileContent(const QString &content)
{
    std::vector<Token> tokens;
    auto literal = [&](QStringView s) {
        if (s.isEmpty())
            return;
        if (!tokens.empty() && tokens.back().kind == Token::Kind::Literal)
            tokens.back().text += s;
        else
            tokens.push_back({Token::Kind::Literal, s.toString(), nullptr});
    };
    static const QHash<QString, Token::Kind> system = {
        {QStringLiteral("PAGE#"), Token::Kind::Page}, {QStringLiteral("TOTALPAGES#"), Token::Kind::TotalPages},
        {QStringLiteral("LINE#"), Token::Kind::Line}, {QStringLiteral("DATE"), Token::Kind::Date},
        {QStringLiteral("TIME"), Token::Kind::Time},
    };
    qsizetype pos = 0;
    while (pos < content.size()) {
        const qsizetype open = content.indexOf(u'[', pos);
        const qsizetype close = open < 0 ? -1 : content.indexOf(u']', open + 1);
        // With no closing bracket the rest is literal text, its opening bracket included.
        if (close < 0) {
            literal(QStringView(content).mid(pos));
            break;
        }
        literal(QStringView(content).mid(pos, open - pos));
        const QString expr = content.mid(open + 1, close - open - 1).trimmed();
        pos = close + 1;
        // System names are matched first and in any case, so a variable named Date cannot be
        // reached from a template.
        if (const auto it = system.constFind(expr.toUpper()); it != system.cend()) {
            if (*it == Token::Kind::TotalPages)
                m_usesTotalPages = true;
            tokens.push_back({*it, {}, nullptr});
            continue;
        }
        // Only the first dot separates source from field, so a field name may hold dots itself;
        // quotes around it are dropped.
        const qsizetype dot = expr.indexOf(u'.');
        if (dot < 0) {
            tokens.push_back({Token::Kind::Variable, expr, nullptr});
            continue;
        }
        const QString linkName = expr.left(dot).trimmed();
        QString field = expr.mid(dot + 1).trimmed();
        if (field.size() >= 2 && field.startsWith(u'"') && field.endsWith(u'"'))
            field = field.mid(1, field.size() - 2);
        const DataLink *link = m_report.findLink(linkName);
        if (!link || !link->source())
            throw Exception(QStringLiteral("El reporte usa un origen de datos desconocido: %1").arg(linkName));
        if (!link->source()->hasField(field))
            throw Exception(QStringLiteral("El origen de datos %1 no tiene el campo %2").arg(linkName, field));
        tokens.push_back({Token::Kind::Field, field, link});
    }
    return tokens;
}

// The result points into the report's own bands and text objects, so they must stay in place and
// unchanged until the pass is over.
CompiledBand LayoutPass::compile(const Band &band)
{
    CompiledBand cb;
    cb.band = &band;
    if (band.kind == BandKind::MasterData) {
        cb.link = m_report.findLink(band.link);
        if (!cb.link || !cb.link->source())
            throw Exception(QStringLiteral("La banda %1 usa un origen de datos desconocido: %2").arg(band.name, band.link));
    }
    for (const TextObject &t : band.texts)
        cb.texts.push_back({&t, compileContent(t.content)});
    for (const PictureObject &p : band.pictures) {
        if (p.link.isEmpty())
            continue;
        const DataLink *link = m_report.findLink(p.link);
        if (!link || !link->source())
            throw Exception(QStringLiteral("El reporte usa un origen de datos desconocido: %1").arg(p.link));
    }
    return cb;
}

QString LayoutPass::evaluate(const std::vector<Token> &tokens, const Context &ctx) const
{
    QString out;
    for (const Token &t : tokens) {
        switch (t.kind) {
        case Token::Kind::Literal:
            out += t.text;
            break;
        case Token::Kind::Field: {
            // A field of the band's own source reads the row being laid out. A field of another
            // source, or one in a page header or footer, reads that source's current row.
            const int row = ctx.band && ctx.band->link == t.link ? ctx.row : t.link->source()->currentRow();
            out += t.link->source()->text(row, t.text);
            break;
        }
        case Token::Kind::Variable:
            out += m_report.variableValue(t.text).toStringOrEmpty();
            break;
        case Token::Kind::Page:
            out += QString::number(ctx.page);
            break;
        case Token::Kind::TotalPages:
            // While pages are still being counted this prints 0; that pass stores no pages, so the
            // 0 is not seen in the output.
            out += QString::number(std::max(m_totalPages, 0));
            break;
        case Token::Kind::Line:
            out += QString::number(ctx.line);
            break;
        case Token::Kind::Date:
            out += rtl::DateToStr(m_now);
            break;
        case Token::Kind::Time:
            out += rtl::FormatDateTime(rtl::formatSettings().longTimeFormat, m_now);
            break;
        }
    }
    return out;
}

Item LayoutPass::makeText(const CompiledText &ct, const Context &ctx)
{
    const TextObject &obj = *ct.object;
    std::vector<Run> runs = parseMarkup(evaluate(ct.tokens, ctx), obj.html);
    for (Run &r : runs) {
        // The object's font adds to the markup: a bold object stays bold throughout, whatever its
        // runs say.
        r.bold = r.bold || obj.font.bold;
        r.italic = r.italic || obj.font.italic;
    }
    Item item;
    item.kind = Item::Kind::Text;
    item.band = ctx.band->band->kind;
    item.font = obj.font;
    item.color = obj.color;
    item.fill = obj.fill;
    // The condition gets the line number, which starts at 1, and not the row index, which starts
    // at 0.
    if (obj.highlight && obj.highlight->condition && obj.highlight->condition(ctx.line))
        item.fill = obj.highlight->fill;

    // Lines are broken to the width inside both side gaps; the loop below then moves the segments
    // right by one gap and the lines down by dy.
    item.lines = m_measurer.breakLines(runs, obj.font, obj.rect.width() - 2 * TextGapX, obj.wordWrap, obj.hAlign);
    const double lineHeight = m_measurer.lineHeight(obj.font);
    double height = obj.rect.height();
    if (obj.stretch)
        height = std::max(height, item.lines.size() * lineHeight + 2 * TextGapY);
    else // a fixed frame shows the lines that fit in it, at least the first
        while (item.lines.size() > 1 && item.lines.size() * lineHeight + 2 * TextGapY > height + Eps)
            item.lines.pop_back();

    // Counted after the lines that do not fit were dropped, so that centre and bottom alignment
    // place only what is shown.
    const double textHeight = item.lines.size() * lineHeight;
    double dy = TextGapY;
    if (obj.vAlign == VAlign::Center)
        dy = (height - textHeight) / 2;
    else if (obj.vAlign == VAlign::Bottom)
        dy = height - TextGapY - textHeight;
    for (TextLine &l : item.lines) {
        l.top += dy;
        l.baseline += dy;
        for (TextSegment &s : l.segments)
            s.x += TextGapX;
    }
    item.rect = QRectF(obj.rect.left(), obj.rect.top(), obj.rect.width(), height);
    return item;
}

// Empty data gives a null image. Data that cannot be decoded is kept as a null image too, so it is
// not tried again for later rows.
QImage LayoutPass::picture(const DataLink &link, int row, const QString &field)
{
    const QByteArray data = link.source()->bytes(row, field);
    if (data.isEmpty())
        return QImage();
    auto it = m_pictures.find(data);
    if (it == m_pictures.end())
        it = m_pictures.insert(data, QImage::fromData(data));
    return *it;
}

Item LayoutPass::makePicture(const PictureObject &pic, const Context &ctx)
{
    Item item;
    item.kind = Item::Kind::Picture;
    item.band = ctx.band->band->kind;
    item.rect = pic.rect;
    item.image = pic.image;
    if (!pic.link.isEmpty()) {
        const DataLink *link = m_report.findLink(pic.link);
        const int row = ctx.band->link == link ? ctx.row : link->source()->currentRow();
        // The linked field replaces the fixed image even when it is empty, so such a row shows no
        // picture.
        item.image = picture(*link, row, pic.field);
    }
    item.imageRect = pic.rect;
    if (!item.image.isNull() && pic.keepAspectRatio) {
        // An image of 200 x 100 pixels in a 40 x 40 mm frame is drawn 40 x 20 mm; centred, it
        // starts 10 mm below the frame's top.
        const QSizeF size = QSizeF(item.image.size()).scaled(pic.rect.size(), Qt::KeepAspectRatio);
        const QPointF origin = pic.center ? pic.rect.center() - QPointF(size.width() / 2, size.height() / 2)
                                          : pic.rect.topLeft();
        item.imageRect = QRectF(origin, size);
    }
    return item;
}

Instance LayoutPass::build(const CompiledBand &cb, const Context &ctx)
{
    const Band &band = *cb.band;
    Instance inst;
    for (const PictureObject &p : band.pictures)
        inst.items.push_back(makePicture(p, ctx));
    // Pictures come first in items, so text i of the band is item firstText + i; the shifting
    // below relies on that.
    const size_t firstText = inst.items.size();
    for (const CompiledText &ct : cb.texts)
        inst.items.push_back(makeText(ct, ctx));

    // Objects that shift move down as far as an object above them grew into
    // them, keeping any overlap they had by design; in order of their tops.
    std::vector<size_t> order(cb.texts.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return cb.texts[a].object->rect.top() < cb.texts[b].object->rect.top();
    });
    // Going by design top means that each object above has its final place before a lower one
    // looks at it, so shifts add up down the band.
    for (size_t bi : order) {
        const TextObject &b = *cb.texts[bi].object;
        if (!b.shiftWhenOverlapped)
            continue;
        Item &bItem = inst.items[firstText + bi];
        for (size_t ai : order) {
            const TextObject &a = *cb.texts[ai].object;
            if (ai == bi || a.rect.top() >= b.rect.top() || a.rect.right() <= b.rect.left() ||
                b.rect.right() <= a.rect.left())
                continue;
            // Example: a runs from 0 to 5 by design and b starts at 4, an overlap of 1. If a grows
            // to 12, reach is 12 - 1 = 11 and b moves from 4 to 11. Had b started at 15, it would
            // stay.
            const double designOverlap = std::max(0.0, a.rect.bottom() - b.rect.top());
            const double reach = inst.items[firstText + ai].rect.bottom() - designOverlap;
            if (reach > bItem.rect.top() + Eps)
                bItem.rect.moveTop(reach);
        }
    }

    // A stretching band grows to its lowest item but does not shrink below its designed height;
    // any other keeps the designed height whatever its items take.
    inst.height = band.height;
    if (band.stretch)
        for (const Item &i : inst.items)
            inst.height = std::max(inst.height, i.rect.bottom());
    return inst;
}

// Moves the items to the page, turning positions in the band into positions on the page. The
// height of inst is left as it was, since callers advance by it afterwards.
void LayoutPass::append(Instance &inst, double top)
{
    Page &page = m_page;
    const double left = m_out.setup.leftMargin;
    for (size_t n = 0; n < inst.items.size(); ++n) {
        Item &i = inst.items[n];
        if (const Carry c = inst.carryOf(n); c.from > 0 || c.shift != 0) {
            std::vector<TextLine> kept;
            kept.reserve(i.lines.size() - std::min(c.from, i.lines.size()));
            // Lines before c.from were moved to earlier pages and are empty slots, so they must be
            // skipped, not copied.
            for (size_t k = c.from; k < i.lines.size(); ++k) {
                TextLine &l = kept.emplace_back(std::move(i.lines[k]));
                l.top -= c.shift;
                l.baseline -= c.shift;
            }
            i.lines = std::move(kept);
        }
        i.rect.translate(left, top);
        i.imageRect.translate(left, top);
        page.items.push_back(std::move(i));
    }
    inst.items.clear();
    inst.carry.clear();
}

void LayoutPass::flushPage()
{
    if (!counting())
        m_out.pages.push_back(m_page);
    m_page.items.clear();
}

// Finishes the page before, if there is one, then lays out headers downwards and footers upwards;
// what remains between them is for data. Both are built anew for each page, so their texts can
// change with the page.
void LayoutPass::newPage()
{
    if (m_pageNumber > 0)
        flushPage();
    const PageSetup &setup = m_out.setup;
    m_page = Page{setup.pageWidth(), setup.pageHeight(), {}};
    Context ctx;
    ctx.page = ++m_pageNumber;
    m_y = setup.topMargin;
    for (const CompiledBand &h : m_headers) {
        ctx.band = &h;
        Instance inst = build(h, ctx);
        append(inst, m_y);
        m_y += inst.height;
    }
    double bottom = setup.pageHeight() - setup.bottomMargin;
    // Going backwards puts the last footer on the bottom margin. With the margin at 287 and
    // footers of 5 and 8 mm, the second starts at 279, the first at 274, and data ends at 274.
    for (auto it = m_footers.rbegin(); it != m_footers.rend(); ++it) {
        ctx.band = &*it;
        Instance inst = build(*it, ctx);
        bottom -= inst.height;
        append(inst, bottom);
    }
    m_dataTop = m_y;
    m_dataBottom = bottom;
    // Checked on each page, since headers and footers that stretch can take a different height
    // each time.
    if (m_dataBottom - m_dataTop < 1.0)
        throw Exception(QStringLiteral("El encabezado y el pie de página del reporte no dejan espacio para los datos"));
}

// Blank height and fills do not count, so a remainder with nothing else in it starts no new page.
bool LayoutPass::hasContent(const Instance &inst)
{
    for (size_t n = 0; n < inst.items.size(); ++n)
        if (inst.items[n].kind == Item::Kind::Picture || inst.lineCount(n) > 0)
            return true;
    return false;
}

// The lowest point down to which a band must go to show one piece of content.
double LayoutPass::firstContentBottom(const Instance &inst)
{
    double bottom = inst.height;
    for (size_t n = 0; n < inst.items.size(); ++n) {
        const Item &i = inst.items[n];
        const Carry c = inst.carryOf(n);
        if (i.kind == Item::Kind::Text && c.from < i.lines.size()) {
            const TextLine &l = i.lines[c.from];
            bottom = std::min(bottom, i.rect.top() + l.top - c.shift + l.height);
        } else {
            bottom = std::min(bottom, i.rect.bottom());
        }
    }
    return bottom;
}

// Whether cutting the band at cut leaves anything to show above the cut.
bool LayoutPass::headHasContent(const Instance &inst, double cut)
{
    // The tests here must match those in cutHead(), or placePending() could cut off a head that
    // shows nothing.
    for (size_t n = 0; n < inst.items.size(); ++n) {
        const Item &i = inst.items[n];
        const Carry c = inst.carryOf(n);
        if (i.rect.bottom() <= cut + Eps) {
            if (i.kind == Item::Kind::Picture || c.from < i.lines.size())
                return true;
            continue;
        }
        if (i.rect.top() >= cut - Eps || i.kind == Item::Kind::Picture || c.from >= i.lines.size())
            continue;
        const TextLine &l = i.lines[c.from];
        if (l.top - c.shift + l.height <= cut - i.rect.top() + Eps)
            return true;
    }
    return false;
}

// Cuts a band at cut and returns what goes above it; inst keeps the rest.
// Items above the cut stay, items below go on, and a text that crosses it
// keeps the lines that end above it and carries the others. The lines that
// stay are moved out; the carried ones are left where they are.
Instance LayoutPass::cutHead(Instance &inst, double cut)
{
    Instance head, rest;
    head.height = cut;
    for (size_t n = 0; n < inst.items.size(); ++n) {
        Item &i = inst.items[n];
        const Carry c = inst.carryOf(n);
        if (i.rect.bottom() <= cut + Eps) {
            head.items.push_back(std::move(i));
            head.carry.push_back(c);
            continue;
        }
        if (i.rect.top() >= cut - Eps || i.kind == Item::Kind::Picture) {
            // Below the cut an item moves up by the cut: a top of 30 with a cut at 20 becomes 10.
            // A picture that crosses the cut is not divided; it goes on whole, from top 0.
            const double dy = -std::min(cut, i.rect.top());
            i.rect.translate(0, dy);
            i.imageRect.translate(0, dy);
            rest.items.push_back(std::move(i));
            rest.carry.push_back(c);
            continue;
        }
        const double relCut = cut - i.rect.top();
        // The lines are set aside while the item is copied, so that a long text is not copied
        // again at each page break.
        std::vector<TextLine> lines = std::move(i.lines);
        Item top = i; // everything but the lines
        i.lines = std::move(lines);
        top.rect.setHeight(relCut);
        size_t k = c.from;
        for (; k < i.lines.size(); ++k) {
            TextLine &l = i.lines[k];
            // Example: lines of 4 mm with tops at 1, 5 and 9 and relCut at 10. The first two end
            // at 5 and 9 and stay; the third would end at 13, so k is 2.
            if (l.top - c.shift + l.height > relCut + Eps)
                break;
            TextLine &moved = top.lines.emplace_back(std::move(l));
            moved.top -= c.shift;
            moved.baseline -= c.shift;
        }
        // The first carried line lands TextGapY below the item's new top. When all lines fitted,
        // only blank frame crosses the cut, and just that part is carried.
        const double shift = k == i.lines.size() ? relCut : std::max(0.0, i.lines[k].top - c.shift - TextGapY);
        i.rect = QRectF(i.rect.left(), 0, i.rect.width(), i.rect.height() - shift);
        head.items.push_back(std::move(top));
        head.carry.push_back({});
        rest.items.push_back(std::move(i));
        rest.carry.push_back({k, c.shift + shift});
    }
    rest.height = inst.height - cut;
    // A picture moved on whole may need more than the height left: in a 40 mm band cut at 20, one
    // from 15 to 40 now reaches 25.
    for (const Item &i : rest.items)
        rest.height = std::max(rest.height, i.rect.bottom());
    inst = std::move(rest);
    return head;
}

// Places the pending row, starting pages as it needs; false when the time
// was up at the start of a page, the rest of the row still pending.
bool LayoutPass::placePending(const std::function<bool()> &timeUp)
{
    Instance &inst = *m_pending;
    const bool allowSplit = m_pendingSplits;
    auto nextPage = [&] {
        // The page is started before the time is asked, so each call gets further, and a resumed
        // call finds itself at the top of a fresh page.
        newPage();
        return !timeUp();
    };
    for (;;) {
        const double avail = m_dataBottom - m_y;
        if (inst.height <= avail + Eps) {
            append(inst, m_y);
            m_y += inst.height;
            m_pending.reset();
            return true;
        }
        const bool atTop = m_y <= m_dataTop + Eps;
        // A band that may not split moves whole to a new page. If it is too tall even there, atTop
        // is true and it is split after all; otherwise it would start pages without end.
        if (!allowSplit && !atTop) {
            if (!nextPage())
                return false;
            continue;
        }
        double at = avail;
        // Where nothing would show above the cut, the band goes on uncut instead of leaving an
        // empty strip at the foot of the page.
        if (!headHasContent(inst, avail)) {
            if (!atTop) {
                if (!nextPage())
                    return false;
                continue;
            }
            // Not even one line fits on an empty page: take it anyway.
            at = firstContentBottom(inst);
        }
        Instance head = cutHead(inst, at);
        append(head, m_y);
        if (!hasContent(inst)) {
            // This drops the blank remainder and marks the page as full, so the next row starts on
            // a new page.
            m_y = m_dataBottom; // what is left of the band is blank
            m_pending.reset();
            return true;
        }
        if (!nextPage())
            return false;
    }
}

void LayoutPass::start()
{
    m_started = true;
    m_out.setup = m_report.page;
    for (const Band &b : m_report.bands) {
        auto &list = b.kind == BandKind::PageHeader ? m_headers : b.kind == BandKind::PageFooter ? m_footers : m_data;
        list.push_back(compile(b));
    }
    newPage();
}

bool LayoutPass::step(const std::function<bool()> &timeUp)
{
    if (!m_started)
        start();
    for (;;) {
        // A row left over from the last call comes first; a new one built now would overwrite it.
        if (m_pending && !placePending(timeUp))
            return false;
        // The row count is asked once for each band, when its turn comes.
        if (m_band < m_data.size() && m_rows < 0)
            m_rows = m_data[m_band].link->source()->rowCount();
        if (m_band < m_data.size() && m_row >= m_rows) {
            ++m_band;
            m_row = 0;
            m_rows = -1;
            continue;
        }
        if (m_band >= m_data.size())
            break;
        const CompiledBand &cb = m_data[m_band];
        Context ctx{&cb, m_row, m_row + 1, m_pageNumber};
        m_pending = build(cb, ctx);
        m_pendingSplits = cb.band->allowSplit;
        // Advanced before placing: if the time runs out in placePending(), the row is already in
        // m_pending and must not be built again.
        ++m_row;
        if (!placePending(timeUp))
            return false;
        if (timeUp())
            return false;
    }
    // The last page has no successor to flush it. A report without rows also ends here, with one
    // page of headers and footers.
    flushPage();
    return true;
}

// The time is read once and given to both passes, so that dates and times print alike whichever
// pass lays them out.
LayoutJob::LayoutJob(const Report &report)
    : m_report(report), m_now(rtl::Now()), m_pass(std::make_unique<LayoutPass>(report, -1, m_now))
{
}

LayoutJob::~LayoutJob() = default;

bool LayoutJob::step(const std::function<bool()> &timeUp)
{
    // Stepping a finished pass again would flush its last page a second time.
    if (m_done)
        return true;
    if (!m_pass->step(timeUp))
        return false;
    if (!m_pass->counting()) {
        m_done = true;
        return true;
    }
    // The template prints the total of pages: this pass counted them, the
    // next lays them out with it.
    m_pass = std::make_unique<LayoutPass>(m_report, m_pass->pageCount(), m_now);
    // This goes one level deep only: the new pass has a total of at least 1, so counting() is
    // false for it.
    return step(timeUp);
}

// The result belongs to the current pass: it holds no pages while they are being counted, and a
// reference to it ends when the second pass replaces the first.
const PreparedReport &LayoutJob::prepared() const
{
    return m_pass->output();
}

// Moves the report out of the pass, so call it once, after step() has returned true.
PreparedReport LayoutJob::take()
{
    return std::move(m_pass->output());
}

PreparedReport layoutReport(const Report &report, const std::function<void()> &between)
{
    LayoutJob job(report);
    // The time is never up here, so one call runs to the end and its result needs no check;
    // between() is called after each placed row and at each page a row makes start.
    job.step([&] {
        if (between)
            between();
        return false;
    });
    return job.take();
}

} // namespace rtl::report
