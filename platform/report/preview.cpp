/*
 * Shows one page at a time as an image and keeps the page box, outline and status line in step
 * with it. Changes of page, zoom or contents end in render(), which reads m_report, m_page and
 * m_zoom. Pages may still be arriving: layoutSlice() appends them from a zero timer, and commands
 * that need the whole report call completeLayout() first and stop when it returns false. A report
 * that replaces the shown one goes through showReport(), which also drops the copy kept for
 * undoing edits.
 */
#include "platform/report/preview.h"

#include "platform/core/error.h"
#include "platform/report/eventpump_p.h"
#include "platform/report/pagesetupdialog.h"
#include "platform/report/paint.h"
#include "platform/report/preparedfile.h"
#include "platform/report/previewedit.h"
#include "platform/report/previewicons_p.h"
#include "platform/report/textexport.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QScrollArea>
#include <QSpinBox>
#include <QSplitter>
#include <QStandardPaths>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace rtl::report {

namespace {

// Sets both the outline's icon size and the resolution of the page images drawn for it, so the two
// must stay the same value.
constexpr double ThumbnailDpi = 14;

// A file name made of the report's name: characters that folders do not
// take become "-".
QString safeFileName(QString name)
{
    static const QString bad = QStringLiteral("/\\:*?\"<>|");
    // Control characters, below 32, are replaced too, so a tab or line break in a title cannot
    // reach the file name. "Ventas 3/4" becomes "Ventas 3-4".
    for (QChar &c : name)
        if (bad.contains(c) || c.unicode() < 32)
            c = u'-';
    // Trimming comes before the test for empty, so a name of nothing but spaces also gets the
    // default.
    name = name.trimmed();
    return name.isEmpty() ? QStringLiteral("Reporte") : name;
}

// The user's documents folder, made when the account has none yet; the home
// folder when it cannot be.
QString documentsFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // mkpath() also returns true for a folder that already exists, so the home folder is used only
    // when there is no location or it cannot be made.
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return QDir::homePath();
    return folder;
}

// The tip doubles as the action's text. With keys, the tooltip adds them in the platform's own
// spelling, such as "Imprimir (Ctrl+P)". The caller connects the returned action.
QAction *addButton(QToolBar *bar, PreviewIcon icon, const QString &name, const QString &tip,
                   const QKeySequence &keys = {})
{
    auto *action = bar->addAction(previewIcon(icon), tip);
    action->setObjectName(name);
    action->setShortcut(keys);
    action->setToolTip(keys.isEmpty() ? tip : QStringLiteral("%1 (%2)").arg(tip, keys.toString(QKeySequence::NativeText)));
    return action;
}

} // namespace

// The order of the steps matters. createToolBar() adds to the window's layout, so that has to
// exist first; updateActions() and render() use the toolbar's widgets, the outline, the canvas and
// the status label, so they come last.
PreviewWindow::PreviewWindow(const PreparedReport &report, QList<Export *> exports, QWidget *parent)
    : QDialog(parent), m_report(report), m_exports(std::move(exports)), m_name(report.info.title)
{
    setWindowTitle(QStringLiteral("Vista previa"));
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    createToolBar();
    auto *split = new QSplitter(Qt::Horizontal, this);
    createOutline();
    split->addWidget(m_outline);
    m_area = new QScrollArea(split);
    m_area->setObjectName(QStringLiteral("Paginas"));
    m_area->setAlignment(Qt::AlignHCenter);
    m_area->setBackgroundRole(QPalette::Dark);
    m_canvas = new QLabel(m_area);
    m_area->setWidget(m_canvas);
    split->addWidget(m_area);
    // Index 1 is the page area: it takes the extra width when the window grows.
    split->setStretchFactor(1, 1);
    layout->addWidget(split, 1);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("Estado"));
    m_status->setContentsMargins(6, 2, 6, 2);
    layout->addWidget(m_status);
    resize(900, 1000);
    updateActions();
    render();
}

PreviewWindow::~PreviewWindow() = default;

