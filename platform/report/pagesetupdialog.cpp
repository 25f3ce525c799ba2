/*
 * Lets the user choose a report's paper, orientation and margins, and refuses a choice that leaves
 * too little room to print. setSetup fills the controls from a PageSetup, and setup reads them
 * back on top of the copy kept in m_custom. A change in the controls runs updateSummary, which
 * shows either the printable area or the reason given by problem; accept asks problem too, so the
 * label and the OK button agree. A position in the paper box is also a position in papers(), and
 * one past the end of that list stands for the report's own size.
 */
#include "platform/report/pagesetupdialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QRadioButton>
#include <QVBoxLayout>
#include <cmath>

namespace rtl::report {

namespace {

// The smallest printable area a report can be laid out on.
constexpr double MinPrintable = 20;

// The box clamps and rounds what it is given: with one decimal and a range of 0 to 100 mm, a
// margin of 12.34 is read back as 12.3.
QDoubleSpinBox *marginBox(QWidget *parent, const QString &name)
{
    auto *box = new QDoubleSpinBox(parent);
    box->setObjectName(name);
    box->setRange(0, 100);
    box->setDecimals(1);
    box->setSingleStep(1);
    box->setSuffix(QStringLiteral(" mm"));
    return box;
}

// Equal within half of the tenth of a millimetre that is shown: 215.94 matches 215.9, while 216
// does not.
bool same(double a, double b)
{
    return std::abs(a - b) < 0.05;
}

} // namespace

// The order matters: the dialog uses a position in this list as the index in its paper box. The
// list is built on the first call and shared afterwards.
const std::vector<Paper> &papers()
{
    static const std::vector<Paper> list = {
        {QStringLiteral("Carta (215,9 × 279,4 mm)"), 215.9, 279.4, 1},
        {QStringLiteral("Oficio (215,9 × 355,6 mm)"), 215.9, 355.6, 5},
        {QStringLiteral("Ejecutivo (184,2 × 266,7 mm)"), 184.15, 266.7, 7},
        {QStringLiteral("A4 (210 × 297 mm)"), 210, 297, 9},
        {QStringLiteral("A5 (148 × 210 mm)"), 148, 210, 11},
        {QStringLiteral("Folio (215,9 × 330,2 mm)"), 215.9, 330.2, 14},
    };
    return list;
}

PageSetupDialog::PageSetupDialog(const PageSetup &setup, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ConfigurarPagina"));
    setWindowTitle(QStringLiteral("Configurar página"));
    auto *layout = new QVBoxLayout(this);

    auto *paperGroup = new QGroupBox(QStringLiteral("Papel"), this);
    auto *paperLayout = new QVBoxLayout(paperGroup);
    m_paper = new QComboBox(paperGroup);
    m_paper->setObjectName(QStringLiteral("Papel"));
    // The listed papers go in first and in order, so that index i in the box is papers()[i].
    for (const Paper &p : papers())
        m_paper->addItem(p.name, p.code);
    paperLayout->addWidget(m_paper);
    auto *orientation = new QHBoxLayout;
    m_portrait = new QRadioButton(QStringLiteral("Vertical"), paperGroup);
    m_portrait->setObjectName(QStringLiteral("Vertical"));
    m_landscape = new QRadioButton(QStringLiteral("Horizontal"), paperGroup);
    m_landscape->setObjectName(QStringLiteral("Horizontal"));
    orientation->addWidget(m_portrait);
    orientation->addWidget(m_landscape);
    orientation->addStretch();
    paperLayout->addLayout(orientation);
    layout->addWidget(paperGroup);

    auto *marginGroup = new QGroupBox(QStringLiteral("Márgenes"), this);
    auto *form = new QFormLayout(marginGroup);
    m_left = marginBox(marginGroup, QStringLiteral("MargenIzquierdo"));
    m_top = marginBox(marginGroup, QStringLiteral("MargenSuperior"));
    m_right = marginBox(marginGroup, QStringLiteral("MargenDerecho"));
    m_bottom = marginBox(marginGroup, QStringLiteral("MargenInferior"));
    form->addRow(QStringLiteral("Izquierdo:"), m_left);
    form->addRow(QStringLiteral("Superior:"), m_top);
    form->addRow(QStringLiteral("Derecho:"), m_right);
    form->addRow(QStringLiteral("Inferior:"), m_bottom);
    layout->addWidget(marginGroup);

    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("Resumen"));
    layout->addWidget(m_summary);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // accept is virtual, so the OK button reaches this class's override and its check.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // The controls are filled before their signals are connected, so the summary is worked out
    // once, at the end, and not for each half-filled state.
    setSetup(setup);
    connect(m_paper, &QComboBox::currentIndexChanged, this, &PageSetupDialog::updateSummary);
    // Both radio buttons have the same parent and exclude each other, so either choice toggles
    // this one and one connection is enough.
    connect(m_portrait, &QRadioButton::toggled, this, &PageSetupDialog::updateSummary);
    for (QDoubleSpinBox *box : {m_left, m_top, m_right, m_bottom})
        connect(box, &QDoubleSpinBox::valueChanged, this, &PageSetupDialog::updateSummary);
    updateSummary();
}

