#pragma once

// The laid-out report: pages of positioned items, the one model that the
// painter (preview, printer, PDF, images) and the exporters read. Every
// length is in millimetres from the top left corner of the page.

#include "platform/report/definition.h"

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>
#include <iterator>
#include <memory>
#include <vector>

namespace rtl::report {

// A stretch of one line in one style; x is from the item's left edge.
struct TextSegment
{
    QString text;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    double x = 0;
    double width = 0;
};

// One line of a text item; top and baseline are from the item's top edge.
struct TextLine
{
    std::vector<TextSegment> segments;
    double top = 0;
    double height = 0;
    double baseline = 0;

    QString text() const;
};

struct Item
{
    enum class Kind { Text, Picture };

    Kind kind = Kind::Text;
    BandKind band = BandKind::MasterData;
    QRectF rect;
    QColor fill; // invalid: none

    // Text: the object's font (bold and italic per segment), colour, lines.
    FontSpec font;
    QColor color = Qt::black;
    std::vector<TextLine> lines;

    // Picture: the image and where it is drawn.
    QImage image;
    QRectF imageRect;
};

struct Page
{
    double width = 0;
    double height = 0;
    std::vector<Item> items;
};

namespace detail {
class PageStore;
struct PageListAccess;
} // namespace detail

// The pages of a prepared report. Pages are kept encoded outside memory (in
// a temporary file, in memory when no file can be made) and decoded as they
// are read, the last few kept; so a report of any length holds about one
// page. Copies share what is stored and stay independent: appending to or
// replacing a page of one leaves the others as they were. A reference to a
// page stays valid while fewer than CachedPages other pages of the same
// list are read and the list is not changed. One thread at a time.
class PageList
{
public:
    static constexpr size_t CachedPages = 16;

    class const_iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Page;
        using difference_type = std::ptrdiff_t;
        using pointer = const Page *;
        using reference = const Page &;

        const_iterator() = default;
        const Page &operator*() const { return (*m_list)[m_index]; }
        const Page *operator->() const { return &**this; }
        const_iterator &operator++()
        {
            ++m_index;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator old = *this;
            ++m_index;
            return old;
        }
        bool operator==(const const_iterator &o) const { return m_index == o.m_index; }

    private:
        friend class PageList;
        const_iterator(const PageList *list, size_t index) : m_list(list), m_index(index) {}
        const PageList *m_list = nullptr;
        size_t m_index = 0;
    };

    PageList();
    ~PageList();
    PageList(const PageList &other);
    PageList(PageList &&other) noexcept;
    PageList &operator=(const PageList &other);
    PageList &operator=(PageList &&other) noexcept;

    size_t size() const { return m_spans.size(); }
    bool empty() const { return m_spans.empty(); }
    const Page &operator[](size_t index) const;
    const Page &at(size_t index) const; // raises std::out_of_range
    const Page &front() const { return (*this)[0]; }
    const Page &back() const { return (*this)[size() - 1]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    // Raise EInOutError when the page cannot be stored.
    void push_back(const Page &page);
    void replace(size_t index, const Page &page);
    void clear();

    // Appends the pages of other from this list's size on. When other is a
    // later state of a list this one was copied from, its pages are shared,
    // not stored again.
    void extendFrom(const PageList &other);

private:
    friend struct detail::PageListAccess;
    struct Span
    {
        qint64 offset = 0;
        qint64 size = 0;
    };
    struct Cached
    {
        size_t index = 0;
        quint64 used = 0;
        std::shared_ptr<const Page> page;
    };

    detail::PageStore &store();
    void forget(size_t index);

    std::shared_ptr<detail::PageStore> m_store;
    std::vector<Span> m_spans;
    mutable std::vector<Cached> m_cache;
    mutable quint64 m_uses = 0;
};

// Document settings that the outputs carry (PDF information, DOCX core
// properties).
struct DocumentInfo
{
    QString title;
    QString subject;
    QString author;
    QString creator;
};

struct PreparedReport
{
    PageSetup setup;
    DocumentInfo info;
    PageList pages;
};

} // namespace rtl::report
