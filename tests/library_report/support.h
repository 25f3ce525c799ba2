#pragma once

#include "platform/report/layout.h"
#include "support/reportpages.h"

#include <QBuffer>
#include <QImage>
#include <QStringList>

namespace rpttest {

using namespace rtl::report;

// The texts of a page's items of one band kind, one entry per line that
// prints something.
inline QStringList lines(const Page &page, BandKind band)
{
    QStringList out;
    for (const Item &i : page.items)
        if (i.band == band)
            for (const TextLine &l : i.lines)
                if (!l.text().isEmpty())
                    out.append(l.text());
    return out;
}

using qbptest::dataItems;

inline bool isGrey(const Item *i)
{
    return i->fill == QColor(233, 233, 233);
}

inline QByteArray png(QColor colour)
{
    QImage image(80, 50, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

using qbptest::run;

} // namespace rpttest
