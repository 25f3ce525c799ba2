#pragma once

#include "platform/report/report.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace fixture {

using namespace rtl::report;

// A small report: a header with the page number and a variable, a data band
// per source (6 mm rows of one growing text, grey on odd lines) and a footer.
struct SampleReport
{
    Report report;
    DataLink first, second;
    MemoryRowSource *firstRows = nullptr;
    MemoryRowSource *secondRows = nullptr;

    SampleReport()
    {
        auto a = std::make_unique<MemoryRowSource>(QStringList{QStringLiteral("TXT")});
        auto b = std::make_unique<MemoryRowSource>(QStringList{QStringLiteral("TXT")});
        firstRows = a.get();
        secondRows = b.get();
        first.setUserName(QStringLiteral("Primero"));
        first.setSource(std::move(a));
        second.setUserName(QStringLiteral("Segundo"));
        second.setSource(std::move(b));
        report.addLink(&first);
        report.addLink(&second);
        report.variables.push_back({QStringLiteral("Titulo"), QStringLiteral(" Globales"), QStringLiteral("Título")});

        Band header{QStringLiteral("Encabezado"), BandKind::PageHeader, 20, {}, true, false, {}, {}};
        header.texts.push_back(text(QRectF(0, 2, 120, 5), QStringLiteral("[Titulo]"), 13, true));
        header.texts.push_back(text(QRectF(160, 2, 35, 4), QStringLiteral("Página: [PAGE#] de [TOTALPAGES#]"), 8, true));
        report.bands.push_back(header);
        report.bands.push_back(dataBand(QStringLiteral("Primero")));
        report.bands.push_back(dataBand(QStringLiteral("Segundo")));
        Band footer{QStringLiteral("Pie"), BandKind::PageFooter, 4, {}, false, false, {}, {}};
        footer.texts.push_back(text(QRectF(0, 0, 60, 4), QStringLiteral("Pie de página"), 11, false));
        report.bands.push_back(footer);
    }

    static TextObject text(QRectF rect, QString content, double px, bool bold)
    {
        TextObject t;
        t.rect = rect;
        t.content = std::move(content);
        t.font.pixelSize = px;
        t.font.bold = bold;
        t.stretch = true;
        return t;
    }

    static Band dataBand(const QString &link)
    {
        Band band{link + QStringLiteral("Banda"), BandKind::MasterData, 6, link, true, true, {}, {}};
        TextObject t = text(QRectF(0, 1, 195.9, 5), QStringLiteral("[%1.\"TXT\"]").arg(link), 11, false);
        t.html = true;
        t.highlight = Highlight{[](int line) { return line % 2 != 0; }, QColor(233, 233, 233)};
        band.texts.push_back(t);
        return band;
    }
};

// Runs a tool and returns its standard output; empty when it fails.
inline QString run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The items of the data bands on a page, top to bottom.
inline std::vector<const Item *> dataItems(const Page &page)
{
    std::vector<const Item *> out;
    for (const Item &i : page.items)
        if (i.band == BandKind::MasterData)
            out.push_back(&i);
    return out;
}

} // namespace fixture
