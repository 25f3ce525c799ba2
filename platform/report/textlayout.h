#pragma once

// Text of report objects: the bold-run markup and line breaking, measured
// on one fixed high-resolution reference so that the layout is the same for
// every output.

#include "platform/report/definition.h"
#include "platform/report/layout.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QString>
#include <memory>
#include <vector>

namespace rtl::report {

struct Run
{
    QString text;
    bool bold = false;
    bool italic = false;
    bool underline = false;
};

// Splits a text into styled runs. With html, the tags <b> </b> <i> </i>
// <u> </u> (any case) switch the style and <br> breaks the line; any other
// "<" is text. Line breaks (CR LF, CR, LF) become "\n".
std::vector<Run> parseMarkup(const QString &text, bool html);

// The font of a report object, as every output draws it.
QFont reportFont(const FontSpec &fontSpec, bool bold, bool italic, bool underline = false);

class TextMeasurer
{
public:
    TextMeasurer();
    ~TextMeasurer();

    double width(const FontSpec &fontSpec, bool bold, bool italic, const QString &text);
    double lineHeight(const FontSpec &fontSpec);
    double ascent(const FontSpec &fontSpec);

    // The runs broken into lines no wider than width (when wrapping), each
    // line placed by the alignment inside [0, width]; line tops from 0.
    std::vector<TextLine> breakLines(const std::vector<Run> &runs, const FontSpec &fontSpec, double width, bool wrap,
                                     HAlign align);

private:
    struct Metrics;
    Metrics &metrics(const FontSpec &fontSpec, bool bold, bool italic);
    struct Piece;
    TextLine makeLine(std::vector<Piece> &pieces, const FontSpec &fontSpec, double width, HAlign align, int index);
    class LineBreaker;

    QImage m_reference;
    std::vector<std::unique_ptr<Metrics>> m_metrics;
};

} // namespace rtl::report
