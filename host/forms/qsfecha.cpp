/*
 * Opens a popup calendar from a button click or a key and writes the picked day to a dataset
 * field. Clicks and both key handlers lead to abrirCalendario, and the calendar's signals lead to
 * elegido, which stores the date through Seleccionar, closes the popup and returns the focus. The
 * field is looked up through Campo each time, so the data source may change or close between uses.
 */
#include "host/forms/qsfecha.h"

#include <QLocale>

#include "host/forms/glifos.h"
#include "host/session/mensajes.h"
#include "platform/data/datasource.h"

#include <QCalendarWidget>

TQsFecha::TQsFecha(QWidget *parent) : QToolButton(parent)
{
    setAutoRaise(true);
    setIcon(Glifo(TGlifo::Calendario));
    setIconSize(QSize(16, 16));
    setFixedSize(28, 28);
    setToolTip(QStringLiteral("Seleccionar fecha (Alt+Abajo)"));
    setAccessibleName(QStringLiteral("Calendario"));
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QToolButton::clicked, this, [this] { EjecutarManejador([this] { abrirCalendario(); }); });
}

TQsFecha::~TQsFecha()
{
    delete m_calendario.data();
}

rtl::Field *TQsFecha::Campo() const
{
    rtl::DataSet *dataSet = m_dataSource ? m_dataSource->dataSet() : nullptr;
    if (!dataSet || !dataSet->active())
        return nullptr;
    return dataSet->fieldByName(m_dataField);
}

void TQsFecha::Seleccionar(const QDate &pDtFecha)
{
    rtl::Field *field = Campo();
    if (!field)
        return;
    rtl::DataSet *dataSet = field->dataSet();
    // The dataset is put in edit state before the field is written; one already editing keeps its
    // pending changes.
    if (!dataSet->isEditing())
        dataSet->edit();
    field->setAsDateTime(rtl::FromQDate(pDtFecha));
}

void TQsFecha::setEditor(QWidget *editor)
{
    // The filter is taken off the previous editor, so its keys no longer open this calendar.
    if (m_editor)
        m_editor->removeEventFilter(this);
    m_editor = editor;
    if (editor)
        editor->installEventFilter(this);
}

// Modifiers must match exactly: Shift+F4 or a plain Down is left to the widget.
bool TQsFecha::teclaAbrir(const QKeyEvent &event)
{
    return (event.key() == Qt::Key_F4 && event.modifiers() == Qt::NoModifier)
           || (event.key() == Qt::Key_Down && event.modifiers() == Qt::AltModifier);
}

bool TQsFecha::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_editor && event->type() == QEvent::KeyPress && teclaAbrir(*static_cast<QKeyEvent *>(event))) {
        EjecutarManejador([this] { abrirCalendario(); });
        // Returning true keeps the key from the editor, which would otherwise also act on it.
        return true;
    }
    return QToolButton::eventFilter(watched, event);
}

void TQsFecha::keyPressEvent(QKeyEvent *event)
{
    if (teclaAbrir(*event)) {
        EjecutarManejador([this] { abrirCalendario(); });
        return;
    }
    QToolButton::keyPressEvent(event);
}

void TQsFecha::elegido(const QDate &date)
{
    EjecutarManejador([&] { Seleccionar(date); });
    if (m_calendario)
        m_calendario->close();
    if (m_editor)
        m_editor->setFocus(Qt::OtherFocusReason);
}

void TQsFecha::abrirCalendario()
{
    rtl::Field *field = Campo();
    if (!field || field->readOnly())
        return;
    // Any earlier popup is destroyed first, so one calendar exists at a time; deleting null is
    // harmless.
    delete m_calendario.data();
    auto *calendar = new QCalendarWidget(this);
    calendar->setObjectName(objectName() + QStringLiteral("Calendario"));
    calendar->setWindowFlags(Qt::Popup);
    // Closing destroys the calendar, and the QPointer then becomes null by itself.
    calendar->setAttribute(Qt::WA_DeleteOnClose);
    calendar->setGridVisible(true);
    calendar->setFirstDayOfWeek(Qt::Monday);
    // Month and day names in the user's language; a system without a
    // locale of its own gets the product's Spanish, as the demo does.
    if (QLocale().language() == QLocale::C)
        calendar->setLocale(QLocale(QLocale::Spanish, QLocale::Colombia));
    // An empty field opens on today, but nothing is written until a day is picked.
    calendar->setSelectedDate(field->isNull() ? QDate::currentDate() : rtl::ToQDate(field->asDateTime()));
    calendar->setAccessibleName(QStringLiteral("Calendario"));
    // A click or Enter on a day picks it; Escape closes the popup.
    connect(calendar, &QCalendarWidget::clicked, this, &TQsFecha::elegido);
    connect(calendar, &QCalendarWidget::activated, this, &TQsFecha::elegido);
    calendar->adjustSize();
    // Puts the popup's top left corner at the button's lower left, in screen coordinates because a
    // popup is a top-level window.
    calendar->move(mapToGlobal(QPoint(0, height())));
    m_calendario = calendar;
    calendar->show();
    calendar->setFocus(Qt::PopupFocusReason);
}
