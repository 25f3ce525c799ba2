#pragma once

#include "platform/report/export.h"
#include "platform/report/layout.h"
#include "platform/report/previewwidget.h"

#include <QDialog>
#include <QList>
#include <functional>

class QKeyEvent;
class QLineEdit;
class QPrinter;
class QSpinBox;
class QToolBar;

namespace rtl::report {

// The preview window of a prepared report: its page view (PreviewWidget)
// under a toolbar with print, open and save of prepared reports, the
// report's exports and a quick PDF export, find, zoom, the pages' outline,
// page set-up, tools, editing of the page's texts, and page navigation.
// The page view works on its own copy of the pages, so edits and an opened
// file reach printing, the exports and saving, never the report they came from.
class PreviewWindow : public QDialog
{
    Q_OBJECT

public:
    // Lays the report out again on another page set-up; raises
    // rtl::Exception when the report does not fit it.
    using Reflow = std::function<PreparedReport(const PageSetup &setup)>;

    PreviewWindow(const PreparedReport &report, QList<Export *> exports, QWidget *parent = nullptr);
    ~PreviewWindow() override;

    const PreparedReport &report() const { return m_view->report(); }
    int pageCount() const { return m_view->pageCount(); }
    int currentPage() const { return m_view->currentPage(); } // from 1
    double zoom() const { return m_view->zoom(); }            // 1.0 = 100 %
    QToolBar *toolBar() const { return m_bar; }
    PreviewWidget *view() const { return m_view; }

    // The name proposed for saved and exported files.
    QString reportName() const { return m_name; }
    void setReportName(const QString &name);
    // Without a reflow (a report opened from a file) page set-up is off.
    void setReflow(Reflow reflow);
    // Whether a page set-up laid the report out again.
    bool reflowed() const { return m_reflowed; }

    // A report still being laid out: the preview calls more between its
    // events, each call laying out a slice of a few milliseconds and
    // appending the pages since to pages, until it returns true. Printing,
    // the exports, saving, finding and the last page wait for the rest.
    using MorePages = PreviewWidget::MorePages;
    void setMorePages(MorePages more) { m_view->setMorePages(std::move(more)); }
    bool complete() const { return m_view->complete(); }
    // Lays out the rest now, handling events other than user input between
    // slices; false when the layout failed (with an error box).
    bool completeLayout() { return m_view->completeLayout(); }

    void goToPage(int page) { m_view->goToPage(page); }
    void setZoom(double zoom) { m_view->setZoom(zoom); }
    // Finds the text (any case) as the page view does: a new text from the
    // page shown on, the same one again at its next match.
    // The find box shows the text.
    bool find(const QString &text);
    // The next or the previous match of the find box's text (F3, Shift+F3).
    bool findNext();
    bool findPrevious();

    void print();
    // Prints the pages of the printer's range to it; a printer writing to a
    // file writes one that only its owner may read, as the exports do.
    // Shows an error box on failure.
    bool printTo(QPrinter &printer, const std::function<void(int done, int total)> &progress = {});
    void setFullScreen(bool on);
    // Exports to the file (no dialog); shows an error box on failure.
    bool exportTo(Export &exp, const QString &fileName);
    // Exports to PDF (else the first export) in the documents folder under
    // the report's name, numbered when taken; returns the file, or empty.
    QString quickExport();
    // The documents folder and the report's name with the suffix.
    QString proposedFileName(const QString &suffix) const;

    // Prepared-report files; both show an error box on failure.
    bool savePreparedTo(const QString &fileName);
    bool openPrepared(const QString &fileName);

    // Lays the report out on the set-up; false (with an error box) when it
    // cannot, the pages shown staying as they were.
    bool applyPageSetup(const PageSetup &setup);

    // Changes the text of a text item of a page (from 1), as the edit
    // dialog does; false for an item that is not text.
    bool editText(int page, int item, const QString &text) { return m_view->editText(page, item, text); }
    bool edited() const { return m_view->edited(); }
    void undoEdits() { m_view->undoEdits(); }

    bool outlineVisible() const { return m_view->outlineVisible(); }
    void setOutlineVisible(bool on);
    // The outline's page thumbnails are drawn a few at a time after it
    // opens; true once all are there.
    bool thumbnailsReady() const { return m_view->thumbnailsReady(); }
    // The text of the page shown, line by line, as the clipboard gets it.
    QString pageText() const { return m_view->pageText(); }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void createToolBar();
    void addFileButtons();
    void addFindButtons();
    void addViewButtons();
    void addToolButtons();
    void addPageButtons();
    void exportWithDialog(Export *exp);
    void openWithDialog();
    void saveWithDialog();
    void pageSetupWithDialog();
    void editWithDialog();
    void updateActions();
    void showPageNumber(int page);
    void error(const QString &message);

    PreviewWidget *m_view = nullptr;
    QList<Export *> m_exports;
    Reflow m_reflow;
    bool m_reflowed = false;
    QString m_name;
    QToolBar *m_bar = nullptr;
    QSpinBox *m_pageBox = nullptr;
    QLineEdit *m_findEdit = nullptr;
    QAction *m_pageSetupAction = nullptr;
    QAction *m_outlineAction = nullptr;
    QAction *m_undoAction = nullptr;
    QAction *m_fullScreenAction = nullptr;
};

} // namespace rtl::report
