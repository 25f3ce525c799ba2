#pragma once

#include "platform/report/export.h"
#include "platform/report/layout.h"

#include <QDialog>
#include <QList>

class QLabel;
class QLineEdit;
class QScrollArea;
class QSpinBox;

namespace rtl::report {

// The preview of a prepared report: one page at a time at a zoom, with
// print, the report's exports, zoom, find and page navigation.
class PreviewWindow : public QDialog
{
    Q_OBJECT

public:
    PreviewWindow(const PreparedReport &report, QList<Export *> exports, QWidget *parent = nullptr);
    ~PreviewWindow() override;

    int pageCount() const { return int(m_report.pages.size()); }
    int currentPage() const { return m_page; } // from 1
    double zoom() const { return m_zoom; }     // 1.0 = 100 %

    void goToPage(int page);
    void setZoom(double zoom);
    // Finds the text (any case) from the page after the current one on,
    // wrapping around; shows that page and returns whether it was found.
    bool find(const QString &text);

    void print();
    // Exports to the file (no dialog); shows an error box on failure.
    bool exportTo(Export &exp, const QString &fileName);

private:
    void createToolBar();
    void exportWithDialog(Export *exp);
    void render();

    const PreparedReport &m_report;
    QList<Export *> m_exports;
    int m_page = 1;
    double m_zoom = 1.0;
    QScrollArea *m_area = nullptr;
    QLabel *m_canvas = nullptr;
    QSpinBox *m_pageBox = nullptr;
    QLabel *m_status = nullptr;
    QLineEdit *m_findEdit = nullptr;
};

} // namespace rtl::report