// The export menu is built here once from m_exports, so the list must be filled before. Later
// changes of state, such as the page box's range and the undo action, are left to updateActions().
void PreviewWindow::createToolBar()
{
    m_bar = new QToolBar(this);
    m_bar->setObjectName(QStringLiteral("BarraVistaPrevia"));
    m_bar->setIconSize(QSize(24, 24));
    m_bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    layout()->addWidget(m_bar);

    connect(addButton(m_bar, PreviewIcon::Print, QStringLiteral("Imprimir"), QStringLiteral("Imprimir"), QKeySequence::Print),
            &QAction::triggered, this, &PreviewWindow::print);
    connect(addButton(m_bar, PreviewIcon::Open, QStringLiteral("Abrir"), QStringLiteral("Abrir un reporte preparado"), QKeySequence::Open),
            &QAction::triggered, this, &PreviewWindow::openWithDialog);
    connect(addButton(m_bar, PreviewIcon::Save, QStringLiteral("Guardar"), QStringLiteral("Guardar el reporte preparado"), QKeySequence::Save),
            &QAction::triggered, this, &PreviewWindow::saveWithDialog);

    auto *exportButton = new QToolButton(m_bar);
    exportButton->setObjectName(QStringLiteral("Exportar"));
    exportButton->setIcon(previewIcon(PreviewIcon::Export));
    exportButton->setToolTip(QStringLiteral("Exportar"));
    exportButton->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(exportButton);
    // Each entry keeps the bare pointer, which this window does not delete, so the exports must
    // live as long as the window.
    for (Export *exp : m_exports)
        menu->addAction(exp->caption(), this, [this, exp] { exportWithDialog(exp); });
    exportButton->setMenu(menu);
    exportButton->setEnabled(!m_exports.isEmpty());
    m_bar->addWidget(exportButton)->setObjectName(QStringLiteral("ExportarAccion"));
    QAction *quick = addButton(m_bar, PreviewIcon::QuickExport, QStringLiteral("ExportacionRapida"),
                               QStringLiteral("Exportación rápida a PDF en Documentos"));
    // Without exports quickExport() would have nothing to choose from.
    quick->setEnabled(!m_exports.isEmpty());
    connect(quick, &QAction::triggered, this, [this] { quickExport(); });
    m_bar->addSeparator();

    m_findEdit = new QLineEdit(m_bar);
    m_findEdit->setObjectName(QStringLiteral("TextoBuscar"));
    m_findEdit->setPlaceholderText(QStringLiteral("Buscar"));
    m_findEdit->setToolTip(QStringLiteral("Texto a buscar en el reporte"));
    m_findEdit->setMaximumWidth(140);
    connect(m_findEdit, &QLineEdit::returnPressed, this, [this] { find(m_findEdit->text()); });
    // This action has no button; adding it to the window is what makes its shortcut work.
    auto *focusFind = new QAction(this);
    focusFind->setShortcut(QKeySequence::Find);
    connect(focusFind, &QAction::triggered, this, [this] { m_findEdit->setFocus(Qt::ShortcutFocusReason); m_findEdit->selectAll(); });
    addAction(focusFind);
    m_bar->addWidget(m_findEdit);
    // Runs the same search as Enter in the field. As find() starts after the page shown, repeating
    // it moves on through the report.
    connect(addButton(m_bar, PreviewIcon::Find, QStringLiteral("Buscar"), QStringLiteral("Buscar el siguiente"), QKeySequence::FindNext),
            &QAction::triggered, this, [this] { find(m_findEdit->text()); });
    m_bar->addSeparator();

    // Zooming out and in use the same factor, so they cancel out: 100 % goes to 80 % and back to
    // 100 %.
    connect(addButton(m_bar, PreviewIcon::ZoomOut, QStringLiteral("Alejar"), QStringLiteral("Alejar"), QKeySequence::ZoomOut),
            &QAction::triggered, this, [this] { setZoom(m_zoom / 1.25); });
    connect(addButton(m_bar, PreviewIcon::ActualSize, QStringLiteral("TamanoReal"), QStringLiteral("Tamaño real (100 %)")),
            &QAction::triggered, this, [this] { setZoom(1.0); });
    connect(addButton(m_bar, PreviewIcon::ZoomIn, QStringLiteral("Acercar"), QStringLiteral("Acercar"), QKeySequence::ZoomIn),
            &QAction::triggered, this, [this] { setZoom(m_zoom * 1.25); });
    connect(addButton(m_bar, PreviewIcon::PageWidth, QStringLiteral("AnchoPagina"), QStringLiteral("Ancho de página")),
            &QAction::triggered, this, [this] {
                if (m_report.pages.empty())
                    return;
                // Page widths are in millimetres, hence the 25.4. The first page decides,
                // whichever is shown, and 20 pixels are left free: at 96 dpi a 216 mm page is
                // about 816 pixels, so a viewport of 1020 gives 1000 / 816, a zoom of about 1.22.
                const double dpi = logicalDpiX();
                setZoom((m_area->viewport()->width() - 20) / (m_report.pages.front().width * dpi / 25.4));
            });
    m_bar->addSeparator();

    m_outlineAction = addButton(m_bar, PreviewIcon::Outline, QStringLiteral("Esquema"), QStringLiteral("Esquema de páginas"));
    m_outlineAction->setCheckable(true);
    connect(m_outlineAction, &QAction::toggled, this, &PreviewWindow::setOutlineVisible);
    m_pageSetupAction = addButton(m_bar, PreviewIcon::PageSetup, QStringLiteral("ConfigurarPagina"),
                                  QStringLiteral("Configurar página (papel, orientación, márgenes)"));
    connect(m_pageSetupAction, &QAction::triggered, this, &PreviewWindow::pageSetupWithDialog);

    auto *tools = new QToolButton(m_bar);
    tools->setObjectName(QStringLiteral("Herramientas"));
    tools->setIcon(previewIcon(PreviewIcon::Tools));
    tools->setToolTip(QStringLiteral("Herramientas"));
    tools->setPopupMode(QToolButton::InstantPopup);
    auto *toolsMenu = new QMenu(tools);
    toolsMenu->addAction(QStringLiteral("Copiar el texto de la página"), this,
                         [this] { QApplication::clipboard()->setText(pageText()); });
    m_undoAction = toolsMenu->addAction(QStringLiteral("Deshacer las ediciones"), this, &PreviewWindow::undoEdits);
    toolsMenu->addAction(QStringLiteral("Pantalla completa"), this,
                         [this] { isFullScreen() ? showNormal() : showFullScreen(); });
    tools->setMenu(toolsMenu);
    m_bar->addWidget(tools)->setObjectName(QStringLiteral("HerramientasAccion"));
    connect(addButton(m_bar, PreviewIcon::Edit, QStringLiteral("Editar"), QStringLiteral("Editar los textos de la página")),
            &QAction::triggered, this, &PreviewWindow::editWithDialog);
    m_bar->addSeparator();

    connect(addButton(m_bar, PreviewIcon::First, QStringLiteral("Primera"), QStringLiteral("Primera página"), Qt::CTRL | Qt::Key_Home),
            &QAction::triggered, this, [this] { goToPage(1); });
    // No check for the first page is needed here: goToPage() clamps 0 to 1 and then finds nothing
    // to do.
    connect(addButton(m_bar, PreviewIcon::Previous, QStringLiteral("Anterior"), QStringLiteral("Página anterior"), Qt::Key_PageUp),
            &QAction::triggered, this, [this] { goToPage(m_page - 1); });
    m_pageBox = new QSpinBox(m_bar);
    m_pageBox->setObjectName(QStringLiteral("Pagina"));
    m_pageBox->setToolTip(QStringLiteral("Ir a la página"));
    // Meant for the user's own changes: render() and updateActions() block the box's signals when
    // they set it.
    connect(m_pageBox, &QSpinBox::valueChanged, this, [this](int p) { goToPage(p); });
    m_bar->addWidget(m_pageBox);
    connect(addButton(m_bar, PreviewIcon::Next, QStringLiteral("Siguiente"), QStringLiteral("Página siguiente"), Qt::Key_PageDown),
            &QAction::triggered, this, [this] { goToPage(m_page + 1); });
    connect(addButton(m_bar, PreviewIcon::Last, QStringLiteral("Ultima"), QStringLiteral("Última página"), Qt::CTRL | Qt::Key_End),
            &QAction::triggered, this, [this] {
                // The page count grows until the layout ends, so the last page is known only after
                // the rest has been laid out.
                if (completeLayout())
                    goToPage(pageCount());
            });
    m_bar->addSeparator();
    connect(addButton(m_bar, PreviewIcon::Close, QStringLiteral("Cerrar"), QStringLiteral("Cerrar la vista previa")),
            &QAction::triggered, this, &QDialog::accept);
}

