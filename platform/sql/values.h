#pragma once

#include "platform/core/datetime.h"
#include "platform/core/variant.h"
#include "platform/data/field.h"

#include <QSqlQuery>
#include <QVariant>

namespace rtl::sql {

// The databases whose values differ: SQLite and PostgreSQL store dates as
// the ISO text (and SQLite has no boolean), ODBC's take Qt's date-times.
enum class Dialect { SQLite, PostgreSQL, Odbc };

// A variant bound as a value of a field type; Unknown takes the type from
// the variant's kind. Empty and Null bind a null of the type.
QVariant toSqlValue(const Variant &value, FieldType type, Dialect dialect);

// A column value as a variant of the field type's kind (Null for SQL NULL);
// Unknown takes the type from the value's kind.
Variant fromSqlValue(const QVariant &value, FieldType type);

// A date column's value: a date-time, a date, a time, a day number or the
// ISO text (read with rtl::readIsoDatePrefix); null gives 0. Raises
// EDatabaseError for other text.
TDateTime readDate(const QVariant &value);

// The field type that fits a column of a result: SQLite by the column's
// declared type (so DATETIME/TIMESTAMP/DATE columns read as date-times),
// PostgreSQL by the type's oid, others by Qt's type. `size` receives the
// declared length of a text column (0 when none).
FieldType columnType(const QSqlQuery &query, int column, Dialect dialect, int *size = nullptr);

} // namespace rtl::sql
