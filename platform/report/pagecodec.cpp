/*
 * Turns a laid-out page into little-endian bytes and back. encodePage walks the page, its items,
 * their lines and segments through Encoder; decodePage walks the same order through Decoder over a
 * memory block, and readPage does so through Reader over a QDataStream. The three walks share one
 * field order, so a field added to or moved in one has to change in the others too. Each list is
 * preceded by its count, and a picture travels as an index into the caller's table, with -1 for
 * none.
 */
#include "platform/report/pagecodec_p.h"

#include <QBuffer>
#include <QIODevice>
#include <QSysInfo>
#include <QtEndian>
#include <cstring>

namespace rtl::report::detail {

namespace {

// A failed QDataStream read throws nothing and just sets a status that stays set, so check() has
// to run before a value is used as a size, enum or index. One check covers the reads before it.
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
        // Tested before the caller reserves memory, in 64 bits so that the product can't wrap.
        // With 100 bytes left and minBytes 16, a count of 6 passes (96) and 7 is refused (112).
        // The minimums are low bounds: a segment takes at least 4 + 3 + 16 = 23 bytes, and 8 is
        // asked.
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
        // Checked before the casts below. An enumerator placed after Picture or PageFooter would
        // be refused here and in decodePage until both limits move.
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
        // With three pictures in the table, -1 to 2 pass. -1 leaves the item's image null.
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

// The same bytes as Qt's data stream writes with prepareStream's settings,
// appended straight to the buffer: a page is thousands of values, and the
// stream's device call per value was most of the time spent storing one.
class Encoder
{
public:
    explicit Encoder(std::string &out) : m_out(out) {}

    void u8(bool v) { m_out.push_back(char(v ? 1 : 0)); }
    void i32(qint32 v)
    {
        const qint32 le = qToLittleEndian(v);
        m_out.append(reinterpret_cast<const char *>(&le), sizeof le);
    }
    void f64(double v)
    {
        // Copied as bits because the byte order conversion works on integers; the double comes
        // back bit for bit.
        quint64 bits;
        std::memcpy(&bits, &v, sizeof bits);
        bits = qToLittleEndian(bits);
        m_out.append(reinterpret_cast<const char *>(&bits), sizeof bits);
    }
    void str(const QString &v)
    {
        // A null string is written as the length 0xffffffff and an empty one as 0, so the two stay
        // distinct. Other lengths count bytes: "abc" gives 6, then 6 bytes of UTF-16.
        if (v.isNull()) {
            i32(qint32(0xffffffff));
            return;
        }
        i32(qint32(v.size() * 2));
        if constexpr (QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
            m_out.append(reinterpret_cast<const char *>(v.utf16()), v.size() * 2);
        } else {
            for (const QChar c : v) {
                const quint16 le = qToLittleEndian(c.unicode());
                m_out.append(reinterpret_cast<const char *>(&le), sizeof le);
            }
        }
    }
    void rect(const QRectF &r)
    {
        f64(r.x());
        f64(r.y());
        f64(r.width());
        f64(r.height());
    }
    // A colour is written by Qt's data stream (its colour model and
    // components), through one stream kept for the thread instead of one
    // made for each value.
    void color(const QColor &c)
    {
        thread_local ColorStream stream;
        const QByteArray &bytes = stream.write(c);
        m_out.append(bytes.constData(), size_t(bytes.size()));
    }

private:
    // The members' order matters: buffer points at bytes and out writes to buffer, so each is
    // destroyed before what it uses.
    struct ColorStream
    {
        QByteArray bytes;
        QBuffer buffer{&bytes};
        QDataStream out;

        ColorStream()
        {
            buffer.open(QIODevice::WriteOnly);
            out.setDevice(&buffer);
            prepareStream(out);
        }
        const QByteArray &write(const QColor &c)
        {
            bytes.resize(0); // keeps its room
            // Emptying the array doesn't move the buffer's position; without the seek the next
            // colour would land after a gap. The returned bytes last until the next write, so
            // color() copies them at once.
            buffer.seek(0);
            out << c;
            return bytes;
        }
    };
    std::string &m_out;
};

// Reads what Encoder writes from a stored page, every size checked.
class Decoder
{
public:
    // Keeps pointers into the caller's block, which has to outlive the decoder. Strings and
    // colours are copied out of it.
    Decoder(const char *data, size_t size) : m_p(data), m_end(data + size) {}

