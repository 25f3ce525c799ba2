// The preview window's printing, exports and prepared-report files.
#include "platform/report/preview.h"

#include "platform/core/error.h"
#include "platform/report/export.h"
#include "platform/report/paint.h"
#include "platform/report/preparedfile.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QStandardPaths>

namespace rtl::report {

namespace {

// A file name made of the report's name: characters that folders do not
// take become "-".
QString safeFileName(QString name)
{
    static const QString bad = QStringLiteral("/\\:*?\"<>|");
    // Control characters are replaced before the trimming, so a tab at the end becomes "-" instead
    // of being cut. "Ventas 1/2: norte" gives "Ventas 1-2- norte".
    for (QChar &c : name)
        if (bad.contains(c) || c.unicode() < 32)
            c = u'-';
    name = name.trimmed();
    return name.isEmpty() ? QStringLiteral("Reporte") : name;
}

// The user's documents folder, made when the account has none yet; the home
// folder when it cannot be.
QString documentsFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // mkpath also succeeds when the folder is already there, so home is used only when there is no
    // usable documents path.
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return QDir::homePath();
    return folder;
}

} // namespace

void PreviewWindow::print()
{
    // The dialog's page range and the progress need the final page count, so the layout is
    // finished before either is made.
    if (!completeLayout())
        return;
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(m_name);
    QPrintDialog dialog(&printer, this);
    // Keeps the range valid, 1 to 1, when the report has no pages.
    dialog.setMinMax(1, std::max(1, pageCount()));
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The pages go to the printer one at a time, the window painting
    // between them and the progress showing for a long report.
    QProgressDialog progress(QStringLiteral("Imprimiendo…"), QString(), 0, pageCount(), this);
    // Being modal makes setValue process events, which is what lets the window paint between
    // pages. The empty button text above leaves the dialog without a cancel button.
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    // Each call brings its own total, which replaces the page count set at first. After a failure
    // the bar may have stopped short of its maximum, so it is reset by hand.
    if (!printTo(printer, [&](int done, int total) {
            progress.setMaximum(total);
            progress.setValue(done);
        }))
        progress.reset();
}

bool PreviewWindow::printTo(QPrinter &printer, const std::function<void(int done, int total)> &progress)
{
    if (!completeLayout())
        return false;
    // The caller's file name is kept because the printer is pointed at another path while it
    // writes; it is put back on success and on failure alike.
    const QString target = printer.outputFileName();
    try {
        // Declared inside the try, so that on an exception it is destroyed before the handler
        // runs, without having been committed.
        std::unique_ptr<OwnerOnlyFile> file;
        if (!target.isEmpty()) {
            file = std::make_unique<OwnerOnlyFile>(target);
            printer.setOutputFileName(file->path());
        }
        // The paper and margins have to be set before painting begins on the printer.
        setUpPagedDevice(printer, report().setup);
        const bool range = printer.printRange() == QPrinter::PageRange;
        // The printer's from and to pages count only when its range is PageRange; otherwise 1 and
        // 0 are passed instead.
        paintPages(report(), printer, range ? printer.fromPage() : 1, range ? printer.toPage() : 0, progress);
        if (file) {
            // A printer given another name ends the file it writes.
            printer.setOutputFileName(QString());
            // Commit comes only after the printer has let go of the file, and the caller's name
            // goes back only after the commit.
            file->commit();
            printer.setOutputFileName(target);
            m_view->showMessage(QStringLiteral("Impreso en %1").arg(QDir::toNativeSeparators(target)));
        }
        return true;
    } catch (const rtl::Exception &e) {
        printer.setOutputFileName(target);
        error(e.message());
        return false;
    }
}

