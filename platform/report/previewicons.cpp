/*
 * Draws each toolbar picture on a transparent square pixmap and returns it as an icon. previewIcon
 * makes the pixmap and hands a painter to draw, whose switch builds the picture from shared shapes
 * and a few strokes of its own. The shapes leave their pen and brush set on the painter, so the
 * order of steps within a case matters, both for what covers what and for the colours in use.
 * Every icon gets a new painter, so nothing carries over to the next.
 */
#include "platform/report/previewicons_p.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace rtl::report {

namespace {

// The coordinates below are written for a square of 32 pixels and are not scaled by this value, so
// changing it alone crops the pictures or leaves a blank edge.
constexpr int Size = 32;
const QColor Ink(45, 62, 80);
const QColor Paper(255, 255, 255);
const QColor Accent(30, 110, 200);
const QColor Red(190, 40, 40);

void sheet(QPainter &p, QRectF r)
{
    // The Ink pen and Paper brush stay set afterwards; the printer's body, for one, is outlined
    // with this pen.
    p.setPen(QPen(Ink, 2));
    p.setBrush(Paper);
    p.drawRect(r);
}

void lines(QPainter &p, QRectF r, int n)
{
    p.setPen(QPen(Ink, 1.5));
    for (int i = 0; i < n; ++i) {
        // Lines start 5 below the top, 4.5 apart: four of them in a sheet with its top at 3 lie at
        // 8, 12.5, 17 and 21.5. The caller picks an n that fits the height.
        const double y = r.top() + 5 + i * 4.5;
        p.drawLine(QPointF(r.left() + 4, y), QPointF(r.right() - 4, y));
    }
}

void arrow(QPainter &p, QPointF from, QPointF to, QColor color)
{
    p.setPen(QPen(color, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(from, to);
    // Direction of the arrow as a unit vector; the lower limit of 1 avoids a division by zero when
    // both points are the same.
    const QPointF d = (to - from) / std::max(1.0, std::hypot(to.x() - from.x(), to.y() - from.y()));
    const QPointF n(-d.y(), d.x());
    // The head's strokes run 6 back and 5 to each side. From (14, 20) to (29, 20), d is (1, 0) and
    // n is (0, 1), so they end at (23, 25) and (23, 15).
    p.drawLine(to, to - 6 * d + 5 * n);
    p.drawLine(to, to - 6 * d - 5 * n);
}

void magnifier(QPainter &p)
{
    p.setPen(QPen(Ink, 3, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Paper);
    // The lens is centred on (13, 13) with radius 9; the zoom signs and the 1:1 text are placed by
    // that.
    p.drawEllipse(QPointF(13, 13), 9, 9);
    p.drawLine(QPointF(20, 20), QPointF(29, 29));
}

void triangle(QPainter &p, double x, bool left)
{
    QPainterPath path;
    // x is the upright edge, with the tip 9 away from it: at x 20 pointing left the tip is at 11,
    // which leaves room for the First bar from 6 to 9.
    const double tip = left ? x - 9 : x + 9;
    path.moveTo(x, 7);
    path.lineTo(tip, 16);
    path.lineTo(x, 25);
    path.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(Ink);
    p.drawPath(path);
}

void draw(QPainter &p, PreviewIcon kind)
{
    switch (kind) {
    case PreviewIcon::Print:
        // Painted from back to front: the body covers the foot of the upper sheet, and the lower
        // sheet covers the body's edge.
        sheet(p, QRectF(9, 3, 14, 10));
        p.setBrush(QColor(200, 205, 212));
        p.drawRoundedRect(QRectF(3, 12, 26, 11), 2, 2);
        sheet(p, QRectF(9, 19, 14, 10));
        lines(p, QRectF(9, 19, 14, 10), 1);
        break;
    case PreviewIcon::Open:
        p.setPen(QPen(Ink, 2));
        p.setBrush(QColor(240, 200, 90));
        p.drawPolygon(
            QPolygonF({QPointF(3, 8), QPointF(12, 8), QPointF(15, 11), QPointF(28, 11), QPointF(28, 26), QPointF(3, 26)}));
        arrow(p, QPointF(16, 22), QPointF(16, 4), Accent);
        break;
    case PreviewIcon::Save:
        p.setPen(QPen(Ink, 2));
        p.setBrush(Accent);
        p.drawRoundedRect(QRectF(4, 4, 24, 24), 2, 2);
        p.setBrush(Paper);
        p.drawRect(QRectF(9, 4, 14, 9));
        p.drawRect(QRectF(8, 18, 16, 10));
        break;
    case PreviewIcon::Export:
        sheet(p, QRectF(4, 3, 17, 24));
        lines(p, QRectF(4, 3, 17, 24), 4);
        arrow(p, QPointF(14, 20), QPointF(29, 20), Accent);
        break;
    case PreviewIcon::QuickExport:
        sheet(p, QRectF(5, 3, 19, 25));
        // The band has no outline; the letters then need a pen again, as text is drawn with the
        // pen and not with the brush.
        p.setPen(Qt::NoPen);
        p.setBrush(Red);
        p.drawRect(QRectF(5, 16, 19, 8));
        p.setPen(QPen(Paper, 1.5));
        p.drawText(QRectF(5, 16, 19, 8), Qt::AlignCenter, QStringLiteral("PDF"));
        arrow(p, QPointF(24, 4), QPointF(24, 14), Accent);
        break;
    case PreviewIcon::ZoomOut:
    case PreviewIcon::ZoomIn:
        magnifier(p);
        p.setPen(QPen(Accent, 2.5));
        p.drawLine(QPointF(8, 13), QPointF(18, 13));
        // Both zoom pictures share the level stroke; the upright one through the lens centre turns
        // the minus into a plus.
        if (kind == PreviewIcon::ZoomIn)
            p.drawLine(QPointF(13, 8), QPointF(13, 18));
        break;
    case PreviewIcon::ActualSize: {
        magnifier(p);
        QFont f = p.font();
        // A size in pixels keeps the text inside the lens whatever the desktop's font resolution.
        f.setPixelSize(8);
        f.setBold(true);
        p.setFont(f);
        p.setPen(Accent);
        p.drawText(QRectF(4, 4, 18, 18), Qt::AlignCenter, QStringLiteral("1:1"));
        break;
    }
    case PreviewIcon::PageWidth:
        sheet(p, QRectF(8, 3, 16, 26));
        arrow(p, QPointF(16, 16), QPointF(30, 16), Accent);
        arrow(p, QPointF(16, 16), QPointF(2, 16), Accent);
        break;
    case PreviewIcon::Find:
        sheet(p, QRectF(3, 3, 18, 24));
        lines(p, QRectF(3, 3, 18, 24), 4);
        // The smaller lens is centred at 6 + 0.8 * 13 = 16.4 and its handle ends at 29.2, still
        // inside the square. The transform stays on the painter, so this has to be the last step.
        p.translate(6, 6);
        p.scale(0.8, 0.8);
        magnifier(p);
        break;
    case PreviewIcon::Outline:
        for (int i = 0; i < 3; ++i) {
            // Rows lie 9.5 apart, and each stroke is level with the middle of its sheet: 3 + 7 / 2
            // = 6.5. The pen is set again in each turn because sheet changes it.
            sheet(p, QRectF(3, 3 + i * 9.5, 8, 7));
            p.setPen(QPen(Ink, 2));
            p.drawLine(QPointF(15, 6.5 + i * 9.5), QPointF(29, 6.5 + i * 9.5));
        }
        break;
    case PreviewIcon::PageSetup:
        sheet(p, QRectF(6, 3, 20, 26));
        p.setPen(QPen(Accent, 1.5, Qt::DashLine));
        // The sheet left a white brush; without one only the dashed frame is drawn.
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(10, 7, 12, 18));
        break;
    case PreviewIcon::Tools:
        p.setPen(QPen(Ink, 4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8, 24), QPointF(20, 12));
        p.setPen(QPen(Ink, 2.5));
        p.setBrush(Qt::NoBrush);
        // Angles are in sixteenths of a degree: the arc starts at 200 and sweeps 270, which leaves
        // a quarter of the ring open.
        p.drawArc(QRectF(16, 3, 13, 13), 200 * 16, 270 * 16);
        p.setPen(QPen(Accent, 4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(7, 7), QPointF(25, 25));
        break;
    case PreviewIcon::Edit:
        sheet(p, QRectF(3, 3, 18, 24));
        lines(p, QRectF(3, 3, 18, 24), 3);
        p.setPen(QPen(Accent, 4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(14, 27), QPointF(28, 11));
        p.setPen(QPen(Ink, 2));
        p.drawLine(QPointF(11, 29), QPointF(14, 27));
        break;
    case PreviewIcon::First:
        p.fillRect(QRectF(6, 7, 3, 18), Ink);
        triangle(p, 20, true);
        break;
    case PreviewIcon::Previous: triangle(p, 20, true); break;
    case PreviewIcon::Next: triangle(p, 12, false); break;
    case PreviewIcon::Last:
        triangle(p, 12, false);
        p.fillRect(QRectF(23, 7, 3, 18), Ink);
        break;
    case PreviewIcon::Close:
        p.setPen(QPen(Red, 4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8, 8), QPointF(24, 24));
        p.drawLine(QPointF(24, 8), QPointF(8, 24));
        break;
    }
}

} // namespace

QIcon previewIcon(PreviewIcon kind)
{
    QPixmap pixmap(Size, Size);
    // A new pixmap's content is undefined until it is filled.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p, kind);
    // Painting has to end before the pixmap is handed to the icon, since a pixmap should not be
    // copied while a painter is active on it.
    p.end();
    return QIcon(pixmap);
}

} // namespace rtl::report
