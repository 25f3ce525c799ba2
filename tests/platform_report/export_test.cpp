/*
 * Exports prepared reports to text, DOCX and PDF and reads the files back to compare them with the
 * prepared pages. A test fills the rows of a SampleReport, calls prepare() and only then hands
 * prepared() to an exporter. The line list of TextExport is checked against literal strings in one
 * test and serves as the reference for the DOCX paragraphs in another. DOCX files are opened as
 * zip archives and parsed as XML; PDF files go through the programs pdfinfo and pdftotext and are
 * also searched as raw bytes.
 */
#include "fixture.h"

#include "platform/core/error.h"
#include "platform/report/docxexport.h"
#include "platform/report/paint.h"
#include "platform/report/pdfexport.h"
#include "platform/report/textexport.h"

#include <QBuffer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QXmlStreamReader>
#include <algorithm>
#include <gtest/gtest.h>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

using namespace rtl::report;
using fixture::SampleReport;

namespace {

// A report of two pages: short rows, then a long one that splits.
struct TwoPages : SampleReport
{
    // Fills both sources before prepare(), because the pages are built there. The first source
    // gets two one-line rows, the second a single row of 70 lines, too tall for what is left of
    // page one.
    TwoPages()
    {
        firstRows->append({QStringLiteral("<b>25</b>  Primer error del cliente")});
        firstRows->append({QStringLiteral("Segundo error del cliente")});
        QStringList lines;
        // Both %1 marks take the same number, so each line carries its number twice and a lost,
        // repeated or swapped line shows up in the comparisons.
        for (int i = 0; i < 70; ++i)
            lines.append(QStringLiteral("<b>%1</b>  Error del servidor número %1").arg(i + 1));
        // The lines are joined into one cell, not 70 rows, so that the exporters meet a row cut by
        // the page break.
        secondRows->append({lines.join(QStringLiteral("\r\n"))});
        report.prepare();
    }
};

// Gives the unpacked bytes of one entry. A file that is no zip, a missing entry and an entry that
// cannot be opened all give an empty array, so callers check for emptiness or let the parsing that
// follows fail.
QByteArray zipEntry(const QString &file, const QString &entry)
{
    QuaZip zip(file);
    if (!zip.open(QuaZip::mdUnzip) || !zip.setCurrentFile(entry))
        return QByteArray();
    QuaZipFile f(&zip);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

// The paragraphs of a document.xml: their text and the text of bold runs.
struct Paragraph
{
    QString text;
    QStringList bold;
    bool pageBreak = false;
    bool shaded = false;
};

// Walks the XML once and keeps only start elements. Each p opens a paragraph, and what follows is
// added to the last one, so the order of the result is the order of the document. Elements are
// told apart by local name; the namespace matters only for tab.
std::vector<Paragraph> paragraphs(const QByteArray &xml)
{
    std::vector<Paragraph> out;
    QXmlStreamReader x(xml);
    // Holds for the current run only: r clears it and b sets it, which works because the
    // properties of a run come before its text.
    bool bold = false;
    while (!x.atEnd()) {
        x.readNext();
        if (!x.isStartElement())
            continue;
        const auto name = x.name();
        if (name == QLatin1String("p"))
            out.emplace_back();
        else if (name == QLatin1String("r"))
            bold = false;
        else if (name == QLatin1String("b"))
            bold = true;
        else if (name == QLatin1String("pageBreakBefore"))
            out.back().pageBreak = true;
        else if (name == QLatin1String("shd"))
            out.back().shaded = true;
        else if (name == QLatin1String("tab") && !out.empty() && !out.back().text.isEmpty()
                 && x.namespaceUri() == QLatin1String("http://schemas.openxmlformats.org/wordprocessingml/2006/main")
                 && x.attributes().isEmpty())
            out.back().text += QStringLiteral("  ");
        else if (name == QLatin1String("t")) {
            // Moves the reader on to the end of the t element, so the text is taken whole and the
            // loop goes on behind it.
            const QString t = x.readElementText();
            out.back().text += t;
            if (bold)
                out.back().bold.append(t);
        }
    }
    // atEnd() is also true after a parse error, so without this check a damaged document would
    // just look like one with fewer paragraphs.
    EXPECT_FALSE(x.hasError()) << x.errorString().toStdString();
    return out;
}

} // namespace

// Checks the written file against the line list and the line list against literal text, so an
// error shared by both is still caught.
TEST(Export, TextHasTheLinesInOrderWithoutMarkup)
{
    TwoPages r;
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("r.txt"));
    TextExport exp;
    int calls = 0;
    exp.exportTo(r.report.prepared(), file, [&](int done, int total) {
        // Counting here pins down the progress contract of the text export: one call per page,
        // with done running 1, 2 and so on up to the total.
        ++calls;
        EXPECT_EQ(total, int(r.report.prepared().pages.size()));
        EXPECT_EQ(done, calls);
    });
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Empty parts are dropped, so the newline at the end of the file and blank lines do not count
    // as lines.
    const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    EXPECT_EQ(lines, TextExport::lines(r.report.prepared()));
    ASSERT_GE(r.report.prepared().pages.size(), 2u);
    EXPECT_EQ(calls, int(r.report.prepared().pages.size()));

