/*
 * Writes a prepared report as one PDF, painting its pages on several threads. exportTo takes a
 * snapshot of the pages and starts the writers; each runs paintPart, which claims pages from a
 * counter in Shared and paints them into a temporary PDF of its own. Meanwhile the calling thread
 * reports progress and pumps events. When the writers have ended, their failures are raised, or
 * else merge reads each part through PartPdf, renumbers its objects and writes them under one page
 * tree. The output is committed last, after everything else has succeeded.
 */
#include "platform/report/pdfexport.h"

#include "platform/core/error.h"
#include "platform/report/eventpump_p.h"
#include "platform/report/pagelist_p.h"
#include "platform/report/paint.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPdfWriter>
#include <QScopeGuard>
#include <QTemporaryFile>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace rtl::report {

namespace {

// A PDF text string: UTF-16BE with its byte order mark, in hex.
QByteArray pdfText(const QString &text)
{
    QByteArray out = "<FEFF";
    // Setting bit 16 forces five hex digits, and dropping the first leaves four with their leading
    // zeros: "A" is 0x41, becomes 10041 and is written as 0041. A character outside the basic
    // plane is two QChars and comes out as its surrogate pair.
    for (const QChar c : text)
        out += QByteArray::number(c.unicode() | 0x10000, 16).mid(1).toUpper();
    return out + '>';
}

// A cross-reference entry must be exactly 20 bytes, because readers find entries by
// multiplication: offset 1234 becomes "0000001234 00000 n " and a newline.
QByteArray xrefEntry(qint64 offset)
{
    return QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
}

QByteArray viewerPreferences(const PdfExport &exp)
{
    auto flag = [](bool b) { return QByteArray(b ? "true" : "false"); };
    return "/ViewerPreferences << /HideToolbar " + flag(exp.hideToolbar) + " /HideMenubar " + flag(exp.hideMenubar)
           + " /HideWindowUI " + flag(exp.hideWindowUI) + " /FitWindow " + flag(exp.fitWindow) + " /CenterWindow "
           + flag(exp.centerWindow) + " /PrintScaling " + (exp.printScaling ? "/AppDefault" : "/None") + " >>\n";
}

// The document information as object `number`, created now.
QByteArray infoObject(int number, const PdfExport &exp)
{
    // Local time, without a zone. The texts below are written in hex, so parentheses or
    // backslashes in a title need no escaping.
    const QByteArray date = "(D:" + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1() + ")";
    return QByteArray::number(number) + " 0 obj\n<<\n/Title " + pdfText(exp.info.title) + "\n/Subject "
           + pdfText(exp.info.subject) + "\n/Author " + pdfText(exp.info.author) + "\n/Creator " + pdfText(exp.info.creator)
           + "\n/Producer " + pdfText(exp.info.creator) + "\n/CreationDate " + date + "\n>>\nendobj\n";
}

// Pages a writer takes at a time, pages that make another writer worth it,
// and the most writers.
constexpr size_t PagesAtATime = 4;
constexpr size_t PagesPerWriter = 16;
constexpr int MaxWriters = 8;

// One writer's file and the pages it painted, in order.
struct Part
{
    // Owned here until merge has read it; destroying the object deletes the file.
    std::unique_ptr<QTemporaryFile> file;
    // Kept apart from the exception below so that exportTo can report it under the user's file
    // name.
    int writeFailure = 0; // the system error of a write to the file
    // Indexes into the report, ascending. The k-th page of this part's PDF is report page
    // pages[k], which is how merge puts the pages back in order.
    std::vector<size_t> pages;
    // Carries an exception to the calling thread; one that escaped a std::thread would end the
    // program.
    std::exception_ptr error;
};

// What the writers and the calling thread share. The two atomics are used without the lock; done
// and running change only under the mutex, and each change signals the condition variable.
struct Shared
{
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable changed;
    size_t done = 0; // pages painted
    int running = 0; // writers
};

// Tries the system's temporary folder, then the folder of the target file, and throws when neither
// can hold a part.
std::unique_ptr<QTemporaryFile> partFile(const QString &target)
{
    for (const QString &folder : {QDir::tempPath(), QFileInfo(target).absolutePath()}) {
        auto file = std::make_unique<QTemporaryFile>(QDir(folder).filePath(QStringLiteral(".qbp-pdf-XXXXXX")));
        if (!folder.isEmpty() && file->open())
            return file;
    }
    throw EInOutError(QStringLiteral("No se pudo crear el archivo %1: no hay dónde escribir sus partes").arg(target));
}

void paintPart(const detail::PageSnapshot &pages, const PageSetup &setup, Shared &shared, Part &part)
{
    // The writer does not say when its device fails: the device keeps the
    // system's error.
    detail::DescriptorWriter device(part.file->handle());
    try {
        QPdfWriter writer(&device);
        setUpPagedDevice(writer, setup);
        // Declared after the writer so that, when an exception unwinds, the painter is destroyed
        // while its device still exists.
        QPainter painter;
        bool begun = false;
        // Put off until there is a page to paint: a writer that gets none leaves its page list
        // empty, and merge skips it. Beginning also opens the first page, so newPage is called
        // only for later ones.
        const auto begin = [&] {
            if (!painter.begin(&writer))
                throw EInOutError(QStringLiteral("No se pudo iniciar la impresión del reporte"));
            begun = true;
        };
        if (pages.size() == 0)
            begin(); // one empty page, as the writer makes it
        while (!shared.stop) {
            // Each claim takes the next four indexes, and no two writers get the same ones. With
            // 10 pages the claims are 0 to 3, 4 to 7 and 8 to 9; the next one starts at 12 and
            // ends the loop.
            const size_t first = shared.next.fetch_add(PagesAtATime);
            if (first >= pages.size())
                break;
            for (size_t p = first; p < std::min(first + PagesAtATime, pages.size()) && !shared.stop; ++p) {
                const Page page = pages.page(p);
                if (!begun)
                    begin();
                else if (!writer.newPage())
                    throw EInOutError(QStringLiteral("No se pudo agregar una página al reporte"));
                paintPage(page, painter);
                part.pages.push_back(p);
                const std::lock_guard<std::mutex> lock(shared.mutex);
                ++shared.done;
                shared.changed.notify_one();
            }
        }
        // Ending the painter completes the PDF, including the cross-reference table that PartPdf
        // needs.
        if (begun && !painter.end())
            throw EInOutError(QStringLiteral("No se pudo terminar la impresión del reporte"));
    } catch (...) {
        part.error = std::current_exception();
        // One failure makes the whole export useless, so the other writers stop at their next
        // check.
        shared.stop = true;
    }
    // This comes after the block that owns the QPdfWriter, which may write until it is destroyed,
    // and it runs after an exception too.
    if (!device.flushHeld()) {
        part.writeFailure = device.failure();
        shared.stop = true;
    }
    const std::lock_guard<std::mutex> lock(shared.mutex);
    // Reached on failure as well; otherwise the loop in exportTo would wait forever for running to
    // become 0.
    --shared.running;
    shared.changed.notify_one();
}

// What the merge reads of one part, a PDF that Qt's writer made: the
// objects by number (from its cross-reference table), its catalog, page
// tree and document information, and its pages in order.
class PartPdf
{
public:
    explicit PartPdf(QByteArray data) : m_data(std::move(data))
    {
        // The last "startxref" is followed by the byte offset of the cross-reference table. Only
        // the classic table that starts with "xref" is accepted.
        const qsizetype start = m_data.lastIndexOf("startxref");
        if (start < 0)
            fail();
        number(start + 9, m_xref);
        if (m_xref < 0 || m_data.mid(m_xref, 4) != "xref")
            fail();
        qsizetype at = m_xref + 4;
        for (;;) {
            at = skipSpace(at);
            if (m_data.mid(at, 7) == "trailer")
                break;
            // Each section starts with its first object number and its count: "0 12" describes
            // objects 0 to 11. The limit keeps a damaged count from asking for a huge table.
            qint64 first = 0, count = 0;
            at = number(number(at, first), count);
            if (first < 0 || count < 0 || first + count > 10'000'000)
                fail();
            // An offset of -1 marks a number without an object; free entries keep that value.
            if (qsizetype(first + count) > qsizetype(m_offsets.size()))
                m_offsets.resize(size_t(first + count), -1);
            for (qint64 i = 0; i < count; ++i) {
                qint64 offset = 0, generation = 0;
                at = skipSpace(number(number(at, offset), generation));
                if (at >= m_data.size())
                    fail();
                if (m_data[at] == 'n')
                    m_offsets[size_t(first + i)] = offset;
                ++at;
            }
        }
        const QByteArray trailer = m_data.mid(at);
        m_root = reference(trailer, "/Root");
        // The document information is optional, and -1 records that there is none.
        m_info = trailer.contains("/Info") ? reference(trailer, "/Info") : -1;
        m_pages = reference(body(m_root).text, "/Pages");
        const QByteArray tree = body(m_pages).text;
        const qsizetype kids = tree.indexOf("/Kids");
        const qsizetype open = kids < 0 ? -1 : tree.indexOf('[', kids);
        const qsizetype close = open < 0 ? -1 : tree.indexOf(']', open);
        if (close < 0)
            fail();
        // Reads the references one by one: "[4 0 R 9 0 R]" gives the kids 4 and 9. They are taken
        // to be the pages themselves, with no nested tree; merge checks their count against the
        // pages painted.
        for (qsizetype k = open + 1; (k = skipSpace(tree, k)) < close;) {
            qint64 kid = 0, generation = 0;
            k = number(tree, number(tree, k, kid), generation);
            k = skipSpace(tree, k);
            if (k >= close || tree[k] != 'R')
                fail();
            ++k;
            m_kids.push_back(int(kid));
        }
        // The whole "/ProcSet [...]" entry is copied as text, for merge to put in the new page
        // tree.
        const qsizetype procSet = tree.indexOf("/ProcSet");
        if (procSet >= 0 && tree.indexOf(']', procSet) > procSet)
            m_procSet = tree.mid(procSet, tree.indexOf(']', procSet) + 1 - procSet);
        m_header = m_data.left(m_data.indexOf('\n') + 1);
    }

