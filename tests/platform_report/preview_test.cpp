/*
 * Drives the preview window without a user: toolbar, saving and opening, page setup, text edits,
 * export, outline, and the layout that goes on while the window is open. Tests either build a
 * PreviewWindow on pages already laid out, or let showPrepared or showReport open it and reach it
 * from a timer that fires while that call waits. Pages are compared by rendering them or against
 * the result of layoutReport. Page numbers given to the window start at 1, while item indices and
 * outline rows start at 0.
 */
#include "fixture.h"

#include "platform/core/error.h"
#include "platform/report/layoutpass_p.h"
#include "platform/report/pagesetupdialog.h"
#include "platform/report/paint.h"
#include "platform/report/pdfexport.h"
#include "platform/report/preparedfile.h"
#include "platform/report/preview.h"
#include "platform/report/previewedit.h"
#include "platform/report/textexport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>
#include <gtest/gtest.h>
#include <optional>

using namespace rtl::report;
using fixture::SampleReport;

namespace {

// Lays out n one-line rows in the constructor, so report.prepared() can be read at once. The words
// after the row number keep a search for "fila 2 del reporte" from matching row 20.
struct Rows : SampleReport
{
    explicit Rows(int n)
    {
        for (int i = 0; i < n; ++i)
            firstRows->append({QStringLiteral("fila %1 del reporte").arg(i + 1)});
        report.prepare();
    }
};

// The first text item of a page whose text contains the word.
int textItem(const Page &page, const QString &word)
{
    // Looks at one line at a time, so words split by wrapping are not found. The result indexes
    // page.items, pictures included, which is the index editText() takes; -1 means no match.
    for (size_t i = 0; i < page.items.size(); ++i)
        for (const TextLine &l : page.items[i].lines)
            if (l.text().contains(word))
                return int(i);
    return -1;
}

// The pages of two reports render to the same pictures.
void expectSamePages(const PreparedReport &a, const PreparedReport &b)
{
    // The count check is fatal because the loop indexes the pages of b by the count of a.
    ASSERT_EQ(a.pages.size(), b.pages.size());
    for (size_t p = 0; p < a.pages.size(); ++p)
        EXPECT_EQ(renderPage(a.pages[p], 72), renderPage(b.pages[p], 72)) << "page " << p + 1;
}

// Runs Report::showPrepared, handing the preview to `act` once it shows.
void withPreview(Report &report, const std::function<void(PreviewWindow &)> &act)
{
    // Set before act runs, because act may process events and let the timer fire again. An ASSERT
    // that fails inside act leaves just act, so accept() still closes the window and
    // showPrepared() can return.
    bool done = false;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *preview = qobject_cast<PreviewWindow *>(w); preview && preview->isVisible() && !done) {
                done = true;
                act(*preview);
                preview->accept();
            }
    });
    // The timer has to be running before showPrepared(), which does not return until the preview
    // closes.
    timer.start();
    report.showPrepared();
    EXPECT_TRUE(done);
}

// Points the home folder (and so the documents folder) at a temporary one.
struct TemporaryHome
{
    QTemporaryDir dir;
    // Initialized before the constructor body replaces HOME, so it holds the value to put back.
    QByteArray saved = qgetenv("HOME");
    TemporaryHome() { qputenv("HOME", dir.path().toUtf8()); }
    // Runs before dir is destroyed, so HOME stops pointing at the folder before the folder is
    // removed.
    ~TemporaryHome() { qputenv("HOME", saved); }
    QString documents() const { return QDir(dir.path()).filePath(QStringLiteral("Documents")); }
};

} // namespace

