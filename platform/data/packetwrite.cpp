/*
 * Writes a data packet as XML in one forward pass: metadata describing the fields, then one ROW
 * element per record. The DataPacketWriter constructor writes the header and the FIELD elements
 * and settles each column's attribute name; addRow reuses those names, and finish closes the
 * document and gives the buffer away, so the calls must come in that order. Text widths stand in
 * the metadata, ahead of the rows, so they must be known before the first row goes out. One
 * writeDataPacket takes rows already decoded, the other reads a DataSet through a single row
 * buffer.
 */
#include "platform/data/datapacket.h"

#include "platform/data/dataset.h"
#include "platform/data/packettypes_p.h"

#include <QLocale>

namespace rtl {

namespace {

using data::detail::PacketType;
using data::detail::packetTypeOf;

// Appends a code point as one to four UTF-8 bytes, with six payload bits in each trailing byte.
// U+00E9 gives C3 A9: 0xC0 | 3, then 0x80 | 0x29. A lone surrogate must not come in here;
// appendEscaped replaces those first.
void appendUtf8(QByteArray &out, char32_t c)
{
    if (c < 0x80) {
        out.append(char(c));
    } else if (c < 0x800) {
        out.append(char(0xC0 | (c >> 6)));
        out.append(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.append(char(0xE0 | (c >> 12)));
        out.append(char(0x80 | ((c >> 6) & 0x3F)));
        out.append(char(0x80 | (c & 0x3F)));
    } else {
        out.append(char(0xF0 | (c >> 18)));
        out.append(char(0x80 | ((c >> 12) & 0x3F)));
        out.append(char(0x80 | ((c >> 6) & 0x3F)));
        out.append(char(0x80 | (c & 0x3F)));
    }
}

// An attribute value: markup characters as entities, line breaks and tabs
// as character references (so they survive attribute normalisation), and
// the control characters XML cannot hold as U+FFFD.
void appendEscaped(QByteArray &out, QStringView s)
{
    const char16_t *p = s.utf16();
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i];
        // Each continue goes on with the for loop, so tab, CR and LF do not reach the control
        // character test after the switch.
        switch (c) {
        case u'&': out.append("&amp;", 5); continue;
        case u'<': out.append("&lt;", 4); continue;
        case u'>': out.append("&gt;", 4); continue;
        case u'"': out.append("&quot;", 6); continue;
        case u'\'': out.append("&apos;", 6); continue;
        case u'\n': out.append("&#10;", 5); continue;
        case u'\r': out.append("&#13;", 5); continue;
        case u'\t': out.append("&#9;", 4); continue;
        default: break;
        }
        if (c < 0x20 || c == 0xFFFE || c == 0xFFFF) {
            appendUtf8(out, 0xFFFD);
        } else if (c < 0x80) {
            out.append(char(c));
        } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(p[i + 1])) {
            appendUtf8(out, QChar::surrogateToUcs4(c, p[i + 1]));
            // The pair made one code point, so its low half is skipped; read again, it would count
            // as a lone surrogate and add a U+FFFD.
            ++i;
        } else if (QChar::isSurrogate(c)) {
            appendUtf8(out, 0xFFFD);
        } else {
            appendUtf8(out, c);
        }
    }
}

void appendAttr(QByteArray &out, const char *name, QStringView value)
{
    out.append(' ');
    out.append(name);
    out.append("=\"", 2);
    appendEscaped(out, value);
    out.append('"');
}

// Whether a field name can be the attribute name itself. Digits, dots and hyphens may not come
// first: Importe_1 passes, 1Importe and "Precio Neto" do not. Names beginning with xml in any
// letter case, and the exact name RowState, are refused too.
bool isXmlName(const QString &name)
{
    if (name.isEmpty())
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        const bool ok = c.isLetter() || c == u'_' || (i > 0 && (c.isDigit() || c == u'.' || c == u'-'));
        if (!ok)
            return false;
    }
    return !name.startsWith(QLatin1String("xml"), Qt::CaseInsensitive) && name != QLatin1String("RowState");
}

