#include "platform/report/pagelist_p.h"

#include "platform/core/error.h"
#include "platform/report/pagecodec_p.h"

#include <QDir>
#include <QTemporaryFile>
#include <algorithm>
#include <stdexcept>

namespace rtl::report {

namespace detail {

PageStore::PageStore() = default;
PageStore::~PageStore() = default;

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
        auto file = std::make_unique<QTemporaryFile>(QDir(QDir::tempPath()).filePath(QStringLiteral("qbp-paginas-XXXXXX")));
        if (file->open())
            m_file = std::move(file);
    }
    return m_file.get();
}

std::pair<qint64, qint64> PageStore::append(const Page &page)
{
    m_buffer.resize(0);
    encodePage(m_buffer, page, [this](const QImage &image) { return imageIndex(image); });
    const qint64 offset = m_end;
    if (QIODevice *f = file()) {
        if ((f->pos() != m_end && !f->seek(m_end)) || f->write(m_buffer) != m_buffer.size())
            throw EInOutError(QStringLiteral("No se pudo guardar una página del reporte en la carpeta temporal: %1")
                                  .arg(f->errorString()));
    } else {
        m_memory.append(m_buffer);
    }
    m_end += m_buffer.size();
    return {offset, m_buffer.size()};
}

QByteArray PageStore::raw(qint64 offset, qint64 size)
{
    if (!m_file)
        return m_memory.mid(offset, size);
    QByteArray data;
    if (m_file->seek(offset))
        data = m_file->read(size);
    if (data.size() != size)
        throw EInOutError(QStringLiteral("No se pudo leer una página del reporte de la carpeta temporal: %1")
                              .arg(m_file->errorString()));
    return data;
}

Page PageStore::read(qint64 offset, qint64 size)
{
    try {
        return decodePage(raw(offset, size), m_images);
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
    Cached &oldest = *std::min_element(m_cache.begin(), m_cache.end(),
                                       [](const Cached &a, const Cached &b) { return a.used < b.used; });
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
    const auto [offset, size] = store().append(page);
    m_spans[index] = {offset, size};
    forget(index);
}

void PageList::clear()
{
    m_store.reset();
    m_spans.clear();
    m_cache.clear();
}

void PageList::extendFrom(const PageList &other)
{
    if (other.size() <= size())
        return;
    if (!m_store || m_store == other.m_store) {
        m_store = other.m_store;
        m_spans.insert(m_spans.end(), other.m_spans.begin() + qsizetype(size()), other.m_spans.end());
        return;
    }
    for (size_t p = size(); p < other.size(); ++p)
        push_back(other[p]);
}

} // namespace rtl::report