TEST(PreviewToolbar, HasEveryButtonWithIconAndTipAndFitsTheWindow)
{
    Rows r(10);
    // The exporters are declared before the window that gets their addresses, so they outlive it.
    PdfExport pdf;
    TextExport text;
    PreviewWindow preview(r.report.prepared(), {&pdf, &text});
    // Its own size where the screen has room for it; at that size every
    // button shows.
    const QSize room = preview.screen()->availableGeometry().size();
    EXPECT_LE(preview.width(), std::min(900, room.width()));
    EXPECT_LE(preview.height(), std::min(1000, room.height()));
    // Sets the full size whatever the constructor chose for this screen, so the button checks do
    // not depend on the machine.
    preview.resize(900, 1000);
    preview.show();
    // The toolbar arranges its buttons while events are processed; before that isVisible() would
    // not tell which ones fit.
    QApplication::processEvents();

    const char *const buttons[] = {"Imprimir",  "Abrir",       "Guardar", "ExportacionRapida", "Buscar", "Alejar",  "TamanoReal",
                                   "Acercar",   "AnchoPagina", "Esquema", "ConfigurarPagina",  "Editar", "Primera", "Anterior",
                                   "Siguiente", "Ultima",      "Cerrar"};
    for (const char *name : buttons) {
        auto *action = preview.toolBar()->findChild<QAction *>(QString::fromLatin1(name));
        ASSERT_NE(action, nullptr) << name;
        EXPECT_FALSE(action->icon().isNull()) << name;
        EXPECT_FALSE(action->toolTip().isEmpty()) << name;
        // A button that does not fit still has its widget, but hidden, so existence and visibility
        // are checked apart.
        QWidget *button = preview.toolBar()->widgetForAction(action);
        ASSERT_NE(button, nullptr) << name;
        EXPECT_TRUE(button->isVisible()) << name << " is in the overflow menu";
    }
    for (const char *menu : {"Exportar", "Herramientas"}) {
        auto *button = preview.toolBar()->findChild<QToolButton *>(QString::fromLatin1(menu));
        ASSERT_NE(button, nullptr) << menu;
        EXPECT_TRUE(button->isVisible()) << menu;
        EXPECT_FALSE(button->icon().isNull()) << menu;
        EXPECT_FALSE(button->toolTip().isEmpty()) << menu;
        ASSERT_NE(button->menu(), nullptr);
        EXPECT_FALSE(button->menu()->actions().isEmpty()) << menu;
    }
    // Keys a user reaches for: the pages, printing and the files.
    for (const auto &[name, keys] :
         {std::pair{"Siguiente", QKeySequence(Qt::Key_PageDown)}, std::pair{"Anterior", QKeySequence(Qt::Key_PageUp)},
          std::pair{"Imprimir", QKeySequence(QKeySequence::Print)}, std::pair{"Guardar", QKeySequence(QKeySequence::Save)}})
        EXPECT_EQ(preview.toolBar()->findChild<QAction *>(QString::fromLatin1(name))->shortcut(), keys) << name;

    // This is Qt's own object name for the button that opens a toolbar's overflow menu.
    auto *overflow = preview.toolBar()->findChild<QToolButton *>(QStringLiteral("qt_toolbar_ext_button"));
    ASSERT_NE(overflow, nullptr);
    EXPECT_FALSE(overflow->isVisible());

    // Narrower than the buttons: only then the overflow menu appears.
    preview.resize(420, 600);
    QApplication::processEvents();
    EXPECT_TRUE(overflow->isVisible());
}

TEST(PreviewFiles, SaveAndOpenShowTheSamePages)
{
    Rows r(90);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("guardado.qbpr"));
    {
        PreviewWindow preview(r.report.prepared(), {});
        ASSERT_TRUE(preview.savePreparedTo(file));
    }
    // Three rows instead of 90, so the page comparison fails if opening the file left the old
    // pages in place.
    Rows other(3);
    PreviewWindow preview(other.report.prepared(), {});
    // Setting a reflow function makes the last two checks depend on the opened file, and not on a
    // function that was never given.
    preview.setReflow([](const PageSetup &) { return PreparedReport(); });
    ASSERT_TRUE(preview.openPrepared(file));
    EXPECT_EQ(preview.pageCount(), int(r.report.prepared().pages.size()));
    expectSamePages(preview.report(), r.report.prepared());
    EXPECT_EQ(preview.reportName(), QStringLiteral("guardado"));
    // Pages from a file cannot be laid out again.
    EXPECT_FALSE(preview.toolBar()->findChild<QAction *>(QStringLiteral("ConfigurarPagina"))->isEnabled());
    EXPECT_FALSE(preview.applyPageSetup(PageSetup()));
}

