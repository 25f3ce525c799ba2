#include "host/forms/dbedit.h"

#include "host/session/mensajes.h"
#include "platform/data/datasource.h"

TDBEdit::TDBEdit(QWidget *parent)
    : QLineEdit(parent)
{
    connect(this, &QLineEdit::textEdited, this, [this] { EjecutarManejador([this] { escrito(); }); });
    connect(this, &QLineEdit::returnPressed, this, [this] { EjecutarManejador([this] { UpdateRecord(); }); });
}

void TDBEdit::setDataSource(rtl::DataSource *source)
{
    if (m_source)
        disconnect(m_source.data(), nullptr, this, nullptr);
    m_source = source;
    if (source) {
        connect(source, &rtl::DataSource::stateChange, this, &TDBEdit::mostrar);
        connect(source, &rtl::DataSource::dataChange, this, [this](rtl::Field *field) {
            if (!field || field->fieldName().compare(m_fieldName, Qt::CaseInsensitive) == 0)
                mostrar();
        });
    }
    mostrar();
}

void TDBEdit::setDataField(const QString &name)
{
    m_fieldName = name;
    mostrar();
}

rtl::Field *TDBEdit::Campo() const
{
    rtl::DataSet *ds = m_source ? m_source->dataSet() : nullptr;
    return ds && ds->active() ? ds->findField(m_fieldName) : nullptr;
}

void TDBEdit::mostrar()
{
    if (m_writing)
        return;
    rtl::Field *f = Campo();
    // A cancel or a record change drops what was typed.
    m_modified = false;
    setText(f ? f->asString() : QString());
    setEnabled(f != nullptr);
}

void TDBEdit::escrito()
{
    rtl::Field *f = Campo();
    if (!f)
        return;
    m_modified = true;
    rtl::DataSet *ds = f->dataSet();
    if (!ds->isEditing()) {
        const QString typed = text();
        const int cursor = cursorPosition();
        m_writing = true;
        try {
            ds->edit();
        } catch (...) {
            m_writing = false;
            throw;
        }
        m_writing = false;
        setText(typed);
        setCursorPosition(cursor);
    }
}

void TDBEdit::UpdateRecord()
{
    rtl::Field *f = Campo();
    if (!f || !m_modified)
        return;
    rtl::DataSet *ds = f->dataSet();
    if (!ds->isEditing())
        ds->edit();
    f->setAsString(text()); // raises for a text that is not a value
    m_modified = false;
    mostrar();
}

void TDBEdit::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    EjecutarManejador([this] { UpdateRecord(); });
}
