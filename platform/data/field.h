#pragma once

#include "platform/core/datetime.h"
#include "platform/core/variant.h"
#include "platform/data/dataerror.h"

#include <QFlags>
#include <QString>

namespace rtl {

class DataSet;

// The data types of fields and parameters, as the platform names them.
enum class FieldType : quint8 {
    Unknown,
    String,     // text of at most size() characters
    FixedChar,  // fixed-width text of size() characters
    WideString, // UTF-16 text of at most size() characters
    SmallInt,   // signed 16-bit
    Integer,    // signed 32-bit
    LargeInt,   // signed 64-bit
    ShortInt,   // signed 8-bit
    Byte,       // unsigned 8-bit
    Word,       // unsigned 16-bit
    LongWord,   // unsigned 32-bit
    AutoInc,    // signed 32-bit, set by the database
    Boolean,
    Float, // double
    Single,
    Currency, // double shown as money
    BCD,      // fixed point, held as a double
    Date,
    Time,
    DateTime,
    TimeStamp,
    Memo, // text of any length
    WideMemo,
    Blob, // bytes, held as a Latin-1 string
};

// The name of a type as the platform spells it ("ftInteger").
QString fieldTypeName(FieldType type);
bool isStringType(FieldType type) noexcept;  // String, FixedChar, WideString, Memo, WideMemo
bool isIntegerType(FieldType type) noexcept; // the integer kinds, AutoInc included
bool isFloatType(FieldType type) noexcept;   // Float, Single, Currency, BCD
bool isDateType(FieldType type) noexcept;    // Date, Time, DateTime, TimeStamp

// How a field takes part in writing a row back to its table.
enum class ProviderFlag : quint8 {
    InUpdate = 0x01, // written by updates and inserts
    InWhere = 0x02,  // compared when the update mode compares all fields
    InKey = 0x04,    // identifies the row
    Hidden = 0x08,
};
Q_DECLARE_FLAGS(ProviderFlags, ProviderFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(ProviderFlags)

// One column of a dataset. A field belongs to its dataset, which creates it
// (DataSet::addField) and frees it; its value is the one of the dataset's
// current row, or of the row being edited or inserted.
//
// Reading a value: value() gives Null for a null field; the as...() getters
// convert by the platform's variant rules and give 0, "" or false for null.
// Writing: the dataset must be in edit or insert state; the setters convert
// the value to the field's type (a text that does not read as the field's
// type raises EConvertError) and a string longer than size() is cut.
class Field
{
public:
    Field(DataSet *dataSet, const QString &name, FieldType type, int size, int index);
    Field(const Field &) = delete;
    Field &operator=(const Field &) = delete;

    DataSet *dataSet() const noexcept { return m_dataSet; }
    const QString &fieldName() const noexcept { return m_name; }
    FieldType dataType() const noexcept { return m_type; }
    int size() const noexcept { return m_size; }   // characters for the text kinds
    int index() const noexcept { return m_index; } // position in the dataset, from 0

    // The component name ("QryInsGnDlogeACT_USUA"); the dataset's name plus
    // the field's when not set.
    QString componentName() const;
    void setComponentName(const QString &name) { m_componentName = name; }

    bool required() const noexcept { return m_required; }
    void setRequired(bool on) noexcept { m_required = on; }
    bool readOnly() const noexcept { return m_readOnly; }
    void setReadOnly(bool on) noexcept { m_readOnly = on; }
    // The caption shown to users and named in messages; the field name when empty.
    QString displayLabel() const { return m_displayLabel.isEmpty() ? m_name : m_displayLabel; }
    void setDisplayLabel(const QString &label) { m_displayLabel = label; }
    const QString &displayFormat() const noexcept { return m_displayFormat; }
    void setDisplayFormat(const QString &format) { m_displayFormat = format; }
    int displayWidth() const noexcept { return m_displayWidth; }
    void setDisplayWidth(int width) noexcept { m_displayWidth = width; }
    // Shown as money (a float field); always true for Currency.
    bool currency() const noexcept { return m_currency || m_type == FieldType::Currency; }
    void setCurrency(bool on) noexcept { m_currency = on; }
    ProviderFlags providerFlags() const noexcept { return m_providerFlags; }
    void setProviderFlags(ProviderFlags flags) noexcept { m_providerFlags = flags; }
    bool isKey() const noexcept { return m_providerFlags.testFlag(ProviderFlag::InKey); }
    void setKey(bool on) noexcept { m_providerFlags.setFlag(ProviderFlag::InKey, on); }

    // The value of the current row; Null when the field has no value, and
    // Null as well on a closed or empty dataset.
    Variant value() const;
    bool isNull() const;
    QString asString() const; // "" for null
    qint32 asInteger() const; // 0 for null
    qint64 asLargeInt() const;
    double asFloat() const;
    double asCurrency() const { return asFloat(); }
    TDateTime asDateTime() const; // 0 for null
    bool asBoolean() const;
    // The value as shown: with displayFormat when set (numbers by the number
    // picture, dates by the date picture), money by the locale's currency
    // form, else the platform's text form.
    QString displayText() const;

    // Writers: raise EDatabaseError unless the dataset is in edit or insert
    // state ("El conjunto de datos no está en modo de edición o inserción")
    // or when the field is read-only.
    void setValue(const Variant &value); // Empty or Null clears the field
    void clear() { setValue(Variant::null()); }
    void setAsString(const QString &value);
    void setAsInteger(qint32 value);
    void setAsLargeInt(qint64 value);
    void setAsFloat(double value);
    void setAsCurrency(double value) { setAsFloat(value); }
    void setAsDateTime(TDateTime value);
    void setAsBoolean(bool value);

    // The value converted to this field's type by the rules above, without
    // storing it (used by the packet reader and the queries as well).
    Variant convert(const Variant &value) const;

private:
    DataSet *m_dataSet;
    QString m_name;
    QString m_componentName;
    QString m_displayLabel;
    QString m_displayFormat;
    FieldType m_type;
    int m_size;
    int m_index;
    int m_displayWidth = 0;
    bool m_required = false;
    bool m_readOnly = false;
    bool m_currency = false;
    ProviderFlags m_providerFlags = ProviderFlag::InUpdate | ProviderFlag::InWhere;
};

// A parameter of a dataset's statement or of a provider request.
enum class ParamType : quint8 { Unknown, Input, Output, InputOutput, Result };

class Param
{
public:
    Param() = default;
    explicit Param(const QString &name, FieldType dataType = FieldType::Unknown, ParamType paramType = ParamType::Input)
        : m_name(name), m_dataType(dataType), m_paramType(paramType)
    {
    }

    const QString &name() const noexcept { return m_name; }
    void setName(const QString &name) { m_name = name; }
    FieldType dataType() const noexcept { return m_dataType; }
    void setDataType(FieldType type) noexcept { m_dataType = type; }
    ParamType paramType() const noexcept { return m_paramType; }
    void setParamType(ParamType type) noexcept { m_paramType = type; }

    // Null or unassigned: the parameter has no value.
    const Variant &value() const noexcept { return m_value; }
    bool isNull() const noexcept { return m_value.isEmptyOrNull(); }
    void clear() { m_value = Variant(); }

    // Typed setters: each stores a value of its own kind; a parameter whose
    // type is still unknown takes the setter's type. The declared type of a
    // typed parameter does not change.
    void setValue(const Variant &value) { m_value = value; }
    void setAsVariant(const Variant &value) { m_value = value; }
    void setAsString(const QString &value);
    void setAsSmallInt(qint16 value);
    void setAsInteger(qint32 value);
    void setAsLargeInt(qint64 value);
    void setAsFloat(double value);
    void setAsCurrency(double value);
    void setAsDate(TDateTime value);
    void setAsDateTime(TDateTime value);
    void setAsBoolean(bool value);

    QString asString() const { return m_value.toStringOrEmpty(); }
    qint32 asInteger() const { return isNull() ? 0 : m_value.toInt32(); }
    double asFloat() const { return isNull() ? 0.0 : m_value.toDouble(); }
    TDateTime asDateTime() const { return isNull() ? 0.0 : m_value.toDateTime(); }

private:
    void typeIfUnknown(FieldType type) noexcept;

    QString m_name;
    FieldType m_dataType = FieldType::Unknown;
    ParamType m_paramType = ParamType::Input;
    Variant m_value;
};

// An ordered list of parameters, indexed from 0; names are matched without
// regard to case.
class Params
{
public:
    int count() const noexcept { return int(m_items.size()); }
    bool isEmpty() const noexcept { return m_items.isEmpty(); }
    // at() raises EListError for an index outside the list.
    Param &at(int index);
    const Param &at(int index) const;
    Param &operator[](int index) { return at(index); }
    const Param &operator[](int index) const { return at(index); }
    Param *findParam(const QString &name);
    const Param *findParam(const QString &name) const;
    // Raises EDatabaseError "No se encontró el parámetro 'X'".
    Param &paramByName(const QString &name);
    const Param &paramByName(const QString &name) const;

    Param &add(const Param &param);
    Param &createParam(FieldType type, const QString &name, ParamType paramType = ParamType::Input);
    void clear() { m_items.clear(); }
    // Replaces the list; values and declared types of parameters whose
    // names are kept survive.
    void assignNames(const QStringList &names);

    const QVector<Param> &items() const noexcept { return m_items; }
    QVector<Param>::iterator begin() { return m_items.begin(); }
    QVector<Param>::iterator end() { return m_items.end(); }
    QVector<Param>::const_iterator begin() const { return m_items.begin(); }
    QVector<Param>::const_iterator end() const { return m_items.end(); }

private:
    QVector<Param> m_items;
};

} // namespace rtl