TEST(PreviewPageSetup, ReflowsTheReportOnTheNewPaperOrientationAndMargins)
{
    Rows r(120);
    const PreparedReport portrait = r.report.prepared();
    withPreview(r.report, [&](PreviewWindow &preview) {
        EXPECT_TRUE(preview.toolBar()->findChild<QAction *>(QStringLiteral("ConfigurarPagina"))->isEnabled());
        const int before = preview.pageCount();
        // Starts from the setup the pages were laid out with, so just the orientation differs.
        PageSetup landscape = preview.report().setup;
        landscape.orientation = Orientation::Landscape;
        ASSERT_TRUE(preview.applyPageSetup(landscape));
        EXPECT_GT(preview.pageCount(), before); // fewer rows fit a shorter page
        // Turning the 215.9 by 279.4 mm page swaps its sides.
        EXPECT_DOUBLE_EQ(preview.report().pages.front().width, 279.4);
        EXPECT_DOUBLE_EQ(preview.report().pages.front().height, 215.9);

        // Copies the landscape setup, so the orientation has to be set back to portrait; the left,
        // right and bottom margins carry over.
        PageSetup a4 = landscape;
        a4.paperWidth = 210;
        a4.paperHeight = 297;
        a4.paperCode = 9;
        a4.orientation = Orientation::Portrait;
        a4.topMargin = 30;
        ASSERT_TRUE(preview.applyPageSetup(a4));
        EXPECT_EQ(preview.report().setup.paperCode, 9);
        EXPECT_DOUBLE_EQ(preview.report().pages.front().width, 210);
        // The header moves down with the top margin.
        const int header = textItem(preview.report().pages.front(), QStringLiteral("Título"));
        ASSERT_GE(header, 0);
        // The title lies 2 mm below the top of the header band, which starts at the 30 mm margin:
        // 32 mm in all.
        EXPECT_NEAR(preview.report().pages.front().items[size_t(header)].rect.top(), 30 + 2, 0.01);
    });
    // The report's own template is what it was.
    EXPECT_EQ(r.report.page.orientation, Orientation::Portrait);
    EXPECT_DOUBLE_EQ(r.report.page.topMargin, 10);
}

TEST(PreviewPageSetup, RefusesMarginsThatLeaveNoRoom)
{
    struct Case
    {
        double left, right, top, bottom;
        bool ok;
    };
    // The default sheet is 215.9 by 279.4 mm. The last case leaves 215.9 - 180 = 35.9 mm by 279.4
    // - 200 = 79.4 mm and is accepted, so the limits lie between 15.9 and 35.9 mm for the width
    // and between 19.4 and 79.4 mm for the height.
    const Case cases[] = {
        {10, 10, 10, 10, true},    {0, 0, 0, 0, true}, {100, 100, 10, 10, false}, // 15.9 mm wide
        {10, 10, 100, 160, false},                                                // 19.4 mm high
        {90, 90, 100, 100, true},
    };
    for (const auto &c : cases) {
        PageSetup s;
        s.leftMargin = c.left;
        s.rightMargin = c.right;
        s.topMargin = c.top;
        s.bottomMargin = c.bottom;
        // problem() returns a message, and an empty one means that the margins are accepted.
        EXPECT_EQ(PageSetupDialog::problem(s).isEmpty(), c.ok) << c.left << " " << c.right << " " << c.top << " " << c.bottom;
    }
    // The dialog starts on the default setup, so the values read back must have come through
    // setSetup(). It is never shown.
    PageSetupDialog dialog(PageSetup(), nullptr);
    PageSetup a5;
    a5.paperWidth = 148;
    a5.paperHeight = 210;
    a5.paperCode = 11;
    a5.orientation = Orientation::Landscape;
    a5.leftMargin = 7.5;
    dialog.setSetup(a5);
    const PageSetup back = dialog.setup();
    EXPECT_EQ(back.paperCode, 11);
    EXPECT_EQ(back.orientation, Orientation::Landscape);
    EXPECT_DOUBLE_EQ(back.leftMargin, 7.5);
}