    const QString pages = QString::number(r.report.prepared().pages.size());
    // The two header texts stand side by side on the page and come out as one line with two blanks
    // between them. The total is taken from the prepared pages, and the bold tags of the first row
    // are gone.
    EXPECT_EQ(lines.mid(0, 3),
              (QStringList{QStringLiteral("Título  Página: 1 de ") + pages, QStringLiteral("25  Primer error del cliente"),
                           QStringLiteral("Segundo error del cliente")}));
    QStringList server;
    for (const QString &l : lines)
        if (l.contains(QStringLiteral("Error del servidor")))
            server.append(l);
    // Exactly 70 means that the page break inside the long row neither dropped a line nor wrote
    // one on both pages.
    ASSERT_EQ(server.size(), 70);
    for (int i = 0; i < 70; ++i)
        EXPECT_EQ(server[i], QStringLiteral("%1  Error del servidor número %1").arg(i + 1));
    // The footer belongs to each page, so it must appear as often as there are pages.
    EXPECT_EQ(lines.count(QStringLiteral("Pie de página")), int(r.report.prepared().pages.size()));
    for (const QString &l : lines)
        EXPECT_FALSE(l.contains(u'<')) << l.toStdString();

    // The exporter does not create missing folders; it raises the error instead.
    EXPECT_THROW(exp.exportTo(r.report.prepared(), dir.filePath(QStringLiteral("no/existe/r.txt"))), rtl::EInOutError);
}

// Compares the paragraphs of the document with the text export line by line, then looks at the
// formatting that plain text cannot show: bold runs, shading and page breaks.
TEST(Export, DocxHasBoldRunsAndTheLinesInOrder)
{
    TwoPages r;
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("r.docx"));
    DocxExport exp;
    exp.info = {QStringLiteral("Reporte"), QStringLiteral("Asunto"), QStringLiteral("QBpPdico"), QStringLiteral("QBpPdico")};
    exp.exportTo(r.report.prepared(), file);

    const auto paras = paragraphs(zipEntry(file, QStringLiteral("word/document.xml")));
    QStringList texts;
    int breaks = 0;
    for (const Paragraph &p : paras) {
        texts.append(p.text);
        // The flag adds 0 or 1.
        breaks += p.pageBreak;
    }
    EXPECT_EQ(texts, TextExport::lines(r.report.prepared()));
    // The first page needs no break before it, so two pages give one break.
    EXPECT_EQ(breaks, int(r.report.prepared().pages.size()) - 1);

    // Paragraph 0 is the page header, so the data rows start at index 1.
    const Paragraph &firstRow = paras.at(1);
    EXPECT_EQ(firstRow.text, QStringLiteral("25  Primer error del cliente"));
    EXPECT_EQ(firstRow.bold, QStringList{QStringLiteral("25")});
    EXPECT_TRUE(firstRow.shaded);
    EXPECT_EQ(paras.at(2).text, QStringLiteral("Segundo error del cliente"));
    EXPECT_TRUE(paras.at(2).bold.isEmpty());
    EXPECT_FALSE(paras.at(2).shaded);
    // Both header texts are bold and stay separate runs, though they share a paragraph. The
    // literal total also fixes the length of this report at two pages.
    EXPECT_EQ(paras.at(0).bold.join(u'|'), QStringLiteral("Título|Página: 1 de 2"));

    // The content types and the two relationship parts tie the package together; a word processor
    // needs them to find and read document.xml.
    for (const char *part : {"[Content_Types].xml", "_rels/.rels", "word/_rels/document.xml.rels"})
        EXPECT_FALSE(zipEntry(file, QString::fromLatin1(part)).isEmpty()) << part;
    const QByteArray core = zipEntry(file, QStringLiteral("docProps/core.xml"));
    EXPECT_TRUE(core.contains("<dc:creator>QBpPdico</dc:creator>")) << core.constData();
    EXPECT_TRUE(core.contains("<dc:title>Reporte</dc:title>"));
}