    // An object's text after "N 0 obj": its dictionary or value, then, for a
    // stream, the bytes from "stream" to "endstream" as they are.
    struct Body
    {
        QByteArray text;
        // Points into the part's data and so is valid only as long as its PartPdf; text is a copy.
        QByteArrayView stream;
    };
    Body body(int object) const
    {
        if (object <= 0 || size_t(object) >= m_offsets.size() || m_offsets[size_t(object)] < 0)
            fail();
        const qsizetype objAt = m_data.indexOf("obj", m_offsets[size_t(object)]);
        if (objAt < 0)
            fail();
        const qsizetype from = objAt + 3;
        const qsizetype end = m_data.indexOf("endobj", from);
        const qsizetype stream = m_data.indexOf("stream", from);
        if (end < 0)
            fail();
        // A "stream" found past "endobj" belongs to a later object.
        if (stream < 0 || stream > end)
            return {m_data.mid(from, end - from), {}};
        Body b{m_data.mid(from, stream - from), {}};
        const qsizetype lengthAt = b.text.indexOf("/Length ");
        if (lengthAt < 0)
            fail();
        qint64 length = 0;
        qsizetype after = skipSpace(b.text, number(b.text, lengthAt + 8, length));
        // The length may itself be a reference: for "/Length 12 0 R" the number read first is 12,
        // and the real length is the value of object 12.
        if (after + 2 < b.text.size() && b.text[after] == '0' && b.text.mid(skipSpace(b.text, after + 1), 1) == "R") {
            const QByteArray value = body(int(length)).text;
            number(value, 0, length);
        }
        qsizetype data = stream + 6;
        // The line break after "stream", one or two bytes, does not count towards the length.
        if (m_data.mid(data, 2) == "\r\n")
            data += 2;
        else if (data < m_data.size() && (m_data[data] == '\n' || m_data[data] == '\r'))
            ++data;
        // The search starts after the stated length because compressed bytes might happen to
        // contain "endstream".
        const qsizetype streamEnd = m_data.indexOf("endstream", data + length);
        if (length < 0 || data + length > m_data.size() || streamEnd < 0)
            fail();
        b.stream = QByteArrayView(m_data).sliced(stream, streamEnd + 9 - stream);
        return b;
    }

