#pragma once

#include "platform/report/export.h"

namespace rtl::report {

// Word (DOCX): WordprocessingML in a zip container. Each visual line of a
// page is a paragraph placed at its height with exact spacing, its texts
// at tab stops and bold, italic and underline as run properties; a filled
// line is shaded; pictures are PNG files anchored at their place; each
// prepared page starts a Word page.
class DocxExport : public Export
{
    Q_OBJECT

public:
    using Export::Export;

    QString caption() const override;
    QString fileFilter() const override;
    QString defaultSuffix() const override;
    void exportTo(const PreparedReport &report, const QString &fileName, const Progress &progress = {}) const override;

    DocumentInfo info; // written as the document's core properties
};

} // namespace rtl::report
