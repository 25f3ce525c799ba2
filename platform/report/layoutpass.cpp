/*
 * Lays a report out by building one band instance per data row and moving its items onto the
 * current page, cutting the band where the page ends. LayoutPass keeps its whole position (band,
 * row, pending instance, height reached) in members, so step() can return at any time check and go
 * on from there. Finished pages go to the output when the next page begins, the last one when the
 * rows run out. LayoutJob drives one pass, or a counting pass followed by a real one, and
 * layoutReport() runs a job without pauses.
 */
#include "platform/report/layoutpass_p.h"
#include "platform/report/layoutstate_p.h"

#include "platform/core/error.h"
#include "platform/core/format.h"
#include "platform/core/locale.h"

#include <algorithm>

namespace rtl::report {

using namespace detail;

void LayoutPass::append(Instance &inst, double top)
{
    Page &page = m_page;
    const double left = m_out.setup.leftMargin;
    for (size_t n = 0; n < inst.items.size(); ++n) {
        Item &i = inst.items[n];
        if (const Carry c = inst.carryOf(n); c.from > 0 || c.shift != 0) {
            std::vector<TextLine> kept;
            kept.reserve(i.lines.size() - std::min(c.from, i.lines.size()));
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
    // Footers stack upwards from the margin, so they are built last to first. With the margin at
    // 269.4 and footers of 5 and 8 mm, the second starts at 261.4 and the first at 256.4, where
    // the data area ends.
    for (auto it = m_footers.rbegin(); it != m_footers.rend(); ++it) {
        ctx.band = &*it;
        Instance inst = build(*it, ctx);
        bottom -= inst.height;
        append(inst, bottom);
    }
    m_dataTop = m_y;
    m_dataBottom = bottom;
    if (m_dataBottom - m_dataTop < 1.0)
        throw Exception(QStringLiteral("El encabezado y el pie de página del reporte no dejan espacio para los datos"));
}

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
    // Sorts items by the same tests and tolerance as cutHead(), so the answer matches what the cut
    // will do: an item wholly above counts if it has a picture or lines, a picture that crosses
    // goes on whole, and a crossing text counts if its first remaining line fits.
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
            // Items below rise by the cut, but no item rises past the top of the rest. For a cut
            // at 30, an item at 45 moves to 15, and a picture at 20 that crosses the cut moves to
            // 0.
            const double dy = -std::min(cut, i.rect.top());
            i.rect.translate(0, dy);
            i.imageRect.translate(0, dy);
            rest.items.push_back(std::move(i));
            rest.carry.push_back(c);
            continue;
        }
        const double relCut = cut - i.rect.top();
        // The lines are set aside while the item is copied, so a long text is not duplicated at
        // each page break.
        std::vector<TextLine> lines = std::move(i.lines);
        Item top = i; // everything but the lines
        i.lines = std::move(lines);
        top.rect.setHeight(relCut);
        // For example, an item at top 10, height 50, cut at 30, has relCut 20. With 5 mm lines at
        // 0.26, 5.26, 10.26 and 15.26, the fourth would end at 20.26, so k stops at 3. The shift
        // is then about 15 and the item goes on with height 35 and carry {3, 15}.
        size_t k = c.from;
        for (; k < i.lines.size(); ++k) {
            TextLine &l = i.lines[k];
            if (l.top - c.shift + l.height > relCut + Eps)
                break;
            TextLine &moved = top.lines.emplace_back(std::move(l));
            moved.top -= c.shift;
            moved.baseline -= c.shift;
        }
        // The first carried line starts one TextGapY below the item's new top, as on the first
        // page. When all lines have been placed, only the blank part of the frame goes on.
        const double shift = k == i.lines.size() ? relCut : std::max(0.0, i.lines[k].top - c.shift - TextGapY);
        i.rect = QRectF(i.rect.left(), 0, i.rect.width(), i.rect.height() - shift);
        head.items.push_back(std::move(top));
        head.carry.push_back({});
        rest.items.push_back(std::move(i));
        rest.carry.push_back({k, c.shift + shift});
    }
    // A line or picture that did not fit goes on whole, so the rest can be taller than the plain
    // remainder: 60 cut at 30 leaves 30, but the item above needs 35.
    rest.height = inst.height - cut;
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
        // A band that may not split gets one try on a fresh page. If it is too tall even there, it
        // is cut like the others, since another page would give no more room.
        if (!allowSplit && !atTop) {
            if (!nextPage())
                return false;
            continue;
        }
        double at = avail;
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
    // All bands are compiled before the first page, because newPage() builds the headers and
    // footers from these lists. Kinds other than page header and footer become data bands, in
    // template order.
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
        // A row interrupted at a page start is finished before the next one is built.
        if (m_pending && !placePending(timeUp))
            return false;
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
        ++m_row;
        if (!placePending(timeUp))
            return false;
        if (timeUp())
            return false;
    }
    flushPage();
    return true;
}

LayoutJob::LayoutJob(const Report &report)
    : m_report(report), m_now(rtl::Now()), m_pass(std::make_unique<LayoutPass>(report, -1, m_now))
{
}

LayoutJob::~LayoutJob() = default;

bool LayoutJob::step(const std::function<bool()> &timeUp)
{
    // Another step on a finished pass would flush its page again and add an empty one to the
    // output.
    if (m_done)
        return true;
    if (!m_pass->step(timeUp))
        return false;
    // The second pass is given a total, so it never counts and the recursion goes one level deep.
    // Both passes share m_now, so printed dates and times agree.
    if (!m_pass->counting()) {
        m_done = true;
        return true;
    }
    // The template prints the total of pages: this pass counted them, the
    // next lays them out with it.
    m_pass = std::make_unique<LayoutPass>(m_report, m_pass->pageCount(), m_now);
    return step(timeUp);
}

// The reference lasts only as long as the current pass: a step() that ends the counting pass
// replaces it. While counting, there are no pages here.
const PreparedReport &LayoutJob::prepared() const
{
    return m_pass->output();
}

PreparedReport LayoutJob::take()
{
    return std::move(m_pass->output());
}

PreparedReport layoutReport(const Report &report, const std::function<void()> &between)
{
    LayoutJob job(report);
    // Time is never up, so this single step runs to the end.
    job.step([&] {
        if (between)
            between();
        return false;
    });
    return job.take();
}

} // namespace rtl::report