    size_t objectCount() const { return m_offsets.size(); }
    bool present(int object) const { return object > 0 && size_t(object) < m_offsets.size() && m_offsets[size_t(object)] >= 0; }
    int root() const { return m_root; }
    int info() const { return m_info; }
    int pages() const { return m_pages; }
    const std::vector<int> &kids() const { return m_kids; }
    const QByteArray &procSet() const { return m_procSet; }
    const QByteArray &header() const { return m_header; }

    [[noreturn]] static void fail()
    {
        throw EInOutError(QStringLiteral("Una parte del PDF escrita por el pintor no tiene la estructura esperada"));
    }

private:
    static qsizetype skipSpace(const QByteArray &text, qsizetype at)
    {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t'))
            ++at;
        return at;
    }
    qsizetype skipSpace(qsizetype at) const { return skipSpace(m_data, at); }
    // Skips white space, reads at most 12 digits into value and returns the position after them,
    // so calls can be chained. Fails when there is no digit.
    static qsizetype number(const QByteArray &text, qsizetype at, qint64 &value)
    {
        at = skipSpace(text, at);
        const qsizetype start = at;
        value = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 12)
            value = value * 10 + (text[at++] - '0');
        if (at == start)
            fail();
        return at;
    }
    qsizetype number(qsizetype at, qint64 &value) const { return number(m_data, at, value); }
    // The number after the first occurrence of the key: 7 for "/Root 7 0 R".
    static int reference(const QByteArray &text, const char *key)
    {
        const qsizetype at = text.indexOf(key);
        if (at < 0)
            fail();
        qint64 value = 0;
        number(text, at + qsizetype(qstrlen(key)), value);
        return int(value);
    }

