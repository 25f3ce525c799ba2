// The form by keyboard and through the accessibility interface: the tab
// order, the Alt letters, Enter in the grid, the names and values a screen
// reader gets, and the grid taking the room of a larger window.

#include "fixture.h"

#include "host/forms/dbedit.h"
#include "host/forms/dbgrid.h"
#include "host/forms/ggauge.h"
#include "host/forms/qsdbqbe.h"
#include "host/forms/qsfecha.h"
#include "host/forms/scrollbox.h"
#include "host/session/mensajes.h"
#include "process/dbpdico.h"
#include "process/historial.h"
#include "process/ubpdico.h"
#include "process/uestproc.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleTableInterface>
#include <QAccessibleValueInterface>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

namespace {

using qbptest::ProcessFormTest;

// The widgets of a window that Tab should reach: shown, enabled, taking the
// focus by Tab and not passing it on to another.
QList<QWidget *> tabStops(QWidget &window)
{
    QList<QWidget *> stops;
    for (QWidget *w : window.findChildren<QWidget *>())
        if (w->isVisibleTo(&window) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy())
            stops.append(w);
    return stops;
}

// Presses Tab from the first widget until the focus comes back to it.
QList<QWidget *> walkTabs(QWidget &window, QWidget *first)
{
    first->setFocus(Qt::TabFocusReason);
    QList<QWidget *> reached;
    for (int i = 0; i < 200; ++i) {
        QWidget *at = QApplication::focusWidget();
        if (!at || (i > 0 && at == first))
            break;
        reached.append(at);
        QTest::keyClick(at, Qt::Key_Tab);
    }
    (void)window;
    return reached;
}

// What a screen reader finds missing in a window: each control without a
// name, by its object name.
QStringList unnamedControls(QWidget &window)
{
    QStringList missing;
    for (QWidget *w : window.findChildren<QWidget *>()) {
        if (!w->isVisibleTo(&window))
            continue;
        const bool control = (w->focusPolicy() & Qt::TabFocus) || qobject_cast<TGauge *>(w);
        if (!control || w->focusProxy())
            continue;
        QAccessibleInterface *acc = QAccessible::queryAccessibleInterface(w);
        if (!acc || acc->text(QAccessible::Name).trimmed().isEmpty())
            missing.append(w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName());
    }
    return missing;
}

// The Alt letters of a window's labels and buttons; a caption without one
// is listed as "" with its text.
QMultiHash<QChar, QString> altLetters(QWidget &window, QStringList &without)
{
    QMultiHash<QChar, QString> letters;
    auto add = [&](const QString &text) {
        const qsizetype at = text.indexOf(u'&');
        if (text.isEmpty())
            return;
        if (at < 0 || at + 1 >= text.size())
            without.append(text);
        else
            letters.insert(text.at(at + 1).toLower(), text);
    };
    for (QLabel *l : window.findChildren<QLabel *>())
        if (l->buddy())
            add(l->text());
    for (QAbstractButton *b : window.findChildren<QAbstractButton *>())
        if (b->isVisibleTo(&window) && !b->text().isEmpty())
            add(b->text());
    return letters;
}

class Teclado : public ProcessFormTest
{
protected:
    void SetUp() override
    {
        ProcessFormTest::SetUp();
        form->FijarFechaProceso(QDate(2022, 8, 31));
        form->BuscarTodo();
        form->show();
        QApplication::setActiveWindow(form);
        ASSERT_TRUE(QTest::qWaitForWindowActive(form));
    }
    bool immediateRefresh() const override { return false; }
    int loans() const override { return 30; }
};

TEST_F(Teclado, TabReachesEveryControlOnceInReadingOrder)
{
    ASSERT_TRUE(form->BitBtnAcepta->isEnabled());
    const QList<QWidget *> reached = walkTabs(*form, form->cmbEmpresa);
    QList<QWidget *> stops = tabStops(*form);
    for (QWidget *w : stops)
        EXPECT_EQ(reached.count(w), 1) << w->objectName().toStdString() << " " << w->metaObject()->className();
    EXPECT_EQ(reached.size(), stops.size());
    // Top to bottom, left to right: company, date, search, pages, grid,
    // buttons.
    QList<QWidget *> order{form->cmbEmpresa, form->DBEdtFEC_PROC,          form->QsFEC_PROC,
                           form->QSDBQbe1,   form->PageControl1->tabBar(), form->BitBtnSimular,
                           form->DBGrid1,    form->BitBtnAcepta,           form->BitBtnError};
    order.removeIf([](QWidget *w) { return !w->isEnabled(); }); // "Errores" waits for a run
    for (qsizetype i = 1; i < order.size(); ++i)
        EXPECT_LT(reached.indexOf(order[i - 1]), reached.indexOf(order[i])) << order[i]->objectName().toStdString();
    EXPECT_FALSE(reached.contains(form->ScBFrm));

    // Every labelled field and every button has an Alt letter of its own.
    QStringList without;
    const QMultiHash<QChar, QString> letters = altLetters(*form, without);
    EXPECT_TRUE(without.isEmpty()) << without.join(u',').toStdString();
    for (QChar c : letters.uniqueKeys())
        EXPECT_EQ(letters.count(c), 1) << QStringList(letters.values(c)).join(u',').toStdString();
    EXPECT_TRUE(letters.contains(u's')) << "\"&Simular\"";
}

// Each page in turn: Tab reaches every control of the page once, and its
// Alt letters clash neither with each other, with the form's around it, nor
// with the host's "P&roceso" menu.
TEST_F(Teclado, EveryPageHasItsOwnAltLettersAndTabStops)
{
    const struct
    {
        QWidget *page;
        QList<QWidget *> order;
    } pages[] = {
        {form->TabRegProc, {form->BitBtnSimular, form->DBGrid1}},
        {form->TabProgreso, {form->BitBtnActualizar}},
        {form->TabHistorial,
         {form->Historial->Tabla, form->Historial->BtnActualizar, form->Historial->BtnResumen, form->Historial->BtnErrores,
          form->Historial->BtnReversar}},
    };
    form->PageControl1->setTabVisible(form->PageControl1->indexOf(form->TabProgreso), true);
    for (const auto &p : pages) {
        const std::string name = p.page->objectName().toStdString();
        form->PageControl1->setCurrentWidget(p.page);
        if (p.page == form->TabHistorial && !form->Historial->Corridas().isEmpty())
            form->Historial->Seleccionar(0);
        // The row's actions are keyed even while none is chosen.
        for (QWidget *b : p.order)
            b->setEnabled(true);
        QApplication::processEvents();
        const QList<QWidget *> reached = walkTabs(*form, form->cmbEmpresa);
        for (QWidget *w : tabStops(*form))
            EXPECT_EQ(reached.count(w), 1) << name << ": " << w->objectName().toStdString();
        for (qsizetype i = 0; i < p.order.size(); ++i) {
            EXPECT_LT(reached.indexOf(form->PageControl1->tabBar()), reached.indexOf(p.order[i]))
                << name << ": " << p.order[i]->objectName().toStdString();
            EXPECT_LT(reached.indexOf(p.order[i]), reached.indexOf(form->BitBtnAcepta))
                << name << ": " << p.order[i]->objectName().toStdString();
            if (i > 0) {
                EXPECT_LT(reached.indexOf(p.order[i - 1]), reached.indexOf(p.order[i]))
                    << name << ": " << p.order[i]->objectName().toStdString();
            }
        }

        QStringList without;
        const QMultiHash<QChar, QString> letters = altLetters(*form, without);
        EXPECT_TRUE(without.isEmpty()) << name << ": " << without.join(u',').toStdString();
        for (QChar c : letters.uniqueKeys())
            EXPECT_EQ(letters.count(c), 1) << name << ": " << QStringList(letters.values(c)).join(u',').toStdString();
        EXPECT_FALSE(letters.contains(u'r')) << name << ": " << QStringList(letters.values(u'r')).join(u',').toStdString();
    }

    // A letter of the history page presses its own button only.
    form->PageControl1->setCurrentWidget(form->TabHistorial);
    form->Historial->BtnActualizar->setEnabled(true);
    int lecturas = 0;
    // A mnemonic presses the button at once and clicks it a moment later.
    QObject::connect(form->Historial->BtnActualizar, &QPushButton::pressed, [&] { ++lecturas; });
    form->Historial->Tabla->setFocus();
    QTest::keyClick(form, Qt::Key_T, Qt::AltModifier);
    EXPECT_EQ(lecturas, 1);
}

TEST_F(Teclado, AltLetterReachesTheDateAndEnterInTheGridOnlyMovesDown)
{
    form->cmbEmpresa->setFocus();
    QTest::keyClick(form->cmbEmpresa, Qt::Key_F, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget *>(form->DBEdtFEC_PROC));

    TCapturaMensajes captura;
    form->DBGrid1->setFocus();
    form->DBGrid1->setCurrentIndex(form->DBGrid1->model()->index(0, 1));
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter})
        QTest::keyClick(form->DBGrid1, key);
    EXPECT_EQ(form->DBGrid1->currentIndex().row(), 2);
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget *>(form->DBGrid1));
    EXPECT_TRUE(captura.Mensajes().isEmpty());
    EXPECT_FALSE(form->ProcesoEnCurso());
}

