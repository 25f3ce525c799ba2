#include "platform/report/preparedfile.h"

#include "platform/core/error.h"
#include "platform/report/export.h"

#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <map>

namespace rtl::report {

namespace {

const char Magic[4] = {'Q', 'B', 'P', 'R'};

QString damaged(const QString &fileName)
{
    return QStringLiteral("El archivo «%1» no es un reporte preparado válido o está dañado.").arg(fileName);
}

// Writing.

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

class Writer
{
public:
    explicit Writer(QDataStream &s) : m_s(s) {}

    void report(const PreparedReport &r)
    {
        const PageSetup &p = r.setup;
        m_s << p.paperWidth << p.paperHeight << qint32(p.paperCode) << qint32(p.orientation == Orientation::Landscape)
            << p.leftMargin << p.topMargin << p.rightMargin << p.bottomMargin;
        m_s << r.info.title << r.info.subject << r.info.author << r.info.creator;
        collectImages(r);
        m_s << quint32(m_images.size());
        for (const QImage &image : m_images) {
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            m_s << png;
        }
        m_s << quint32(r.pages.size());
        for (const Page &page : r.pages)
            this->page(page);
    }

private:
    void collectImages(const PreparedReport &r)
    {
        for (const Page &page : r.pages)
            for (const Item &item : page.items)
                if (item.kind == Item::Kind::Picture && !item.image.isNull()
                    && m_index.emplace(item.image.cacheKey(), qint32(m_images.size())).second)
                    m_images.push_back(item.image);
    }

    void page(const Page &page)
    {
        m_s << page.width << page.height << quint32(page.items.size());
        for (const Item &item : page.items) {
            m_s << qint32(item.kind) << qint32(item.band) << item.rect << item.fill;
            put(m_s, item.font);
            m_s << item.color << quint32(item.lines.size());
            for (const TextLine &l : item.lines)
                put(m_s, l);
            const auto it = item.image.isNull() ? m_index.end() : m_index.find(item.image.cacheKey());
            m_s << (it == m_index.end() ? qint32(-1) : it->second) << item.imageRect;
        }
    }

    QDataStream &m_s;
    std::vector<QImage> m_images;
    std::map<qint64, qint32> m_index;
};

// Reading: every count is checked against what is left of the file, so a
// damaged count fails instead of allocating without bound.

class Reader
{
public:
    Reader(QDataStream &s, const QString &fileName) : m_s(s), m_fileName(fileName) {}

    PreparedReport report()
    {
        PreparedReport r;
        PageSetup &p = r.setup;
        qint32 paperCode = 0, landscape = 0;
        m_s >> p.paperWidth >> p.paperHeight >> paperCode >> landscape >> p.leftMargin >> p.topMargin
            >> p.rightMargin >> p.bottomMargin;
        p.paperCode = paperCode;
        p.orientation = landscape ? Orientation::Landscape : Orientation::Portrait;
        m_s >> r.info.title >> r.info.subject >> r.info.author >> r.info.creator;
        check();
        const quint32 images = count(8);
        for (quint32 i = 0; i < images; ++i) {
            QByteArray png;
            m_s >> png;
            check();
            QImage image;
            if (!image.loadFromData(png, "PNG"))
                fail();
            m_images.push_back(image);
        }
        const quint32 pages = count(24);
        r.pages.reserve(pages);
        for (quint32 i = 0; i < pages; ++i)
            r.pages.push_back(page());
        return r;
    }

private:
    [[noreturn]] void fail() const { throw EInOutError(damaged(m_fileName)); }

    void check() const
    {
        if (m_s.status() != QDataStream::Ok)
            fail();
    }

    // A count of elements of at least minBytes each.
    quint32 count(quint32 minBytes)
    {
        quint32 n = 0;
        m_s >> n;
        check();
        const qint64 left = m_s.device()->bytesAvailable();
        if (qint64(n) * minBytes > left)
            fail();
        return n;
    }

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

    Item item()
    {
        Item item;
        qint32 kind = 0, band = 0;
        m_s >> kind >> band >> item.rect >> item.fill;
        check();
        if (kind < 0 || kind > qint32(Item::Kind::Picture) || band < 0 || band > qint32(BandKind::PageFooter))
            fail();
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
            fail();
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
    QString m_fileName;
    std::vector<QImage> m_images;
};

void prepareStream(QDataStream &s)
{
    s.setVersion(QDataStream::Qt_6_0);
    s.setByteOrder(QDataStream::LittleEndian);
    s.setFloatingPointPrecision(QDataStream::DoublePrecision);
}

} // namespace

QString preparedFileFilter()
{
    return QStringLiteral("Reporte preparado (*.%1)").arg(preparedFileSuffix());
}

void savePrepared(const PreparedReport &report, const QString &fileName)
{
    // Owner-only, as the exports of the same pages are; whole or not at all.
    try {
        OwnerOnlyFile out(fileName);
        QFile &file = out.file();
        file.write(Magic, sizeof Magic);
        QDataStream s(&file);
        prepareStream(s);
        s << PreparedFileVersion;
        Writer(s).report(report);
        if (s.status() != QDataStream::Ok)
            throw EInOutError(file.errorString());
        out.commit();
    } catch (const EInOutError &e) {
        throw EInOutError(QStringLiteral("No se pudo guardar el reporte preparado en «%1»: %2").arg(fileName, e.message()));
    }
}

PreparedReport loadPrepared(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EInOutError(QStringLiteral("No se pudo abrir el reporte preparado «%1»: %2").arg(fileName, file.errorString()));
    char magic[sizeof Magic] = {};
    if (file.read(magic, sizeof magic) != sizeof magic || !std::equal(magic, magic + sizeof magic, Magic))
        throw EInOutError(QStringLiteral("El archivo «%1» no es un reporte preparado.").arg(fileName));
    QDataStream s(&file);
    prepareStream(s);
    quint16 version = 0;
    s >> version;
    if (s.status() != QDataStream::Ok || version == 0)
        throw EInOutError(damaged(fileName));
    if (version > PreparedFileVersion)
        throw EInOutError(QStringLiteral("El archivo «%1» es de una versión más reciente del formato de reporte "
                                         "preparado (%2); este programa lee hasta la versión %3.")
                              .arg(fileName)
                              .arg(version)
                              .arg(PreparedFileVersion));
    PreparedReport report = Reader(s, fileName).report();
    if (!s.atEnd())
        throw EInOutError(damaged(fileName));
    return report;
}

} // namespace rtl::report