    QByteArray m_data;
    qint64 m_xref = 0;
    // Byte offset by object number.
    std::vector<qint64> m_offsets;
    int m_root = 0, m_info = -1, m_pages = 0;
    std::vector<int> m_kids;
    QByteArray m_procSet, m_header;
};

// The references "N 0 R" of an object's text, renumbered.
QByteArray renumbered(const QByteArray &text, const std::vector<int> &numbers)
{
    QByteArray out;
    out.reserve(text.size() + 16);
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto word = [&](char c) {
        return digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '/' || c == '#';
    };
    // Everything before this position is already in the result. For "/Font 7 0 R" with 7 becoming
    // 21, "/Font " and "21" are appended, and " 0 R" follows with the next piece.
    qsizetype copied = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A digit inside a name or a decimal, as in "/F1" or "0.5", does not start a reference.
        if (!digit(text[i]) || (i > 0 && word(text[i - 1])))
            continue;
        qsizetype j = i;
        qint64 value = 0;
        while (j < text.size() && digit(text[j]) && j - i < 10)
            value = value * 10 + (text[j++] - '0');
        // The character after R is checked too: "1 0 RG" sets a colour and is no reference.
        if (text.mid(j, 4) != " 0 R" || (j + 4 < text.size() && word(text[j + 4]))) {
            i = j;
            continue;
        }
        // A reference to an object that gets no new number fails the export, as it would point
        // nowhere in the merged file.
        if (value <= 0 || size_t(value) >= numbers.size() || numbers[size_t(value)] <= 0)
            PartPdf::fail();
        out.append(text.constData() + copied, i - copied);
        out.append(QByteArray::number(numbers[size_t(value)]));
        copied = j;
        i = j;
    }
    out.append(text.constData() + copied, text.size() - copied);
    return out;
}

