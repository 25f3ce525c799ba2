#include "platform/report/preview.h"

#include "platform/core/error.h"
#include "platform/report/paint.h"

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace rtl::report {

PreviewWindow::PreviewWindow(const PreparedReport &report, QList<Export *> exports, QWidget *parent)
    : QDialog(parent), m_report(report), m_exports(std::move(exports))
{
    setWindowTitle(QStringLiteral("Vista previa"));
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    createToolBar();
    m_area = new QScrollArea(this);
    m_area->setObjectName(QStringLiteral("Paginas"));
    m_area->setAlignment(Qt::AlignHCenter);
    m_area->setBackgroundRole(QPalette::Dark);
    m_canvas = new QLabel(m_area);
    m_area->setWidget(m_canvas);
    layout->addWidget(m_area, 1);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("Estado"));
    layout->addWidget(m_status);
    resize(900, 1000);
    render();
}

PreviewWindow::~PreviewWindow() = default;

void PreviewWindow::createToolBar()
{
    auto *bar = new QToolBar(this);
    layout()->addWidget(bar);
    bar->addAction(QStringLiteral("Imprimir"), this, &PreviewWindow::print);

    auto *exportButton = new QToolButton(bar);
    exportButton->setText(QStringLiteral("Exportar"));
    exportButton->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(exportButton);
    for (Export *exp : m_exports)
        menu->addAction(exp->caption(), this, [this, exp] { exportWithDialog(exp); });
    exportButton->setMenu(menu);
    exportButton->setEnabled(!m_exports.isEmpty());
    bar->addWidget(exportButton);
    bar->addSeparator();

    bar->addAction(QStringLiteral("Alejar"), this, [this] { setZoom(m_zoom / 1.25); });
    bar->addAction(QStringLiteral("100 %"), this, [this] { setZoom(1.0); });
    bar->addAction(QStringLiteral("Acercar"), this, [this] { setZoom(m_zoom * 1.25); });
    bar->addAction(QStringLiteral("Ancho de página"), this, [this] {
        if (m_report.pages.empty())
            return;
        const double dpi = logicalDpiX();
        setZoom((m_area->viewport()->width() - 20) / (m_report.pages.front().width * dpi / 25.4));
    });
    bar->addSeparator();

    bar->addAction(QStringLiteral("Primera"), this, [this] { goToPage(1); });
    bar->addAction(QStringLiteral("Anterior"), this, [this] { goToPage(m_page - 1); });
    m_pageBox = new QSpinBox(bar);
    m_pageBox->setRange(1, std::max(1, pageCount()));
    m_pageBox->setSuffix(QStringLiteral(" de %1").arg(pageCount()));
    connect(m_pageBox, &QSpinBox::valueChanged, this, [this](int p) { goToPage(p); });
    bar->addWidget(m_pageBox);
    bar->addAction(QStringLiteral("Siguiente"), this, [this] { goToPage(m_page + 1); });
    bar->addAction(QStringLiteral("Última"), this, [this] { goToPage(pageCount()); });
    bar->addSeparator();

    m_findEdit = new QLineEdit(bar);
    m_findEdit->setPlaceholderText(QStringLiteral("Buscar"));
    m_findEdit->setMaximumWidth(180);
    connect(m_findEdit, &QLineEdit::returnPressed, this, [this] { find(m_findEdit->text()); });
    bar->addWidget(m_findEdit);
    bar->addAction(QStringLiteral("Buscar"), this, [this] { find(m_findEdit->text()); });
    bar->addSeparator();
    bar->addAction(QStringLiteral("Cerrar"), this, &QDialog::accept);
}

void PreviewWindow::goToPage(int page)
{
    page = std::clamp(page, 1, std::max(1, pageCount()));
    if (page == m_page)
        return;
    m_page = page;
    render();
}

void PreviewWindow::setZoom(double zoom)
{
    m_zoom = std::clamp(zoom, 0.1, 8.0);
    render();
}

void PreviewWindow::render()
{
    if (m_pageBox->value() != m_page) {
        const QSignalBlocker block(m_pageBox);
        m_pageBox->setValue(m_page);
    }
    if (m_report.pages.empty()) {
        m_canvas->clear();
        m_status->setText(QStringLiteral("El reporte no tiene páginas"));
        return;
    }
    const double dpi = logicalDpiX() * m_zoom;
    m_canvas->setPixmap(QPixmap::fromImage(renderPage(m_report.pages[m_page - 1], dpi)));
    m_canvas->adjustSize();
    m_status->setText(QStringLiteral("Página %1 de %2   Zoom %3 %").arg(m_page).arg(pageCount()).arg(qRound(m_zoom * 100)));
}

bool PreviewWindow::find(const QString &text)
{
    if (text.isEmpty() || m_report.pages.empty())
        return false;
    const int count = pageCount();
    for (int step = 1; step <= count; ++step) {
        const int p = (m_page - 1 + step) % count;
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

void PreviewWindow::print()
{
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, this);
    dialog.setMinMax(1, std::max(1, pageCount()));
    if (dialog.exec() != QDialog::Accepted)
        return;
    try {
        setUpPagedDevice(printer, m_report.setup);
        const bool range = printer.printRange() == QPrinter::PageRange;
        paintPages(m_report, printer, range ? printer.fromPage() : 1, range ? printer.toPage() : 0);
    } catch (const rtl::Exception &e) {
        QMessageBox::critical(this, QStringLiteral("Error"), e.message());
    }
}

bool PreviewWindow::exportTo(Export &exp, const QString &fileName)
{
    std::unique_ptr<QProgressDialog> progress;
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
        return true;
    } catch (const rtl::Exception &e) {
        progress.reset();
        QMessageBox::critical(this, QStringLiteral("Error"), e.message());
        return false;
    }
}

void PreviewWindow::exportWithDialog(Export *exp)
{
    QFileDialog::Options options;
    if (!exp->overwritePrompt)
        options |= QFileDialog::DontConfirmOverwrite;
    QString fileName = QFileDialog::getSaveFileName(this, QStringLiteral("Exportar a %1").arg(exp->caption()), QString(),
                                                    exp->fileFilter(), nullptr, options);
    if (fileName.isEmpty())
        return;
    if (QFileInfo(fileName).suffix().isEmpty())
        fileName += u'.' + exp->defaultSuffix();
    exportTo(*exp, fileName);
}

} // namespace rtl::report
