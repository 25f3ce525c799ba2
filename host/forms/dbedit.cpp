#include "host/forms/dbedit.h"

#include "host/session/mensajes.h"
#include "platform/core/error.h"
#include "platform/core/format.h"
#include "platform/core/locale.h"
#include "platform/data/datasource.h"

#include <QFocusEvent>
#include <QRegularExpression>
#include <QTimer>

namespace {

// A day written with "-" or "." between its parts (30-06-2019) in the
// locale's separator, so the field's reader takes it as it takes 30/06/2019;
// any other text unchanged.
QString withDateSeparator(const QString &text)
{
    static const QRegularExpression other(QStringLiteral("^\\s*(\\d{1,2})[-.](\\d{1,2})[-.](\\d{2,4})(\\s.*)?$"));
    const QRegularExpressionMatch m = other.match(text);
    if (!m.hasMatch())
        return text;
    const QChar sep = rtl::formatSettings().dateSeparator;
    return m.captured(1) + sep + m.captured(2) + sep + m.captured(3) + m.captured(4);
}

} // namespace

TDBEdit::TDBEdit(QWidget *parent) : QLineEdit(parent)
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
    if (rtl::isDateType(f->dataType())) {
        const QString typed = withDateSeparator(text());
        rtl::TDateTime read = 0;
        if (!typed.trimmed().isEmpty() && !rtl::TryStrToDateTime(typed.trimmed(), read))
            throw rtl::Exception(QStringLiteral("'%1' no es una fecha válida. Escríbala como %2.")
                                     .arg(text().trimmed(), rtl::formatSettings().shortDateHint()));
        f->setAsString(typed);
    } else {
        f->setAsString(text()); // raises for a text that is not a value
    }
    m_modified = false;
    mostrar();
}

void TDBEdit::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    // A popup (a menu, the calendar) takes the focus for a moment only.
    if (event->reason() == Qt::PopupFocusReason)
        return;
    bool written = false;
    EjecutarManejador([&] {
        UpdateRecord();
        written = true;
    });
    // A text the field refused stays in the edit, and so does the focus, to
    // be mended.
    if (!written && isEnabled() && isVisible())
        QTimer::singleShot(0, this, [this] {
            setFocus(Qt::OtherFocusReason);
            selectAll();
        });
}