TEST(PreviewEdit, ChangesTheReportsTextsEverywhereAndUndoes)
{
    Rows r(4);
    TextExport text;
    PreviewWindow preview(r.report.prepared(), {&text});
    const int item = textItem(preview.report().pages.front(), QStringLiteral("fila 2 del reporte"));
    ASSERT_GE(item, 0);
    // Copied before the edit, to compare with the item's frame afterwards.
    const QRectF frame = preview.report().pages.front().items[size_t(item)].rect;
    const QString longText = QStringLiteral("texto corregido por el usuario, tan largo que no cabe en una sola línea "
                                            "del recuadro de la fila y se acomoda en varias líneas sin salirse del "
                                            "ancho que el reporte le dio, aunque la página sea apaisada o carta");
    // The page counts from 1, the item from 0.
    ASSERT_TRUE(preview.editText(1, item, longText));
    EXPECT_TRUE(preview.edited());
    const Item &edited = preview.report().pages.front().items[size_t(item)];
    // The frame keeps its size although the text now takes two lines or more, whereas laying out
    // the report would have made the row grow.
    EXPECT_EQ(edited.rect, frame);
    ASSERT_GE(edited.lines.size(), 2u);
    // Segment positions are measured from the left edge of the item, so x + width is held against
    // the width of the frame, not against the page.
    for (const TextLine &l : edited.lines)
        for (const TextSegment &s : l.segments)
            EXPECT_LE(s.x + s.width, frame.width() + 1e-6);
    // Wrapping drops the space at each break. Putting one back between the lines must give the
    // typed text exactly, which shows that no word was lost or repeated.
    QString joined;
    for (const TextLine &l : edited.lines)
        joined += (joined.isEmpty() ? QString() : QStringLiteral(" ")) + l.text();
    EXPECT_EQ(joined, longText);
    EXPECT_TRUE(preview.pageText().contains(edited.lines.front().text()));
    EXPECT_FALSE(preview.pageText().contains(QStringLiteral("fila 2 del reporte")));

    // What is exported is what the preview shows.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("r.txt"));
    ASSERT_TRUE(preview.exportTo(text, file));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(f.readAll()).contains(edited.lines.front().text()));

    // An item index past the end and a page past the last are refused with false, not an
    // exception. Four rows fit on one page, so page 7 does not exist.
    EXPECT_FALSE(preview.editText(1, 9999, QStringLiteral("x")));
    EXPECT_FALSE(preview.editText(7, item, QStringLiteral("x")));
    preview.undoEdits();
    EXPECT_FALSE(preview.edited());
    // The edits went to the preview's own pages and left prepared() alone, so it serves as the
    // state to return to.
    expectSamePages(preview.report(), r.report.prepared());
}

TEST(PreviewExport, ProposesTheDocumentsFolderAndTheReportsNameAndNeverOverwrites)
{
    // HOME has to change before the preview is asked for a file name; the old value comes back
    // when the test ends.
    TemporaryHome home;
    Rows r(5);
    PdfExport pdf;
    TextExport text;
    PreviewWindow preview(r.report.prepared(), {&text, &pdf});
    // The slash would split the path and some systems refuse the colon. Both become hyphens, which
    // gives "Reporte de Errores- 1-2".
    preview.setReportName(QStringLiteral("Reporte de Errores: 1/2"));
    // Has to hold first, or the isDir() check below would prove nothing about the folder being
    // made.
    ASSERT_FALSE(QFileInfo::exists(home.documents()));
    EXPECT_EQ(preview.proposedFileName(QStringLiteral("docx")),
              QDir(home.documents()).filePath(QStringLiteral("Reporte de Errores- 1-2.docx")));
    // A new account has no documents folder yet: it is made, so that the
    // file dialog opens there and not in the program's working folder.
    EXPECT_TRUE(QFileInfo(home.documents()).isDir());

    // The text exporter comes first in the list, yet the quick export writes a PDF: the choice
    // does not follow the order.
    const QString first = preview.quickExport();
    EXPECT_EQ(first, QDir(home.documents()).filePath(QStringLiteral("Reporte de Errores- 1-2.pdf")));
    ASSERT_TRUE(QFileInfo::exists(first));
    QFile f(first);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.read(5) == "%PDF-");
    // The first file still exists, so the same name gets a (2) before its extension.
    const QString second = preview.quickExport();
    EXPECT_EQ(second, QDir(home.documents()).filePath(QStringLiteral("Reporte de Errores- 1-2 (2).pdf")));
    EXPECT_TRUE(QFileInfo::exists(second));
}

