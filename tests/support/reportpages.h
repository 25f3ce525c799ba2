#pragma once

// Helpers shared by the report tests: the data items of a page and the
// output of an outside tool.

#include "platform/report/layout.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <vector>

namespace qbptest {

// The items of the data bands on a page, top to bottom.
inline std::vector<const rtl::report::Item *> dataItems(const rtl::report::Page &page)
{
    std::vector<const rtl::report::Item *> out;
    for (const rtl::report::Item &i : page.items)
        if (i.band == rtl::report::BandKind::MasterData)
            out.push_back(&i);
    return out;
}

// Runs a tool and returns its standard output; empty when it fails.
inline QString run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace qbptest
