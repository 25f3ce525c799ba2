/*
 * Paints the button icons in code, so no image files are loaded. Glifo asks pixmapOf for an
 * enabled and a disabled pixmap at each size, and pixmapOf picks the two colours and scales the
 * painter so that draw can use one set of coordinates for both sizes. A new enumerator needs a
 * case in draw, or its icon stays blank, and one in colorOf, or it comes out black.
 */
#include "host/forms/glifos.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

// Draws a glyph in a 16 x 16 design space with the given base colour.
void draw(QPainter &p, TGlifo glifo, const QColor &color, const QColor &fondo)
{
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (glifo) {
    case TGlifo::Buscar:
        p.setPen(pen);
        p.setBrush(fondo);
        p.drawEllipse(QRectF(2, 2, 8.5, 8.5));
        pen.setWidthF(2.6);
        p.setPen(pen);
        p.drawLine(QPointF(9.6, 9.6), QPointF(14, 14));
        break;
    case TGlifo::Procesar: {
        pen.setWidthF(2.4);
        p.setPen(pen);
        QPainterPath tick;
        tick.moveTo(2.5, 8.5);
        tick.lineTo(6.5, 12.5);
        tick.lineTo(13.5, 3.5);
        p.drawPath(tick);
        break;
    }
    case TGlifo::Calendario:
        p.setPen(QPen(color, 1.2));
        p.setBrush(fondo);
        p.drawRect(QRectF(1.5, 2.5, 13, 12));
        p.fillRect(QRectF(1.5, 2.5, 13, 3.5), color);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        // Columns start at 3.5, 7 and 10.5 and rows at 7.5 and 10.7, so the last cell ends at 12.5
        // by 12.7, inside the frame.
        for (int row = 0; row < 2; ++row)
            for (int col = 0; col < 3; ++col)
                p.drawRect(QRectF(3.5 + col * 3.5, 7.5 + row * 3.2, 2, 2));
        break;
    case TGlifo::Errores: {
        p.setPen(QPen(color, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(color);
        QPolygonF triangle({QPointF(8, 1.5), QPointF(15, 14.5), QPointF(1, 14.5)});
        p.drawPolygon(triangle);
        // The exclamation mark is drawn in the background colour over the filled triangle, so it
        // has to come after it.
        p.setPen(QPen(fondo, 1.8, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8, 6), QPointF(8, 10));
        p.drawPoint(QPointF(8, 12.5));
        break;
    }
    case TGlifo::Actualizar:
        pen.setWidthF(1.8);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // Qt takes arc angles in sixteenths of a degree: this starts at 30 degrees and sweeps 270
        // counter-clockwise, leaving a gap at the lower right. The arrowhead below sits on the
        // starting end.
        p.drawArc(QRectF(2.5, 2.5, 11, 11), 30 * 16, 270 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPolygon(QPolygonF({QPointF(10.5, 1), QPointF(15, 4.5), QPointF(10, 7)}));
        break;
    }
}

QColor colorOf(TGlifo glifo)
{
    switch (glifo) {
    case TGlifo::Buscar: return QColor(0x1f, 0x5f, 0xa8);
    case TGlifo::Procesar: return QColor(0x2e, 0x8b, 0x3a);
    case TGlifo::Calendario: return QColor(0x1f, 0x5f, 0xa8);
    case TGlifo::Errores: return QColor(0xc6, 0x28, 0x28);
    case TGlifo::Actualizar: return QColor(0x2e, 0x8b, 0x3a);
    }
    return Qt::black;
}

QPixmap pixmapOf(TGlifo glifo, int size, bool enabled)
{
    QPixmap pixmap(size, size);
    // A new pixmap has undefined contents, so it is cleared before painting.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    // At 32 pixels the factor is 2, so a pen 1.6 units wide covers 3.2 pixels.
    p.scale(size / 16.0, size / 16.0);
    const QColor color = enabled ? colorOf(glifo) : QColor(0xa0, 0xa0, 0xa0);
    const QColor fondo = enabled ? QColor(0xff, 0xff, 0xff) : QColor(0xe8, 0xe8, 0xe8);
    draw(p, glifo, color, fondo);
    return pixmap;
}

} // namespace

QIcon Glifo(TGlifo pGlifo)
{
    QIcon icon;
    for (int size : {16, 32}) {
        icon.addPixmap(pixmapOf(pGlifo, size, true), QIcon::Normal);
        icon.addPixmap(pixmapOf(pGlifo, size, false), QIcon::Disabled);
    }
    return icon;
}
