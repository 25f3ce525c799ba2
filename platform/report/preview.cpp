// The preview window: its toolbar and shortcuts, find, full screen, page
// set-up and the edit of the page's texts over the page view.
#include "platform/report/preview.h"

#include "platform/core/error.h"
#include "platform/report/export.h"
#include "platform/report/pagesetupdialog.h"
#include "platform/report/previewedit.h"
#include "platform/report/previewicons_p.h"
#include "platform/ui/placement.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QSpinBox>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace rtl::report {

namespace {

QAction *addButton(QToolBar *bar, PreviewIcon icon, const QString &name, const QString &tip, const QKeySequence &keys = {})
{
    // The tip serves as the action's text as well, and the tool tip adds the keys to it, as in
    // "Cerrar la vista previa (Ctrl+W)". The action is returned so that the caller can connect it
    // or keep it.
    auto *action = bar->addAction(previewIcon(icon), tip);
    action->setObjectName(name);
    action->setShortcut(keys);
    action->setToolTip(keys.isEmpty() ? tip : QStringLiteral("%1 (%2)").arg(tip, keys.toString(QKeySequence::NativeText)));
    // The buttons take the focus by Tab, as every other control does.
    if (QWidget *button = bar->widgetForAction(action))
        button->setFocusPolicy(Qt::TabFocus);
    return action;
}

// A button with a menu, opened by its shortcut as well.
QToolButton *addMenuButton(QToolBar *bar, QWidget *window, PreviewIcon icon, const QString &name, const QString &tip,
                           const QKeySequence &keys)
{
    // The button is only built here: the caller gives it its menu and then adds it to the bar. It
    // shows just an icon, so the accessible name is what a screen reader has to announce.
    auto *button = new QToolButton(bar);
    button->setObjectName(name);
    button->setIcon(previewIcon(icon));
    button->setToolTip(QStringLiteral("%1 (%2)").arg(tip, keys.toString(QKeySequence::NativeText)));
    button->setAccessibleName(tip);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setFocusPolicy(Qt::TabFocus);
    // The button has no action of its own to carry a shortcut, so a separate one is added to the
    // window; triggering it opens the menu that is set on the button by then.
    auto *open = new QAction(window);
    open->setShortcut(keys);
    QObject::connect(open, &QAction::triggered, button, &QToolButton::showMenu);
    window->addAction(open);
    return button;
}

} // namespace

// The order of the steps matters. The view is created before the toolbar, because the buttons
// connect to it, but enters the layout after it and so lies below. At the end updateActions sets
// the range of the page box before showPageNumber puts a value in it; the other way round, the box
// would clamp the number to its old range.
PreviewWindow::PreviewWindow(const PreparedReport &report, QList<Export *> exports, QWidget *parent)
    : QDialog(parent), m_exports(std::move(exports)), m_name(report.info.title)
{
    setWindowTitle(QStringLiteral("Vista previa"));
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_view = new PreviewWidget(report, this);
    createToolBar();
    layout->addWidget(m_view, 1);
    connect(m_view, &PreviewWidget::pageShown, this, &PreviewWindow::showPageNumber);
    connect(m_view, &PreviewWidget::pagesChanged, this, &PreviewWindow::updateActions);
    resize(900, 1000);
    // Never larger than the screen, over the window it belongs to.
    rtl::ui::placeWindow(*this, parent);
    updateActions();
    showPageNumber(m_view->currentPage());
}

PreviewWindow::~PreviewWindow() = default;

// The groups appear on the bar in the order of these calls. It needs the window's layout and
// m_view to exist already.
void PreviewWindow::createToolBar()
{
    m_bar = new QToolBar(this);
    m_bar->setObjectName(QStringLiteral("BarraVistaPrevia"));
    m_bar->setIconSize(QSize(24, 24));
    m_bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    layout()->addWidget(m_bar);
    addFileButtons();
    m_bar->addSeparator();
    addFindButtons();
    m_bar->addSeparator();
    addViewButtons();
    m_bar->addSeparator();
    addToolButtons();
    m_bar->addSeparator();
    addPageButtons();
    m_bar->addSeparator();
    // Closing by the button goes through accept, so a caller that ran exec gets Accepted, whereas
    // Escape in a normal window rejects.
    connect(addButton(m_bar, PreviewIcon::Close, QStringLiteral("Cerrar"), QStringLiteral("Cerrar la vista previa"),
                      Qt::CTRL | Qt::Key_W),
            &QAction::triggered, this, &QDialog::accept);
}