void PreviewWindow::createOutline()
{
    m_outline = new QListWidget(this);
    m_outline->setObjectName(QStringLiteral("EsquemaPaginas"));
    m_outline->setViewMode(QListView::ListMode);
    // Room for a page of 216 x 280 mm at the thumbnail resolution: 119 x 154 pixels.
    m_outline->setIconSize(QSize(int(216 * ThumbnailDpi / 25.4), int(280 * ThumbnailDpi / 25.4)));
    m_outline->setMinimumWidth(150);
    m_outline->setMaximumWidth(220);
    m_outline->hide();
    // Rows count from 0 and pages from 1. Row -1 means that the list has no current entry and must
    // not move the preview.
    connect(m_outline, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0)
            goToPage(row + 1);
    });
}

void PreviewWindow::fillOutline()
{
    // A hidden outline is left stale on purpose, since setOutlineVisible() fills it again when it
    // is shown.
    if (m_outline->isHidden())
        return;
    // Clearing the list and setting its row must not count as the user choosing a page.
    const QSignalBlocker block(m_outline);
    m_outline->clear();
    // Every page is listed at once; the thumbnails follow a few at a time,
    // so a long report's outline opens without a wait.
    m_nextThumbnail = 0;
    // With the list empty and the counter at 0, this lists the pages known so far and starts the
    // drawing of thumbnails.
    addOutlineEntries();
    m_outline->setCurrentRow(m_page - 1);
}

