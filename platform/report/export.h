#pragma once

#include "platform/report/layout.h"

#include <QFile>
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

// The file an export writes: readable and writable by its owner only, since
// reports hold employee names and amounts. The content goes to a temporary
// file beside the target, created with those rights, that takes the
// target's place on commit(); a symbolic link is followed to its target.
// Without commit() the temporary file is removed.
class OwnerOnlyFile
{
public:
    // Raises EInOutError ("No se pudo crear el archivo ...") when the folder
    // takes no new file or the target exists and cannot be written.
    explicit OwnerOnlyFile(const QString &fileName);
    ~OwnerOnlyFile();
    OwnerOnlyFile(const OwnerOnlyFile &) = delete;
    OwnerOnlyFile &operator=(const OwnerOnlyFile &) = delete;

    QFile &file() { return m_file; }               // open for writing
    const QString &path() const { return m_temp; } // for writers that open by name
    // Raises EInOutError ("No se pudo escribir el archivo ...").
    void commit();

private:
    QString m_name, m_target, m_temp;
    QFile m_file;
    bool m_committed = false;
};

} // namespace rtl::report