void PreviewWindow::addFileButtons()
{
    // Print, open and save use the platform's standard keys. The two export shortcuts are fixed
    // and differ only in Shift: Ctrl+E exports at once, Ctrl+Shift+E opens the menu of formats.
    connect(addButton(m_bar, PreviewIcon::Print, QStringLiteral("Imprimir"), QStringLiteral("Imprimir"), QKeySequence::Print),
            &QAction::triggered, this, &PreviewWindow::print);
    connect(addButton(m_bar, PreviewIcon::Open, QStringLiteral("Abrir"), QStringLiteral("Abrir un reporte preparado"),
                      QKeySequence::Open),
            &QAction::triggered, this, &PreviewWindow::openWithDialog);
    connect(addButton(m_bar, PreviewIcon::Save, QStringLiteral("Guardar"), QStringLiteral("Guardar el reporte preparado"),
                      QKeySequence::Save),
            &QAction::triggered, this, &PreviewWindow::saveWithDialog);

    auto *exportButton = addMenuButton(m_bar, this, PreviewIcon::Export, QStringLiteral("Exportar"), QStringLiteral("Exportar"),
                                       Qt::CTRL | Qt::SHIFT | Qt::Key_E);
    auto *menu = new QMenu(exportButton);
    // The entry captures the pointer itself, so each Export has to stay alive for as long as the
    // menu can be used.
    for (Export *exp : m_exports)
        menu->addAction(exp->caption(), this, [this, exp] { exportWithDialog(exp); });
    exportButton->setMenu(menu);
    exportButton->setEnabled(!m_exports.isEmpty());
    // addWidget returns the action that stands for the button on the bar. It gets a name of its
    // own, so a lookup by name can tell it from the button.
    m_bar->addWidget(exportButton)->setObjectName(QStringLiteral("ExportarAccion"));
    QAction *quick = addButton(m_bar, PreviewIcon::QuickExport, QStringLiteral("ExportacionRapida"),
                               QStringLiteral("Exportación rápida a PDF en Documentos"), Qt::CTRL | Qt::Key_E);
    quick->setEnabled(!m_exports.isEmpty());
    // The lambda drops the checked flag that triggered sends, so it never arrives as an argument
    // of quickExport.
    connect(quick, &QAction::triggered, this, [this] { quickExport(); });
}

void PreviewWindow::addFindButtons()
{
    m_findEdit = new QLineEdit(m_bar);
    m_findEdit->setObjectName(QStringLiteral("TextoBuscar"));
    m_findEdit->setPlaceholderText(QStringLiteral("Buscar"));
    // The keys are written out again here, not read from the actions, so a change to the find
    // shortcuts below must be made in this text too.
    m_findEdit->setToolTip(QStringLiteral("Texto a buscar en el reporte (%1; siguiente %2, anterior %3)")
                               .arg(QKeySequence(QKeySequence::Find).toString(QKeySequence::NativeText),
                                    QKeySequence(Qt::Key_F3).toString(QKeySequence::NativeText),
                                    QKeySequence(Qt::SHIFT | Qt::Key_F3).toString(QKeySequence::NativeText)));
    m_findEdit->setAccessibleName(QStringLiteral("Texto a buscar"));
    m_findEdit->setMaximumWidth(140);
    connect(m_findEdit, &QLineEdit::returnPressed, this, &PreviewWindow::findNext);
    auto *focusFind = new QAction(this);
    focusFind->setShortcut(QKeySequence::Find);
    // Selecting the old text lets the user type the next search straight over it.
    connect(focusFind, &QAction::triggered, this, [this] {
        m_findEdit->setFocus(Qt::ShortcutFocusReason);
        m_findEdit->selectAll();
    });
    addAction(focusFind);
    m_bar->addWidget(m_findEdit);
    connect(addButton(m_bar, PreviewIcon::Find, QStringLiteral("Buscar"), QStringLiteral("Buscar el siguiente"), Qt::Key_F3),
            &QAction::triggered, this, &PreviewWindow::findNext);
    auto *previous = new QAction(QStringLiteral("Buscar el anterior"), this);
    previous->setObjectName(QStringLiteral("BuscarAnterior"));
    previous->setShortcut(Qt::SHIFT | Qt::Key_F3);
    connect(previous, &QAction::triggered, this, &PreviewWindow::findPrevious);
    // This action has no button, and a parent alone does not make a shortcut work: it has to be
    // added to a widget, here the window.
    addAction(previous);
}

