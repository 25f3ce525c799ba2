#pragma once

#include "platform/report/layout.h"

#include <QObject>
#include <QString>
#include <functional>

namespace rtl::report {

// An export of a prepared report to a file. Exports are components: the
// preview offers those registered with the report.
class Export : public QObject
{
    Q_OBJECT

public:
    // Called after each page with the pages done and the total.
    using Progress = std::function<void(int done, int total)>;

    explicit Export(QObject *owner = nullptr);
    ~Export() override;

    virtual QString caption() const = 0;    // the menu entry
    virtual QString fileFilter() const = 0; // for the save dialog
    virtual QString defaultSuffix() const = 0;

    // Writes the file; raises EInOutError when it cannot be written.
    virtual void exportTo(const PreparedReport &report, const QString &fileName, const Progress &progress = {}) const = 0;

    // Preview behaviour.
    bool showProgress = true;
    bool overwritePrompt = false;
};

} // namespace rtl::report
