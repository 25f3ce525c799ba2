#pragma once

// Where a page list keeps its encoded pages, append-only: the latest in
// memory, moved to a temporary file in large writes once they pass
// SpillBytes (all in memory when no file can be made); and the table of the
// pictures they show.

#include "platform/report/layout.h"

#include <QByteArray>
#include <string>
#include <map>
#include <memory>
#include <utility>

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
    const std::vector<QImage> &images() const { return m_images; }

private:
    qint32 imageIndex(const QImage &image);
    QIODevice *file();

    static constexpr size_t SpillBytes = 1 << 20;

    void spill();

    bool m_triedFile = false;
    std::unique_ptr<QTemporaryFile> m_file;
    qint64 m_fileSize = 0; // bytes in the file; the rest are in m_tail
    std::string m_tail;
    std::vector<QImage> m_images;
    std::map<qint64, qint32> m_index;
};

// What the prepared-report file reads of a list: its pictures and its pages
// as encoded.
struct PageListAccess
{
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