TEST(PreviewOutline, ListsEveryPageAndGoesToTheOneChosen)
{
    Rows r(120);
    PreviewWindow preview(r.report.prepared(), {});
    EXPECT_FALSE(preview.outlineVisible());
    // Turned on before the window shows, as a caller may.
    preview.toolBar()->findChild<QAction *>(QStringLiteral("Esquema"))->trigger();
    ASSERT_TRUE(preview.outlineVisible());
    preview.show();
    auto *outline = preview.findChild<QListWidget *>(QStringLiteral("EsquemaPaginas"));
    ASSERT_NE(outline, nullptr);
    ASSERT_EQ(outline->count(), preview.pageCount());
    ASSERT_GE(preview.pageCount(), 3);
    // The thumbnails come after the list, each the page drawn small.
    for (int spins = 0; !preview.thumbnailsReady() && spins < 1000; ++spins)
        QApplication::processEvents();
    // The loop above gives up after 1000 rounds, so thumbnails that never come fail here instead
    // of hanging the test.
    ASSERT_TRUE(preview.thumbnailsReady());
    for (int p = 0; p < outline->count(); ++p) {
        // Passing through a pixmap may change the image format, so both sides are brought to RGB32
        // before their pixels are compared.
        const QImage thumbnail = outline->item(p)->icon().pixmap(outline->iconSize()).toImage();
        const QImage page = renderPage(preview.report().pages[size_t(p)], 14);
        EXPECT_EQ(thumbnail.convertToFormat(QImage::Format_RGB32), page.convertToFormat(QImage::Format_RGB32)) << p;
    }
    // Row 2 is page 3. The lines after it check the other direction: moving the window to page 1
    // selects row 0.
    outline->setCurrentRow(2);
    EXPECT_EQ(preview.currentPage(), 3);
    preview.goToPage(1);
    EXPECT_EQ(outline->currentRow(), 0);
}

TEST(PreviewEdit, TheDialogListsThePagesTextsAndGivesOnlyTheChangedOnes)
{
    Rows r(3);
    const Page &page = r.report.prepared().pages.front();
    EditTextsDialog dialog(page, 1);
    QTableWidget *table = dialog.table();
    // Pictures are items too but have no row in the table. Adding the comparison counts 1 for a
    // text and 0 for anything else.
    int texts = 0;
    for (const Item &item : page.items)
        texts += item.kind == Item::Kind::Text;
    ASSERT_EQ(table->rowCount(), texts);
    EXPECT_TRUE(dialog.changes().empty());

    int row = -1;
    // Finds the row by its text, because table rows and item indices need not match once a page
    // holds pictures.
    for (int i = 0; i < table->rowCount(); ++i)
        if (table->item(i, 1)->text() == QStringLiteral("fila 2 del reporte"))
            row = i;
    ASSERT_GE(row, 0);
    EXPECT_EQ(table->item(row, 0)->text(), QStringLiteral("Datos"));
    EXPECT_FALSE(table->item(row, 0)->flags() & Qt::ItemIsEditable);
    table->item(row, 1)->setText(QStringLiteral("fila corregida"));
    const auto changes = dialog.changes();
    ASSERT_EQ(changes.size(), 1u);
    // The key is an index into page.items, as editText() takes it, and not a table row.
    const int item = changes.begin()->first;
    EXPECT_EQ(itemText(page.items[size_t(item)]), QStringLiteral("fila 2 del reporte"));
    EXPECT_EQ(changes.begin()->second, QStringLiteral("fila corregida"));
}

