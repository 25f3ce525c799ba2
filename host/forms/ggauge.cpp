/*
 * Paints a bordered gauge with an optional percentage text and reports the same percentage to
 * assistive tools. The setters keep minimum, progress and maximum in that order, which PercentDone
 * relies on to stay between 0 and 100. The drawing, the text and the accessible object all take
 * their number from PercentDone, so they agree. Setters only store a value and request a repaint;
 * the drawing itself is done in paintEvent.
 */
#include "host/forms/ggauge.h"

#include <cmath>

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QPaintEvent>
#include <QPainter>

namespace {

// What a screen reader hears of a gauge: a progress bar whose value is the
// percentage done.
class GaugeAccessible : public QAccessibleWidget, public QAccessibleValueInterface
{
public:
    explicit GaugeAccessible(TGauge *gauge) : QAccessibleWidget(gauge, QAccessible::ProgressBar) {}
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // Qt reaches the numeric value only through this cast. The static_cast is needed because
        // the result is a void pointer and the two base classes lie at different addresses in the
        // object.
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return gauge()->PercentText();
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return gauge()->PercentDone(); }
    // Requests to change the value are ignored, since the gauge only displays progress.
    void setCurrentValue(const QVariant &) override {}
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

private:
    TGauge *gauge() const { return static_cast<TGauge *>(widget()); }
};

// Qt asks installed factories by class name. Returning null for other names lets it go on to the
// next factory.
QAccessibleInterface *gaugeAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("TGauge") && object && object->isWidgetType())
        return new GaugeAccessible(static_cast<TGauge *>(object));
    return nullptr;
}

// Black or white, whichever reads better on the colour.
QColor textOn(const QColor &c)
{
    // Undoes the sRGB gamma so that the weighted sum is a relative luminance. Pure red gives
    // 0.2126 and gets black text; pure blue gives 0.0722 and gets white.
    auto linear = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    const double luminance = 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    // Equal contrast with black and with white at about 0.18.
    return luminance > 0.179 ? QColor(Qt::black) : QColor(Qt::white);
}

} // namespace

TGauge::TGauge(QWidget *parent) : QWidget(parent)
{
    // A static initialiser runs once, so the first gauge installs the factory and later ones don't
    // repeat it.
    static const bool installed = (QAccessible::installFactory(gaugeAccessible), true);
    Q_UNUSED(installed);
    // Qt no longer clears the background, so paintEvent has to cover every pixel; its first fill
    // does that.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// An empty range gives 0, which also avoids a division by zero. The 64-bit differences keep wide
// ranges and the factor 100 from overflowing. Progress 2 in 0 to 3 gives 200 / 3 = 66, so 100
// appears only at the maximum.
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

// A higher minimum pulls the other two up with it: with 0 to 10 and progress 4, a minimum of 20
// sets all three to 20.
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

// The old percentage must be read before the value changes. In a range of 0 to 1000, going from
// 500 to 509 stays at 50%, so neither a repaint nor an accessibility event follows.
void TGauge::setProgress(int value)
{
    const int old = PercentDone();
    FCurValue = qBound(FMinValue, value, FMaxValue);
    changed(old);
    if (PercentDone() != old && QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, PercentDone());
        QAccessible::updateAccessibility(&event);
    }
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

void TGauge::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // Single border, then the bar inside it.
    p.fillRect(rect(), Qt::black);
    const QRect inner = rect().adjusted(1, 1, -1, -1);
    if (inner.isEmpty())
        return;
    const int percent = PercentDone();
    // Truncates: a width of 98 gives 49 pixels at 50% and none at 1%.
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
    // The added 1 rounds an odd remainder up: width 98 and text 21 give 39.
    const int x = inner.left() + (inner.width() + 1 - fm.horizontalAdvance(text)) / 2;
    const int y = inner.top() + (inner.height() + 1 - fm.height()) / 2;
    const QRect textRect(x, y, fm.horizontalAdvance(text), fm.height());
    // Each part of the text in black or white, whichever reads on the colour
    // beneath it.
    p.setClipRect(inner);
    // The clip must be undone before the bar's turn: the two areas don't overlap, so intersecting
    // both would leave nothing to draw.
    p.save();
    p.setClipRect(back, Qt::IntersectClip);
    p.setPen(textOn(FBackColor));
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignTop, text);
    p.restore();
    if (fill > 0) {
        p.setClipRect(bar, Qt::IntersectClip);
        p.setPen(textOn(FForeColor));
        p.drawText(textRect, Qt::AlignLeft | Qt::AlignTop, text);
    }
}
