#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QString>

namespace rtl {
class DataSource;
class Field;
} // namespace rtl

// A data-bound edit: it shows its field's value and, once the user types,
// puts the dataset in edit state and writes the text into the field when
// the edit is left or Enter is pressed (or when UpdateRecord is called
// before a post). A text the field does not take raises the field's error.
class TDBEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit TDBEdit(QWidget *parent = nullptr);

    void setDataSource(rtl::DataSource *source);
    rtl::DataSource *DataSource() const { return m_source.data(); }
    void setDataField(const QString &name);
    const QString &DataField() const noexcept { return m_fieldName; }
    rtl::Field *Campo() const; // nullptr while the source has no open dataset

    // Writes a typed text into the field; nothing when the user typed none.
    void UpdateRecord();
    bool Modificado() const noexcept { return m_modified; }

protected:
    void focusOutEvent(QFocusEvent *event) override;

private:
    void mostrar();
    void escrito();

    QPointer<rtl::DataSource> m_source;
    QString m_fieldName;
    bool m_modified = false;
    bool m_writing = false;
};