TEST_F(Teclado, EveryControlHasANameAndTheValuesAreRead)
{
    EXPECT_TRUE(unnamedControls(*form).isEmpty()) << unnamedControls(*form).join(u',').toStdString();

    // The gauge reads as a progress bar at its percentage.
    form->PageControl1->setCurrentWidget(form->TabProgreso);
    QAccessibleInterface *gauge = QAccessible::queryAccessibleInterface(form->GgePorProc);
    ASSERT_NE(gauge, nullptr);
    EXPECT_EQ(gauge->role(), QAccessible::ProgressBar);
    EXPECT_EQ(gauge->text(QAccessible::Name), QStringLiteral("Avance del proceso"));
    form->GgePorProc->setMaxValue(8);
    form->GgePorProc->setProgress(2);
    ASSERT_NE(gauge->valueInterface(), nullptr);
    EXPECT_EQ(gauge->valueInterface()->currentValue().toInt(), 25);
    EXPECT_EQ(gauge->text(QAccessible::Value), QStringLiteral("25%"));
    form->PageControl1->setCurrentWidget(form->TabRegProc);

    // The grid's cells read as they show.
    QAccessibleInterface *grid = QAccessible::queryAccessibleInterface(form->DBGrid1);
    ASSERT_NE(grid, nullptr);
    ASSERT_NE(grid->tableInterface(), nullptr);
    QAccessibleInterface *cell = grid->tableInterface()->cellAt(0, 2);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->text(QAccessible::Name), form->DBGrid1->model()->index(0, 2).data().toString());
    EXPECT_FALSE(cell->text(QAccessible::Name).isEmpty());

    // The search dialog: named fields, the focus on the first one, Tab
    // reaching each once, on the screen.
    TQbeDialogo dialog(*form->QSDBQbe1, form);
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    EXPECT_TRUE(unnamedControls(dialog).isEmpty()) << unnamedControls(dialog).join(u',').toStdString();
    QWidget *first = QApplication::focusWidget();
    ASSERT_NE(qobject_cast<QLineEdit *>(first), nullptr);
    const QList<QWidget *> reached = walkTabs(dialog, first);
    const QList<QWidget *> stops = tabStops(dialog);
    for (QWidget *w : stops)
        EXPECT_EQ(reached.count(w), 1) << w->objectName().toStdString();
    EXPECT_TRUE(dialog.screen()->availableGeometry().contains(dialog.geometry()));
}

