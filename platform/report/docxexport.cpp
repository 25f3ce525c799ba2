/*
 * Turns a prepared report into a Word document: an in-memory zip package whose main part
 * reproduces each visual line as a paragraph at its measured height. The export drives one writer
 * object through the package parts in order. Writing the main part walks pages, then rows, then
 * text segments, and numbers the pictures as it meets them. Those numbers are shared state: the
 * relationships part and the image files are derived from them, so both must come after the main
 * part. The target file is opened only once the package is complete.
 */
#include "platform/report/docxexport.h"

#include "platform/core/error.h"
#include "platform/report/eventpump_p.h"
#include "platform/report/visuallines_p.h"

#include <QBuffer>
#include <QDateTime>
#include <QSaveFile>
#include <QXmlStreamWriter>
#include <cmath>
#include <functional>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

namespace rtl::report {

namespace {

// Elements are written by namespace URI; the prefixes come from the declarations made in
// document(). R also serves as the stem of relationship types.
const QString W = QStringLiteral("http://schemas.openxmlformats.org/wordprocessingml/2006/main");
const QString R = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");
const QString WP = QStringLiteral("http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing");
const QString A = QStringLiteral("http://schemas.openxmlformats.org/drawingml/2006/main");
const QString PIC = QStringLiteral("http://schemas.openxmlformats.org/drawingml/2006/picture");
const QString PKG_RELS = QStringLiteral("http://schemas.openxmlformats.org/package/2006/relationships");

// Millimetres to twips, 1440 to the inch, rounded to the nearest: a 10 mm margin gives 567, and
// Letter's 215.9 mm give 12240.
qint64 twips(double mm)
{
    return std::llround(mm * 1440.0 / 25.4);
}

// Millimetres to English Metric Units, the unit of drawings: 36000 to the millimetre, so 25.4 mm
// give 914400.
qint64 emu(double mm)
{
    return std::llround(mm * 36000.0);
}

QString num(qint64 v)
{
    return QString::number(v);
}

// Builds the XML parts for one export. It keeps references to the report and the document info, so
// both must outlive it. The picture list starts empty and is filled by document(); documentRels()
// and images() give the full result only after that call.
class DocxWriter
{
public:
    DocxWriter(const PreparedReport &report, const DocumentInfo &info) : m_report(report), m_info(info) {}

    // Writes the document part to the device as the pages are read; false
    // when the device failed.
    bool document(QIODevice &out, const Export::Progress &progress);
    QByteArray contentTypes() const;
    QByteArray packageRels() const;
    QByteArray documentRels() const;
    QByteArray coreProperties() const;
    const std::vector<QImage> &images() const { return m_images; }

private:
    void page(QXmlStreamWriter &x, const Page &page, bool breakBefore);
    void paragraph(QXmlStreamWriter &x, const VisualLine *row, qint64 before, qint64 height, bool breakBefore,
                   const std::vector<const Item *> &pictures);
    void run(QXmlStreamWriter &x, const Item &item, const TextSegment &s, bool tab);
    void anchor(QXmlStreamWriter &x, const Item &picture);
    int imageNumber(const QImage &image);