TEST(Export, DocxKeepsTheBackgroundOfEmptyRowsAndThePageMargins)
{
    // Rows 1 and 3 are grey; the first of them has no text at all.
    SampleReport s;
    // The margins are set before prepare(), so that they are part of the prepared report the
    // exporter receives.
    s.report.page.bottomMargin = 10;
    s.report.page.topMargin = 12;
    for (const char *t : {"", "segunda", "", "cuarta"})
        s.firstRows->append({QString::fromLatin1(t)});
    s.report.prepare();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("r.docx"));
    DocxExport().exportTo(s.report.prepared(), file);
    const QByteArray xml = zipEntry(file, QStringLiteral("word/document.xml"));
    const auto paras = paragraphs(xml);
    struct Row
    {
        const char *text;
        bool shaded;
    };
    // Odd lines are grey, counted from 1. An empty row must still give a paragraph of its own, or
    // the shading of the rows after it would move up by one.
    const Row expected[] = {{"", true}, {"segunda", false}, {"", true}, {"cuarta", false}};
    ASSERT_GE(paras.size(), std::size(expected) + 1);
    for (size_t i = 0; i < std::size(expected); ++i) {
        // The index is shifted by one to pass over the header paragraph.
        EXPECT_EQ(paras[i + 1].text, QString::fromLatin1(expected[i].text)) << i;
        EXPECT_EQ(paras[i + 1].shaded, expected[i].shaded) << i;
    }

    QXmlStreamReader x(xml);
    QXmlStreamAttributes margins;
    // Second pass over the same XML, this time for the page margins, which paragraphs() does not
    // collect.
    while (!x.atEnd())
        if (x.readNext() == QXmlStreamReader::StartElement && x.name() == QLatin1String("pgMar"))
            margins = x.attributes();
    // The attributes carry a namespace prefix, so they are looked up by namespace address and
    // local name.
    const QString w = QStringLiteral("http://schemas.openxmlformats.org/wordprocessingml/2006/main");
    // Twips: 10 mm = 567, 12 mm = 680.
    EXPECT_EQ(margins.value(w, QStringLiteral("bottom")), QStringLiteral("567"));
    EXPECT_EQ(margins.value(w, QStringLiteral("top")), QStringLiteral("680"));
    EXPECT_EQ(margins.value(w, QStringLiteral("left")), QStringLiteral("567"));
    EXPECT_EQ(margins.value(w, QStringLiteral("right")), QStringLiteral("567"));
}

TEST(Export, DocxCarriesPicturesAsPng)
{
    SampleReport s;
    QImage logo(40, 25, QImage::Format_RGB32);
    logo.fill(Qt::red);
    // The picture goes into band 0, the page header, and has to be there before prepare() lays out
    // the page.
    s.report.bands[0].pictures.push_back({QStringLiteral("Logo"), QRectF(0, 0, 40, 25), logo, {}, {}, true, true});
    s.firstRows->append({QStringLiteral("x")});
    s.report.prepare();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("r.docx"));
    DocxExport().exportTo(s.report.prepared(), file);
    QImage back;
    // Decoding the entry shows that a whole picture was stored, not just a file with the right
    // name.
    ASSERT_TRUE(back.loadFromData(zipEntry(file, QStringLiteral("word/media/image1.png")), "PNG"));
    EXPECT_EQ(back.size(), logo.size());
    // The picture is reached in two steps: the document names a relationship id, and the
    // relationships part gives the path under media. Both ends are checked.
    EXPECT_TRUE(zipEntry(file, QStringLiteral("word/_rels/document.xml.rels")).contains("media/image1.png"));
    EXPECT_TRUE(zipEntry(file, QStringLiteral("word/document.xml")).contains("r:embed=\"rIdImg1\""));
}

