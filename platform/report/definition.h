#pragma once

// The definition of a band report: plain values that a report holds and the
// layout pass reads. Every length is in millimetres; positions of objects are
// from the top left corner of their band.

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace rtl::report {

enum class Orientation { Portrait, Landscape };

// Paper and margins. The default is Letter, portrait, 10 mm margins.
struct PageSetup
{
    double paperWidth = 215.9;
    double paperHeight = 279.4;
    int paperCode = 1; // the platform's paper number (1 = Letter)
    Orientation orientation = Orientation::Portrait;
    double leftMargin = 10;
    double topMargin = 10;
    double rightMargin = 10;
    double bottomMargin = 10;

    double pageWidth() const { return orientation == Orientation::Portrait ? paperWidth : paperHeight; }
    double pageHeight() const { return orientation == Orientation::Portrait ? paperHeight : paperWidth; }
    double printableWidth() const { return pageWidth() - leftMargin - rightMargin; }
};

// A font whose character height is given in pixels at 96 dots per inch, as
// the report layouts state it.
struct FontSpec
{
    QString family = QStringLiteral("Arial");
    double pixelSize = 11;
    bool bold = false;
    bool italic = false;

    double pointSize() const { return pixelSize * 72.0 / 96.0; }
};

enum class HAlign { Left, Center, Right };
enum class VAlign { Top, Center, Bottom };

// A background that applies when the band's running line number (from 1)
// meets the condition.
struct Highlight
{
    std::function<bool(int line)> condition;
    QColor fill;
};

// A text object. The content is literal text with expressions in brackets:
// [Link."FIELD"] (a field of a dataset link, current row of the band or of
// the link), [PAGE#], [TOTALPAGES#], [LINE#], [DATE], [TIME], and any other
// [name] as a variable whose value the report's get-value event supplies.
struct TextObject
{
    QString name;
    QRectF rect;
    QString content;
    FontSpec font;
    QColor color = Qt::black;
    HAlign hAlign = HAlign::Left;
    VAlign vAlign = VAlign::Top;
    bool html = false; // <b>, <i>, <u> and <br> in the text are rendered
    bool wordWrap = true;
    bool stretch = false;             // grows downward to fit its text
    bool shiftWhenOverlapped = false; // moves down when an object above grows into it
    QColor fill;                      // invalid: no background
    std::optional<Highlight> highlight;
};

// A picture: either fixed, or read from a field of a dataset link (the
// field holds the encoded image). Drawn scaled to fit, keeping its aspect
// ratio, centred or at the top left.
struct PictureObject
{
    QString name;
    QRectF rect;
    QImage image;
    QString link;
    QString field;
    bool center = true;
    bool keepAspectRatio = true;
};

enum class BandKind { PageHeader, MasterData, PageFooter };

// A band. A data band is printed once per row of its dataset link, bands in
// the order of the report's list; the page header and footer on every page.
struct Band
{
    QString name;
    BandKind kind = BandKind::MasterData;
    double height = 0;
    QString link;            // data bands: the name of their dataset link
    bool stretch = false;    // grows with its objects
    bool allowSplit = false; // a row taller than what is left of a page continues on the next
    std::vector<TextObject> texts;
    std::vector<PictureObject> pictures;
};

} // namespace rtl::report