    const PreparedReport &m_report;
    const DocumentInfo &m_info;
    // Position plus one is the picture's number in relationship ids and file names, so entries are
    // only appended, never reordered or removed.
    std::vector<QImage> m_images;
    // Counts placements, not images: a logo on three pages is one entry in m_images but takes
    // three drawing ids.
    int m_drawingId = 0;
};

// Gives the picture's number from 1, adding it on first sight. Images are compared by cacheKey(),
// which copies of one QImage share, so a picture repeated on many pages is stored once; equal
// pixels loaded separately count as two.
int DocxWriter::imageNumber(const QImage &image)
{
    for (size_t i = 0; i < m_images.size(); ++i)
        if (m_images[i].cacheKey() == image.cacheKey())
            return int(i) + 1;
    m_images.push_back(image);
    return int(m_images.size());
}

// Writes one segment of a line as a run. Font, size and colour come from the item, while bold,
// italic and underline come from the segment. The properties follow the order that the
// WordprocessingML schema fixes, so a new one has to go in at its proper place.
void DocxWriter::run(QXmlStreamWriter &x, const Item &item, const TextSegment &s, bool tab)
{
    x.writeStartElement(W, QStringLiteral("r"));
    x.writeStartElement(W, QStringLiteral("rPr"));
    x.writeEmptyElement(W, QStringLiteral("rFonts"));
    x.writeAttribute(W, QStringLiteral("ascii"), item.font.family);
    x.writeAttribute(W, QStringLiteral("hAnsi"), item.font.family);
    x.writeAttribute(W, QStringLiteral("cs"), item.font.family);
    if (s.bold)
        x.writeEmptyElement(W, QStringLiteral("b"));
    if (s.italic)
        x.writeEmptyElement(W, QStringLiteral("i"));
    // Black is left out because it is the default text colour. name() gives "#rrggbb", and the
    // mark is cut off: "#ff0000" becomes "FF0000".
    if (item.color != Qt::black) {
        x.writeEmptyElement(W, QStringLiteral("color"));
        x.writeAttribute(W, QStringLiteral("val"), item.color.name().mid(1).toUpper());
    }
    // Word states sizes in half points, so finer sizes are rounded: 11 pixels are 8.25 points,
    // 16.5 half points, written as 17.
    const QString halfPoints = num(std::llround(item.font.pointSize() * 2));
    x.writeEmptyElement(W, QStringLiteral("sz"));
    x.writeAttribute(W, QStringLiteral("val"), halfPoints);
    x.writeEmptyElement(W, QStringLiteral("szCs"));
    x.writeAttribute(W, QStringLiteral("val"), halfPoints);
    if (s.underline) {
        x.writeEmptyElement(W, QStringLiteral("u"));
        x.writeAttribute(W, QStringLiteral("val"), QStringLiteral("single"));
    }
    x.writeEndElement(); // rPr
    // The tab goes ahead of the text in the same run and moves it to its stop.
    if (tab)
        x.writeEmptyElement(W, QStringLiteral("tab"));
    x.writeStartElement(W, QStringLiteral("t"));
    // Without this Word drops spaces at the ends of the text, and words would run together where a
    // line is split into segments, as in "Total " followed by a bold "due".
    x.writeAttribute(QStringLiteral("xml:space"), QStringLiteral("preserve"));
    x.writeCharacters(s.text);
    x.writeEndElement(); // t
    x.writeEndElement(); // r
}

namespace {

// The drawing's picture: image n of the package, stretched to cx by cy.
void writeGraphic(QXmlStreamWriter &x, int id, int n, const QString &cx, const QString &cy)
{
    x.writeStartElement(A, QStringLiteral("graphic"));
    x.writeStartElement(A, QStringLiteral("graphicData"));
    x.writeAttribute(QStringLiteral("uri"), PIC);
    x.writeStartElement(PIC, QStringLiteral("pic"));
    x.writeStartElement(PIC, QStringLiteral("nvPicPr"));
    x.writeEmptyElement(PIC, QStringLiteral("cNvPr"));
    x.writeAttribute(QStringLiteral("id"), num(id));
    x.writeAttribute(QStringLiteral("name"), QStringLiteral("image%1.png").arg(n));
    x.writeEmptyElement(PIC, QStringLiteral("cNvPicPr"));
    x.writeEndElement(); // nvPicPr
    x.writeStartElement(PIC, QStringLiteral("blipFill"));
    x.writeEmptyElement(A, QStringLiteral("blip"));
    // The id must match the one documentRels() writes for the same number; it is the only tie
    // between the drawing and its file.
    x.writeAttribute(R, QStringLiteral("embed"), QStringLiteral("rIdImg%1").arg(n));
    x.writeStartElement(A, QStringLiteral("stretch"));
    x.writeEmptyElement(A, QStringLiteral("fillRect"));
    x.writeEndElement();
    x.writeEndElement(); // blipFill
    x.writeStartElement(PIC, QStringLiteral("spPr"));
    x.writeStartElement(A, QStringLiteral("xfrm"));
    x.writeEmptyElement(A, QStringLiteral("off"));
    x.writeAttribute(QStringLiteral("x"), QStringLiteral("0"));
    x.writeAttribute(QStringLiteral("y"), QStringLiteral("0"));
    x.writeEmptyElement(A, QStringLiteral("ext"));
    x.writeAttribute(QStringLiteral("cx"), cx);
    x.writeAttribute(QStringLiteral("cy"), cy);
    x.writeEndElement(); // xfrm
    x.writeStartElement(A, QStringLiteral("prstGeom"));
    x.writeAttribute(QStringLiteral("prst"), QStringLiteral("rect"));
    x.writeEmptyElement(A, QStringLiteral("avLst"));
    x.writeEndElement();
    x.writeEndElement(); // spPr
    x.writeEndElement(); // pic
    x.writeEndElement(); // graphicData
    x.writeEndElement(); // graphic
}

} // namespace

// Writes a picture as a floating drawing placed from the page's corner. Its position does not
// depend on the paragraph that holds it, which only decides the page; that is why page() can hang
// all pictures on the first paragraph.
void DocxWriter::anchor(QXmlStreamWriter &x, const Item &picture)
{
    const int n = imageNumber(picture.image);
    // A new id for each placement, since drawing ids should be unique in the document even where
    // the image is shared.
    const int id = ++m_drawingId;
    const QString cx = num(emu(picture.imageRect.width())), cy = num(emu(picture.imageRect.height()));
    x.writeStartElement(W, QStringLiteral("r"));
    x.writeStartElement(W, QStringLiteral("drawing"));
    x.writeStartElement(WP, QStringLiteral("anchor"));
    // With the simplePos attribute at 0 Word uses positionH and positionV below; the simplePos
    // element is still written because the schema requires it. behindDoc at 0 puts pictures in
    // front of the text.
    for (const char *a : {"distT", "distB", "distL", "distR", "simplePos", "behindDoc", "locked"})
        x.writeAttribute(QString::fromLatin1(a), QStringLiteral("0"));
    // The stacking order follows the drawing id, so a picture written later lies over an earlier
    // one.
    x.writeAttribute(QStringLiteral("relativeHeight"), num(id));
    x.writeAttribute(QStringLiteral("layoutInCell"), QStringLiteral("1"));
    x.writeAttribute(QStringLiteral("allowOverlap"), QStringLiteral("1"));
    x.writeEmptyElement(WP, QStringLiteral("simplePos"));
    x.writeAttribute(QStringLiteral("x"), QStringLiteral("0"));
    x.writeAttribute(QStringLiteral("y"), QStringLiteral("0"));
    for (const auto &[axis, mm] :
         {std::pair{"positionH", picture.imageRect.left()}, std::pair{"positionV", picture.imageRect.top()}}) {
        x.writeStartElement(WP, QString::fromLatin1(axis));
        x.writeAttribute(QStringLiteral("relativeFrom"), QStringLiteral("page"));
        x.writeTextElement(WP, QStringLiteral("posOffset"), num(emu(mm)));
        x.writeEndElement();
    }
    x.writeEmptyElement(WP, QStringLiteral("extent"));
    x.writeAttribute(QStringLiteral("cx"), cx);
    x.writeAttribute(QStringLiteral("cy"), cy);
    x.writeEmptyElement(WP, QStringLiteral("effectExtent"));
    for (const char *a : {"l", "t", "r", "b"})
        x.writeAttribute(QString::fromLatin1(a), QStringLiteral("0"));
    // No wrapping: the text is laid out as if the picture were absent, so the computed line
    // positions hold.
    x.writeEmptyElement(WP, QStringLiteral("wrapNone"));
    x.writeEmptyElement(WP, QStringLiteral("docPr"));
    x.writeAttribute(QStringLiteral("id"), num(id));
    x.writeAttribute(QStringLiteral("name"), QStringLiteral("Imagen %1").arg(id));
    x.writeStartElement(WP, QStringLiteral("cNvGraphicFramePr"));
    x.writeEmptyElement(A, QStringLiteral("graphicFrameLocks"));
    x.writeAttribute(QStringLiteral("noChangeAspect"), QStringLiteral("1"));
    x.writeEndElement();
    writeGraphic(x, id, n, cx, cy);
    x.writeEndElement(); // anchor
    x.writeEndElement(); // drawing
    x.writeEndElement(); // r
}

// Writes one visual line, or with a null row an empty paragraph that only carries pictures and a
// page break. Both before and height are in twips. As in run(), the order of the properties is the
// schema's: page break, widow control, shading, tabs, spacing.
void DocxWriter::paragraph(QXmlStreamWriter &x, const VisualLine *row, qint64 before, qint64 height, bool breakBefore,
                           const std::vector<const Item *> &pictures)
{
    const double left = m_report.setup.leftMargin;
    x.writeStartElement(W, QStringLiteral("p"));
    x.writeStartElement(W, QStringLiteral("pPr"));
    if (breakBefore)
        x.writeEmptyElement(W, QStringLiteral("pageBreakBefore"));
    x.writeEmptyElement(W, QStringLiteral("widowControl"));
    x.writeAttribute(W, QStringLiteral("val"), QStringLiteral("0"));
    if (row) {
        // A paragraph has a single shade, so the last part with a valid fill decides for the whole
        // line. Parts without text count here too: they can colour the line although they add no
        // run.
        QColor fill;
        for (const PlacedLine &p : row->parts)
            if (p.item->fill.isValid())
                fill = p.item->fill;
        if (fill.isValid()) {
            // The "clear" pattern shows the fill colour alone.
            x.writeEmptyElement(W, QStringLiteral("shd"));
            x.writeAttribute(W, QStringLiteral("val"), QStringLiteral("clear"));
            x.writeAttribute(W, QStringLiteral("color"), QStringLiteral("auto"));
            x.writeAttribute(W, QStringLiteral("fill"), fill.name().mid(1).toUpper());
        }
        // A row made only of backgrounds gets no tabs element, which would otherwise be empty.
        const bool text = std::any_of(row->parts.begin(), row->parts.end(), [](const PlacedLine &p) { return p.line; });
        if (text) {
            x.writeStartElement(W, QStringLiteral("tabs"));
            for (const PlacedLine &p : row->parts) {
                if (!p.line)
                    continue;
                x.writeEmptyElement(W, QStringLiteral("tab"));
                x.writeAttribute(W, QStringLiteral("val"), QStringLiteral("left"));
                // Tab stops are measured from the left margin, but the part's position from the
                // page edge: a text at 30 mm with a 10 mm margin gets its stop at 20 mm, 1134
                // twips.
                x.writeAttribute(W, QStringLiteral("pos"), num(twips(p.left - left)));
            }
            x.writeEndElement(); // tabs
        }
    }
    x.writeEmptyElement(W, QStringLiteral("spacing"));
    x.writeAttribute(W, QStringLiteral("before"), num(before));
    x.writeAttribute(W, QStringLiteral("after"), QStringLiteral("0"));
    // With the exact rule the value is the line height in twips, and Word does not enlarge it for
    // a taller font. That keeps the paragraph as high as page() has reckoned.
    x.writeAttribute(W, QStringLiteral("line"), num(std::max<qint64>(height, 1)));
    x.writeAttribute(W, QStringLiteral("lineRule"), QStringLiteral("exact"));
    x.writeEndElement(); // pPr
    // Pictures go ahead of the text runs; being anchored to the page, they do not push the text
    // along.
    for (const Item *pic : pictures)
        anchor(x, *pic);
    if (row)
        for (const PlacedLine &p : row->parts) {
            if (!p.line)
                continue;
            // Only the first segment of a part carries the tab. The others continue where it
            // ended; a tab on each would send the rest of the same text to the next stop.
            bool tab = true;
            for (const TextSegment &s : p.line->segments) {
                run(x, *p.item, s, tab);
                tab = false;
            }
        }
    x.writeEndElement(); // p
}

// Lays out one prepared page by turning the absolute position of each row into the space before
// its paragraph and an exact height. Pictures with a null image are skipped, so they take no
// number and leave no file in the package.
void DocxWriter::page(QXmlStreamWriter &x, const Page &page, bool breakBefore)
{
    std::vector<const Item *> pictures;
    for (const Item &i : page.items)
        if (i.kind == Item::Kind::Picture && !i.image.isNull())
            pictures.push_back(&i);
    const std::vector<VisualLine> rows = visualLines(page, true);
    // A page without rows still needs a paragraph, one twip high, or its page break and pictures
    // would be lost.
    if (rows.empty()) {
        paragraph(x, nullptr, 0, 1, breakBefore, pictures);
        return;
    }
    // Positions are kept in whole twips from the top margin so that the
    // rounding does not add up down the page.
    const double top = m_report.setup.topMargin;
    // The height used so far, in twips from the top margin, as Word will add it up from the
    // paragraphs.
    qint64 flow = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
        const qint64 rowTop = twips(rows[r].top - top);
        // Both edges are rounded and then subtracted. Two rows of 5 mm from the margin down get
        // 283 and 284 twips and end at 567, the rounded 10 mm; rounding each height alone would
        // give 566. A row that rounds to nothing still gets one twip.
        const qint64 height = std::max<qint64>(1, twips(rows[r].bottom - top) - rowTop);
        // A row that starts above the end of the last one cannot be moved up, so its gap is 0. The
        // flow then runs ahead, and later gaps shrink until it is level again: with flow at 600
        // and a row at 567, nothing is added.
        const qint64 before = std::max<qint64>(0, rowTop - flow);
        // Only the first row carries the page break and the pictures; repeating them would break
        // the page at each line and draw the pictures again.
        paragraph(x, &rows[r], before, height, r == 0 && breakBefore, r == 0 ? pictures : std::vector<const Item *>{});
        flow += before + height;
    }
}

bool DocxWriter::document(QIODevice &out, const Export::Progress &progress)
{
    QXmlStreamWriter x(&out);
    x.writeStartDocument(QStringLiteral("1.0"), true);
    // Declared before the root element so that all prefixes stand on it; otherwise the stream
    // writer would make up prefixes and declare them where they are first used.
    x.writeNamespace(W, QStringLiteral("w"));
    x.writeNamespace(R, QStringLiteral("r"));
    x.writeNamespace(WP, QStringLiteral("wp"));
    x.writeNamespace(A, QStringLiteral("a"));
    x.writeNamespace(PIC, QStringLiteral("pic"));
    x.writeStartElement(W, QStringLiteral("document"));
    x.writeStartElement(W, QStringLiteral("body"));
    const int total = int(m_report.pages.size());
    EventPump pump;
    for (int p = 0; p < total; ++p) {
        // The first page needs no break; one there could leave a blank page in front.
        page(x, m_report.pages[p], p > 0);
        if (progress)
            progress(p + 1, total);
        pump();
    }
    const PageSetup &s = m_report.setup;
    // The section properties must be the last child of the body. There is one section, so all
    // pages share this size and these margins.
    x.writeStartElement(W, QStringLiteral("sectPr"));
    x.writeEmptyElement(W, QStringLiteral("pgSz"));
    // The sizes are already turned for the orientation: Letter in landscape gives 15840 by 12240.
    // The orient attribute does not swap them.
    x.writeAttribute(W, QStringLiteral("w"), num(twips(s.pageWidth())));
    x.writeAttribute(W, QStringLiteral("h"), num(twips(s.pageHeight())));
    if (s.orientation == Orientation::Landscape)
        x.writeAttribute(W, QStringLiteral("orient"), QStringLiteral("landscape"));
    // Lines are placed from the top margin in whole twips, so the last one
    // ends inside the printable height and the bottom margin is the page's.
    x.writeEmptyElement(W, QStringLiteral("pgMar"));
    x.writeAttribute(W, QStringLiteral("top"), num(twips(s.topMargin)));
    x.writeAttribute(W, QStringLiteral("right"), num(twips(s.rightMargin)));
    x.writeAttribute(W, QStringLiteral("bottom"), num(twips(s.bottomMargin)));
    x.writeAttribute(W, QStringLiteral("left"), num(twips(s.leftMargin)));
    // Header and footer distances are 0 because the export writes no Word headers or footers:
    // whatever a prepared page holds goes into the body.
    for (const char *a : {"header", "footer", "gutter"})
        x.writeAttribute(W, QString::fromLatin1(a), QStringLiteral("0"));
    x.writeEndElement(); // sectPr
    x.writeEndElement(); // body
    x.writeEndElement(); // document
    x.writeEndDocument();
    // The stream writer's error state is never reset, so one check at the end covers a failed
    // write on any page.
    return !x.hasError();
}

// Maps the package's parts to their types. Extensions cover the relationships and the pictures;
// the document and the core properties need entries of their own, as "xml" alone only says generic
// XML. A picture in another format would need its extension added here.
QByteArray DocxWriter::contentTypes() const
{
    QByteArray out;
    QXmlStreamWriter x(&out);
    const QString ns = QStringLiteral("http://schemas.openxmlformats.org/package/2006/content-types");
    x.writeStartDocument(QStringLiteral("1.0"), true);
    x.writeDefaultNamespace(ns);
    x.writeStartElement(ns, QStringLiteral("Types"));
    for (const auto &[ext, type] : {std::pair{"rels", "application/vnd.openxmlformats-package.relationships+xml"},
                                    std::pair{"xml", "application/xml"}, std::pair{"png", "image/png"}}) {
        x.writeEmptyElement(ns, QStringLiteral("Default"));
        x.writeAttribute(QStringLiteral("Extension"), QString::fromLatin1(ext));
        x.writeAttribute(QStringLiteral("ContentType"), QString::fromLatin1(type));
    }
    for (const auto &[part, type] :
         {std::pair{"/word/document.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"},
          std::pair{"/docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml"}}) {
        x.writeEmptyElement(ns, QStringLiteral("Override"));
        x.writeAttribute(QStringLiteral("PartName"), QString::fromLatin1(part));
        x.writeAttribute(QStringLiteral("ContentType"), QString::fromLatin1(type));
    }
    x.writeEndElement();
    x.writeEndDocument();
    return out;
}

// Writes a relationships part from triples of id, type and target. Targets are relative to the
// folder of the part they belong to: "media/image1.png" in the document's list means
// word/media/image1.png.
QByteArray relationships(const std::vector<std::array<QString, 3>> &rels)
{
    QByteArray out;
    QXmlStreamWriter x(&out);
    x.writeStartDocument(QStringLiteral("1.0"), true);
    x.writeDefaultNamespace(PKG_RELS);
    x.writeStartElement(PKG_RELS, QStringLiteral("Relationships"));
    for (const auto &[id, type, target] : rels) {
        x.writeEmptyElement(PKG_RELS, QStringLiteral("Relationship"));
        x.writeAttribute(QStringLiteral("Id"), id);
        x.writeAttribute(QStringLiteral("Type"), type);
        x.writeAttribute(QStringLiteral("Target"), target);
    }
    x.writeEndElement();
    x.writeEndDocument();
    return out;
}

// The entry point of the package: Word finds the main part through these relationships, so the
// targets must equal the part names used in exportTo().
QByteArray DocxWriter::packageRels() const
{
    return relationships({
        {QStringLiteral("rId1"), R + QStringLiteral("/officeDocument"), QStringLiteral("word/document.xml")},
        {QStringLiteral("rId2"),
         QStringLiteral("http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties"),
         QStringLiteral("docProps/core.xml")},
    });
}

// Lists the pictures found by document(), which must have run before. Ids count from 1 to agree
// with imageNumber(), and targets with the file names given in exportTo().
QByteArray DocxWriter::documentRels() const
{
    std::vector<std::array<QString, 3>> rels;
    for (size_t i = 1; i <= m_images.size(); ++i)
        rels.push_back(
            {QStringLiteral("rIdImg%1").arg(i), R + QStringLiteral("/image"), QStringLiteral("media/image%1.png").arg(i)});
    return relationships(rels);
}

QByteArray DocxWriter::coreProperties() const
{
    const QString cp = QStringLiteral("http://schemas.openxmlformats.org/package/2006/metadata/core-properties");
    const QString dc = QStringLiteral("http://purl.org/dc/elements/1.1/");
    const QString dcterms = QStringLiteral("http://purl.org/dc/terms/");
    const QString xsi = QStringLiteral("http://www.w3.org/2001/XMLSchema-instance");
    QByteArray out;
    QXmlStreamWriter x(&out);
    x.writeStartDocument(QStringLiteral("1.0"), true);
    x.writeNamespace(cp, QStringLiteral("cp"));
    x.writeNamespace(dc, QStringLiteral("dc"));
    x.writeNamespace(dcterms, QStringLiteral("dcterms"));
    x.writeNamespace(xsi, QStringLiteral("xsi"));
    x.writeStartElement(cp, QStringLiteral("coreProperties"));
    x.writeTextElement(dc, QStringLiteral("title"), m_info.title);
    x.writeTextElement(dc, QStringLiteral("subject"), m_info.subject);
    x.writeTextElement(dc, QStringLiteral("creator"), m_info.author);
    // W3CDTF is the date form the package standard asks for, named through xsi:type. The UTC time
    // is written with a trailing Z, and since it is the moment of export, two exports of one
    // report differ here.
    x.writeStartElement(dcterms, QStringLiteral("created"));
    x.writeAttribute(xsi, QStringLiteral("type"), QStringLiteral("dcterms:W3CDTF"));
    x.writeCharacters(QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    x.writeEndElement();
    x.writeEndElement();
    x.writeEndDocument();
    return out;
}

QByteArray png(const QImage &image)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

} // namespace

QString DocxExport::caption() const
{
    return QStringLiteral("Word (DOCX)");
}

QString DocxExport::fileFilter() const
{
    return QStringLiteral("Documentos de Word (*.docx)");
}

QString DocxExport::defaultSuffix() const
{
    return QStringLiteral("docx");
}

// Builds the package in memory, then writes it to the file in one go. A failure to create, fill or
// close the container throws EInOutError before the target file has been opened.
void DocxExport::exportTo(const PreparedReport &report, const QString &fileName, const Progress &progress) const
{
    DocxWriter writer(report, info);
    // The parts go into the container in order, the document's as its pages
    // are read (only then are its pictures known), so that it is never held
    // whole beside the compressed file.
    QByteArray zipped;
    {
        // The inner block ends the life of the zip and its buffer before the finished bytes are
        // read.
        QBuffer buffer(&zipped);
        QuaZip zip(&buffer);
        if (!zip.open(QuaZip::mdCreate))
            throw EInOutError(QStringLiteral("No se pudo crear el contenedor del documento %1").arg(fileName));
        // Adds one part to the package; a writer that returns false counts as failed, just like an
        // entry that does not open. The entry is closed before the next, as a zip being written
        // takes one open entry at a time.
        auto part = [&](const QString &name, const std::function<bool(QIODevice &)> &write) {
            QuaZipFile entry(&zip);
            if (!entry.open(QIODevice::WriteOnly, QuaZipNewInfo(name)) || !write(entry))
                throw EInOutError(QStringLiteral("No se pudo escribir %1 en el documento %2").arg(name, fileName));
            entry.close();
        };
        // The inner lambda holds its own copy of the data, because the arguments are temporaries;
        // a short write gives false.
        auto bytes = [](const QByteArray &data) { return [data](QIODevice &entry) { return entry.write(data) == data.size(); }; };
        part(QStringLiteral("[Content_Types].xml"), bytes(writer.contentTypes()));
        part(QStringLiteral("_rels/.rels"), bytes(writer.packageRels()));
        part(QStringLiteral("docProps/core.xml"), bytes(writer.coreProperties()));
        // Has to come before the two steps below: it fills the picture list they read.
        part(QStringLiteral("word/document.xml"), [&](QIODevice &entry) { return writer.document(entry, progress); });
        part(QStringLiteral("word/_rels/document.xml.rels"), bytes(writer.documentRels()));
        for (size_t i = 0; i < writer.images().size(); ++i)
            part(QStringLiteral("word/media/image%1.png").arg(i + 1), bytes(png(writer.images()[i])));
        zip.close();
        // Closing writes the zip's central directory, without which the container cannot be read,
        // so its result is checked before the bytes are used.
        if (zip.getZipError() != 0)
            throw EInOutError(QStringLiteral("No se pudo cerrar el contenedor del documento %1").arg(fileName));
    }
    OwnerOnlyFile out(fileName);
    if (out.file().write(zipped) != zipped.size())
        throw EInOutError(QStringLiteral("No se pudo escribir el archivo %1: %2").arg(fileName, out.file().errorString()));
    // Reached only when every byte was accepted; a short write throws above and nothing is
    // committed.
    out.commit();
}

} // namespace rtl::report
