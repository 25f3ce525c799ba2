#pragma once

// Where a page list keeps its encoded pages, append-only: the latest in
// memory, moved to a temporary file in large writes once they pass
// SpillBytes (all in memory when no file can be made); and the table of the
// pictures they show. Appending and reading may happen on several threads.

#include "platform/report/layout.h"

#include <QByteArray>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class QIODevice;
class QTemporaryFile;

namespace rtl::report::detail {

class PageStore
{
public:
    PageStore();
    ~PageStore();
    PageStore(const PageStore &) = delete;
    PageStore &operator=(const PageStore &) = delete;

    // The encoded page's offset and size; raises EInOutError.
    std::pair<qint64, qint64> append(const Page &page);
    Page read(qint64 offset, qint64 size);
    QByteArray raw(qint64 offset, qint64 size);
    // Only while no thread appends.
    const std::vector<QImage> &images() const { return m_images; }
    std::vector<QImage> imagesCopy() const;

private:
    qint32 imageIndex(const QImage &image);
    QIODevice *file();

    static constexpr size_t SpillBytes = 1 << 20;

    void spill();
    QByteArray rawLocked(qint64 offset, qint64 size);

    mutable std::mutex m_mutex;
    bool m_triedFile = false;
    std::unique_ptr<QTemporaryFile> m_file;
    qint64 m_fileSize = 0; // bytes in the file; the rest are in m_tail
    std::string m_tail;
    std::vector<QImage> m_images;
    std::map<qint64, qint32> m_index;
};

// The pages a list holds now, readable from several threads at once while
// the list itself goes on (it may grow; these stay as they were).
class PageSnapshot
{
public:
    explicit PageSnapshot(const PageList &list);
    size_t size() const { return m_spans.size(); }
    // Raises EInOutError.
    Page page(size_t index) const;

private:
    std::shared_ptr<PageStore> m_store;
    std::vector<std::pair<qint64, qint64>> m_spans;
    std::vector<QImage> m_images;
};

// What the prepared-report file reads of a list: its pictures and its pages
// as encoded.
struct PageListAccess
{
    static std::shared_ptr<PageStore> store(const PageList &list) { return list.m_store; }
    static std::vector<std::pair<qint64, qint64>> spans(const PageList &list)
    {
        std::vector<std::pair<qint64, qint64>> out;
        out.reserve(list.m_spans.size());
        for (const PageList::Span &s : list.m_spans)
            out.emplace_back(s.offset, s.size);
        return out;
    }
    static const std::vector<QImage> &images(const PageList &list)
    {
        static const std::vector<QImage> none;
        return list.m_store ? list.m_store->images() : none;
    }
    static QByteArray encoded(const PageList &list, size_t index)
    {
        const PageList::Span span = list.m_spans[index];
        return list.m_store->raw(span.offset, span.size);
    }
};

} // namespace rtl::report::detail
