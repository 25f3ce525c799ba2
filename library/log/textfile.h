#pragma once

// A text file of lines, as the platform's text-file variables: assigned a
// path, opened to write (new or appended), written a line at a time,
// closed. Every failure raises rtl::EInOutError with the path and the
// system's reason. Text is UTF-8 and a line ends with the platform's line
// break ("\n").

#include <QFile>
#include <QString>
#include <memory>

namespace gnlibre::log {

class TextFile
{
public:
    TextFile();
    ~TextFile();
    TextFile(const TextFile &) = delete;
    TextFile &operator=(const TextFile &) = delete;

    const QString &path() const noexcept { return m_path; }
    bool isOpen() const;

    // Opens `path` for writing, creating it; append keeps what it holds,
    // otherwise it is emptied. An open file is closed first.
    void open(const QString &path, bool append);
    // Writes the text and a line end, straight through to the file.
    void writeLine(const QString &text);
    // Closing a file that is not open does nothing.
    void close();

private:
    [[noreturn]] void fail(const QString &what) const;

    QString m_path;
    std::unique_ptr<QFile> m_file;
};

} // namespace gnlibre::log