// Reads the PDF back with pdfinfo for the settings and pdftotext for the text, so both programs
// must be installed where the tests run.
TEST(Export, PdfReadsBackWithItsPagesTextAndDocumentSettings)
{
    TwoPages r;
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("r.pdf"));
    PdfExport exp;
    exp.info = {QStringLiteral("Reporte de Errores"), QStringLiteral("Asunto ñ"), QStringLiteral("QBpPdico"),
                QStringLiteral("QBpPdico")};
    exp.exportTo(r.report.prepared(), file);

    const QString info = fixture::run(QStringLiteral("pdfinfo"), {file});
    ASSERT_FALSE(info.isEmpty());
    // Finds the line that starts with the name and a colon and returns the rest without blanks.
    // The colon keeps "Page size" from matching a longer name; a missing field gives an empty
    // string, which fails the comparison.
    auto field = [&](const char *name) {
        for (const QString &l : info.split(u'\n'))
            if (l.startsWith(QString::fromLatin1(name) + u':'))
                return l.mid(int(qstrlen(name)) + 1).trimmed();
        return QString();
    };
    EXPECT_EQ(field("Pages").toInt(), int(r.report.prepared().pages.size()));
    EXPECT_EQ(field("Title"), QStringLiteral("Reporte de Errores"));
    EXPECT_EQ(field("Subject"), QStringLiteral("Asunto ñ"));
    EXPECT_EQ(field("Author"), QStringLiteral("QBpPdico"));
    EXPECT_EQ(field("Creator"), QStringLiteral("QBpPdico"));
    EXPECT_EQ(field("Producer"), QStringLiteral("QBpPdico"));
    // Letter paper in points: 8.5 * 72 = 612 and 11 * 72 = 792. Only the start is compared,
    // because pdfinfo may add the name of the paper.
    EXPECT_TRUE(field("Page size").startsWith(QStringLiteral("612 x 792 pts"))) << field("Page size").toStdString();

    QFile raw(file);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    // Searched in the raw bytes, so the viewer preferences have to be written uncompressed and
    // with just this spacing.
    EXPECT_TRUE(raw.readAll().contains("/PrintScaling /None"));

    const QString text = fixture::run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), file, QStringLiteral("-")});
    // pdftotext puts a form feed after each page, so the split can give an empty part after the
    // last one; hence a lower bound, not an exact count.
    const QStringList pages = text.split(u'\f');
    ASSERT_GE(pages.size(), 2);
    EXPECT_TRUE(pages[0].contains(QStringLiteral("Página: 1 de 2")));
    EXPECT_TRUE(pages[1].contains(QStringLiteral("Página: 2 de 2")));
    // pdftotext gives runs of blanks as one.
    const QString flat = QString(text).replace(QRegularExpression(QStringLiteral(" +")), QStringLiteral(" "));
    // The newlines on both sides make the search match whole lines only.
    qsizetype at = flat.indexOf(QStringLiteral("\n25 Primer error del cliente\n"));
    ASSERT_GE(at, 0) << text.toStdString();
    for (int i = 1; i <= 70; ++i) {
        // The search starts at the previous match and not behind it, because the newline that ends
        // one line also begins the pattern of the next. A missing line gives -1 and fails the
        // assertion, as does a line that comes too early.
        const qsizetype next = flat.indexOf(QStringLiteral("\n%1 Error del servidor número %1\n").arg(i), at);
        ASSERT_GT(next, at) << i;
        at = next;
    }
}

// Every object the cross-reference table names is where it says, and the
// trailer's table is the file's only one.
void expectSoundCrossReferences(const QByteArray &pdf)
{
    // A failed ASSERT leaves only this function, and the calling test goes on.
    const qsizetype start = pdf.lastIndexOf("startxref");
    ASSERT_GT(start, 0);
    // Skips the nine letters of the keyword and reads the number on the next line, the byte offset
    // of the table.
    const qsizetype xref = pdf.mid(start + 9, 20).trimmed().split('\n').value(0).toLongLong();
    ASSERT_EQ(pdf.mid(xref, 4), "xref");
    // A second one would mean that an update section had been appended to the file.
    EXPECT_EQ(pdf.count("startxref"), 1);
    const QList<QByteArray> lines = pdf.mid(xref, pdf.indexOf("trailer", xref) - xref).split('\n');
    const QList<QByteArray> head = lines.value(1).split(' ');
    // A single section starting at object 0 lets the object number serve as the index of its entry
    // below.
    ASSERT_EQ(head.value(0), "0");
    const int count = head.value(1).toInt();
    ASSERT_GT(count, 4);
    ASSERT_GE(lines.size(), count + 2);
    int used = 0;
    for (int n = 1; n < count; ++n) {
        const QByteArray entry = lines[n + 2];
        if (!entry.contains(" n"))
            continue;
        ++used;
        const qsizetype offset = entry.left(10).toLongLong();
        // An entry starts with a ten-digit offset. The bytes there must read like "12 0 obj": the
        // digits of the number plus six characters, here 2 + 6 = 8.
        EXPECT_EQ(pdf.mid(offset, QByteArray::number(n).size() + 6), QByteArray::number(n) + " 0 obj") << n;
    }
    // Entry 0 heads the list of free objects and is left out; the other count - 1 entries must all
    // be in use.
    EXPECT_EQ(used, count - 1);
}

