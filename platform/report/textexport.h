#pragma once

#include "platform/report/export.h"

namespace rtl::report {

// Plain text in UTF-8: one line per visual line of the pages, the texts of
// a line in their order left to right separated by two blanks; no frames,
// no empty lines, no page breaks.
class TextExport : public Export
{
    Q_OBJECT

public:
    using Export::Export;

    QString caption() const override;
    QString fileFilter() const override;
    QString defaultSuffix() const override;
    void exportTo(const PreparedReport &report, const QString &fileName, const Progress &progress = {}) const override;

    // The lines that exportTo writes.
    static QStringList lines(const PreparedReport &report);
};

} // namespace rtl::report
