/*
 * Writes a prepared report as UTF-8 text, one page after the other. visualLines groups a page's
 * texts into rows and visualLineText joins each row. Both lines and exportTo get their rows from
 * pageLines, so the list and the file hold the same texts in the same order.
 */
#include "platform/report/textexport.h"

#include "platform/core/error.h"
#include "platform/report/eventpump_p.h"
#include "platform/report/visuallines_p.h"

#include <QSaveFile>

namespace rtl::report {

namespace {

QStringList pageLines(const Page &page)
{
    QStringList out;
    for (const VisualLine &row : visualLines(page))
        if (const QString text = visualLineText(row); !text.isEmpty())
            out.append(text);
    return out;
}

} // namespace

QString TextExport::caption() const
{
    return QStringLiteral("Texto plano");
}

QString TextExport::fileFilter() const
{
    return QStringLiteral("Archivos de texto (*.txt)");
}

QString TextExport::defaultSuffix() const
{
    return QStringLiteral("txt");
}

QStringList TextExport::lines(const PreparedReport &report)
{
    QStringList out;
    for (const Page &page : report.pages)
        out += pageLines(page);
    return out;
}

void TextExport::exportTo(const PreparedReport &report, const QString &fileName, const Progress &progress) const
{
    OwnerOnlyFile out(fileName);
    QIODevice &file = out.file();
    const int total = int(report.pages.size());
    EventPump pump;
    for (int p = 0; p < total; ++p) {
        for (const QString &line : pageLines(report.pages[p])) {
            file.write(line.toUtf8());
            file.write("\n");
        }
        // Progress may be an empty function, as it is by default. The count starts at 1, so the
        // last of 3 pages reports 3 of 3.
        if (progress)
            progress(p + 1, total);
        pump();
    }
    out.commit();
}

} // namespace rtl::report
