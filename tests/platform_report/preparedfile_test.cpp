/*
 * Saves laid-out reports to a file, loads them back and checks that nothing changed: not the
 * pages, the text lines, the drawn pictures nor the bytes of a second save. The Prepared fixture
 * lays out its report in its constructor, so a test can read report.prepared() at once. The
 * refusal test saves a good file, damages copies of its bytes and expects rtl::EInOutError with a
 * message that names the file. Files go into temporary folders that vanish with the test.
 */
#include "fixture.h"

#include "platform/core/error.h"
#include "platform/report/paint.h"
#include "platform/report/preparedfile.h"
#include "platform/report/textexport.h"

#include <QFile>
#include <gtest/gtest.h>
#include <set>
#include <tuple>

using namespace rtl::report;
using fixture::SampleReport;

namespace {

// Three pages: a logo in the header of each, bold codes, grey odd rows,
// an empty row and a row that splits across pages.
struct Prepared : SampleReport
{
    Prepared()
    {
        // The alpha of 180 makes the logo translucent, so losing the transparency in the file
        // would change the rendered pages.
        QImage logo(80, 50, QImage::Format_ARGB32);
        logo.fill(QColor(20, 90, 200, 180));
        report.bands[0].pictures.push_back({QStringLiteral("Logo"), QRectF(160, 8, 30, 10), logo, {}, {}, true, true});
        firstRows->append({QStringLiteral("<b>25</b>  Primer error del cliente")});
        firstRows->append({QString()});
        firstRows->append({QStringLiteral("<i>cursiva</i> y <u>subrayado</u>")});
        QStringList lines;
        // arg() replaces both %1 marks with the same number. The accented letters make the text
        // encoding part of the round trip.
        for (int i = 0; i < 120; ++i)
            lines.append(QStringLiteral("<b>%1</b>  Error del servidor número %1 con ñ y tildes: áéíóú").arg(i + 1));
        secondRows->append({lines.join(QStringLiteral("\r\n"))});
        // Orientation and margin must be set before prepare(), which lays the pages out with them.
        report.page.orientation = Orientation::Landscape;
        report.page.leftMargin = 12.5;
        report.prepare();
    }
};

QByteArray readAll(const QString &file)
{
    // A file that cannot be opened gives empty bytes, just as an empty file does, so the refusal
    // test checks the size before it cuts the bytes up.
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString &file, const QByteArray &bytes)
{
    // ASSERT_TRUE needs a function returning void, and on failure it leaves this helper but not
    // the test that called it. The file is flushed and closed when f goes out of scope, before the
    // caller loads it.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

TEST(PreparedFile, OpensWithThePagesItWasSavedWith)
{
    Prepared r;
    // info is set on a copy, which leaves the report's own prepared pages as they are.
    PreparedReport original = r.report.prepared();
    original.info = {QStringLiteral("Reporte de Errores"), QStringLiteral("Asunto"), QStringLiteral("QBpPdico"),
                     QStringLiteral("QBpPdico")};
    ASSERT_GE(original.pages.size(), 3u);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("r.qbpr"));
    savePrepared(original, file);
    const PreparedReport back = loadPrepared(file);

    fixture::expectSameReport(original, back);
    EXPECT_EQ(TextExport::lines(back), TextExport::lines(original));
    for (size_t p = 0; p < original.pages.size(); ++p)
        EXPECT_EQ(renderPage(back.pages[p], 96), renderPage(original.pages[p], 96)) << "page " << p + 1;

    // The logo is stored once and shared again by every page.
    std::set<qint64> logos;
    // Copies of a QImage that share their pixels have the same cacheKey(), while images decoded
    // separately get different ones, so one key in the set means one shared logo.
    for (const Page &page : back.pages)
        for (const Item &item : page.items)
            if (item.kind == Item::Kind::Picture)
                logos.insert(item.image.cacheKey());
    EXPECT_EQ(logos.size(), 1u);

    // Only its owner may read it, as the exports of the same pages.
    EXPECT_EQ(QFile::permissions(file) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());

    // Saving what was opened gives the same file.
    const QString again = dir.filePath(QStringLiteral("otra.qbpr"));
    savePrepared(back, again);
    // Byte equality means the format may hold nothing that varies between saves, such as a time.
    EXPECT_EQ(readAll(again), readAll(file));
}

TEST(PreparedFile, AnEmptyReportRoundTrips)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("vacio.qbpr"));
    savePrepared(PreparedReport(), file);
    const PreparedReport back = loadPrepared(file);
    EXPECT_TRUE(back.pages.empty());
    // Without a single page, the setup still has to come back, here with its default paper code.
    EXPECT_EQ(back.setup.paperCode, 1);
}

