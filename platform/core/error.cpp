/*
 * Builds the UTF-8 copy of the message up front, so what() only returns a pointer.
 */
#include "platform/core/error.h"

namespace rtl {

Exception::Exception(QString message) : m_message(std::move(message)), m_utf8(m_message.toStdString()) {}

Exception::~Exception() = default;

} // namespace rtl
