/*
 * Turns a prepared report into a file and back, with one order of fields shared by the writing and
 * the reading half. Saving puts the magic bytes, the version and the body into an owner-only file
 * and commits it last. Loading takes the same parts in the same order and stops with EInOutError
 * at the first one it cannot accept. The stream holds no field names, so a change to one half
 * needs the same change in the other, and both call prepareStream before the first streamed value.
 */
#include "platform/report/preparedfile.h"

#include "platform/core/error.h"
#include "platform/report/eventpump_p.h"
#include "platform/report/export.h"
#include "platform/report/pagecodec_p.h"
#include "platform/report/pagelist_p.h"

#include <QBuffer>
#include <QDataStream>
#include <QFile>

namespace rtl::report {

namespace {

// Four bytes with no terminating zero, so sizeof Magic is 4 both where it is written and where it
// is compared.
const char Magic[4] = {'Q', 'B', 'P', 'R'};

QString damaged(const QString &fileName)
{
    return QStringLiteral("El archivo «%1» no es un reporte preparado válido o está dañado.").arg(fileName);
}

// Writing: the pages go out as the page list keeps them encoded, one at a
// time, with the list's table of pictures ahead of them.

void writeReport(QDataStream &s, const PreparedReport &r)
{
    const PageSetup &p = r.setup;
    // Paper code and orientation go out as qint32, the type Reader::report takes them back with;
    // another width here would shift the fields after them.
    s << p.paperWidth << p.paperHeight << qint32(p.paperCode) << qint32(p.orientation == Orientation::Landscape) << p.leftMargin
      << p.topMargin << p.rightMargin << p.bottomMargin;
    s << r.info.title << r.info.subject << r.info.author << r.info.creator;
    const std::vector<QImage> &images = detail::PageListAccess::images(r.pages);
    s << quint32(images.size());
    for (const QImage &image : images) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        s << png;
    }
    s << quint32(r.pages.size());
    EventPump pump;
    for (size_t page = 0; page < r.pages.size(); ++page) {
        const QByteArray encoded = detail::PageListAccess::encoded(r.pages, page);
        // Raw bytes with no length ahead of them, so readPage has to find where a page ends from
        // the page's own encoding.
        s.writeRawData(encoded.constData(), int(encoded.size()));
        pump();
    }
}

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
        m_s >> p.paperWidth >> p.paperHeight >> paperCode >> landscape >> p.leftMargin >> p.topMargin >> p.rightMargin
            >> p.bottomMargin;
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
            // The table must be complete before the first page, since readPage is given it along
            // with the stream.
            m_images.push_back(image);
        }
        const quint32 pages = count(24);
        EventPump pump;
        for (quint32 i = 0; i < pages; ++i) {
            try {
                r.pages.push_back(detail::readPage(m_s, m_images));
            } catch (const detail::BadPage &) {
                fail();
            }
            pump();
        }
        return r;
    }

private:
    [[noreturn]] void fail() const { throw EInOutError(damaged(m_fileName)); }

    void check() const
    {
        // The stream keeps its first error through later reads, so one check covers a whole chain
        // of fields.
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
        // With 100 bytes left and a minimum of 24, a count of 4 passes (96) and 5 fails (120). The
        // product is taken in 64 bits: in 32 bits, 178956971 times 24 would wrap round to 8 and
        // pass.
        if (qint64(n) * minBytes > left)
            fail();
        return n;
    }

    QDataStream &m_s;
    QString m_fileName;
    std::vector<QImage> m_images;
};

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
        QIODevice &file = out.file();
        file.write(Magic, sizeof Magic);
        QDataStream s(&file);
        detail::prepareStream(s);
        s << PreparedFileVersion;
        writeReport(s, report);
        if (s.status() != QDataStream::Ok)
            throw EInOutError(file.errorString());
        // Reached only with the stream status Ok; a bad status throws before it.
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
    // A file shorter than the magic, even an empty one, gives a short read and is refused here
    // like one with other bytes.
    if (file.read(magic, sizeof magic) != sizeof magic || !std::equal(magic, magic + sizeof magic, Magic))
        throw EInOutError(QStringLiteral("El archivo «%1» no es un reporte preparado.").arg(fileName));
    QDataStream s(&file);
    detail::prepareStream(s);
    quint16 version = 0;
    s >> version;
    // Zero is never written as a version, so it counts as damage, not as an old format.
    if (s.status() != QDataStream::Ok || version == 0)
        throw EInOutError(damaged(fileName));
    if (version > PreparedFileVersion)
        throw EInOutError(QStringLiteral("El archivo «%1» es de una versión más reciente del formato de reporte "
                                         "preparado (%2); este programa lee hasta la versión %3.")
                              .arg(fileName)
                              .arg(version)
                              .arg(PreparedFileVersion));
    PreparedReport report = Reader(s, fileName).report();
    // The last page must end exactly at the end of the file; bytes left over mean damage too.
    if (!s.atEnd())
        throw EInOutError(damaged(fileName));
    return report;
}

} // namespace rtl::report