// Writes the parts as one document: their objects renumbered one after the
// other, one page tree with every page in the report's order, the
// catalog with the viewer preferences and the document information.
void merge(std::vector<Part> &parts, size_t total, QIODevice &out, const QString &fileName, const PdfExport &exp)
{
    // Counts the bytes given to put, still buffered or not, so it is the position in the final
    // file. Output that went around put would make the offsets wrong.
    qint64 written = 0;
    std::vector<qint64> offsets{0};
    QByteArray buffer;
    const auto flush = [&] {
        if (out.write(buffer) != buffer.size())
            throw EInOutError(QStringLiteral("No se pudo escribir el archivo %1: %2").arg(fileName, out.errorString()));
        buffer.clear();
    };
    const auto put = [&](QByteArrayView bytes) {
        buffer.append(bytes);
        written += bytes.size();
        if (buffer.size() >= (1 << 20))
            flush();
    };
    const auto object = [&](int number, QByteArrayView head, QByteArrayView stream = {}) {
        if (size_t(number) >= offsets.size())
            offsets.resize(size_t(number) + 1, -1);
        // Recorded before the first byte of the object, as the cross-reference table needs it.
        offsets[size_t(number)] = written;
        put(QByteArray::number(number) + " 0 obj");
        put(head);
        if (!stream.isEmpty())
            put(stream);
        put("\nendobj\n");
    };
    // These three numbers are fixed in advance, so pages can refer to the tree as their parent
    // before the tree is written.
    constexpr int InfoObject = 1, CatalogObject = 2, TreeObject = 3;
    EventPump pump; // on the interface thread, its events between objects

    // 0 means that no part has delivered this page yet; the check after the loop relies on it.
    std::vector<int> kids(total, 0);
    bool headerDone = false;
    QByteArray procSet;
    int next = TreeObject + 1;
    for (Part &part : parts) {
        if (total > 0 && part.pages.empty())
            continue; // a writer that found no pages left
        QTemporaryFile &in = *part.file;
        if ((!in.isOpen() && !in.open()) || !in.flush() || !in.seek(0))
            throw EInOutError(QStringLiteral("No se pudo leer una parte del PDF: %1").arg(in.errorString()));
        const PartPdf pdf(in.readAll());
        // The data is in memory by now, so the temporary file can go before the next part is read.
        part.file.reset();
        // There must be one page object for each page painted. For an empty report the count is
        // compared with itself and passes.
        if (pdf.kids().size() != (total ? part.pages.size() : pdf.kids().size()))
            PartPdf::fail();
        // The version line comes from the first part alone. The comment line after it has bytes
        // above 127, the usual PDF way to mark a file as binary.
        if (!headerDone) {
            put(pdf.header());
            put("%\xE2\xE3\xCF\xD3\n");
            procSet = pdf.procSet();
            headerDone = true;
        }
        // All numbers are assigned before any object is written, since an object may refer to a
        // later one. If a first part has objects 1 to 10, three of them its catalog, tree and
        // information, the other seven become 4 to 10 and the next part goes on at 11.
        std::vector<int> numbers(pdf.objectCount(), 0);
        for (size_t n = 1; n < numbers.size(); ++n)
            if (pdf.present(int(n)) && int(n) != pdf.root() && int(n) != pdf.info() && int(n) != pdf.pages())
                numbers[n] = next++;
        numbers[size_t(pdf.pages())] = TreeObject;
        numbers[size_t(pdf.root())] = CatalogObject;
        if (pdf.info() > 0)
            numbers[size_t(pdf.info())] = InfoObject;
        // An empty report still has the one blank page that its writer made, so its kids are
        // appended; the list has no slots to fill.
        if (total == 0)
            for (int kid : pdf.kids())
                kids.push_back(numbers[size_t(kid)]);
        else
            for (size_t k = 0; k < part.pages.size(); ++k)
                kids[part.pages[k]] = numbers[size_t(pdf.kids()[k])];
        for (size_t n = 1; n < numbers.size(); ++n) {
            // Skips missing objects as well as this part's own catalog, tree and information,
            // which are written once for the whole document below.
            if (numbers[n] <= TreeObject)
                continue;
            const PartPdf::Body b = pdf.body(int(n));
            object(numbers[n], renumbered(b.text, numbers), b.stream);
            pump();
        }
    }
    // A page left at 0 was painted by no part; better to fail than to write a document with a
    // hole.
    if (!headerDone || std::find(kids.begin(), kids.end(), 0) != kids.end())
        PartPdf::fail();

    QByteArray tree = "\n<<\n/Type /Pages\n/Kids [\n";
    for (int kid : kids)
        tree += QByteArray::number(kid) + " 0 R\n";
    tree += "]\n/Count " + QByteArray::number(qsizetype(kids.size())) + "\n" + procSet + (procSet.isEmpty() ? "" : "\n") + ">>";
    object(TreeObject, tree);
    object(CatalogObject,
           "\n<<\n/Type /Catalog\n/Pages " + QByteArray::number(TreeObject) + " 0 R\n" + viewerPreferences(exp) + ">>");
    if (size_t(InfoObject) >= offsets.size())
        offsets.resize(size_t(InfoObject) + 1, -1);
    // infoObject brings its own "1 0 obj" and "endobj", so the offset is recorded here and the
    // text does not go through object.
    offsets[size_t(InfoObject)] = written;
    put(infoObject(InfoObject, exp));

    const qint64 xref = written;
    // Entry 0 is the head of the free list, which the format requires. The count is the highest
    // number plus one and must match /Size in the trailer.
    QByteArray table = "xref\n0 " + QByteArray::number(qsizetype(offsets.size())) + "\n0000000000 65535 f \n";
    for (size_t n = 1; n < offsets.size(); ++n)
        table += offsets[n] < 0 ? QByteArray("0000000000 65535 f \n") : xrefEntry(offsets[n]);
    put(table);
    put("trailer\n<<\n/Size " + QByteArray::number(qsizetype(offsets.size())) + "\n/Root " + QByteArray::number(CatalogObject)
        + " 0 R\n/Info " + QByteArray::number(InfoObject) + " 0 R\n>>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n");
    // Writes the last piece, smaller than the 1 MiB at which put flushes by itself.
    flush();
}
} // namespace

