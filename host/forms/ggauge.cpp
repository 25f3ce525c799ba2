#include "host/forms/ggauge.h"

#include <QPainter>
#include <QPaintEvent>

TGauge::TGauge(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

int TGauge::PercentDone(int minValue, int maxValue, int progress) noexcept
{
    if (maxValue <= minValue)
        return 0;
    const qint64 done = qint64(progress) - minValue;
    const qint64 span = qint64(maxValue) - minValue;
    return int(done * 100 / span); // both non-negative: division truncates
}

int TGauge::PercentDone() const noexcept
{
    return PercentDone(FMinValue, FMaxValue, FCurValue);
}

QString TGauge::PercentText() const
{
    return QStringLiteral("%1%").arg(PercentDone());
}

void TGauge::setMinValue(int value)
{
    if (value == FMinValue)
        return;
    FMinValue = value;
    if (FMaxValue < value)
        FMaxValue = value;
    if (FCurValue < value)
        FCurValue = value;
    update();
}

void TGauge::setMaxValue(int value)
{
    if (value == FMaxValue)
        return;
    FMaxValue = value;
    if (FMinValue > value)
        FMinValue = value;
    if (FCurValue > value)
        FCurValue = value;
    update();
}

void TGauge::setProgress(int value)
{
    const int old = PercentDone();
    FCurValue = qBound(FMinValue, value, FMaxValue);
    changed(old);
}

void TGauge::changed(int oldPercent)
{
    // The picture depends on the percentage only.
    if (PercentDone() != oldPercent)
        update();
}

void TGauge::setForeColor(const QColor &color)
{
    if (color == FForeColor)
        return;
    FForeColor = color;
    update();
}

void TGauge::setBackColor(const QColor &color)
{
    if (color == FBackColor)
        return;
    FBackColor = color;
    update();
}

void TGauge::setShowText(bool show)
{
    if (show == FShowText)
        return;
    FShowText = show;
    update();
}

QSize TGauge::sizeHint() const
{
    return {100, fontMetrics().height() + 4};
}

static QColor inverse(const QColor &c)
{
    return QColor(255 - c.red(), 255 - c.green(), 255 - c.blue());
}

void TGauge::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // Single border, then the bar inside it.
    p.fillRect(rect(), Qt::black);
    const QRect inner = rect().adjusted(1, 1, -1, -1);
    if (inner.isEmpty())
        return;
    const int percent = PercentDone();
    const int fill = int(qint64(inner.width()) * percent / 100);
    const QRect bar(inner.left(), inner.top(), fill, inner.height());
    const QRect back(inner.left() + fill, inner.top(), inner.width() - fill, inner.height());
    p.fillRect(back, FBackColor);
    if (fill > 0)
        p.fillRect(bar, FForeColor);

    if (!FShowText)
        return;
    const QString text = PercentText();
    p.setFont(font());
    const QFontMetrics fm(font());
    const int x = inner.left() + (inner.width() + 1 - fm.horizontalAdvance(text)) / 2;
    const int y = inner.top() + (inner.height() + 1 - fm.height()) / 2;
    const QRect textRect(x, y, fm.horizontalAdvance(text), fm.height());
    // Each part of the text shows the inverse of the colour beneath it.
    p.setClipRect(inner);
    p.save();
    p.setClipRect(back, Qt::IntersectClip);
    p.setPen(inverse(FBackColor));
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignTop, text);
    p.restore();
    if (fill > 0) {
        p.setClipRect(bar, Qt::IntersectClip);
        p.setPen(inverse(FForeColor));
        p.drawText(textRect, Qt::AlignLeft | Qt::AlignTop, text);
    }
}