bool PreviewWindow::exportTo(Export &exp, const QString &fileName)
{
    if (!completeLayout())
        return false;
    std::unique_ptr<QProgressDialog> progress;
    // Only exports that ask for it get a progress dialog; the callback is handed over in both
    // cases and does nothing without one.
    if (exp.showProgress) {
        progress = std::make_unique<QProgressDialog>(QStringLiteral("Exportando…"), QString(), 0, pageCount(), this);
        progress->setWindowModality(Qt::WindowModal);
        progress->setMinimumDuration(500);
    }
    try {
        exp.exportTo(report(), fileName, [&](int done, int total) {
            if (progress) {
                progress->setMaximum(total);
                progress->setValue(done);
            }
        });
        m_view->showMessage(QStringLiteral("Exportado a %1").arg(QDir::toNativeSeparators(fileName)));
        return true;
    } catch (const rtl::Exception &e) {
        // Removes the window-modal progress before the error box opens, so that it does not stay
        // up beside the message.
        progress.reset();
        error(e.message());
        return false;
    }
}

QString PreviewWindow::proposedFileName(const QString &suffix) const
{
    return QDir(documentsFolder()).filePath(safeFileName(m_name) + u'.' + suffix);
}

QString PreviewWindow::quickExport()
{
    Export *exp = nullptr;
    // Takes the first export, then lets the first PDF one replace it. With suffixes xlsx, pdf, pdf
    // the second is chosen: the third finds a PDF already held.
    for (Export *e : m_exports)
        if (!exp || (e->defaultSuffix() == QLatin1String("pdf") && exp->defaultSuffix() != QLatin1String("pdf")))
            exp = e;
    if (!exp)
        return QString();
    QString fileName = proposedFileName(exp->defaultSuffix());
    // Never over a file the user already has.
    for (int n = 2; QFileInfo::exists(fileName); ++n)
        fileName = QDir(documentsFolder())
                       .filePath(QStringLiteral("%1 (%2).%3").arg(safeFileName(m_name)).arg(n).arg(exp->defaultSuffix()));
    return exportTo(*exp, fileName) ? fileName : QString();
}

void PreviewWindow::exportWithDialog(Export *exp)
{
    QFileDialog::Options options;
    // An export with overwritePrompt off turns off the file dialog's own question about replacing
    // a file.
    if (!exp->overwritePrompt)
        options |= QFileDialog::DontConfirmOverwrite;
    QString fileName = QFileDialog::getSaveFileName(this, QStringLiteral("Exportar a %1").arg(exp->caption()),
                                                    proposedFileName(exp->defaultSuffix()), exp->fileFilter(), nullptr, options);
    if (fileName.isEmpty())
        return;
    // Only a name without a suffix gets one: "ventas" becomes "ventas.pdf" for a PDF export, while
    // "ventas.txt" stays as typed.
    if (QFileInfo(fileName).suffix().isEmpty())
        fileName += u'.' + exp->defaultSuffix();
    exportTo(*exp, fileName);
}

bool PreviewWindow::savePreparedTo(const QString &fileName)
{
    // Without the rest of the layout the file would hold only the pages made so far.
    if (!completeLayout())
        return false;
    try {
        savePrepared(report(), fileName);
        m_view->showMessage(QStringLiteral("Reporte guardado en %1").arg(QDir::toNativeSeparators(fileName)));
        return true;
    } catch (const rtl::Exception &e) {
        error(e.message());
        return false;
    }
}

bool PreviewWindow::openPrepared(const QString &fileName)
{
    try {
        // Loading comes before any change to the window, so a file that cannot be read leaves the
        // pages, the name and the reflow as they were.
        PreparedReport report = loadPrepared(fileName);
        // The pages come from a file: there is no report to lay out again.
        m_reflow = {};
        // Drops the last suffix only: "norte.v2.abc" proposes "norte.v2".
        m_name = QFileInfo(fileName).completeBaseName();
        setReportName(m_name);
        m_view->replaceReport(std::move(report));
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
    // An empty name means the dialog was cancelled.
    if (fileName.isEmpty())
        return;
    if (QFileInfo(fileName).suffix().isEmpty())
        fileName += u'.' + preparedFileSuffix();
    savePreparedTo(fileName);
}

void PreviewWindow::openWithDialog()
{
    const QString fileName =
        QFileDialog::getOpenFileName(this, QStringLiteral("Abrir un reporte preparado"), documentsFolder(), preparedFileFilter());
    if (!fileName.isEmpty())
        openPrepared(fileName);
}

} // namespace rtl::report