void PreviewWindow::addViewButtons()
{
    // Zooming in multiplies by the same 1.25 that zooming out divides by, so the two steps undo
    // each other: from 1.0 to 1.25 and back to 1.0.
    connect(addButton(m_bar, PreviewIcon::ZoomOut, QStringLiteral("Alejar"), QStringLiteral("Alejar"), QKeySequence::ZoomOut),
            &QAction::triggered, this, [this] { setZoom(zoom() / 1.25); });
    connect(addButton(m_bar, PreviewIcon::ActualSize, QStringLiteral("TamanoReal"), QStringLiteral("Tamaño real (100 %)"),
                      Qt::CTRL | Qt::Key_0),
            &QAction::triggered, this, [this] { setZoom(1.0); });
    connect(addButton(m_bar, PreviewIcon::ZoomIn, QStringLiteral("Acercar"), QStringLiteral("Acercar"), QKeySequence::ZoomIn),
            &QAction::triggered, this, [this] { setZoom(zoom() * 1.25); });
    connect(addButton(m_bar, PreviewIcon::PageWidth, QStringLiteral("AnchoPagina"), QStringLiteral("Ancho de página"),
                      Qt::CTRL | Qt::Key_9),
            &QAction::triggered, m_view, &PreviewWidget::fitPageWidth);
}

void PreviewWindow::addToolButtons()
{
    m_outlineAction =
        addButton(m_bar, PreviewIcon::Outline, QStringLiteral("Esquema"), QStringLiteral("Esquema de páginas"), Qt::Key_F9);
    m_outlineAction->setCheckable(true);
    // Connected to toggled, which fires for changes made in code as well as for clicks;
    // setOutlineVisible therefore blocks signals when it sets the button itself.
    connect(m_outlineAction, &QAction::toggled, this, &PreviewWindow::setOutlineVisible);
    m_pageSetupAction =
        addButton(m_bar, PreviewIcon::PageSetup, QStringLiteral("ConfigurarPagina"),
                  QStringLiteral("Configurar página (papel, orientación, márgenes)"), Qt::CTRL | Qt::SHIFT | Qt::Key_P);
    connect(m_pageSetupAction, &QAction::triggered, this, &PreviewWindow::pageSetupWithDialog);

    auto *tools = addMenuButton(m_bar, this, PreviewIcon::Tools, QStringLiteral("Herramientas"), QStringLiteral("Herramientas"),
                                Qt::CTRL | Qt::SHIFT | Qt::Key_H);
    auto *toolsMenu = new QMenu(tools);
    QAction *copy = toolsMenu->addAction(QStringLiteral("&Copiar el texto de la página"), this,
                                         [this] { QApplication::clipboard()->setText(pageText()); });
    copy->setShortcut(Qt::CTRL | Qt::SHIFT | Qt::Key_C);
    QAction *copySelection =
        toolsMenu->addAction(QStringLiteral("Copiar la &selección"), this, [this] { m_view->copySelection(); });
    copySelection->setShortcut(QKeySequence::Copy);
    m_undoAction = toolsMenu->addAction(QStringLiteral("&Deshacer las ediciones"), this, &PreviewWindow::undoEdits);
    m_undoAction->setShortcut(QKeySequence::Undo);
    m_fullScreenAction = toolsMenu->addAction(QStringLiteral("&Pantalla completa"));
    m_fullScreenAction->setObjectName(QStringLiteral("PantallaCompleta"));
    m_fullScreenAction->setCheckable(true);
    m_fullScreenAction->setShortcut(Qt::Key_F11);
    // Connected to triggered, which setChecked does not fire, so setFullScreen can set the mark
    // without calling itself again.
    connect(m_fullScreenAction, &QAction::triggered, this, &PreviewWindow::setFullScreen);
    // The menu's shortcuts work with the menu closed.
    addActions(toolsMenu->actions());
    // Asks for the keys to be shown beside the entries even on platforms that leave them out of
    // pop-up menus.
    for (QAction *a : toolsMenu->actions())
        a->setShortcutVisibleInContextMenu(true);
    tools->setMenu(toolsMenu);
    m_bar->addWidget(tools)->setObjectName(QStringLiteral("HerramientasAccion"));
    connect(addButton(m_bar, PreviewIcon::Edit, QStringLiteral("Editar"), QStringLiteral("Editar los textos de la página"),
                      Qt::Key_F2),
            &QAction::triggered, this, &PreviewWindow::editWithDialog);
}