TEST_F(Teclado, TheGridTakesTheRoomOfALargerWindowAndTheButtonsStayBelowIt)
{
    const QRect small = form->DBGrid1->geometry();
    for (QSize size : {QSize(1366, 700), QSize(1900, 1000)}) {
        form->resize(size);
        QApplication::processEvents();
        const QRect grid = form->DBGrid1->geometry();
        EXPECT_GT(grid.height(), small.height() + 150) << size.width();
        EXPECT_GT(grid.width(), small.width() + 500) << size.width();
        const QRect pages = form->PageControl1->geometry();
        EXPECT_LE(pages.bottom(), form->PnlOkCancel->geometry().top()) << size.width();
        EXPECT_LE(form->PnlOkCancel->geometry().bottom(), form->Panel3->geometry().top()) << size.width();
    }
    form->resize(698, 530);
    QApplication::processEvents();
    EXPECT_EQ(form->DBGrid1->geometry().size(), small.size());

    // A column the user widens keeps its width through the next search.
    form->DBGrid1->horizontalHeader()->resizeSection(2, 333);
    form->BuscarTodo();
    EXPECT_EQ(form->DBGrid1->columnWidth(2), 333);
    EXPECT_GT(form->DBGrid1->model()->rowCount(), 0);
}

} // namespace