// Entries for the pages not listed yet, and their thumbnails to follow.
void PreviewWindow::addOutlineEntries()
{
    if (m_outline->isHidden() || m_outline->count() >= pageCount())
        return;
    // Fewer thumbnails than entries means a drawing step is already queued, and it will go on to
    // the new entries. This has to be read before entries are added: with 20 of 40 drawn no timer
    // is needed, with 40 of 40 drawn a new one is.
    const bool drawing = m_nextThumbnail < m_outline->count();
    const QSignalBlocker block(m_outline);
    QPixmap blank(m_outline->iconSize());
    blank.fill(Qt::white);
    for (int p = m_outline->count(); p < pageCount(); ++p) {
        auto *entry = new QListWidgetItem(QIcon(blank), QStringLiteral("Página %1").arg(p + 1), m_outline);
        entry->setToolTip(QStringLiteral("Ir a la página %1").arg(p + 1));
    }
    if (!drawing)
        QTimer::singleShot(0, this, &PreviewWindow::renderThumbnails);
}

// Draws up to 20 thumbnails and queues itself again while some are left, so the window handles
// events in between. A list of 45 pages takes three steps: 20, 20 and 5.
void PreviewWindow::renderThumbnails()
{
    constexpr int PerStep = 20;
    // The list and the report can differ in length, for instance when a shorter report replaced
    // the old one while the outline was hidden. The smaller count keeps both indexes below valid.
    const int count = std::min(pageCount(), m_outline->count());
    for (int done = 0; done < PerStep && m_nextThumbnail < count; ++done, ++m_nextThumbnail)
        m_outline->item(m_nextThumbnail)
            ->setIcon(QIcon(QPixmap::fromImage(renderPage(m_report.pages[size_t(m_nextThumbnail)], ThumbnailDpi))));
    if (m_nextThumbnail < count)
        QTimer::singleShot(0, this, &PreviewWindow::renderThumbnails);
}

// A hidden outline counts as ready, as nothing is to be drawn. While the layout goes on the answer
// is false even when every page so far has its thumbnail.
bool PreviewWindow::thumbnailsReady() const
{
    return !outlineVisible() || (complete() && m_nextThumbnail >= pageCount());
}

bool PreviewWindow::outlineVisible() const
{
    // isHidden() tells whether the outline itself was switched off; isVisible() would also be
    // false while the window is not on screen.
    return !m_outline->isHidden();
}