void PreviewWindow::addPageButtons()
{
    connect(addButton(m_bar, PreviewIcon::First, QStringLiteral("Primera"), QStringLiteral("Primera página"),
                      Qt::CTRL | Qt::Key_Home),
            &QAction::triggered, this, [this] { goToPage(1); });
    connect(
        addButton(m_bar, PreviewIcon::Previous, QStringLiteral("Anterior"), QStringLiteral("Página anterior"), Qt::Key_PageUp),
        &QAction::triggered, this, [this] { goToPage(currentPage() - 1); });
    m_pageBox = new QSpinBox(m_bar);
    m_pageBox->setObjectName(QStringLiteral("Pagina"));
    m_pageBox->setToolTip(
        QStringLiteral("Ir a la página (%1)").arg(QKeySequence(Qt::CTRL | Qt::Key_G).toString(QKeySequence::NativeText)));
    m_pageBox->setAccessibleName(QStringLiteral("Página"));
    auto *goTo = new QAction(this);
    goTo->setShortcut(Qt::CTRL | Qt::Key_G);
    connect(goTo, &QAction::triggered, this, [this] {
        m_pageBox->setFocus(Qt::ShortcutFocusReason);
        m_pageBox->selectAll();
    });
    addAction(goTo);
    // valueChanged fires for a value set in code just as for one typed by the user. Code that only
    // brings the box up to date must block its signals, as updateActions and showPageNumber do, or
    // it would turn the page.
    connect(m_pageBox, &QSpinBox::valueChanged, this, [this](int p) { goToPage(p); });
    m_bar->addWidget(m_pageBox);
    connect(
        addButton(m_bar, PreviewIcon::Next, QStringLiteral("Siguiente"), QStringLiteral("Página siguiente"), Qt::Key_PageDown),
        &QAction::triggered, this, [this] { goToPage(currentPage() + 1); });
    connect(
        addButton(m_bar, PreviewIcon::Last, QStringLiteral("Ultima"), QStringLiteral("Última página"), Qt::CTRL | Qt::Key_End),
        &QAction::triggered, this, [this] {
            // The page count is read only after completeLayout has returned true, so that the jump
            // goes to the last page of the whole report. If it returns false, the view stays where
            // it is.
            if (completeLayout())
                goToPage(pageCount());
        });
}

// Serves both the button and callers in code. After a click the button already has the new state
// and the second part does nothing; after a call from code the button is brought into line with
// its signals blocked, since toggled would otherwise call this method a second time.
void PreviewWindow::setOutlineVisible(bool on)
{
    m_view->setOutlineVisible(on);
    if (m_outlineAction->isChecked() != on) {
        const QSignalBlocker block(m_outlineAction);
        m_outlineAction->setChecked(on);
    }
}

void PreviewWindow::setReportName(const QString &name)
{
    m_name = name;
    // A name such as "Ventas" gives "Vista previa - Ventas"; an empty one gives the plain title
    // without a loose dash.
    setWindowTitle(name.isEmpty() ? QStringLiteral("Vista previa") : QStringLiteral("Vista previa - %1").arg(name));
}

void PreviewWindow::setReflow(Reflow reflow)
{
    // An empty function is allowed and turns page set-up off: updateActions then disables the
    // button, and applyPageSetup returns false.
    m_reflow = std::move(reflow);
    updateActions();
}

// Brings the buttons and the page box in line with the current report; it runs when the view's
// pages change and when the reflow function is set.
void PreviewWindow::updateActions()
{
    m_pageSetupAction->setEnabled(bool(m_reflow));
    m_undoAction->setEnabled(edited());
    // Narrowing the range can change the value: with page 12 in the box and 8 pages left, it drops
    // to 8. With signals on, that would count as a request to go to page 8.
    const QSignalBlocker block(m_pageBox);
    // The lower bound of 1 keeps the range valid for a report without pages, which gives 1 to 1.
    m_pageBox->setRange(1, std::max(1, pageCount()));
    m_pageBox->setSuffix(QStringLiteral(" de %1").arg(pageCount()));
}