// The value must be neither empty nor null; addRow leaves those out before calling. Text goes
// through appendEscaped, while numbers and Base64 hold no markup characters and are appended
// directly.
void appendValue(QByteArray &out, FieldType type, const Variant &v)
{
    switch (type) {
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::AutoInc:
    case FieldType::LargeInt:
    case FieldType::ShortInt:
    case FieldType::Byte:
    case FieldType::Word:
    case FieldType::LongWord: out.append(QByteArray::number(v.toInt64())); return;
    case FieldType::Boolean: out.append(v.toBool() ? "TRUE" : "FALSE"); return;
    case FieldType::Float:
    case FieldType::Single:
    case FieldType::Currency:
    case FieldType::BCD: out.append(QByteArray::number(v.toDouble(), 'g', QLocale::FloatingPointShortest)); return;
    case FieldType::Date: out.append(packetDateText(v.toDateTime()).toLatin1()); return;
    case FieldType::DateTime:
    case FieldType::TimeStamp: out.append(packetDateTimeText(v.toDateTime()).toLatin1()); return;
    case FieldType::Time: {
        quint16 h, n, s, ms;
        DecodeTime(v.toDateTime(), h, n, s, ms);
        // Seconds and milliseconds run together without a separator: 9:05:07 and 45 ms is written
        // as 09:05:07045.
        out.append(QStringLiteral("%1:%2:%3%4")
                       .arg(h, 2, 10, QLatin1Char('0'))
                       .arg(n, 2, 10, QLatin1Char('0'))
                       .arg(s, 2, 10, QLatin1Char('0'))
                       .arg(ms, 3, 10, QLatin1Char('0'))
                       .toLatin1());
        return;
    }
    case FieldType::Blob: out.append(v.toString().toLatin1().toBase64()); return;
    default: appendEscaped(out, v.toString()); return;
    }
}

} // namespace

namespace {

// The WIDTH of a text field: its size, or its longest value in `rows`.
int textWidth(const FieldDef &f, int column, const std::vector<DataRow> *rows)
{
    int width = f.size;
    if (width <= 0) {
        // At least 1, even with no rows or with empty values alone, because appendField takes a
        // width of 0 to mean no WIDTH attribute.
        width = 1;
        if (rows)
            for (const DataRow &row : *rows)
                if (column < row.size() && !row[column].isEmptyOrNull())
                    width = qMax(width, int(row[column].toString().size()));
    }
    return f.type == FieldType::WideString ? width * 2 : width;
}

// One FIELD element of the metadata.
void appendField(QByteArray &out, const FieldDef &f, const QByteArray &attrName, bool plainName, int width)
{
    const PacketType &pt = packetTypeOf(f.type);
    out.append("<FIELD attrname=\"");
    out.append(attrName);
    out.append('"');
    if (!plainName)
        appendAttr(out, "fieldname", f.name);
    out.append(" fieldtype=\"");
    out.append(pt.fieldType);
    out.append('"');
    if (pt.subType) {
        out.append(" SUBTYPE=\"");
        out.append(pt.subType);
        out.append('"');
    }
    if (width > 0) {
        out.append(" WIDTH=\"");
        out.append(QByteArray::number(width));
        out.append('"');
    }
    if (f.type == FieldType::BCD)
        out.append(" DECIMALS=\"4\" WIDTH=\"32\"");
    if (f.required)
        out.append(" required=\"true\"");
    if (f.readOnly || f.type == FieldType::AutoInc)
        out.append(" readonly=\"true\"");
    const int flags = f.providerFlags.toInt();
    // A field with exactly these two flags gets no PARAM. Any other combination, 0 included, opens
    // the FIELD element and writes the flags as a number in a child.
    if (flags != int((ProviderFlag::InUpdate | ProviderFlag::InWhere).toInt())) {
        out.append("><PARAM Name=\"PROVFLAGS\" Value=\"");
        out.append(QByteArray::number(flags));
        out.append("\" Type=\"i4\"/></FIELD>");
    } else {
        out.append("/>");
    }
}

bool hasWidth(FieldType type) noexcept
{
    return type == FieldType::String || type == FieldType::FixedChar || type == FieldType::WideString
           || type == FieldType::Unknown;
}

} // namespace

