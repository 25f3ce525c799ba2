#pragma once

#include "platform/report/layout.h"

#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QImage;
class QLabel;
class QListWidget;
class QScrollArea;

namespace rtl::report {

// While one lives (on the interface thread), the errors of the preview
// windows are kept here instead of shown in a modal box: a caller that runs
// without a user (an unattended export) reads them and reports them itself.
class PreviewErrors
{
public:
    PreviewErrors();
    ~PreviewErrors();
    PreviewErrors(const PreviewErrors &) = delete;
    PreviewErrors &operator=(const PreviewErrors &) = delete;

    const QStringList &messages() const noexcept { return m_messages; }

    // Keeps the message in the innermost one alive, else shows it in a
    // modal error box over the parent.
    static void show(QWidget *parent, const QString &message);

private:
    QStringList m_messages;
    PreviewErrors *m_outer;
};

// The page view of a preview: one page of its own copy of a prepared report
// at a zoom, page navigation, the pages' outline with thumbnails, find, the
// edits of the pages' texts, a status line, and the pages of a report still
// being laid out arriving between events.
class PreviewWidget : public QWidget
{
    Q_OBJECT

public:
    explicit PreviewWidget(const PreparedReport &report, QWidget *parent = nullptr);
    ~PreviewWidget() override;

    const PreparedReport &report() const { return m_report; }
    int pageCount() const { return int(m_report.pages.size()); }
    int currentPage() const { return m_page; } // from 1
    double zoom() const { return m_zoom; }     // 1.0 = 100 %

    // Called between events, each call laying out a slice and appending the
    // pages since, until it returns true; raises rtl::Exception on failure.
    using MorePages = std::function<bool(PageList &pages)>;
    void setMorePages(MorePages more);
    bool complete() const { return !m_more; }
    // Lays out the rest now, handling events other than user input between
    // slices; false when the layout failed (with an error box).
    bool completeLayout();
    // Shows other pages in place of these, with no layout to follow.
    void replaceReport(PreparedReport report);

    void goToPage(int page);
    void setZoom(double zoom);
    void fitPageWidth();
    // Finds the text (any case) as a viewer does: a new text goes to its
    // first match from the current page on, the same text again to its next
    // match, wrapping around. Every match of the page shown is highlighted,
    // the view scrolls to the current one and the status line counts them
    // ("3 de 41"); false when there is none.
    bool find(const QString &text);
    bool findNext() { return step(+1); }
    bool findPrevious() { return step(-1); }
    int matchCount() const { return int(m_matches.size()); }
    const QString &findText() const { return m_findText; }
    int currentMatch() const { return m_match + 1; } // from 1; 0: none
    // The current match's rectangle on the canvas, in its pixels (empty
    // without one).
    QRect currentMatchRect() const;
    QWidget *canvas() const;

    // Changes the text of a text item of a page (from 1); false for an item
    // that is not text.
    bool editText(int page, int item, const QString &text);
    bool edited() const { return m_unedited.has_value(); }
    void undoEdits();

    bool outlineVisible() const;
    void setOutlineVisible(bool on);
    // True once all the outline's thumbnails are drawn.
    bool thumbnailsReady() const;
    // The text of the page shown, line by line.
    QString pageText() const;
    // A message in the status line, until the page or the pages change.
    void showMessage(const QString &text);

    // Lines of the page shown selected as a reader sees them (a row of
    // several items is one line), by a mouse drag over the page, Shift+Up
    // and Shift+Down, or Ctrl+A for the whole page; Ctrl+C copies them. A
    // new page drops the selection.
    void selectLines(int first, int last); // from 0, in reading order; clamped
    void clearSelection();
    int selectedLineCount() const;
    // The selected lines' text, one a line ("" without a selection).
    QString selectedText() const;
    // Puts the selected text on the clipboard; false without a selection.
    bool copySelection();

signals:
    void pageShown(int page);
    // The number of pages or the edits changed.
    void pagesChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Match
    {
        int page, item, line, from, length;
    };
    bool step(int direction);
    void findMatches();
    QRectF matchRect(const Match &m) const; // in millimetres on its page
    void showMatch();
    void paintMatches(QImage &image, double dpi) const; // the page shown's matches
    void paintSelection(QImage &image, double dpi);     // its selected lines
    void createOutline();
    void fillOutline();
    void addOutlineEntries();
    void renderThumbnails();
    void redrawThumbnail(int page); // from 1, when the outline shows
    void showReport(PreparedReport report);
    void layoutSlice();
    void showStatus();
    void render();
    int lineAt(QPoint canvasPoint) const; // the page's line nearest a point
    bool selectionEvent(QObject *watched, QEvent *event);

    PreparedReport m_report;
    std::optional<PreparedReport> m_unedited;
    MorePages m_more;
    bool m_inSlice = false;
    bool m_layoutFailed = false;
    int m_page = 1;
    int m_nextThumbnail = 0;
    double m_zoom = 1.0;
    QListWidget *m_outline = nullptr;
    QScrollArea *m_area = nullptr;
    QLabel *m_canvas = nullptr;
    QLabel *m_status = nullptr;
    QString m_findText;
    std::vector<Match> m_matches;
    bool m_matchesStale = false;
    int m_match = -1;
    int m_selFirst = -1; // where the selection began, -1: none
    int m_selLast = -1;  // where it ends now
    int m_selPage = 0;
    bool m_dragging = false;
};

} // namespace rtl::report
