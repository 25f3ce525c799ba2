/*
 * Paints a fixed-height strip from two strings. The setters store a string and request a repaint,
 * and paintEvent centres the title vertically when there are no notes, or puts it at the top with
 * the notes at the bottom.
 */
#include "host/forms/qnotas.h"

#include <QLinearGradient>
#include <QPainter>

TQNotas::TQNotas(QWidget *parent) : QWidget(parent)
{
    // Qt no longer erases the background, so paintEvent must cover the whole widget; its gradient
    // fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TQNotas::setTitulo(const QString &titulo)
{
    m_titulo = titulo;
    setAccessibleName(titulo);
    update();
}

void TQNotas::setNotas(const QString &notas)
{
    m_notas = notas;
    update();
}

QSize TQNotas::sizeHint() const
{
    return {400, 46};
}

void TQNotas::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QLinearGradient band(0, 0, width(), 0);
    band.setColorAt(0, QColor(0x0d, 0x3b, 0x66));
    band.setColorAt(1, QColor(0x3a, 0x7c, 0xb8));
    p.fillRect(rect(), band);
    p.fillRect(QRect(0, height() - 3, width(), 3), QColor(0xf2, 0xa9, 0x00));

    // The bottom margin of 5 clears the 3-pixel accent line.
    const QRect text = rect().adjusted(12, 2, -12, -5);
    QFont title = font();
    title.setBold(true);
    title.setPointSizeF(font().pointSizeF() * 1.5);
    p.setPen(Qt::white);
    p.setFont(title);
    if (m_notas.isEmpty()) {
        p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, m_titulo);
        return;
    }
    p.drawText(text, Qt::AlignTop | Qt::AlignLeft, m_titulo);
    QFont notes = font();
    p.setFont(notes);
    p.setPen(QColor(0xdd, 0xe8, 0xf3));
    p.drawText(text, Qt::AlignBottom | Qt::AlignLeft, m_notas);
}