// A report of many pages is painted by several writers and comes out as
// one document: every page in its order with its text, the document
// settings once, sound cross references.
TEST(Export, APdfOfManyPagesIsOneDocumentInPageOrder)
{
    SampleReport s;
    s.report.bands[0].texts[1].content = QStringLiteral("Página: [PAGE#] de [TOTALPAGES#]");
    for (int i = 0; i < 3000; ++i)
        s.firstRows->append({QStringLiteral("<b>%1</b>  Error del servidor número %1").arg(i + 1)});
    s.report.prepare();
    const int pages = int(s.report.prepared().pages.size());
    // Guards the premise of the test: a shorter report might not be split among writers.
    ASSERT_GE(pages, 60);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("largo.pdf"));
    PdfExport exp;
    exp.info.title = QStringLiteral("Reporte de Errores");
    exp.info.creator = QStringLiteral("QBpPdico");
    // Progress may jump over pages here, so the calls only have to rise or stay level and end at
    // the total, unlike the text export with its call per page.
    std::vector<int> seen;
    exp.exportTo(s.report.prepared(), file, [&](int done, int total) {
        EXPECT_EQ(total, pages);
        seen.push_back(done);
    });
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), pages);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));

    QFile raw(file);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    const QByteArray bytes = raw.readAll();
    expectSoundCrossReferences(bytes);
    // Each writer's part could bring a catalog of its own; the joined file may keep just one.
    EXPECT_EQ(bytes.count("/Type /Catalog"), 1);
    EXPECT_EQ(bytes.count("/ViewerPreferences"), 1);

    const QString info = fixture::run(QStringLiteral("pdfinfo"), {file});
    // The newline after the number stops 77 from matching 770.
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages: +%1\n").arg(pages)))) << info.toStdString();
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Title: +Reporte de Errores\n")))) << info.toStdString();
    const QString text = fixture::run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), file, QStringLiteral("-")});
    const QStringList byPage = text.split(u'\f');
    ASSERT_GE(byPage.size(), pages);
    for (int p = 0; p < pages; ++p)
        EXPECT_TRUE(byPage[p].contains(QStringLiteral("Página: %1 de %2").arg(p + 1).arg(pages))) << p;
    const QString flat = QString(text).replace(QRegularExpression(QStringLiteral(" +")), QStringLiteral(" "));
    qsizetype at = 0;
    for (int i = 1; i <= 3000; ++i) {
        const qsizetype next = flat.indexOf(QStringLiteral("\n%1 Error del servidor número %1\n").arg(i), at);
        // Comparing with at - 1 accepts a match at position 0 in the first round, yet still fails
        // for -1, the result when nothing is found.
        ASSERT_GT(next, at - 1) << i;
        at = next;
    }
}

// The PDF export raises the same error type as the text export when the folder is missing.
TEST(Export, PdfToAFolderThatDoesNotExistRaises)
{
    TwoPages r;
    QTemporaryDir dir;
    EXPECT_THROW(PdfExport().exportTo(r.report.prepared(), dir.filePath(QStringLiteral("no/existe/r.pdf"))), rtl::EInOutError);
}

// A long export on the interface thread lets the thread's timers run
// between pages.
TEST(Export, ALongExportLetsTheInterfaceThreadRunItsTimers)
{
    SampleReport s;
    s.report.bands[0].texts[1].content = QStringLiteral("Página: [PAGE#]");
    for (int i = 0; i < 1500; ++i)
        s.firstRows->append({QStringLiteral("<b>%1</b>  Error del servidor número %1").arg(i + 1)});
    s.report.prepare();
    // The export has to last clearly longer than the timer interval, or no tick could be expected.
    ASSERT_GE(s.report.prepared().pages.size(), 30u);
    PdfExport pdf;
    DocxExport docx;
    QTemporaryDir dir;
    // Both exporters run through the Export base class, which also supplies the caption and the
    // file suffix.
    for (Export *exp : std::initializer_list<Export *>{&pdf, &docx}) {
        SCOPED_TRACE(exp->caption().toStdString());
        // Declared before the timer, so the counter outlives the connection that writes to it.
        int ticks = 0;
        QTimer timer;
        // A QTimer fires only when events are processed. The test runs no event loop itself, so a
        // tick can come only from inside exportTo().
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start();
        exp->exportTo(s.report.prepared(), dir.filePath(QStringLiteral("con-eventos.") + exp->defaultSuffix()));
        timer.stop();
        EXPECT_GT(ticks, 0);
    }
}