void PreviewWindow::setOutlineVisible(bool on)
{
    m_outline->setVisible(on);
    // Reached both from the button and from code. When code calls, the button has to follow, and
    // the block keeps its toggled signal from calling back here.
    if (m_outlineAction->isChecked() != on) {
        const QSignalBlocker block(m_outlineAction);
        m_outlineAction->setChecked(on);
    }
    // Comes after setVisible(), because fillOutline() does nothing for a hidden outline.
    if (on)
        fillOutline();
}

void PreviewWindow::setReportName(const QString &name)
{
    // The name also becomes the print job's name and the base of proposed file names. An empty one
    // gives the plain window title.
    m_name = name;
    setWindowTitle(name.isEmpty() ? QStringLiteral("Vista previa") : QStringLiteral("Vista previa - %1").arg(name));
}

void PreviewWindow::setReflow(Reflow reflow)
{
    m_reflow = std::move(reflow);
    updateActions();
}

void PreviewWindow::setMorePages(MorePages more)
{
    m_more = std::move(more);
    // The first slice runs from the event loop, not inside this call, so the caller can finish
    // setting up and show the window first.
    if (m_more)
        QTimer::singleShot(0, this, &PreviewWindow::layoutSlice);
    showStatus();
}

// Runs one slice of the layout, either from its timer or from the loop in completeLayout(), and
// refreshes only what the new pages change.
void PreviewWindow::layoutSlice()
{
    // m_inSlice stops a nested call if events run while m_more() is working. The test of m_more
    // lets a timer still queued after the layout ended pass without effect.
    if (!m_more || m_inSlice)
        return;
    m_inSlice = true;
    const int before = pageCount();
    try {
        const bool done = m_more(m_report.pages);
        // The copy kept for undoing must gain the new pages as well, or undoEdits() would bring
        // back a report without the pages that came after the first edit.
        if (m_unedited)
            m_unedited->pages.extendFrom(m_report.pages);
        if (done)
            m_more = {};
    } catch (const rtl::Exception &e) {
        // The pages laid out so far stay on show, but m_layoutFailed makes completeLayout() return
        // false, so printing, exporting, saving and finding do not run on a partial report.
        // Emptying m_more ends the loop there and stops further slices.
        m_more = {};
        m_layoutFailed = true;
        m_inSlice = false; // the error box runs events
        error(QStringLiteral("El reporte no se pudo terminar de preparar: %1").arg(e.message()));
    }
    m_inSlice = false;
    // The end of the layout needs a refresh even without new pages, to take the "preparing" note
    // off the status line.
    if (pageCount() != before || !m_more) {
        updateActions();
        addOutlineEntries();
        // Only the first pages to arrive need drawing. Later ones do not alter the page shown, so
        // the page count in the status line is enough.
        if (before == 0)
            render();
        else
            showStatus();
    }
    // Queued rather than called, so that painting and input get their turn between slices.
    if (m_more)
        QTimer::singleShot(0, this, &PreviewWindow::layoutSlice);
}

