/*
 * Turns the laid-out lines of a text item back into plain text and, once that text is changed,
 * into new lines inside the same frame. setItemText first reads what only the old lines can tell
 * (alignment, top of the first line, style of each character), then breaks the new text and moves
 * the result to the old place. EditTextsDialog lists the text items of one page and reports the
 * rows that differ from what it listed; it does not change the page itself.
 */
#include "platform/report/previewedit.h"

#include "platform/report/layoutpass_p.h"
#include "platform/report/textlayout.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>

namespace rtl::report {

namespace {

// The alignment the layout gave the first line: the gaps on both sides.
HAlign alignmentOf(const Item &item)
{
    // The first line with segments decides for the whole item; empty lines are passed over, and an
    // item without text counts as left.
    for (const TextLine &l : item.lines) {
        if (l.segments.empty())
            continue;
        const double left = l.segments.front().x - TextGapX;
        const double right = item.rect.width() - TextGapX - (l.segments.back().x + l.segments.back().width);
        // Gaps within 0.3 of each other count as equal. Left 12.0 and right 12.1 give centre, 24
        // and 0 give right, 0 and 24 give left. A line filling the width has no gap to judge by
        // and ends up as left.
        if (left > 0.3 && std::abs(left - right) < 0.3)
            return HAlign::Center;
        if (left > right + 0.3)
            return HAlign::Right;
        return HAlign::Left;
    }
    return HAlign::Left;
}

QString bandName(BandKind kind)
{
    switch (kind) {
    case BandKind::PageHeader: return QStringLiteral("Encabezado");
    case BandKind::PageFooter: return QStringLiteral("Pie de página");
    case BandKind::MasterData: break;
    }
    // MasterData leaves the switch by break and shares this name with a kind that has no case
    // above.
    return QStringLiteral("Datos");
}

} // namespace

QString itemText(const Item &item)
{
    // One character stands between lines, which stylesOf mirrors so that both can be indexed
    // alike.
    QStringList lines;
    for (const TextLine &l : item.lines)
        lines << l.text();
    return lines.join(u'\n');
}

namespace {

struct Style
{
    bool bold = false, italic = false, underline = false;
    bool operator==(const Style &) const = default;
};

// The style of each character of the item's text as itemText gives it
// (a line break takes the style of the character before it).
std::vector<Style> stylesOf(const Item &item)
{
    std::vector<Style> styles;
    for (size_t l = 0; l < item.lines.size(); ++l) {
        // The entry for the break goes in before the line's own segments, where itemText has its
        // "\n": the lines "ab" and "c" give four styles, for a, b, the break and c.
        if (l > 0)
            styles.push_back(styles.empty() ? Style{} : styles.back());
        for (const TextSegment &s : item.lines[l].segments)
            styles.insert(styles.end(), size_t(s.text.size()), Style{s.bold, s.italic, s.underline});
    }
    return styles;
}

// The new text in runs that keep the old text's styles: the characters
// kept at the start and at the end keep theirs, and what was typed between
// takes the style of the character before it (of the one after it at the
// start).
std::vector<Run> keepStyles(const QString &before, const std::vector<Style> &styles, const QString &after)
{
    // Measures the unchanged start (head) and end (tail) of the two texts; whatever lies between
    // them in the new text counts as typed.
    const qsizetype n = before.size(), m = after.size();
    qsizetype head = 0;
    while (head < n && head < m && before[head] == after[head])
        ++head;
    qsizetype tail = 0;
    // The tail may use only what the head left over, or one character would count twice: from "aa"
    // to "aaa" the head is 2 and the tail 0, so the third a is new.
    while (tail < n - head && tail < m - head && before[n - 1 - tail] == after[m - 1 - tail])
        ++tail;
    auto styleAt = [&](qsizetype i) -> Style {
        if (i < head)
            return styles[size_t(i)];
        // Kept end characters are matched from the end. "Total 10" changed to "Total 250" has n 8,
        // m 9, head 6 and tail 1: the last 0 at index 8 reads styles[7], while the 2 and the 5
        // take the space's style at index 5.
        if (i >= m - tail)
            return styles[size_t(i - m + n)];
        if (head > 0)
            return styles[size_t(head - 1)];
        return tail > 0 ? styles[size_t(n - tail)] : Style{};
    };
    std::vector<Run> runs;
    for (qsizetype i = 0; i < m; ++i) {
        // Styles that do not match the old text in number cannot be indexed by its positions, so
        // the new text then starts out plain.
        const Style st = n == qsizetype(styles.size()) ? styleAt(i) : Style{};
        if (runs.empty() || Style{runs.back().bold, runs.back().italic, runs.back().underline} != st)
            runs.push_back(Run{QString(), st.bold, st.italic, st.underline});
        runs.back().text += after[i];
    }
    return runs;
}

} // namespace

void setItemText(Item &item, const QString &text)
{
    // Alignment and top have to be read before item.lines is replaced below, as they are worked
    // out from the old lines.
    const HAlign align = alignmentOf(item);
    const double top = item.lines.empty() ? TextGapY : item.lines.front().top;
    // Line breaks as the markup reader writes them, then the old styles.
    QString plain;
    for (const Run &r : parseMarkup(text, false))
        plain += r.text;
    std::vector<Run> runs = keepStyles(itemText(item), stylesOf(item), plain);
    for (Run &r : runs) {
        // The item's own font sets the least: a run may add bold or italic to it but not take it
        // away.
        r.bold = r.bold || item.font.bold;
        r.italic = r.italic || item.font.italic;
    }
    TextMeasurer measurer;
    item.lines = measurer.breakLines(runs, item.font, item.rect.width() - 2 * TextGapX, true, align);
    // The new lines are moved into the frame: down by the old first line's top, baseline included,
    // and right by the gap that was taken off the width on each side.
    for (TextLine &l : item.lines) {
        l.top += top;
        l.baseline += top;
        for (TextSegment &s : l.segments)
            s.x += TextGapX;
    }
}

EditTextsDialog::EditTextsDialog(const Page &page, int pageNumber, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("EditarTextos"));
    setWindowTitle(QStringLiteral("Editar los textos de la página %1").arg(pageNumber));
    auto *layout = new QVBoxLayout(this);
    auto *hint = new QLabel(QStringLiteral("Cambie los textos de la página; cada texto se acomoda de nuevo en su "
                                           "recuadro. Los cambios valen para esta vista, la impresión, las "
                                           "exportaciones y el reporte guardado."),
                            this);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    m_table = new QTableWidget(this);
    m_table->setObjectName(QStringLiteral("Textos"));
    m_table->setColumnCount(2);
    m_table->setHorizontalHeaderLabels({QStringLiteral("Sección"), QStringLiteral("Texto")});
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->setVisible(false);
    for (size_t i = 0; i < page.items.size(); ++i) {
        const Item &item = page.items[i];
        if (item.kind != Item::Kind::Text)
            continue;
        const QString text = itemText(item);
        const int row = m_table->rowCount();
        m_table->insertRow(row);
        auto *band = new QTableWidgetItem(bandName(item.band));
        band->setFlags(band->flags() & ~Qt::ItemIsEditable);
        m_table->setItem(row, 0, band);
        m_table->setItem(row, 1, new QTableWidgetItem(text));
        // m_items and m_original grow together with the rows, so a row number indexes both. The
        // index kept is the one among all items: with a text at 1 and 3 only, rows 0 and 1 hold 1
        // and 3.
        m_items.push_back(int(i));
        m_original << text;
    }
    m_table->resizeColumnToContents(0);
    layout->addWidget(m_table, 1);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(640, 480);
}

std::map<int, QString> EditTextsDialog::changes() const
{
    std::map<int, QString> out;
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const QString text = m_table->item(row, 1)->text();
        // Compares with the text as listed, so a cell changed and then put back is no change. The
        // rows must keep the order the constructor gave them.
        if (text != m_original.at(row))
            out[m_items[size_t(row)]] = text;
    }
    return out;
}

} // namespace rtl::report
