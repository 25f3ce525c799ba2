#pragma once

#include "platform/report/layout.h"

#include <QBuffer>
#include <QImage>
#include <QProcess>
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

inline std::vector<const Item *> dataItems(const Page &page)
{
    std::vector<const Item *> out;
    for (const Item &i : page.items)
        if (i.band == BandKind::MasterData)
            out.push_back(&i);
    return out;
}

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

// Standard output of a tool; empty when it fails.
inline QString run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace rpttest
