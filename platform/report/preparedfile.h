#pragma once

// Prepared reports saved to a file and opened again: the laid-out pages
// exactly as prepared (positions, texts and styles, backgrounds, pictures),
// so that the preview, printing and every export give the same result from
// the file as from the report.
//
// The file is "QBPR", a 16-bit format version, then the pages in Qt's data
// stream (Qt 6.0 encoding, doubles in full precision). Pictures are stored
// once as PNG and shared by every item that shows them.

#include "platform/report/layout.h"

#include <QString>

namespace rtl::report {

inline constexpr quint16 PreparedFileVersion = 1;

// The file dialog filter and suffix of prepared reports.
QString preparedFileFilter();
inline QString preparedFileSuffix()
{
    return QStringLiteral("qbpr");
}

// Writes the file whole or not at all; raises EInOutError when it cannot.
void savePrepared(const PreparedReport &report, const QString &fileName);

// Reads a file written by savePrepared. Raises EInOutError when the file
// cannot be read, is not a prepared report, is damaged or truncated, or
// comes from a later version of the format.
PreparedReport loadPrepared(const QString &fileName);

} // namespace rtl::report