namespace {

// A report of rows that are slow to read (about 40 ms a page), with the
// page number but not the total in its header.
struct SlowReport : SampleReport
{
    // Leaves the layout undone, unlike Rows, so that showReport() does it with the window open. A
    // total in the header would hold back the first page until all had been counted, so that text
    // is replaced by one without it.
    SlowReport()
    {
        report.bands[0].texts[1].content = QStringLiteral("Página: [PAGE#]");
        auto rows = std::make_unique<fixture::SlowRows>(QStringList{QStringLiteral("TXT")});
        // At about a millisecond a row, 200 rows leave time to look at the window while pages are
        // still to come.
        for (int i = 0; i < 200; ++i)
            rows->append({QStringLiteral("fila %1 del reporte").arg(i + 1)});
        // The link now reads these rows instead of the ones SampleReport set up.
        first.setSource(std::move(rows));
    }
};

// Runs Report::showReport, handing the preview to `act` as soon as it shows.
void whenShown(Report &report, const std::function<void(PreviewWindow &)> &act)
{
    // Works like withPreview, but takes the active modal window, ticks every millisecond to catch
    // the preview early, and does not close it: act must call accept(). The flag keeps a tick from
    // starting act again while act itself processes events.
    bool shown = false;
    QTimer timer;
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (auto *preview = qobject_cast<PreviewWindow *>(QApplication::activeModalWidget()); preview && !shown) {
            shown = true;
            act(*preview);
        }
    });
    timer.start();
    report.showReport();
    EXPECT_TRUE(shown);
}

} // namespace

// The preview shows the first page before the last is laid out; the page
// count grows as the rest come, and the report ends with every page.
TEST(PreviewLayout, OpensOnTheFirstPageAndCountsThePagesAsTheyCome)
{
    SlowReport s;
    // Laid out in one go, as the reference for the page count and the contents.
    const PreparedReport whole = layoutReport(s.report);
    ASSERT_GE(whole.pages.size(), 4u);
    std::vector<int> counts;
    bool completeAtOpen = true;
    QString pageBoxAtEnd;
    whenShown(s.report, [&](PreviewWindow &preview) {
        // Read before any events are processed here, since those let the layout go on.
        completeAtOpen = preview.complete();
        counts.push_back(preview.pageCount());
        EXPECT_EQ(preview.currentPage(), 1);
        // Processing events is what moves the layout forward. counts gets an entry when the number
        // changes, and it already has its first one, so back() is valid.
        while (!preview.complete()) {
            QApplication::processEvents();
            if (preview.pageCount() != counts.back())
                counts.push_back(preview.pageCount());
        }
        // Read once the layout is complete, when the suffix can show the final total.
        pageBoxAtEnd = preview.toolBar()->findChild<QSpinBox *>(QStringLiteral("Pagina"))->suffix();
        preview.accept();
    });
    EXPECT_FALSE(completeAtOpen);
    // Three entries, each different from the one before, mean that the pages came in several steps
    // and not all at once after the first.
    ASSERT_GE(counts.size(), 3u);
    EXPECT_GE(counts.front(), 1);
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
    EXPECT_EQ(counts.back(), int(whole.pages.size()));
    EXPECT_EQ(pageBoxAtEnd, QStringLiteral(" de %1").arg(whole.pages.size()));
    fixture::expectSameReport(s.report.prepared(), whole);
}

// What needs every page waits for the rest of the layout, and a preview
// closed early still leaves the report whole.
TEST(PreviewLayout, WhatNeedsEveryPageWaitsForTheRest)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("reporte.txt"));
    struct Case
    {
        const char *name;
        // Receives the window while its layout is unfinished, and must not wait for the rest
        // itself: that is the window's part.
        std::function<void(PreviewWindow &, const PreparedReport &whole)> act;
    } cases[] =
        {
            {"closed at once", [](PreviewWindow &p, const PreparedReport &) { p.accept(); }},
            {"exported to text",
             [&](PreviewWindow &p, const PreparedReport &whole) {
        TextExport text;
        // exportTo() has to finish the layout before it writes, or the file would end early and
        // differ from the text of whole.
        ASSERT_TRUE(p.exportTo(text, file));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(f.readAll()), TextExport::lines(whole).join(u'\n') + u'\n');
        p.accept();
             }},
            {"last page",
             [](PreviewWindow &p, const PreparedReport &whole) {
        // The last page must be that of the whole report, not the last one laid out when the
        // button is pressed.
        p.toolBar()->findChild<QAction *>(QStringLiteral("Ultima"))->trigger();
        EXPECT_EQ(p.currentPage(), int(whole.pages.size()));
        p.accept();
             }},
      {"found on the last page",
       [](PreviewWindow &p, const PreparedReport &whole) {
        // Row 200 is the last, so the search has to go on to the end of the layout to find it.
        EXPECT_TRUE(p.find(QStringLiteral("fila 200 del")));
        EXPECT_EQ(p.currentPage(), int(whole.pages.size()));
        p.accept();
       }},
        };
    const PreparedReport whole = layoutReport(SlowReport().report);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new report for each case, because showReport() leaves the one it showed fully laid
        // out.
        SlowReport s;
        bool completeAtOpen = true;
        whenShown(s.report, [&](PreviewWindow &preview) {
            completeAtOpen = preview.complete();
            c.act(preview, whole);
            // Closes the window when a failed ASSERT made act return before its own accept().
            preview.accept();
        });
        EXPECT_FALSE(completeAtOpen);
        // This holds for the case closed at once too: by the time showReport() returns, the
        // remaining pages are in the report.
        fixture::expectSameReport(s.report.prepared(), whole);
    }
}

