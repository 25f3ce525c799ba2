#pragma once

// The encoding of one laid-out page in Qt's data stream, shared by the
// prepared-report file and the page list's store. Pictures are written as
// indices into a table kept beside the pages.

#include "platform/report/layout.h"

#include <QDataStream>
#include <functional>
#include <string>

namespace rtl::report::detail {

// Thrown by readPage for data that is not a page.
struct BadPage
{};

// The stream settings both the file and the store use.
void prepareStream(QDataStream &s);

// Appends the page's encoding to out; imageIndex gives a picture's place in
// the table.
void encodePage(std::string &out, const Page &page, const std::function<qint32(const QImage &)> &imageIndex);

// The page of an encoding that encodePage made, wholly; raises BadPage.
Page decodePage(const char *data, size_t size, const std::vector<QImage> &images);

// Reads an encoded page from a stream (a prepared-report file), every count
// checked against what is left of it. Raises BadPage.
Page readPage(QDataStream &s, const std::vector<QImage> &images);

} // namespace rtl::report::detail
