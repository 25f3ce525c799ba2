#pragma once

#include <QColor>
#include <QWidget>

// A horizontal progress gauge in the manner of the toolchain's sample gauge:
// a white back, a bar in the fore colour that grows with the progress, and
// the percentage done, centred and drawn in black or white, whichever reads
// on what lies under each part of it.
class TGauge : public QWidget
{
    Q_OBJECT

public:
    explicit TGauge(QWidget *parent = nullptr);

    int MinValue() const noexcept { return FMinValue; }
    int MaxValue() const noexcept { return FMaxValue; }
    int Progress() const noexcept { return FCurValue; }
    // A maximum below the minimum, or a minimum above the maximum, moves the
    // other end with it; the progress is kept between the two.
    void setMinValue(int value);
    void setMaxValue(int value);
    void setProgress(int value);

    QColor ForeColor() const { return FForeColor; }
    QColor BackColor() const { return FBackColor; }
    void setForeColor(const QColor &color);
    void setBackColor(const QColor &color);

    bool ShowText() const noexcept { return FShowText; }
    void setShowText(bool show);

    // Whole percent done, truncated; 0 when the maximum equals the minimum.
    int PercentDone() const noexcept;
    static int PercentDone(int minValue, int maxValue, int progress) noexcept;
    // The text drawn on the gauge: "66%".
    QString PercentText() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void changed(int oldPercent);

    int FMinValue = 0;
    int FMaxValue = 100;
    int FCurValue = 0;
    QColor FForeColor = Qt::black;
    QColor FBackColor = Qt::white;
    bool FShowText = true;
};
