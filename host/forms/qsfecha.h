#pragma once

#include "platform/data/datasource.h"

#include <QCalendarWidget>
#include <QDate>
#include <QKeyEvent>
#include <QPointer>
#include <QString>
#include <QToolButton>

// The date picker: a flat button beside a date edit that opens a calendar
// on the date of its field and writes the chosen day into that field
// (putting a browsing dataset in edit state; the caller posts).
class TQsFecha : public QToolButton
{
    Q_OBJECT

public:
    explicit TQsFecha(QWidget *parent = nullptr);
    ~TQsFecha() override;

    rtl::DataSource *DataSource() const { return m_dataSource.data(); }
    void setDataSource(rtl::DataSource *source) { m_dataSource = source; }
    const QString &DataField() const noexcept { return m_dataField; }
    void setDataField(const QString &field) { m_dataField = field; }

    // The bound field, or nullptr while the source has no open dataset.
    rtl::Field *Campo() const;
    // Writes `pDtFecha` (no time of day) into the field, as a pick does.
    void Seleccionar(const QDate &pDtFecha);

    // The open calendar, nullptr while closed.
    QCalendarWidget *Calendario() const { return m_calendario.data(); }

    // The edit of the same field: Alt+Down or F4 in it (or on the button)
    // opens the calendar, and the focus goes back to it after a pick.
    void setEditor(QWidget *editor);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void abrirCalendario();
    static bool teclaAbrir(const QKeyEvent &event);
    void elegido(const QDate &date);

    QPointer<rtl::DataSource> m_dataSource;
    QString m_dataField;
    QPointer<QCalendarWidget> m_calendario;
    QPointer<QWidget> m_editor;
};
