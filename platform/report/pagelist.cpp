/*
 * Keeps a report's pages as encoded bytes in a store that only grows, and decodes them on demand.
 * New pages collect in a tail in memory, which moves to a temporary file once it reaches
 * SpillBytes. Offsets run through the file and then the tail as one sequence, so a span stays
 * right after its bytes move. PageList holds spans and a small cache over a store its copies
 * share, while PageSnapshot takes its own spans and pictures and locks the store only to fetch
 * bytes.
 */
#include "platform/report/pagelist_p.h"

#include "platform/core/error.h"
#include "platform/report/pagecodec_p.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>
#include <algorithm>
#include <stdexcept>

namespace rtl::report {

namespace detail {

PageStore::PageStore() = default;
PageStore::~PageStore() = default;

// Copies of one QImage share a cacheKey, so a logo repeated on each page is stored once; the same
// picture loaded twice gets two entries. The caller holds the mutex.
qint32 PageStore::imageIndex(const QImage &image)
{
    const auto [it, added] = m_index.emplace(image.cacheKey(), qint32(m_images.size()));
    if (added)
        m_images.push_back(image);
    return it->second;
}

QIODevice *PageStore::file()
{
    if (!m_triedFile) {
        m_triedFile = true;
        // Without a temporary folder (Qt gives none for a TMPDIR that is
        // not a folder) the pages stay in memory.
        const QString folder = QDir::tempPath();
        auto file = std::make_unique<QTemporaryFile>(QDir(folder).filePath(QStringLiteral("qbp-paginas-XXXXXX")));
        if (!folder.isEmpty() && QFileInfo(folder).isDir() && file->open())
            m_file = std::move(file);
    }
    return m_file.get();
}

std::vector<QImage> PageStore::imagesCopy() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_images;
}

std::pair<qint64, qint64> PageStore::append(const Page &page)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const size_t start = m_tail.size();
    encodePage(m_tail, page, [this](const QImage &image) { return imageIndex(image); });
    // Taken before spill() empties the tail. With 1000 bytes in the file and 200 in the tail, a
    // page of 50 gets {1200, 50}, and after the spill it lies at 1200 in the file.
    const std::pair<qint64, qint64> span{m_fileSize + qint64(start), qint64(m_tail.size() - start)};
    if (m_tail.size() >= SpillBytes)
        spill();
    return span;
}

void PageStore::spill()
{
    QIODevice *f = file();
    if (!f)
        return; // all stays in memory
    const qint64 size = qint64(m_tail.size());
    if ((f->pos() != m_fileSize && !f->seek(m_fileSize)) || f->write(m_tail.data(), size) != size)
        throw EInOutError(
            QStringLiteral("No se pudieron guardar las páginas del reporte en la carpeta temporal: %1").arg(f->errorString()));
    // The size and tail change only after the whole write succeeded, so after a failure the pages
    // in the tail can still be read from there.
    m_fileSize += size;
    m_tail.clear();
}

QByteArray PageStore::raw(qint64 offset, qint64 size)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return rawLocked(offset, size);
}

// The caller holds the mutex, which is why read() uses this and not raw(). A spill moves the whole
// tail, so no page lies across both places and the offset alone tells which to read.
QByteArray PageStore::rawLocked(qint64 offset, qint64 size)
{
    if (offset >= m_fileSize)
        return QByteArray(m_tail.data() + (offset - m_fileSize), size);
    QByteArray data;
    if (m_file->seek(offset))
        data = m_file->read(size);
    if (data.size() != size)
        throw EInOutError(
            QStringLiteral("No se pudo leer una página del reporte de la carpeta temporal: %1").arg(m_file->errorString()));
    return data;
}

Page PageStore::read(qint64 offset, qint64 size)
{
    try {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (offset >= m_fileSize)
            return decodePage(m_tail.data() + (offset - m_fileSize), size_t(size), m_images);
        const QByteArray data = rawLocked(offset, size);
        return decodePage(data.constData(), size_t(data.size()), m_images);
    } catch (const BadPage &) {
        throw EInOutError(QStringLiteral("Una página del reporte guardada en la carpeta temporal está dañada"));
    }
}

