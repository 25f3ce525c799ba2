#pragma once

#include "platform/report/export.h"

namespace rtl::report {

// PDF through the one paint path (QPdfWriter), the pages painted by several
// writers at once into parts that are then written as one document, with
// the document information (title, subject, author, creator and producer)
// and the viewer preferences, which the writer does not set.
class PdfExport : public Export
{
    Q_OBJECT

public:
    using Export::Export;

    QString caption() const override;
    QString fileFilter() const override;
    QString defaultSuffix() const override;
    void exportTo(const PreparedReport &report, const QString &fileName, const Progress &progress = {}) const override;

    DocumentInfo info;
    // Viewer preferences.
    bool hideToolbar = false;
    bool hideMenubar = false;
    bool hideWindowUI = false;
    bool fitWindow = false;
    bool centerWindow = false;
    bool printScaling = false; // false: print at actual size
};

} // namespace rtl::report