TEST(PreparedFile, RefusesWhatItCannotReadWithAClearMessage)
{
    Prepared r;
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("bueno.qbpr"));
    savePrepared(r.report.prepared(), good);
    const QByteArray bytes = readAll(good);
    ASSERT_GT(bytes.size(), 100);

    QByteArray newer = bytes;
    newer[4] = char(PreparedFileVersion + 1); // little-endian version after the magic
    newer[5] = 0;
    // Keeps the four magic bytes and the two of the version, so that the reader gets past them and
    // then meets counts with all bits set.
    QByteArray hugeCount = bytes.left(6);
    hugeCount += QByteArray(64, '\xff');

    struct Case
    {
        const char *name;
        QByteArray content;
        const char *message;
    };
    // The cuts fall at different depths: 7 bytes leave one after the version, half the file ends
    // among the contents, and one byte short breaks the very end. One byte too many is refused as
    // well. The (2) in the version message is PreparedFileVersion + 1, so it must change when the
    // version does.
    const Case cases[] = {
        {"texto.qbpr", QByteArray("esto no es un reporte"), "no es un reporte preparado."},
        {"vacio.qbpr", QByteArray(), "no es un reporte preparado."},
        {"nuevo.qbpr", newer, "es de una versión más reciente del formato de reporte preparado (2)"},
        {"mitad.qbpr", bytes.left(bytes.size() / 2), "no es un reporte preparado válido o está dañado."},
        {"corto.qbpr", bytes.left(bytes.size() - 1), "no es un reporte preparado válido o está dañado."},
        {"cabecera.qbpr", bytes.left(7), "no es un reporte preparado válido o está dañado."},
        {"cuentas.qbpr", hugeCount, "no es un reporte preparado válido o está dañado."},
        {"sobra.qbpr", bytes + QByteArray("x"), "no es un reporte preparado válido o está dañado."},
    };
    for (const auto &c : cases) {
        const QString file = dir.filePath(QString::fromLatin1(c.name));
        writeAll(file, c.content);
        try {
            loadPrepared(file);
            ADD_FAILURE() << c.name << " was read";
        } catch (const rtl::EInOutError &e) {
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.message))) << c.name << ": " << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(file)) << c.name;
        }
    }
    try {
        loadPrepared(dir.filePath(QStringLiteral("no-existe.qbpr")));
        ADD_FAILURE() << "a missing file was read";
    } catch (const rtl::EInOutError &e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("No se pudo abrir el reporte preparado"))) << e.message().toStdString();
    }
}

TEST(PreparedFile, SavingWhereNoFileCanBeWrittenRaises)
{
    Prepared r;
    QTemporaryDir dir;
    try {
        // The folders no/existe are not in the new temporary folder, and savePrepared must raise
        // rather than create them.
        savePrepared(r.report.prepared(), dir.filePath(QStringLiteral("no/existe/r.qbpr")));
        ADD_FAILURE() << "saved into a missing folder";
    } catch (const rtl::EInOutError &e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("No se pudo guardar el reporte preparado en")))
            << e.message().toStdString();
    }
}