    bool atEnd() const { return m_p == m_end; }
    bool u8()
    {
        need(1);
        return *m_p++ != 0;
    }
    qint32 i32()
    {
        need(4);
        qint32 v;
        std::memcpy(&v, m_p, 4);
        m_p += 4;
        return qFromLittleEndian(v);
    }
    quint32 count(quint32 minBytes)
    {
        const quint32 n = quint32(i32());
        if (qint64(n) * minBytes > m_end - m_p)
            throw BadPage();
        return n;
    }
    double f64()
    {
        need(8);
        quint64 bits;
        std::memcpy(&bits, m_p, 8);
        m_p += 8;
        bits = qFromLittleEndian(bits);
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    QString str()
    {
        const quint32 bytes = quint32(i32());
        // Has to come before the parity test, since 0xffffffff is odd and a null string would be
        // refused.
        if (bytes == 0xffffffff)
            return QString();
        if (bytes % 2)
            throw BadPage();
        // Asked before the string is allocated, so a damaged length can't request memory for text
        // that isn't there.
        need(bytes);
        QString v(qsizetype(bytes / 2), Qt::Uninitialized);
        std::memcpy(v.data(), m_p, bytes);
        if constexpr (QSysInfo::ByteOrder != QSysInfo::LittleEndian)
            for (QChar &c : v)
                c = QChar(qFromLittleEndian(c.unicode()));
        m_p += bytes;
        return v;
    }
    QRectF rect()
    {
        // Read in separate declarators, which run left to right; as arguments of the constructor
        // the four calls would have no fixed order.
        const double x = f64(), y = f64(), w = f64(), h = f64();
        return QRectF(x, y, w, h);
    }
    QColor color()
    {
        // One byte for the colour model and five 16-bit components, 11 bytes in all.
        constexpr int Size = 1 + 5 * 2;
        need(Size);
        const QByteArray bytes(m_p, Size);
        m_p += Size;
        // Colours repeat a lot from item to item, so the raw bytes are looked up first and a
        // stream is made just for a new one. The list belongs to the thread and needs no lock.
        for (const auto &[raw, color] : m_colors)
            if (raw == bytes)
                return color;
        QDataStream s(bytes);
        prepareStream(s);
        QColor c;
        s >> c;
        m_colors.emplace_back(bytes, c);
        return c;
    }

private:
    void need(quint32 n) const
    {
        // Compares the bytes left with n instead of advancing m_p first, which could form a
        // pointer beyond the block.
        if (quint64(m_end - m_p) < n)
            throw BadPage();
    }

    const char *m_p;
    const char *m_end;
    static thread_local std::vector<std::pair<QByteArray, QColor>> m_colors;
};

thread_local std::vector<std::pair<QByteArray, QColor>> Decoder::m_colors;

} // namespace

// Appends without clearing out, so pages can be stored back to back; the caller notes where each
// begins and ends. imageIndex is called just for items whose image isn't null.
void encodePage(std::string &out, const Page &page, const std::function<qint32(const QImage &)> &imageIndex)
{
    Encoder e(out);
    e.f64(page.width);
    e.f64(page.height);
    e.i32(qint32(page.items.size()));
    for (const Item &item : page.items) {
        e.i32(qint32(item.kind));
        e.i32(qint32(item.band));
        e.rect(item.rect);
        e.color(item.fill);
        e.str(item.font.family);
        e.f64(item.font.pixelSize);
        e.u8(item.font.bold);
        e.u8(item.font.italic);
        e.color(item.color);
        e.i32(qint32(item.lines.size()));
        for (const TextLine &l : item.lines) {
            e.i32(qint32(l.segments.size()));
            for (const TextSegment &g : l.segments) {
                e.str(g.text);
                e.u8(g.bold);
                e.u8(g.italic);
                e.u8(g.underline);
                e.f64(g.x);
                e.f64(g.width);
            }
            e.f64(l.top);
            e.f64(l.height);
            e.f64(l.baseline);
        }
        e.i32(item.image.isNull() ? -1 : imageIndex(item.image));
        e.rect(item.imageRect);
    }
}

Page decodePage(const char *data, size_t size, const std::vector<QImage> &images)
{
    Decoder d(data, size);
    Page page;
    page.width = d.f64();
    page.height = d.f64();
    const quint32 items = d.count(16);
    page.items.reserve(items);
    for (quint32 i = 0; i < items; ++i) {
        Item &item = page.items.emplace_back();
        const qint32 kind = d.i32(), band = d.i32();
        if (kind < 0 || kind > qint32(Item::Kind::Picture) || band < 0 || band > qint32(BandKind::PageFooter))
            throw BadPage();
        item.kind = Item::Kind(kind);
        item.band = BandKind(band);
        item.rect = d.rect();
        item.fill = d.color();
        item.font.family = d.str();
        item.font.pixelSize = d.f64();
        item.font.bold = d.u8();
        item.font.italic = d.u8();
        item.color = d.color();
        const quint32 lines = d.count(4);
        item.lines.reserve(lines);
        for (quint32 l = 0; l < lines; ++l) {
            TextLine &line = item.lines.emplace_back();
            const quint32 segments = d.count(8);
            line.segments.reserve(segments);
            for (quint32 k = 0; k < segments; ++k) {
                TextSegment &g = line.segments.emplace_back();
                g.text = d.str();
                g.bold = d.u8();
                g.italic = d.u8();
                g.underline = d.u8();
                g.x = d.f64();
                g.width = d.f64();
            }
            line.top = d.f64();
            line.height = d.f64();
            line.baseline = d.f64();
        }
        const qint32 image = d.i32();
        if (image >= qint32(images.size()) || image < -1)
            throw BadPage();
        if (image >= 0)
            item.image = images[size_t(image)];
        item.imageRect = d.rect();
    }
    // The size given has to be exactly that of the page, so leftover bytes mean a wrong span or
    // damaged data. readPage has no such test because its stream may go on after the page.
    if (!d.atEnd())
        throw BadPage();
    return page;
}

// Encoder and Decoder handle integers, doubles and strings by hand in this same format, so a
// change of version, byte order or precision has to be matched there.
void prepareStream(QDataStream &s)
{
    s.setVersion(QDataStream::Qt_6_0);
    s.setByteOrder(QDataStream::LittleEndian);
    s.setFloatingPointPrecision(QDataStream::DoublePrecision);
}

// Starts at the stream's current position and leaves it just after the page. The caller must have
// applied prepareStream first.
Page readPage(QDataStream &s, const std::vector<QImage> &images)
{
    return Reader(s, images).page();
}

} // namespace rtl::report::detail
