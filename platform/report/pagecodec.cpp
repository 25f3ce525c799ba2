#include "platform/report/pagecodec_p.h"

#include <QIODevice>

namespace rtl::report::detail {

namespace {

void put(QDataStream &s, const TextSegment &g)
{
    s << g.text << g.bold << g.italic << g.underline << g.x << g.width;
}

void put(QDataStream &s, const TextLine &l)
{
    s << quint32(l.segments.size());
    for (const TextSegment &g : l.segments)
        put(s, g);
    s << l.top << l.height << l.baseline;
}

void put(QDataStream &s, const FontSpec &f)
{
    s << f.family << f.pixelSize << f.bold << f.italic;
}

class Reader
{
public:
    Reader(QDataStream &s, const std::vector<QImage> &images) : m_s(s), m_images(images) {}

    Page page()
    {
        Page page;
        m_s >> page.width >> page.height;
        const quint32 items = count(16);
        page.items.reserve(items);
        for (quint32 i = 0; i < items; ++i)
            page.items.push_back(item());
        return page;
    }

private:
    void check() const
    {
        if (m_s.status() != QDataStream::Ok)
            throw BadPage();
    }

    // A count of elements of at least minBytes each.
    quint32 count(quint32 minBytes)
    {
        quint32 n = 0;
        m_s >> n;
        check();
        if (qint64(n) * minBytes > m_s.device()->bytesAvailable())
            throw BadPage();
        return n;
    }

    Item item()
    {
        Item item;
        qint32 kind = 0, band = 0;
        m_s >> kind >> band >> item.rect >> item.fill;
        check();
        if (kind < 0 || kind > qint32(Item::Kind::Picture) || band < 0 || band > qint32(BandKind::PageFooter))
            throw BadPage();
        item.kind = Item::Kind(kind);
        item.band = BandKind(band);
        m_s >> item.font.family >> item.font.pixelSize >> item.font.bold >> item.font.italic >> item.color;
        const quint32 lines = count(4);
        item.lines.reserve(lines);
        for (quint32 l = 0; l < lines; ++l)
            item.lines.push_back(line());
        qint32 image = -1;
        m_s >> image >> item.imageRect;
        check();
        if (image >= qint32(m_images.size()) || image < -1)
            throw BadPage();
        if (image >= 0)
            item.image = m_images[size_t(image)];
        return item;
    }

    TextLine line()
    {
        TextLine l;
        const quint32 segments = count(8);
        l.segments.reserve(segments);
        for (quint32 i = 0; i < segments; ++i) {
            TextSegment g;
            m_s >> g.text >> g.bold >> g.italic >> g.underline >> g.x >> g.width;
            check();
            l.segments.push_back(std::move(g));
        }
        m_s >> l.top >> l.height >> l.baseline;
        check();
        return l;
    }

    QDataStream &m_s;
    const std::vector<QImage> &m_images;
};

} // namespace

void prepareStream(QDataStream &s)
{
    s.setVersion(QDataStream::Qt_6_0);
    s.setByteOrder(QDataStream::LittleEndian);
    s.setFloatingPointPrecision(QDataStream::DoublePrecision);
}

void writePage(QDataStream &s, const Page &page, const std::function<qint32(const QImage &)> &imageIndex)
{
    s << page.width << page.height << quint32(page.items.size());
    for (const Item &item : page.items) {
        s << qint32(item.kind) << qint32(item.band) << item.rect << item.fill;
        put(s, item.font);
        s << item.color << quint32(item.lines.size());
        for (const TextLine &l : item.lines)
            put(s, l);
        s << (item.image.isNull() ? qint32(-1) : imageIndex(item.image)) << item.imageRect;
    }
}

Page readPage(QDataStream &s, const std::vector<QImage> &images)
{
    return Reader(s, images).page();
}

} // namespace rtl::report::detail
