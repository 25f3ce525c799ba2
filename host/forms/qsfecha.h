#pragma once

#include "platform/data/datasource.h"

#include <QCalendarWidget>
#include <QDate>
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

private:
    void abrirCalendario();

    QPointer<rtl::DataSource> m_dataSource;
    QString m_dataField;
    QPointer<QCalendarWidget> m_calendario;
};
