#pragma once

#include "platform/core/variant.h"
#include "platform/data/field.h"

#include <QString>
#include <QStringView>

namespace rtl::data::detail {

// True for the types whose packet text is the value itself.
bool readsAsText(FieldType type) noexcept;

// A value's text in the packet read as the field type; false when it does not
// read. Both packet readers take their values through here.
bool parsePacketValue(FieldType type, QStringView text, Variant &out);
// The same, moving the text into the value of a text field.
bool parsePacketValue(FieldType type, QString &&text, Variant &out);

// A flag attribute of the metadata ("true" or "1").
bool isPacketTrue(QStringView text) noexcept;

} // namespace rtl::data::detail