// With PreviewErrors alive (an unattended caller) a preview's failure is kept
// for the caller and no modal box waits for a user; without it the box shows.
TEST(PreviewErrors, KeepTheErrorsInsteadOfAModalBox)
{
    QTemporaryDir dir;
    // The folder no-existe is never made, so writing either file there fails.
    const QString missing = QDir(dir.path()).filePath(QStringLiteral("no-existe/reporte"));
    struct Case
    {
        const char *name;
        std::function<bool(PreviewWindow &)> act;
        QString expected; // a part of the message
    };
    TextExport text;
    const Case cases[] =
        {
            {"export into a missing folder", [&](PreviewWindow &p) { return p.exportTo(text, missing + QStringLiteral(".txt")); },
             QStringLiteral("reporte.txt")},
            {"prepared file into a missing folder",
             [&](PreviewWindow &p) { return p.savePreparedTo(missing + QStringLiteral(".qbpr")); },
             QStringLiteral("reporte.qbpr")},
            {"layout failing midway",
             [](PreviewWindow &p) {
        // Makes the layout fail after the window was built: completeLayout() asks this function
        // for more pages, and must turn the exception into a reported message and a false result.
        p.setMorePages([](PageList &) -> bool { throw rtl::EInOutError(QStringLiteral("carpeta temporal llena")); });
        return p.completeLayout();
             },
             QStringLiteral("no se pudo terminar de preparar: carpeta temporal llena")},
    };
    Rows r(5);
    for (const Case &c : cases) {
        for (const bool captured : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (captured ? " (captured)" : " (shown)"));
            // Closes any box that shows, so that a fault fails instead of hanging.
            QStringList boxes;
            // A modal box runs its own event loop, so this timer fires inside it, notes the text
            // and dismisses the box, and the call that failed can return.
            QTimer closer;
            closer.setInterval(10);
            QObject::connect(&closer, &QTimer::timeout, [&] {
                if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                    boxes.append(box->text());
                    box->reject();
                }
            });
            closer.start();
            PreviewWindow preview(r.report.prepared(), {&text});
            // The lifetime of the object is the switch, so the optional stays empty in the runs
            // that expect a box. It is made anew for each captured run, which keeps the messages
            // of one case out of the next.
            std::optional<PreviewErrors> errors;
            if (captured)
                errors.emplace();
            // The result is false in both modes; what differs is where the message goes.
            EXPECT_FALSE(c.act(preview));
            closer.stop();
            if (captured) {
                EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'\n').toStdString();
                // Exactly one message: the failure must be neither lost nor reported twice. The
                // check is fatal because constFirst() needs an element.
                ASSERT_EQ(errors->messages().size(), 1);
                EXPECT_TRUE(errors->messages().constFirst().contains(c.expected))
                    << errors->messages().constFirst().toStdString();
            } else {
                ASSERT_EQ(boxes.size(), 1);
                EXPECT_TRUE(boxes.constFirst().contains(c.expected)) << boxes.constFirst().toStdString();
            }
        }
    }
}