// `rows` may be null and serves just to measure text fields without a size. With neither a size
// nor rows such a field gets the minimum width, so the caller has to fill in the size first.
DataPacketWriter::DataPacketWriter(const QVector<FieldDef> &fields, const std::vector<DataRow> *rows, qsizetype expectedRows)
    : m_fields(fields)
{
    // An estimate that saves regrowing the buffer: 10 fields and 1000 rows reserve 256 + 640 +
    // 136000 = 136896 bytes. Longer values still fit, as the array grows.
    m_out.reserve(qsizetype(256 + 64 * fields.size() + expectedRows * (16 + 12 * fields.size())));
    m_out.append("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                 "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>");
    m_attrNames.reserve(fields.size());
    for (int i = 0; i < fields.size(); ++i) {
        const FieldDef &f = fields[i];
        const bool plainName = isXmlName(f.name);
        // A name that cannot be an attribute is replaced by F and the column's position counted
        // from 1, so the third column becomes F3; appendField then gives the real name as
        // fieldname.
        QByteArray attrName;
        if (plainName)
            appendEscaped(attrName, f.name);
        else
            attrName = "F" + QByteArray::number(i + 1);
        m_attrNames.append(attrName);
        appendField(m_out, f, attrName, plainName, hasWidth(f.type) ? textWidth(f, i, rows) : 0);
    }
    m_out.append("</FIELDS><PARAMS/></METADATA><ROWDATA>");
}

bool DataPacketWriter::needsAllRows(const QVector<FieldDef> &fields)
{
    for (const FieldDef &f : fields)
        if (f.size <= 0 && hasWidth(f.type))
            return true;
    return false;
}

// A null is written by leaving its attribute out. Values past the last field are dropped, and a
// short row simply lacks the attributes of its missing columns.
void DataPacketWriter::addRow(const DataRow &row)
{
    QByteArray &out = m_out;
    out.append("<ROW");
    const int n = qMin(int(row.size()), int(m_fields.size()));
    for (int i = 0; i < n; ++i) {
        const Variant &v = row[i];
        if (v.isEmptyOrNull())
            continue;
        out.append(' ');
        out.append(m_attrNames[i]);
        out.append("=\"", 2);
        appendValue(out, m_fields[i].type, v);
        out.append('"');
    }
    out.append("/>");
}

// Moves the buffer out, so the writer is spent afterwards: call it once, after the last row.
QByteArray DataPacketWriter::finish()
{
    m_out.append("</ROWDATA></DATAPACKET>");
    return std::move(m_out);
}

QByteArray writeDataPacket(const QVector<FieldDef> &fields, const std::vector<DataRow> &rows)
{
    DataPacketWriter writer(fields, &rows, qsizetype(rows.size()));
    for (const DataRow &row : rows)
        writer.addRow(row);
    return writer.finish();
}

QByteArray writeDataPacket(const DataSet &dataSet)
{
    QVector<FieldDef> fields = dataSet.fieldDefs();
    const int count = dataSet.storedRowCount();
    // An unsized text field takes its width from its longest value, found
    // value by value; then the rows go row by row, through one row buffer.
    for (int i = 0; i < fields.size(); ++i) {
        if (!DataPacketWriter::needsAllRows({fields[i]}))
            continue;
        int width = 1;
        for (int r = 0; r < count; ++r) {
            const Variant v = dataSet.storedValue(r, i);
            if (!v.isEmptyOrNull())
                width = qMax(width, int(v.toString().size()));
        }
        // The writer gets no rows here, so textWidth must find the measured length as the size. It
        // still doubles it for a WideString: a longest value of 12 characters gives WIDTH 24.
        fields[i].size = width;
    }
    DataPacketWriter writer(fields, nullptr, count);
    DataRow row;
    for (int i = 0; i < count; ++i) {
        dataSet.readStoredRow(i, row);
        writer.addRow(row);
    }
    return writer.finish();
}
} // namespace rtl