bool PreviewWindow::completeLayout()
{
    // User input is held back so that no other command starts in the middle of the wait, while
    // painting and timers go on. The loop ends on failure too, since layoutSlice() empties m_more
    // then.
    while (m_more) {
        layoutSlice();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    return !m_layoutFailed;
}

// To be called after a change in the page count, the reflow or the edited state, and before
// render(), which sets the page box within the range given here.
void PreviewWindow::updateActions()
{
    m_pageSetupAction->setEnabled(bool(m_reflow));
    m_undoAction->setEnabled(edited());
    // A smaller range can change the box's value, which without the block would be taken for a
    // move to another page.
    const QSignalBlocker block(m_pageBox);
    m_pageBox->setRange(1, std::max(1, pageCount()));
    m_pageBox->setSuffix(QStringLiteral(" de %1").arg(pageCount()));
}

void PreviewWindow::goToPage(int page)
{
    // Limited to the pages laid out so far: with 8 pages, asking for 12 shows page 8. An empty
    // report gives page 1.
    page = std::clamp(page, 1, std::max(1, pageCount()));
    if (page == m_page)
        return;
    m_page = page;
    render();
}

void PreviewWindow::setZoom(double zoom)
{
    // Keeps the zoom between 10 % and 800 %. The upper limit also bounds the image drawn: a 216 mm
    // page at 96 dpi becomes about 6530 pixels wide.
    m_zoom = std::clamp(zoom, 0.1, 8.0);
    render();
}

// Brings the page box and outline to m_page first, because find() and showReport() set it
// directly. Their signals are blocked, as this is no new request to change page.
void PreviewWindow::render()
{
    if (m_pageBox->value() != m_page) {
        const QSignalBlocker block(m_pageBox);
        m_pageBox->setValue(m_page);
    }
    if (outlineVisible() && m_outline->currentRow() != m_page - 1) {
        const QSignalBlocker block(m_outline);
        m_outline->setCurrentRow(m_page - 1);
    }
    if (m_report.pages.empty()) {
        m_canvas->clear();
        showStatus();
        return;
    }
    // The page is drawn anew at the zoomed resolution instead of scaling an image, so text stays
    // sharp: 96 dpi at a zoom of 1.25 is drawn at 120 dpi.
    const double dpi = logicalDpiX() * m_zoom;
    m_canvas->setPixmap(QPixmap::fromImage(renderPage(m_report.pages[m_page - 1], dpi)));
    // The scroll area does not resize its widget, so the label has to take the new image's size
    // itself for the scroll bars to fit.
    m_canvas->adjustSize();
    showStatus();
}

void PreviewWindow::showStatus()
{
    // No pages can mean two things: none has arrived yet, or the finished report is empty.
    if (m_report.pages.empty()) {
        m_status->setText(m_more ? QStringLiteral("Preparando el reporte…") : QStringLiteral("El reporte no tiene páginas"));
        return;
    }
    // The count is of the pages so far, and the zoom is rounded: 1.5625 shows as 156 %.
    QString text = QStringLiteral("Página %1 de %2   Zoom %3 %").arg(m_page).arg(pageCount()).arg(qRound(m_zoom * 100));
    if (m_more)
        text += QStringLiteral("   Preparando páginas…");
    m_status->setText(text);
}

bool PreviewWindow::find(const QString &text)
{
    // The order saves work and matters: an empty text does not wait for the layout, and the test
    // for no pages comes after it, when the pages are there.
    if (text.isEmpty() || !completeLayout() || m_report.pages.empty())
        return false;
    const int count = pageCount();
    EventPump pump;
    for (int step = 1; step <= count; ++step, pump()) {
        // Starts at the next page, wraps around and ends with the page shown. On page 4 of 5 the
        // order is 5, 1, 2, 3, 4.
        const int p = (m_page - 1 + step) % count;
        // Each laid-out line is tested alone, so a phrase broken over two lines is not found.
        for (const Item &item : m_report.pages[p].items)
            for (const TextLine &line : item.lines)
                if (line.text().contains(text, Qt::CaseInsensitive)) {
                    m_page = p + 1;
                    render();
                    return true;
                }
    }
    m_status->setText(QStringLiteral("No se encontró «%1»").arg(text));
    return false;
}

QString PreviewWindow::pageText() const
{
    if (m_report.pages.empty())
        return QString();
    // A report of just this page goes through the text export, so the clipboard gets the lines as
    // that export lays them out.
    PreparedReport one;
    one.setup = m_report.setup;
    one.pages.push_back(m_report.pages[size_t(m_page - 1)]);
    return TextExport::lines(one).join(u'\n');
}

void PreviewWindow::error(const QString &message)
{
    QMessageBox::critical(this, QStringLiteral("Error"), message);
}

void PreviewWindow::print()
{
    if (!completeLayout())
        return;
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(m_name);
    QPrintDialog dialog(&printer, this);
    dialog.setMinMax(1, std::max(1, pageCount()));
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The pages go to the printer one at a time, the window painting
    // between them and the progress showing for a long report.
    QProgressDialog progress(QStringLiteral("Imprimiendo…"), QString(), 0, pageCount(), this);
    // Being modal to the window, the progress keeps the preview's commands out of reach while
    // setValue() handles events between pages.
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    try {
        // Comes after the dialog, so the report's own page set-up is applied to the printer the
        // user chose.
        setUpPagedDevice(printer, m_report.setup);
        const bool range = printer.printRange() == QPrinter::PageRange;
        paintPages(m_report, printer, range ? printer.fromPage() : 1, range ? printer.toPage() : 0,
                   [&](int done, int total) {
                       // The total may be smaller than the page count set at first, when the user
                       // prints only a range.
                       progress.setMaximum(total);
                       progress.setValue(done);
                   });
    } catch (const rtl::Exception &e) {
        // Closes the progress before the error box opens.
        progress.reset();
        error(e.message());
    }
}

bool PreviewWindow::exportTo(Export &exp, const QString &fileName)
{
    if (!completeLayout())
        return false;
    std::unique_ptr<QProgressDialog> progress;
    // The pointer stays null for an export that wants no progress, which the callback below
    // checks.
    if (exp.showProgress) {
        progress = std::make_unique<QProgressDialog>(QStringLiteral("Exportando…"), QString(), 0, pageCount(), this);
        progress->setWindowModality(Qt::WindowModal);
        progress->setMinimumDuration(500);
    }
    try {
        exp.exportTo(m_report, fileName, [&](int done, int total) {
            if (progress) {
                progress->setMaximum(total);
                progress->setValue(done);
            }
        });
        m_status->setText(QStringLiteral("Exportado a %1").arg(QDir::toNativeSeparators(fileName)));
        return true;
    } catch (const rtl::Exception &e) {
        // Resets the pointer, which destroys the dialog before the error box opens; without a
        // dialog it does nothing.
        progress.reset();
        error(e.message());
        return false;
    }
}

QString PreviewWindow::proposedFileName(const QString &suffix) const
{
    // The suffix comes without its dot: "Ventas 3/4" with "pdf" gives "Ventas 3-4.pdf". Asking for
    // the name may create the documents folder.
    return QDir(documentsFolder()).filePath(safeFileName(m_name) + u'.' + suffix);
}

QString PreviewWindow::quickExport()
{
    Export *exp = nullptr;
    // The first export is taken, then given up for the first PDF one; a PDF choice is not replaced
    // again.
    for (Export *e : m_exports)
        if (!exp || (e->defaultSuffix() == QLatin1String("pdf") && exp->defaultSuffix() != QLatin1String("pdf")))
            exp = e;
    if (!exp)
        return QString();
    QString fileName = proposedFileName(exp->defaultSuffix());
    // Never over a file the user already has.
    for (int n = 2; QFileInfo::exists(fileName); ++n)
        fileName = QDir(documentsFolder()).filePath(QStringLiteral("%1 (%2).%3").arg(safeFileName(m_name)).arg(n).arg(exp->defaultSuffix()));
    return exportTo(*exp, fileName) ? fileName : QString();
}

void PreviewWindow::exportWithDialog(Export *exp)
{
    QFileDialog::Options options;
    if (!exp->overwritePrompt)
        options |= QFileDialog::DontConfirmOverwrite;
    QString fileName = QFileDialog::getSaveFileName(this, QStringLiteral("Exportar a %1").arg(exp->caption()),
                                                    proposedFileName(exp->defaultSuffix()), exp->fileFilter(), nullptr,
                                                    options);
    if (fileName.isEmpty())
        return;
    if (QFileInfo(fileName).suffix().isEmpty())
        fileName += u'.' + exp->defaultSuffix();
    exportTo(*exp, fileName);
}

bool PreviewWindow::savePreparedTo(const QString &fileName)
{
    // The file holds the pages as they stand, edits included, so all of them have to be laid out
    // first.
    if (!completeLayout())
        return false;
    try {
        savePrepared(m_report, fileName);
        m_status->setText(QStringLiteral("Reporte guardado en %1").arg(QDir::toNativeSeparators(fileName)));
        return true;
    } catch (const rtl::Exception &e) {
        error(e.message());
        return false;
    }
}

bool PreviewWindow::openPrepared(const QString &fileName)
{
    try {
        // Loaded into a local first: if this raises, the report on show and its state are
        // untouched.
        PreparedReport report = loadPrepared(fileName);
        // The pages come from a file: there is no report to lay out again.
        m_reflow = {};
        // Otherwise the next slice would append pages of the old report to the opened one.
        m_more = {};
        // Only the last suffix is dropped: "ventas.norte.qbpr" gives "ventas.norte".
        m_name = QFileInfo(fileName).completeBaseName();
        setReportName(m_name);
        showReport(std::move(report));
        return true;
    } catch (const rtl::Exception &e) {
        error(e.message());
        return false;
    }
}

void PreviewWindow::saveWithDialog()
{
    QString fileName = QFileDialog::getSaveFileName(this, QStringLiteral("Guardar el reporte preparado"),
                                                    proposedFileName(preparedFileSuffix()), preparedFileFilter());
    if (fileName.isEmpty())
        return;
    if (QFileInfo(fileName).suffix().isEmpty())
        fileName += u'.' + preparedFileSuffix();
    savePreparedTo(fileName);
}

void PreviewWindow::openWithDialog()
{
    const QString fileName = QFileDialog::getOpenFileName(this, QStringLiteral("Abrir un reporte preparado"),
                                                          documentsFolder(), preparedFileFilter());
    if (!fileName.isEmpty())
        openPrepared(fileName);
}

// Takes over a whole new report and keeps the page number where it can: page 9 becomes page 4 in a
// report of four pages. The undo copy goes before updateActions(), which reads edited(), and the
// range is set before render() uses it.
void PreviewWindow::showReport(PreparedReport report)
{
    m_report = std::move(report);
    m_unedited.reset();
    m_page = std::clamp(m_page, 1, std::max(1, pageCount()));
    updateActions();
    fillOutline();
    render();
}

bool PreviewWindow::applyPageSetup(const PageSetup &setup)
{
    if (!m_reflow)
        return false;
    // An empty reason means the set-up is usable; checking first spares a layout bound to fail.
    const QString reason = PageSetupDialog::problem(setup);
    if (!reason.isEmpty()) {
        error(reason);
        return false;
    }
    try {
        // The new layout is kept apart until it succeeds, so a failure leaves the shown pages
        // alone. Text edits belong to the old pages and go with them.
        PreparedReport report = m_reflow(setup);
        report.info = m_report.info;
        // Pages still to come were laid out for the old set-up and must not be added to the new
        // report.
        m_more = {};
        m_reflowed = true;
        showReport(std::move(report));
        return true;
    } catch (const rtl::Exception &e) {
        error(QStringLiteral("El reporte no se pudo acomodar a la nueva configuración de página: %1").arg(e.message()));
        return false;
    }
}

void PreviewWindow::pageSetupWithDialog()
{
    PageSetupDialog dialog(m_report.setup, this);
    if (dialog.exec() == QDialog::Accepted)
        applyPageSetup(dialog.setup());
}

bool PreviewWindow::editText(int page, int item, const QString &text)
{
    if (page < 1 || page > pageCount())
        return false;
    // Works on a copy of the page, put back with replace() once the item has passed the checks, so
    // a refused edit changes nothing.
    Page edited = m_report.pages[size_t(page - 1)];
    std::vector<Item> &items = edited.items;
    if (item < 0 || item >= int(items.size()) || items[size_t(item)].kind != Item::Kind::Text)
        return false;
    // Only the first edit takes the copy, so undoing goes back to the report before all edits, not
    // before the last one.
    if (!m_unedited)
        m_unedited = m_report;
    setItemText(items[size_t(item)], text);
    m_report.pages.replace(size_t(page - 1), edited);
    updateActions();
    if (page == m_page)
        render();
    // Just this page's thumbnail is out of date, so it is redrawn alone instead of filling the
    // list again.
    if (outlineVisible())
        m_outline->item(page - 1)->setIcon(QIcon(QPixmap::fromImage(renderPage(m_report.pages[size_t(page - 1)], ThumbnailDpi))));
    return true;
}

void PreviewWindow::undoEdits()
{
    // The copy is moved out of m_unedited before showReport() resets that member.
    if (m_unedited)
        showReport(*std::exchange(m_unedited, std::nullopt));
}

void PreviewWindow::editWithDialog()
{
    if (m_report.pages.empty())
        return;
    // A copy, because layout slices can add to the pages while the dialog runs its event loop.
    const Page shown = m_report.pages[size_t(m_page - 1)];
    EditTextsDialog dialog(shown, m_page, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The indexes stay valid through the loop: an edit replaces an item's lines but neither adds,
    // removes nor reorders items.
    for (const auto &[item, text] : dialog.changes())
        editText(m_page, item, text);
}

} // namespace rtl::report
