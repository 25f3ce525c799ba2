#pragma once

#include "platform/report/layout.h"

#include <QIODevice>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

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

// What a failed write's system error says to the user: a full disk, a used
// up quota and a file size limit all say "No queda espacio en el dispositivo".
QString writeErrorText(int error);

namespace detail {

// Writes to a file descriptor it does not own, in blocks, keeping the
// system's error of the first write that failed (a QFile forgets it when a
// write is cut short).
class DescriptorWriter : public QIODevice
{
public:
    explicit DescriptorWriter(int fd);
    ~DescriptorWriter() override;

    int handle() const { return m_fd; }
    // The system error of the first failed write, 0 if none.
    int failure() const { return m_failure; }
    // Writes what is held; false when a write fails.
    bool flushHeld();
    bool seek(qint64 pos) override;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override;

private:
    bool writeAll(const char *data, qint64 size);
    int m_fd;
    int m_failure = 0;
    QByteArray m_held;
};

} // namespace detail

// The file an export writes: readable and writable by its owner only, since
// reports hold employee names and amounts. The content goes to a temporary
// file beside the target, created with those rights, that takes the
// target's place on commit(); a symbolic link is followed to its target.
// Without commit() the temporary file is removed.
class OwnerOnlyFile
{
public:
    // Raises EInOutError ("No se pudo crear el archivo ...") when the folder
    // takes no new file or the target exists and cannot be written. Writes
    // that fail are reported by commit(), naming the target.
    explicit OwnerOnlyFile(const QString &fileName);
    ~OwnerOnlyFile();
    OwnerOnlyFile(const OwnerOnlyFile &) = delete;
    OwnerOnlyFile &operator=(const OwnerOnlyFile &) = delete;

    QIODevice &file() { return *m_writer; }        // open for writing
    const QString &path() const { return m_temp; } // for writers that open by name
    // Raises EInOutError ("No se pudo escribir el archivo ...").
    void commit();

private:
    QString m_name, m_target, m_temp;
    int m_fd = -1;
    std::unique_ptr<detail::DescriptorWriter> m_writer;
    bool m_committed = false;
};

} // namespace rtl::report