void PageSetupDialog::setSetup(const PageSetup &setup)
{
    // setup() starts from this copy, so whatever has no control here comes back unchanged.
    m_custom = setup;
    int index = -1;
    for (size_t i = 0; i < papers().size(); ++i)
        if (same(papers()[i].width, setup.paperWidth) && same(papers()[i].height, setup.paperHeight))
            index = int(i);
    // A size that matches no listed paper gets an entry of its own after the list. With six papers
    // it lands at index 6 or later, which setup() takes as a sign to keep the size in m_custom.
    if (index < 0) {
        m_paper->addItem(QStringLiteral("Del reporte (%1 × %2 mm)")
                             .arg(QLocale().toString(setup.paperWidth, 'f', 1), QLocale().toString(setup.paperHeight, 'f', 1)),
                         setup.paperCode);
        index = m_paper->count() - 1;
    }
    m_paper->setCurrentIndex(index);
    // Qt ignores unchecking the checked button of an exclusive pair; checking the other one is
    // what clears it, so both calls are needed.
    m_portrait->setChecked(setup.orientation == Orientation::Portrait);
    m_landscape->setChecked(setup.orientation == Orientation::Landscape);
    m_left->setValue(setup.leftMargin);
    m_top->setValue(setup.topMargin);
    m_right->setValue(setup.rightMargin);
    m_bottom->setValue(setup.bottomMargin);
}

PageSetup PageSetupDialog::setup() const
{
    PageSetup s = m_custom;
    const int index = m_paper->currentIndex();
    // Other indexes, -1 included, leave the paper size and code of m_custom as they are.
    if (index >= 0 && index < int(papers().size())) {
        const Paper &p = papers()[size_t(index)];
        s.paperWidth = p.width;
        s.paperHeight = p.height;
        s.paperCode = p.code;
    }
    s.orientation = m_landscape->isChecked() ? Orientation::Landscape : Orientation::Portrait;
    s.leftMargin = m_left->value();
    s.topMargin = m_top->value();
    s.rightMargin = m_right->value();
    s.bottomMargin = m_bottom->value();
    return s;
}

QString PageSetupDialog::problem(const PageSetup &s)
{
    // A page height of 210 mm with top and bottom margins of 100 mm leaves 10 mm, below
    // MinPrintable, and is refused.
    const double width = s.printableWidth();
    const double height = s.pageHeight() - s.topMargin - s.bottomMargin;
    // Margins may add up to more than the page; the message then shows 0 and not a negative size.
    if (width < MinPrintable || height < MinPrintable)
        return QStringLiteral("Los márgenes dejan un área de impresión de %1 × %2 mm; se necesitan al menos %3 mm "
                              "de ancho y de alto.")
            .arg(QLocale().toString(std::max(0.0, width), 'f', 1), QLocale().toString(std::max(0.0, height), 'f', 1))
            .arg(MinPrintable);
    return QString();
}

void PageSetupDialog::accept()
{
    const QString reason = problem(setup());
    if (!reason.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Configurar página"), reason);
        // Returning without calling the base class keeps the dialog open, with the user's values
        // still in it.
        return;
    }
    QDialog::accept();
}

void PageSetupDialog::updateSummary()
{
    const PageSetup s = setup();
    const QString reason = problem(s);
    m_summary->setText(reason.isEmpty() ? QStringLiteral("Área de impresión: %1 × %2 mm")
                                              .arg(QLocale().toString(s.printableWidth(), 'f', 1),
                                                   QLocale().toString(s.pageHeight() - s.topMargin - s.bottomMargin, 'f', 1))
                                        : reason);
}

} // namespace rtl::report
