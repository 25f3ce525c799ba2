#pragma once

#include "platform/report/definition.h"

#include <QDialog>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QRadioButton;

namespace rtl::report {

// A paper the page set-up offers: its name, size in millimetres (portrait)
// and the platform's paper number.
struct Paper
{
    QString name;
    double width;
    double height;
    int code;
};

const std::vector<Paper> &papers();

// Paper, orientation and margins of a report. The caller lays the report
// out again with the accepted set-up.
class PageSetupDialog : public QDialog
{
    Q_OBJECT

public:
    explicit PageSetupDialog(const PageSetup &setup, QWidget *parent = nullptr);

    PageSetup setup() const;
    void setSetup(const PageSetup &setup);

    // Empty when the set-up leaves room to print; else the reason, in Spanish.
    static QString problem(const PageSetup &setup);

    void accept() override;

private:
    void updateSummary();

    QComboBox *m_paper = nullptr;
    QRadioButton *m_portrait = nullptr;
    QRadioButton *m_landscape = nullptr;
    QDoubleSpinBox *m_left = nullptr;
    QDoubleSpinBox *m_top = nullptr;
    QDoubleSpinBox *m_right = nullptr;
    QDoubleSpinBox *m_bottom = nullptr;
    QLabel *m_summary = nullptr;
    PageSetup m_custom; // a paper not in the list keeps its size
};

} // namespace rtl::report
