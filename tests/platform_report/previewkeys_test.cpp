// The preview as a viewer: find match by match with highlights and a count,
// full screen, the wheel, shortcuts listed in tooltips, the keyboard and the
// accessibility names of its controls, edits that keep the styles, printing
// to a file, and a window that fits the screen.

#include "fixture.h"

#include "platform/core/privatefile.h"
#include "platform/report/preview.h"
#include "platform/report/previewwidget.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPrinter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QWheelEvent>
#include <gtest/gtest.h>

using namespace rtl::report;
using fixture::SampleReport;

namespace {

// 60 rows "<b>N</b> fila N" on two pages.
struct Rows
{
    Rows()
    {
        for (int i = 0; i < 60; ++i)
            s.firstRows->append({QStringLiteral("<b>%1</b> fila %1").arg(i + 1)});
        s.report.prepare();
    }
    SampleReport s;
};

QString status(const PreviewWindow &w)
{
    return w.findChild<QLabel *>(QStringLiteral("Estado"))->text();
}

// The colour of the canvas's picture at a point of the canvas.
QColor canvasAt(const PreviewWindow &w, QPoint at)
{
    const auto *canvas = static_cast<const QLabel *>(w.view()->canvas());
    const QPixmap pixmap = canvas->pixmap();
    return pixmap.toImage().pixelColor((QPointF(at) * pixmap.devicePixelRatio()).toPoint());
}

void showActive(QWidget &w)
{
    w.show();
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
}

TEST(PreviewFind, StepsMatchByMatchAcrossPagesHighlightedAndCounted)
{
    Rows r;
    PreviewWindow w(r.s.report.prepared(), {});
    ASSERT_EQ(w.pageCount(), 2);
    showActive(w);
    PreviewWidget &view = *w.view();

    // "fila 5" is in rows 5 and 50 to 59: the last ten on page 2.
    ASSERT_TRUE(w.find(QStringLiteral("FILA 5")));
    EXPECT_EQ(view.matchCount(), 11);
    EXPECT_EQ(view.currentMatch(), 1);
    EXPECT_EQ(w.currentPage(), 1);
    EXPECT_TRUE(status(w).contains(QStringLiteral("1 de 11"))) << status(w).toStdString();
    // The current match in orange, the page's background elsewhere.
    const QRect at = view.currentMatchRect();
    ASSERT_FALSE(at.isEmpty());
    const QColor current = canvasAt(w, at.topLeft() + QPoint(1, 1));
    EXPECT_GT(current.red(), 200);
    EXPECT_LT(current.blue(), 60);
    EXPECT_LT(current.green(), 200);
    EXPECT_GE(canvasAt(w, at.topRight() + QPoint(60, 1)).blue(), 230);

    // F3 steps on into page 2, the next match highlighted as current and
    // the one before as a plain match; Shift+F3 steps back and wraps.
    QTest::keyClick(&w, Qt::Key_F3);
    EXPECT_EQ(view.currentMatch(), 2);
    EXPECT_EQ(w.currentPage(), 2);
    EXPECT_TRUE(status(w).contains(QStringLiteral("2 de 11")));
    const QRect second = view.currentMatchRect();
    QTest::keyClick(&w, Qt::Key_F3);
    EXPECT_EQ(view.currentMatch(), 3);
    const QColor passed = canvasAt(w, second.topLeft() + QPoint(1, 1));
    EXPECT_GT(passed.red(), 200);
    EXPECT_GT(passed.green(), 200);
    EXPECT_LT(passed.blue(), 120);
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(&w, Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(view.currentMatch(), 11);
    EXPECT_EQ(w.currentPage(), 2);
    // The view scrolled to the match.
    auto *area = w.findChild<QScrollArea *>(QStringLiteral("Paginas"));
    const QRect visible(QPoint(area->horizontalScrollBar()->value(), area->verticalScrollBar()->value()),
                        area->viewport()->size());
    EXPECT_TRUE(visible.intersects(view.currentMatchRect()));

    // Enter in the find box finds the next one; nothing to find says so.
    auto *box = w.findChild<QLineEdit *>(QStringLiteral("TextoBuscar"));
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(view.currentMatch(), 1);
    // A new text starts from the page shown: row 6 is behind it, row 60 on it.
    w.goToPage(2);
    box->setText(QStringLiteral("fila 6"));
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(view.matchCount(), 2);
    EXPECT_EQ(view.currentMatch(), 2);
    EXPECT_EQ(w.currentPage(), 2);
    EXPECT_FALSE(w.find(QStringLiteral("no está")));
    EXPECT_EQ(view.matchCount(), 0);
    EXPECT_EQ(status(w), QStringLiteral("No se encontró «no está»"));
}

TEST(PreviewViewer, FullScreenTogglesAndEscapeLeavesItTheWheelZoomsAndTurnsPages)
{
    Rows r;
    PreviewWindow w(r.s.report.prepared(), {});
    showActive(w);
    QTest::keyClick(&w, Qt::Key_F11);
    EXPECT_TRUE(w.isFullScreen());
    QTest::keyClick(&w, Qt::Key_F11);
    EXPECT_FALSE(w.isFullScreen());
    QTest::keyClick(&w, Qt::Key_F11);
    QTest::keyClick(&w, Qt::Key_Escape);
    EXPECT_FALSE(w.isFullScreen());
    EXPECT_TRUE(w.isVisible());

    auto *area = w.findChild<QScrollArea *>(QStringLiteral("Paginas"));
    auto wheel = [&](int delta, Qt::KeyboardModifiers modifiers) {
        const QPointF at(area->viewport()->rect().center());
        QWheelEvent event(at, area->viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(area->viewport(), &event);
    };
    wheel(120, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(w.zoom(), 1.25);
    wheel(-120, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(w.zoom(), 1.0);
    // Down to the bottom of page 1, then on into page 2 at its top.
    QScrollBar *bar = area->verticalScrollBar();
    for (int i = 0; i < 200 && w.currentPage() == 1; ++i)
        wheel(-120, Qt::NoModifier);
    EXPECT_EQ(w.currentPage(), 2);
    EXPECT_EQ(bar->value(), bar->minimum());
    wheel(120, Qt::NoModifier);
    EXPECT_EQ(w.currentPage(), 1);
    EXPECT_EQ(bar->value(), bar->maximum());

    QTest::keyClick(&w, Qt::Key_Escape);
    EXPECT_FALSE(w.isVisible());
}

TEST(PreviewViewer, EveryActionHasAShortcutInItsTooltipAndTheKeyboardReachesEveryControl)
{
    Rows r;
    PreviewWindow w(r.s.report.prepared(), {});
    showActive(w);
    for (QAction *a : w.toolBar()->actions()) {
        if (a->isSeparator())
            continue;
        QWidget *button = w.toolBar()->widgetForAction(a);
        const QString tip = button ? button->toolTip() : a->toolTip();
        const bool hasKeys = !a->shortcut().isEmpty() || tip.contains(u'(');
        EXPECT_TRUE(hasKeys) << a->objectName().toStdString() << " " << tip.toStdString();
        if (!a->shortcut().isEmpty()) {
            EXPECT_TRUE(tip.contains(a->shortcut().toString(QKeySequence::NativeText))) << tip.toStdString();
        }
    }

    // Tab from the first control comes back to it having reached each
    // enabled one once; each has a name for a screen reader.
    QList<QWidget *> stops;
    for (QWidget *c : w.findChildren<QWidget *>())
        if (c->isVisible() && c->isEnabled() && (c->focusPolicy() & Qt::TabFocus) && !c->focusProxy())
            stops.append(c);
    ASSERT_GT(stops.size(), 8);
    QWidget *first = w.findChild<QLineEdit *>(QStringLiteral("TextoBuscar"));
    first->setFocus(Qt::TabFocusReason);
    QList<QWidget *> reached;
    for (int i = 0; i < 100; ++i) {
        QWidget *at = QApplication::focusWidget();
        if (!at || (i > 0 && at == first))
            break;
        reached.append(at);
        QTest::keyClick(at, Qt::Key_Tab);
    }
    for (QWidget *c : stops) {
        EXPECT_EQ(reached.count(c), 1) << c->objectName().toStdString() << " " << c->metaObject()->className();
        QAccessibleInterface *acc = QAccessible::queryAccessibleInterface(c);
        ASSERT_NE(acc, nullptr);
        EXPECT_FALSE(acc->text(QAccessible::Name).trimmed().isEmpty())
            << c->objectName().toStdString() << " " << c->metaObject()->className();
    }
    // The page box reads its page, the page its number.
    auto *page = QAccessible::queryAccessibleInterface(w.findChild<QWidget *>(QStringLiteral("Pagina")));
    EXPECT_EQ(page->text(QAccessible::Value), QStringLiteral("1 de 2"));
    auto *sheet = QAccessible::queryAccessibleInterface(w.view()->canvas());
    EXPECT_EQ(sheet->text(QAccessible::Name), QStringLiteral("Página del reporte"));
    EXPECT_EQ(sheet->text(QAccessible::Description), QStringLiteral("Página 1 de 2"));

    // The window fits the screen's available area.
    EXPECT_TRUE(w.screen()->availableGeometry().contains(w.geometry()));
}

TEST(PreviewViewer, LinesSelectedWithTheMouseOrTheKeysAreCopiedAsTheyRead)
{
    Rows r;
    PreviewWindow w(r.s.report.prepared(), {});
    showActive(w);
    PreviewWidget &view = *w.view();
    QWidget *canvas = view.canvas();
    auto *area = w.findChild<QScrollArea *>(QStringLiteral("Paginas"));
    auto centreOf = [&](const QString &text) {
        EXPECT_TRUE(view.find(text)) << text.toStdString();
        return view.currentMatchRect().center();
    };
    const QPoint from = centreOf(QStringLiteral("fila 12")), to = centreOf(QStringLiteral("fila 14"));
    view.find(QString());
    area->ensureVisible(from.x(), from.y());
    QApplication::clipboard()->clear();

    // A drag from row 12 to row 14, then Ctrl+C.
    QTest::mousePress(canvas, Qt::LeftButton, {}, from);
    QTest::mouseMove(canvas, (from + to) / 2);
    QTest::mouseMove(canvas, to);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, to);
    EXPECT_EQ(view.selectedLineCount(), 3);
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget *>(area));
    QTest::keyClick(area, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(),
              QStringLiteral("13 fila 13\n14 fila 14").prepend(QStringLiteral("12 fila 12\n")));
    // The selected rows are drawn tinted, the rest of the page is not.
    const int blank = from.x() + 80; // right of the rows' text
    const QColor tinted = canvasAt(w, QPoint(blank, from.y()));
    EXPECT_LT(tinted.red(), 200);
    EXPECT_GT(tinted.blue(), 200);
    EXPECT_GE(canvasAt(w, QPoint(blank, to.y() + (to.y() - from.y()))).red(), 230);

    // Shift+Down takes one more row, Shift+Up gives it back and one more.
    QTest::keyClick(area, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_TRUE(view.selectedText().endsWith(QStringLiteral("\n15 fila 15"))) << view.selectedText().toStdString();
    for (int i = 0; i < 2; ++i)
        QTest::keyClick(area, Qt::Key_Up, Qt::ShiftModifier);
    QTest::keyClick(area, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("12 fila 12\n13 fila 13"));

    // Ctrl+A takes the whole page as its text export reads it; another
    // page drops the selection and Ctrl+C leaves the clipboard alone.
    QTest::keyClick(area, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(view.selectedText(), view.pageText());
    w.goToPage(2);
    EXPECT_EQ(view.selectedLineCount(), 0);
    QTest::keyClick(area, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("12 fila 12\n13 fila 13"));
}

TEST(PreviewViewer, EditingKeepsTheStylesOfTheLine)
{
    Rows r;
    PreviewWindow w(r.s.report.prepared(), {});
    const Page &page = w.report().pages.at(0);
    int item = -1;
    for (size_t i = 0; i < page.items.size(); ++i)
        if (page.items[i].kind == Item::Kind::Text && !page.items[i].lines.empty()
            && page.items[i].lines[0].text() == QStringLiteral("1 fila 1"))
            item = int(i);
    ASSERT_GE(item, 0);
    // The bold part as the edit leaves it, for edits at its end, inside the
    // plain part and before it.
    const struct
    {
        const char *text, *bold;
    } cases[] = {
        {"1 fila uno", "1"},
        {"12 fila 1", "12"},
        {"X1 fila 1", "X1"},
        {"1 otra fila", "1"},
    };
    for (const auto &c : cases) {
        w.undoEdits();
        ASSERT_TRUE(w.editText(1, item, QString::fromUtf8(c.text)));
        QString bold, all;
        for (const TextLine &line : w.report().pages.at(0).items[size_t(item)].lines)
            for (const TextSegment &s : line.segments) {
                all += s.text;
                if (s.bold)
                    bold += s.text;
            }
        EXPECT_EQ(all, QString::fromUtf8(c.text));
        EXPECT_EQ(bold, QString::fromUtf8(c.bold)) << c.text;
    }
}

TEST(PreviewViewer, PrintingToAFileWritesOneOnlyTheOwnerReads)
{
    Rows r;
    PreviewWindow w(r.s.report.prepared(), {});
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("impreso.pdf"));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(file);
    ASSERT_TRUE(w.printTo(printer));
    QFile pdf(file);
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(pdf.read(5) == "%PDF-");
    EXPECT_TRUE(rtl::isOwnerOnly(file));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("impreso.pdf")});
}

} // namespace