PageSnapshot::PageSnapshot(const PageList &list) : m_store(PageListAccess::store(list)), m_spans(PageListAccess::spans(list))
{
    // The table only grows and is copied after the spans, so it has each picture those pages refer
    // to. A list that never stored a page has no store.
    if (m_store)
        m_images = m_store->imagesCopy();
}

Page PageSnapshot::page(size_t index) const
{
    const auto [offset, size] = m_spans[index];
    const QByteArray data = m_store->raw(offset, size);
    try {
        // Decoding works on private copies, outside the store's lock, so other readers need not
        // wait for it.
        return decodePage(data.constData(), size_t(data.size()), m_images);
    } catch (const BadPage &) {
        throw EInOutError(QStringLiteral("Una página del reporte guardada en la carpeta temporal está dañada"));
    }
}

} // namespace detail

PageList::PageList() = default;
PageList::~PageList() = default;
PageList::PageList(const PageList &other) = default;
PageList::PageList(PageList &&other) noexcept = default;
PageList &PageList::operator=(const PageList &other) = default;
PageList &PageList::operator=(PageList &&other) noexcept = default;

detail::PageStore &PageList::store()
{
    if (!m_store)
        m_store = std::make_shared<detail::PageStore>();
    return *m_store;
}

// The index is not checked here; at() does that. Cached pages sit behind shared pointers, so
// growing the cache does not move a page someone refers to. With 16 cached, the next new page
// takes the place of the one used longest ago, which ends references to it.
const Page &PageList::operator[](size_t index) const
{
    ++m_uses;
    for (Cached &c : m_cache)
        if (c.index == index) {
            c.used = m_uses;
            return *c.page;
        }
    const Span span = m_spans[index];
    auto page = std::make_shared<const Page>(m_store->read(span.offset, span.size));
    if (m_cache.size() < CachedPages) {
        m_cache.push_back({index, m_uses, std::move(page)});
        return *m_cache.back().page;
    }
    Cached &oldest =
        *std::min_element(m_cache.begin(), m_cache.end(), [](const Cached &a, const Cached &b) { return a.used < b.used; });
    oldest = {index, m_uses, std::move(page)};
    return *oldest.page;
}

const Page &PageList::at(size_t index) const
{
    if (index >= size())
        throw std::out_of_range("PageList::at");
    return (*this)[index];
}

void PageList::push_back(const Page &page)
{
    const auto [offset, size] = store().append(page);
    m_spans.push_back({offset, size});
}

void PageList::forget(size_t index)
{
    m_cache.erase(std::remove_if(m_cache.begin(), m_cache.end(), [&](const Cached &c) { return c.index == index; }),
                  m_cache.end());
}

void PageList::replace(size_t index, const Page &page)
{
    if (index >= size())
        throw std::out_of_range("PageList::replace");
    // The new encoding is stored before the span changes, so a failure leaves the list as it was.
    // The old bytes stay in the store, where copies of the list may still point. Without forget(),
    // reads could return the old page from the cache.
    const auto [offset, size] = store().append(page);
    m_spans[index] = {offset, size};
    forget(index);
}

void PageList::clear()
{
    // Only this list lets go of the store; copies keep it alive.
    m_store.reset();
    m_spans.clear();
    m_cache.clear();
}

void PageList::extendFrom(const PageList &other)
{
    if (other.size() <= size())
        return;
    // With 3 pages here and 5 in other, spans 3 and 4 are added. The first 3 are taken to match
    // and are not compared. Lists with different stores decode and store each further page again.
    if (!m_store || m_store == other.m_store) {
        m_store = other.m_store;
        m_spans.insert(m_spans.end(), other.m_spans.begin() + qsizetype(size()), other.m_spans.end());
        return;
    }
    for (size_t p = size(); p < other.size(); ++p)
        push_back(other[p]);
}

} // namespace rtl::report
