/*
 * Turns the bands of a report into measured items. compile parses the content of each text into
 * tokens and checks the data links the band names, throwing when one is unknown; build then takes
 * the compiled band with a Context (row, line, page), makes its pictures and texts, moves down the
 * texts that others grew into and settles the height. Compiled bands point to the report's own
 * bands, text objects and links, so those must stay in place while the compiled bands are in use.
 * evaluate and makePicture use the links without testing them again, so compile has to come first.
 */
#include "platform/report/layoutpass_p.h"
#include "platform/report/layoutstate_p.h"

#include "platform/core/error.h"
#include "platform/core/format.h"
#include "platform/core/locale.h"

#include <algorithm>

namespace rtl::report {

using namespace detail;

// Splits content at its brackets: "Page [PAGE#] of [TOTALPAGES#]" gives a literal, Page, a literal
// and TotalPages. An opening bracket with no closing one leaves the rest as literal text.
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
        if (close < 0) {
            literal(QStringView(content).mid(pos));
            break;
        }
        literal(QStringView(content).mid(pos, open - pos));
        const QString expr = content.mid(open + 1, close - open - 1).trimmed();
        pos = close + 1;
        // System names are tried first and in any letter case, so [Date] prints the date even if
        // the report has a variable of that name.
        if (const auto it = system.constFind(expr.toUpper()); it != system.cend()) {
            if (*it == Token::Kind::TotalPages)
                m_usesTotalPages = true;
            tokens.push_back({*it, {}, nullptr});
            continue;
        }
        // The first dot parts link and field: [Ventas."Total.Neto"] gives the link Ventas and the
        // field Total.Neto, without its quotes.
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
        // Looked up just to fail early; makePicture finds the link again and dereferences it
        // without a test.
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
        case Token::Kind::Literal: out += t.text; break;
        case Token::Kind::Field: {
            // A field of the band's own link takes the row being laid out, one of another link its
            // source's current row. Links are compared by address, so token and band must hold
            // pointers from the same report.
            const int row = ctx.band && ctx.band->link == t.link ? ctx.row : t.link->source()->currentRow();
            out += t.link->source()->text(row, t.text);
            break;
        }
        case Token::Kind::Variable: out += m_report.variableValue(t.text).toStringOrEmpty(); break;
        case Token::Kind::Page: out += QString::number(ctx.page); break;
        case Token::Kind::TotalPages: out += QString::number(std::max(m_totalPages, 0)); break;
        case Token::Kind::Line: out += QString::number(ctx.line); break;
        case Token::Kind::Date: out += rtl::DateToStr(m_now); break;
        case Token::Kind::Time: out += rtl::FormatDateTime(rtl::formatSettings().longTimeFormat, m_now); break;
        }
    }
    return out;
}

// Line and segment positions are relative to the item's frame, which lets build move a text by
// changing its rect alone. ctx.band must be set, though evaluate allows it to be null.
Item LayoutPass::makeText(const CompiledText &ct, const Context &ctx)
{
    const TextObject &obj = *ct.object;
    std::vector<Run> runs = parseMarkup(evaluate(ct.tokens, ctx), obj.html);
    for (Run &r : runs) {
        // The object's font can add bold or italic to a run, but does not take away what the
        // markup set.
        r.bold = r.bold || obj.font.bold;
        r.italic = r.italic || obj.font.italic;
    }
    Item item;
    item.kind = Item::Kind::Text;
    item.band = ctx.band->band->kind;
    item.font = obj.font;
    item.color = obj.color;
    item.fill = obj.fill;
    if (obj.highlight && obj.highlight->condition && obj.highlight->condition(ctx.line))
        item.fill = obj.highlight->fill;

    item.lines = m_measurer.breakLines(runs, obj.font, obj.rect.width() - 2 * TextGapX, obj.wordWrap, obj.hAlign);
    const double lineHeight = m_measurer.lineHeight(obj.font);
    // With a line height of 12 and a TextGapY of 2, four lines need 52. A stretching frame
    // designed 40 high grows to 52; a fixed one drops the fourth line, as three need exactly 40.
    double height = obj.rect.height();
    if (obj.stretch)
        height = std::max(height, item.lines.size() * lineHeight + 2 * TextGapY);
    else // a fixed frame shows the lines that fit in it, at least the first
        while (item.lines.size() > 1 && item.lines.size() * lineHeight + 2 * TextGapY > height + Eps)
            item.lines.pop_back();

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

// The cache is keyed by the picture's bytes, so rows with the same picture decode it once. Bytes
// that do not decode are kept as a null image and not tried again.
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
    // A linked picture takes the place of the fixed one even when its field is empty, which leaves
    // a null image.
    if (!pic.link.isEmpty()) {
        const DataLink *link = m_report.findLink(pic.link);
        const int row = ctx.band->link == link ? ctx.row : link->source()->currentRow();
        item.image = picture(*link, row, pic.field);
    }
    item.imageRect = pic.rect;
    if (!item.image.isNull() && pic.keepAspectRatio) {
        // An image of 200 x 100 in a frame of 50 x 50 becomes 50 x 25; centred, it starts 12.5
        // below the frame's top.
        const QSizeF size = QSizeF(item.image.size()).scaled(pic.rect.size(), Qt::KeepAspectRatio);
        const QPointF origin = pic.center ? pic.rect.center() - QPointF(size.width() / 2, size.height() / 2) : pic.rect.topLeft();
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
    // From here on, text i of the band is item firstText + i; the shifting below relies on that
    // match.
    const size_t firstText = inst.items.size();
    for (const CompiledText &ct : cb.texts)
        inst.items.push_back(makeText(ct, ctx));

    // Objects that shift move down as far as an object above them grew into
    // them, keeping any overlap they had by design; in order of their tops.
    std::vector<size_t> order(cb.texts.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return cb.texts[a].object->rect.top() < cb.texts[b].object->rect.top(); });
    // Going by design tops, each text above has its final place before a lower one looks at it, so
    // a push passes down a chain. Texts that do not shift still push others; pictures take no
    // part.
    for (size_t bi : order) {
        const TextObject &b = *cb.texts[bi].object;
        if (!b.shiftWhenOverlapped)
            continue;
        Item &bItem = inst.items[firstText + bi];
        for (size_t ai : order) {
            const TextObject &a = *cb.texts[ai].object;
            if (ai == bi || a.rect.top() >= b.rect.top() || a.rect.right() <= b.rect.left() || b.rect.right() <= a.rect.left())
                continue;
            // With a designed from 0 to 20 and b at 18, the overlap is 2; if a grows to 50, b
            // moves to 48. If a neither grew nor moved, reach is at most b's own top and b stays.
            const double designOverlap = std::max(0.0, a.rect.bottom() - b.rect.top());
            const double reach = inst.items[firstText + ai].rect.bottom() - designOverlap;
            if (reach > bItem.rect.top() + Eps)
                bItem.rect.moveTop(reach);
        }
    }

    // The design height is the minimum. A stretching band reaches down to its lowest item,
    // pictures included, so this must follow the shifting.
    inst.height = band.height;
    if (band.stretch)
        for (const Item &i : inst.items)
            inst.height = std::max(inst.height, i.rect.bottom());
    return inst;
}

} // namespace rtl::report