// The way back from the view to the box: the view reports the page it shows, and the box follows
// without sending goToPage back to the view.
void PreviewWindow::showPageNumber(int page)
{
    if (m_pageBox->value() != page) {
        const QSignalBlocker block(m_pageBox);
        m_pageBox->setValue(page);
    }
}

void PreviewWindow::error(const QString &message)
{
    PreviewErrors::show(this, message);
}

void PreviewWindow::setFullScreen(bool on)
{
    if (on)
        showFullScreen();
    else
        showNormal();
    // Leaving by Escape does not pass through the menu entry, so its check mark is set here for
    // every way in or out.
    const QSignalBlocker block(m_fullScreenAction);
    m_fullScreenAction->setChecked(on);
}

bool PreviewWindow::find(const QString &text)
{
    // A search started from code also fills the box, so that F3 goes on with the same text. When
    // the text comes from the box itself it is equal, and leaving it alone keeps the cursor and
    // the undo history of the box.
    if (m_findEdit->text() != text)
        m_findEdit->setText(text);
    return m_view->find(text);
}

bool PreviewWindow::findNext()
{
    return find(m_findEdit->text());
}

bool PreviewWindow::findPrevious()
{
    const QString text = m_findEdit->text();
    // Steps back only from a current match and only while the box still holds the text last
    // searched, upper and lower case aside. After a search for "Total", "total" in the box steps
    // back, while "suma" starts a new search.
    if (m_view->currentMatch() > 0 && text.compare(m_view->findText(), Qt::CaseInsensitive) == 0)
        return m_view->findPrevious();
    return find(text);
}

void PreviewWindow::keyPressEvent(QKeyEvent *event)
{
    // Escape leaves full screen; only a normal window closes with it.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && isFullScreen()) {
        setFullScreen(false);
        event->accept();
        // The key must not reach QDialog, whose handler would reject the dialog and close the
        // window. Escape with a modifier, or outside full screen, does go on to it.
        return;
    }
    QDialog::keyPressEvent(event);
}

// Returns true only once the view has the new pages. Without a reflow function it fails silently;
// a set-up with a problem or a failed reflow shows a message first. The new report is built
// completely before the view is touched, so in all these cases the current pages stay as they
// were.
bool PreviewWindow::applyPageSetup(const PageSetup &setup)
{
    if (!m_reflow)
        return false;
    const QString reason = PageSetupDialog::problem(setup);
    if (!reason.isEmpty()) {
        error(reason);
        return false;
    }
    try {
        PreparedReport report = m_reflow(setup);
        // Keeps the document information of the report on show instead of whatever the reflow
        // filled in. It has to be copied before replaceReport, and needs "this->" because the
        // local variable hides the method.
        report.info = this->report().info;
        // Set ahead of replaceReport, so that whatever runs during that call already sees it.
        m_reflowed = true;
        m_view->replaceReport(std::move(report));
        return true;
    } catch (const rtl::Exception &e) {
        // Handles rtl::Exception and the types derived from it; any other exception passes on to
        // the caller.
        error(QStringLiteral("El reporte no se pudo acomodar a la nueva configuración de página: %1").arg(e.message()));
        return false;
    }
}

void PreviewWindow::pageSetupWithDialog()
{
    // The dialog starts from the set-up of the current report. The result of applyPageSetup can be
    // ignored, because it has already told the user of a problem or a failed reflow.
    PageSetupDialog dialog(report().setup, this);
    if (dialog.exec() == QDialog::Accepted)
        applyPageSetup(dialog.setup());
}

void PreviewWindow::editWithDialog()
{
    if (report().pages.empty())
        return;
    // Page numbers start at 1 and the list at 0, so page 3 is pages[2]. The number is kept from
    // before the dialog opens, so the changes go to the page that was edited even if the view has
    // moved meanwhile.
    const int page = currentPage();
    // A copy, declared ahead of the dialog and so outliving it: exec runs an event loop, in which
    // the report's own list of pages could change.
    const Page shown = report().pages[size_t(page - 1)];
    EditTextsDialog dialog(shown, page, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Each change names its item on the page and goes through editText separately; a cancelled
    // dialog has returned before this and changes nothing.
    for (const auto &[item, text] : dialog.changes())
        editText(page, item, text);
}

} // namespace rtl::report