QString PdfExport::caption() const
{
    return QStringLiteral("PDF");
}

QString PdfExport::fileFilter() const
{
    return QStringLiteral("Archivos PDF (*.pdf)");
}

QString PdfExport::defaultSuffix() const
{
    return QStringLiteral("pdf");
}

void PdfExport::exportTo(const PreparedReport &report, const QString &fileName, const Progress &progress) const
{
    // The pages are painted by several writers at once, each taking the
    // next few pages into a PDF of its own (its painting and compression
    // off this thread), and the parts are then written as one document.
    const detail::PageSnapshot pages(report.pages);
    const PageSetup setup = report.setup;
    const size_t total = pages.size();
    OwnerOnlyFile out(fileName);
    const int cores = std::max(1, QThread::idealThreadCount());
    // One writer for each 16 pages or part of them, at least one and no more than the cores or
    // MaxWriters: 100 pages give 7 on a machine with 8 cores.
    const int writers =
        int(std::clamp<size_t>((total + PagesPerWriter - 1) / PagesPerWriter, 1, size_t(std::min(cores, MaxWriters))));
    // Sized once and never resized, because the threads hold references to its elements.
    std::vector<Part> parts(static_cast<size_t>(writers));
    for (Part &part : parts)
        part.file = partFile(out.path());

    Shared shared;
    // Set before the threads start; if they counted themselves in, the loop below could see 0 and
    // finish too early.
    shared.running = writers;
    std::vector<std::thread> threads;
    // When progress or a later step throws, this stops and joins the writers; destroying a
    // joinable std::thread would end the program. It is declared after the parts and the shared
    // state, so it runs before they are destroyed.
    const auto joinAll = qScopeGuard([&] {
        shared.stop = true;
        for (std::thread &t : threads)
            t.join();
    });
    for (Part &part : parts)
        threads.emplace_back([&] { paintPart(pages, setup, shared, part); });

    EventPump pump;
    size_t reported = 0;
    for (;;) {
        size_t done = 0;
        bool finished = false;
        {
            std::unique_lock<std::mutex> lock(shared.mutex);
            // Wakes for a newly painted page or the end of the writers, and after 10 ms in any
            // case, so that events are handled while a slow page is being painted.
            shared.changed.wait_for(lock, std::chrono::milliseconds(10),
                                    [&] { return shared.done != reported || shared.running == 0; });
            // Copied under the lock, so that progress and the event pump run without holding up
            // the writers.
            done = shared.done;
            finished = shared.running == 0;
        }
        if (done != reported && progress)
            progress(int(done), int(total));
        reported = done;
        if (finished)
            break;
        pump();
    }
    for (std::thread &t : threads)
        t.join();
    // Leaves nothing for the guard above, since joining a thread twice is an error.
    threads.clear();
    // A part that could not be written fails the export under the user's
    // file name, not the part's.
    for (const Part &part : parts)
        if (part.writeFailure != 0)
            throw EInOutError(
                QStringLiteral("No se pudo escribir el archivo %1: %2").arg(fileName, writeErrorText(part.writeFailure)));
    // Comes after the check for write failures, so a part that could not be written is reported as
    // such even if its painting failed too.
    for (const Part &part : parts)
        if (part.error)
            std::rethrow_exception(part.error);
    merge(parts, total, out.file(), fileName, *this);
    // Reached only when the whole document has been written; an exception from merge skips it.
    out.commit();
}

} // namespace rtl::report
