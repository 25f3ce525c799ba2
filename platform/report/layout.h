#pragma once

// The laid-out report: pages of positioned items, the one model that the
// painter (preview, printer, PDF, images) and the exporters read. Every
// length is in millimetres from the top left corner of the page.

#include "platform/report/definition.h"

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>
#include <vector>

namespace rtl::report {

// A stretch of one line in one style; x is from the item's left edge.
struct TextSegment
{
    QString text;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    double x = 0;
    double width = 0;
};

// One line of a text item; top and baseline are from the item's top edge.
struct TextLine
{
    std::vector<TextSegment> segments;
    double top = 0;
    double height = 0;
    double baseline = 0;

    QString text() const;
};

struct Item
{
    enum class Kind { Text, Picture };

    Kind kind = Kind::Text;
    BandKind band = BandKind::MasterData;
    QRectF rect;
    QColor fill; // invalid: none

    // Text: the object's font (bold and italic per segment), colour, lines.
    FontSpec font;
    QColor color = Qt::black;
    std::vector<TextLine> lines;

    // Picture: the image and where it is drawn.
    QImage image;
    QRectF imageRect;
};

struct Page
{
    double width = 0;
    double height = 0;
    std::vector<Item> items;
};

// Document settings that the outputs carry (PDF information, DOCX core
// properties).
struct DocumentInfo
{
    QString title;
    QString subject;
    QString author;
    QString creator;
};

struct PreparedReport
{
    PageSetup setup;
    DocumentInfo info;
    std::vector<Page> pages;
};

} // namespace rtl::report
