#pragma once

#include "platform/core/datetime.h"
#include "platform/report/layout.h"
#include "platform/report/report.h"
#include "platform/report/textlayout.h"

#include <QHash>
#include <QImage>
#include <functional>
#include <optional>
#include <vector>

namespace rtl::report {

namespace detail {

constexpr double Eps = 1e-6; // positions closer than this are the same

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
    const DataLink *link = nullptr;
    std::vector<CompiledText> texts;
};

struct Context
{
    const CompiledBand *band = nullptr;
    int row = -1; // row of the band's link
    int line = 0; // the band's running line number, from 1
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

} // namespace detail

// One pass over the rows. It is resumed where it stopped: step() lays out
// rows, and pages of a band split over many, until the caller's time is up.
// A page goes to the output when the next one begins; a counting pass
// keeps none.
class LayoutPass
{
public:
    // totalPages < 0: not known yet; a template that prints it makes this
    // pass count the pages.
    LayoutPass(const Report &report, int totalPages, rtl::TDateTime now) : m_report(report), m_totalPages(totalPages), m_now(now)
    {
    }

    bool step(const std::function<bool()> &timeUp);
    bool counting() const { return m_totalPages < 0 && m_usesTotalPages; }
    int pageCount() const { return m_pageNumber; }
    PreparedReport &output() { return m_out; }

private:
    using CompiledBand = detail::CompiledBand;
    using CompiledText = detail::CompiledText;
    using Context = detail::Context;
    using Instance = detail::Instance;
    using Token = detail::Token;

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
    QHash<QByteArray, QImage> m_pictures;

    std::vector<CompiledBand> m_headers, m_data, m_footers;
    PreparedReport m_out;
    Page m_page; // the page being laid out
    int m_pageNumber = 0;
    bool m_started = false;
    size_t m_band = 0; // the data band and row to lay out next
    int m_row = 0;
    int m_rows = -1;                   // the band's row count, -1 before it is asked
    std::optional<Instance> m_pending; // a row not wholly placed yet
    bool m_pendingSplits = false;
    double m_y = 0;
    double m_dataTop = 0;
    double m_dataBottom = 0;
};

} // namespace rtl::report
