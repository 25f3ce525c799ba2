/*
 * Turns field definitions and rows into an XML data packet and back. Reading first tries a quick
 * path: the general XML reader takes the metadata in front of ROWDATA, and a scanner then feeds
 * the rows to a sink. Whatever that path refuses is read again from the first byte by the general
 * reader, which also words the errors. Rows with states or a change log are merged into their
 * current versions before they are handed out. Writing is one pass over a byte buffer: the
 * constructor writes the metadata, addRow appends a row, and finish closes the packet and gives
 * the buffer away.
 */
#include "platform/data/datapacket.h"

#include "platform/data/packetscan_p.h"

#include <QHash>
#include <QSet>
#include <QLocale>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <cmath>
#include <cstring>
#include <limits>

namespace rtl {

namespace {

// ---------------------------------------------------------------- field types

struct PacketType
{
    // Matched without regard to case when reading, but written exactly as spelled here.
    const char *fieldType;
    const char *subType; // nullptr: none
    FieldType type;
};

// Writing uses the first entry of a type; reading matches type and subtype.
const PacketType packetTypes[] = {
    {"string", nullptr, FieldType::String},
    {"string", "FixedChar", FieldType::FixedChar},
    {"string.uni", nullptr, FieldType::WideString},
    {"i2", nullptr, FieldType::SmallInt},
    {"i4", nullptr, FieldType::Integer},
    {"i4", "Autoinc", FieldType::AutoInc},
    {"i8", nullptr, FieldType::LargeInt},
    {"i1", nullptr, FieldType::ShortInt},
    {"ui1", nullptr, FieldType::Byte},
    {"ui2", nullptr, FieldType::Word},
    {"ui4", nullptr, FieldType::LongWord},
    {"boolean", nullptr, FieldType::Boolean},
    {"r8", nullptr, FieldType::Float},
    {"r4", nullptr, FieldType::Single},
    {"r8", "Money", FieldType::Currency},
    {"fixed", nullptr, FieldType::BCD},
    {"date", nullptr, FieldType::Date},
    {"time", nullptr, FieldType::Time},
    {"dateTime", nullptr, FieldType::DateTime},
    {"SQLdateTime", nullptr, FieldType::TimeStamp},
    {"bin.hex", "Text", FieldType::Memo},
    {"bin.hex", "WideText", FieldType::WideMemo},
    {"bin.hex", "Binary", FieldType::Blob},
};

// "i4" with "Autoinc" gives AutoInc in the first loop; "i4" with "Guid" finds no pair there and
// becomes Integer in the second. `known` tells a refused type apart, and readField turns it into
// an error.
FieldType typeFromPacket(QStringView fieldType, QStringView subType, bool &known)
{
    known = true;
    // The exact pair first, then the type alone (an unknown subtype such as
    // "Guid" keeps the base type).
    for (const PacketType &p : packetTypes)
        if (fieldType.compare(QLatin1String(p.fieldType), Qt::CaseInsensitive) == 0 && p.subType
            && subType.compare(QLatin1String(p.subType), Qt::CaseInsensitive) == 0)
            return p.type;
    // Only entries without a subtype count here, so a bare "bin.hex", whose three entries all have
    // one, goes on to the test further down and becomes a Blob.
    for (const PacketType &p : packetTypes)
        if (fieldType.compare(QLatin1String(p.fieldType), Qt::CaseInsensitive) == 0 && !p.subType)
            return p.type;
    // Read only: no entry of the table writes these names. A "ui8" field is held as a signed
    // 64-bit integer, so parseValue refuses a value above 9223372036854775807.
    if (fieldType.compare(QLatin1String("ui8"), Qt::CaseInsensitive) == 0)
        return FieldType::LargeInt;
    // A field read from either name is written back as "r8", the first entry for Float.
    if (fieldType.compare(QLatin1String("r10"), Qt::CaseInsensitive) == 0
        || fieldType.compare(QLatin1String("fixedFMT"), Qt::CaseInsensitive) == 0)
        return FieldType::Float;
    if (fieldType.compare(QLatin1String("bin.hex"), Qt::CaseInsensitive) == 0)
        return FieldType::Blob;
    known = false;
    return FieldType::Unknown;
}

// The reference points into the static table, so it stays valid for the whole run.
const PacketType &packetTypeOf(FieldType type)
{
    for (const PacketType &p : packetTypes)
        if (p.type == type)
            return p;
    return packetTypes[0]; // Unknown is written as text
}

// ---------------------------------------------------------------- errors

[[noreturn]] void fail(const QString &why)
{
    throw EDatabaseError(QStringLiteral("Paquete de datos no válido: ") + why);
}

// Must be called while the reader still stands at its error, since the text and the position come
// from it.
[[noreturn]] void failXml(const QXmlStreamReader &r)
{
    fail(QStringLiteral("%1 (línea %2, columna %3)").arg(r.errorString()).arg(r.lineNumber()).arg(r.columnNumber()));
}

// Everything else counts as false, including the empty view of a missing attribute, so a field
// without "required" or "readonly" has the flag off.
bool isTrue(QStringView text)
{
    return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || text == QLatin1String("1");
}

// ---------------------------------------------------------------- values

int digits(QStringView t, qsizetype at, int count, bool &ok)
{
    // `ok` is only ever cleared here. A caller sets it to true once, makes several calls and tests
    // it at the end.
    int n = 0;
    for (int i = 0; i < count; ++i) {
        // A position past the end gives a null character, which fails the digit test, so callers
        // need no length check of their own.
        const QChar c = at + i < t.size() ? t[at + i] : QChar();
        if (c < u'0' || c > u'9') {
            ok = false;
            return 0;
        }
        n = n * 10 + (c.unicode() - u'0');
    }
    return n;
}

// "hh:nn:ss" followed by optional milliseconds, glued ("000") or after ".".
bool parseTime(QStringView t, TDateTime &out)
{
    bool ok = true;
    // The length test comes first because the two colon tests index the text directly.
    if (t.size() < 8 || t[2] != u':' || t[5] != u':')
        return false;
    const int h = digits(t, 0, 2, ok), n = digits(t, 3, 2, ok), s = digits(t, 6, 2, ok);
    qsizetype at = 8;
    if (at < t.size() && (t[at] == u'.' || t[at] == u','))
        ++at;
    int ms = 0;
    const qsizetype rest = t.size() - at;
    if (rest > 0) {
        // At most three digits of fraction are taken; a longer one makes the whole time invalid
        // instead of being cut.
        if (rest > 3)
            return false;
        // Missing digits are filled on the right, as in a decimal fraction: "12:30:45.5" reads 5,
        // is multiplied by ten twice and gives 500 ms. Nothing after the separator leaves 0 ms.
        ms = digits(t, at, int(rest), ok);
        for (qsizetype i = rest; i < 3; ++i)
            ms *= 10;
    }
    return ok && TryEncodeTime(h, n, s, ms, out);
}

// Blanks around the number are allowed. Text that is empty, not a number or too large for 64 bits
// fails in toLongLong, which is why LargeInt can pass the full range as its limits. `out` is
// written only on success.
bool parseInteger(QStringView t, qint64 low, qint64 high, qint64 &out)
{
    bool ok = false;
    const qint64 n = t.trimmed().toLongLong(&ok);
    if (!ok || n < low || n > high)
        return false;
    out = n;
    return true;
}

} // namespace

// The field type, not the look of the text, chooses the variant's kind. `out` keeps its old value
// when the result is false. An empty text fails for numbers, dates and Booleans, but is a valid
// empty string for text fields.
bool packetdetail::parseValue(FieldType type, QStringView text, Variant &out)
{
    qint64 n = 0;
    switch (type) {
    case FieldType::SmallInt:
        if (!parseInteger(text, -32768, 32767, n))
            return false;
        out = Variant::fromInt16(qint16(n));
        return true;
    case FieldType::Integer:
    case FieldType::AutoInc:
        if (!parseInteger(text, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max(), n))
            return false;
        out = Variant::fromInt32(qint32(n));
        return true;
    case FieldType::LargeInt:
        if (!parseInteger(text, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(), n))
            return false;
        out = Variant::fromInt64(n);
        return true;
    case FieldType::ShortInt:
        if (!parseInteger(text, -128, 127, n))
            return false;
        out = Variant::fromInt8(qint8(n));
        return true;
    case FieldType::Byte:
        if (!parseInteger(text, 0, 255, n))
            return false;
        out = Variant::fromUInt8(quint8(n));
        return true;
    case FieldType::Word:
        if (!parseInteger(text, 0, 65535, n))
            return false;
        out = Variant::fromUInt16(quint16(n));
        return true;
    case FieldType::LongWord:
        // The limit of 4294967295 fits in the signed 64-bit number used for parsing, so the
        // comparison is exact.
        if (!parseInteger(text, 0, std::numeric_limits<quint32>::max(), n))
            return false;
        out = Variant::fromUInt32(quint32(n));
        return true;
    case FieldType::Boolean:
        if (isTrue(text)) {
            out = Variant::fromBool(true);
        } else if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || text == QLatin1String("0")) {
            out = Variant::fromBool(false);
        } else {
            return false;
        }
        return true;
    case FieldType::Float:
    case FieldType::Single:
    case FieldType::Currency:
    case FieldType::BCD: {
        double d = 0;
        if (!parsePacketFloat(text, d))
            return false;
        // All four kinds of field hold a Double variant; Single, Currency and BCD values do not
        // get the variant kind of that name.
        out = Variant::fromDouble(d);
        return true;
    }
    case FieldType::Date:
    case FieldType::DateTime:
    case FieldType::TimeStamp: {
        TDateTime d = 0;
        if (!parsePacketDateTime(text, d))
            return false;
        // A Date field may arrive with a time part, which is dropped: "20240131T10:00:00000" gives
        // the day alone.
        out = Variant::fromDate(type == FieldType::Date ? DateOf(d) : d);
        return true;
    }
    case FieldType::Time: {
        TDateTime d = 0;
        if (!parseTime(text, d))
            return false;
        out = Variant::fromDate(d);
        return true;
    }
    case FieldType::Blob:
        // Each decoded byte becomes one character from U+0000 to U+00FF, the form appendValue
        // turns back into bytes. The decoder skips characters that are not base64, so this case
        // does not fail.
        out = Variant::fromString(QString::fromLatin1(QByteArray::fromBase64(text.toLatin1())));
        return true;
    // Text and memo types take the attribute as it is, without trimming.
    default:
        out = Variant::fromString(text.toString());
        return true;
    }
}

namespace {

using packetdetail::PacketField;
using packetdetail::ReadRow;
using packetdetail::parseValue;

// ---------------------------------------------------------------- reading

void readField(QXmlStreamReader &r, QVector<PacketField> &fields)
{
    const QXmlStreamAttributes a = r.attributes();
    PacketField f;
    // Two names are kept: attrname is the one ROW elements use for the value, and fieldname, when
    // given, is the field's real name. The writer makes them differ when the real name cannot be
    // an XML name.
    f.attrName = a.value(QLatin1String("attrname")).toString();
    if (f.attrName.isEmpty())
        fail(QStringLiteral("un campo no tiene el atributo attrname"));
    const QStringView fieldName = a.value(QLatin1String("fieldname"));
    f.def.name = fieldName.isEmpty() ? f.attrName : fieldName.toString();
    const QStringView type = a.value(QLatin1String("fieldtype"));
    const QStringView subType = a.value(QLatin1String("SUBTYPE"));
    bool known = false;
    f.def.type = typeFromPacket(type, subType, known);
    if (!known)
        fail(QStringLiteral("el tipo '%1' del campo '%2' no se admite").arg(type.toString(), f.def.name));
    // A missing or unreadable WIDTH gives 0, the size the writer treats as not set.
    int width = a.value(QLatin1String("WIDTH")).toInt();
    // WIDTH="40" on a "string.uni" field gives a size of 20 characters; the writer doubles it
    // again.
    if (f.def.type == FieldType::WideString)
        width /= 2; // the toolkit counts bytes
    f.def.size = isStringType(f.def.type) && f.def.type != FieldType::Memo && f.def.type != FieldType::WideMemo
        ? width
        : 0;
    f.def.required = isTrue(a.value(QLatin1String("required")));
    f.def.readOnly = isTrue(a.value(QLatin1String("readonly")));
    // Field names are compared without case, so "Id" and "ID" in one packet are a duplicate and
    // the packet is refused.
    for (const PacketField &other : fields)
        if (other.def.name.compare(f.def.name, Qt::CaseInsensitive) == 0)
            fail(QStringLiteral("el campo '%1' está repetido").arg(f.def.name));

    // Runs until the end tag of FIELD, which leaves the reader where the loop in readMetadata
    // expects it. A syntax error also ends the loop; parseXml finds it afterwards through
    // hasError.
    while (r.readNextStartElement()) {
        if (r.name() == QLatin1String("PARAM")) {
            const QXmlStreamAttributes p = r.attributes();
            // Only the low four bits are kept: a Value of 19 becomes 3. Without a PROVFLAGS
            // parameter the flags stay as FieldDef sets them.
            if (p.value(QLatin1String("Name")).compare(QLatin1String("PROVFLAGS"), Qt::CaseInsensitive) == 0)
                f.def.providerFlags = ProviderFlags::fromInt(p.value(QLatin1String("Value")).toInt() & 0x0F);
        } else if (r.name() == QLatin1String("FIELDS")) {
            fail(QStringLiteral("el campo '%1' tiene campos anidados, que no se admiten").arg(f.def.name));
        }
        // Moves to the end of the child just seen, so that the next turn finds its sibling and not
        // something nested in it.
        r.skipCurrentElement();
    }
    fields.append(f);
}

// Appends to `fields` in document order, and that order fixes the index of each value in a row.
// The change log is returned as raw text, since it can only be applied once the rows are known.
void readMetadata(QXmlStreamReader &r, QVector<PacketField> &fields, QString &changeLog)
{
    while (r.readNextStartElement()) {
        if (r.name() == QLatin1String("FIELDS")) {
            while (r.readNextStartElement()) {
                if (r.name() == QLatin1String("FIELD"))
                    readField(r, fields);
                else
                    r.skipCurrentElement();
            }
        } else if (r.name() == QLatin1String("PARAMS")) {
            changeLog = r.attributes().value(QLatin1String("CHANGE_LOG")).toString();
            r.skipCurrentElement();
        } else {
            r.skipCurrentElement();
        }
    }
}

void readRows(QXmlStreamReader &r, const QVector<PacketField> &fields, std::vector<ReadRow> &rows)
{
    const int count = fields.size();
    while (r.readNextStartElement()) {
        if (r.name() != QLatin1String("ROW")) {
            r.skipCurrentElement();
            continue;
        }
        ReadRow row;
        // All values start as Empty, and an attribute that is absent leaves its value so.
        // resolveChangeLog relies on this to tell which values a newer version left out.
        row.values.resize(count);
        const QXmlStreamAttributes attrs = r.attributes();
        // Index where the next match is expected. With fields A, B, C and a row without B, A sets
        // it to 1; the attribute C then fails at 1 and matches at 2.
        int guess = 0;
        for (const QXmlStreamAttribute &a : attrs) {
            const QStringView name = a.name();
            int index = -1;
            // Attributes come in field order with nulls left out: look ahead
            // from the last match before searching the whole list.
            for (int k = 0; k < count; ++k) {
                // The modulo wraps the search round to the first field, so attributes in another
                // order are still found, just more slowly. With no fields the loop body is not
                // entered, so there is no division by zero.
                const int i = (guess + k) % count;
                if (name == fields[i].attrName) {
                    index = i;
                    break;
                }
            }
            if (index < 0) {
                // Looked at only when no field has this attribute name. Other unknown attributes
                // are ignored.
                if (name == QLatin1String("RowState"))
                    row.rowState = a.value().toInt();
                continue;
            }
            guess = index + 1;
            // The row number in the message counts from 1 and includes only ROW elements already
            // stored plus this one.
            if (!parseValue(fields[index].def.type, a.value(), row.values[index]))
                fail(QStringLiteral("el valor '%1' del campo '%2' no es válido (fila %3)")
                         .arg(a.value().toString(), fields[index].def.name)
                         .arg(rows.size() + 1));
        }
        rows.push_back(std::move(row));
        // Passes over whatever a ROW contains, since values are taken from attributes alone.
        r.skipCurrentElement();
    }
}

// Rows of a change log: a modified version takes the place of the row it
// modifies (values it leaves out come from there); deleted rows and
// superseded images go.
std::vector<DataRow> resolveChangeLog(std::vector<ReadRow> &rows, const QString &changeLog)
{
    // The log is a list of triples: row, original, kind, with rows counted from 1. With "3 1 8",
    // row index 2 replaces index 0: the result has one row at the first place, holding the values
    // of index 0 overlaid with those of index 2. The input rows are moved from and must not be
    // used afterwards.
    const qsizetype n = qsizetype(rows.size());
    QHash<qsizetype, qsizetype> replacedBy; // original -> newer version (0-based)
    QSet<qsizetype> isReplacement;
    QSet<qsizetype> deleted;
    const QStringList parts = changeLog.simplified().split(u' ', Qt::SkipEmptyParts);
    // The bound needs a whole triple, so one or two numbers left at the end are ignored.
    for (qsizetype i = 0; i + 2 < parts.size(); i += 3) {
        // Taking 1 off turns an original of 0 into -1, which the range tests below treat as no
        // original.
        const qsizetype row = parts[i].toLongLong() - 1;
        const qsizetype original = parts[i + 1].toLongLong() - 1;
        const int kind = parts[i + 2].toInt();
        if (row < 0 || row >= n)
            fail(QStringLiteral("el registro de cambios se refiere a la fila %1, que no existe").arg(row + 1));
        // Bit 2 removes the row and, when it names a valid one, the original it stands for.
        if (kind & 2) {
            deleted.insert(row);
            if (original >= 0 && original < n)
                deleted.insert(original);
        }
        // A row that names itself as original is left out, as it would replace itself without end.
        // If two rows name the same original, the later triple wins, and the earlier row is still
        // kept out of the result.
        if ((kind & 8) && original >= 0 && original < n && original != row) {
            replacedBy.insert(original, row);
            isReplacement.insert(row);
        }
    }

    std::vector<DataRow> out;
    out.reserve(rows.size());
    for (qsizetype i = 0; i < n; ++i) {
        // Replacements are skipped here because they are reached through the row they replace,
        // which keeps the original's place in the order.
        if ((rows[size_t(i)].rowState & 2) || deleted.contains(i) || isReplacement.contains(i))
            continue;
        // Moving is possible because the chain below reads only replacement rows, and those were
        // skipped above, so none of them has been moved from.
        DataRow values = std::move(rows[size_t(i)].values);
        qsizetype current = i;
        bool gone = false;
        // Follows versions of versions, oldest to newest. The guard ends the walk after n steps
        // when the log links replacements in a circle, for example 1 to 2 and 2 back to 1.
        for (int guard = 0; replacedBy.contains(current) && guard < n; ++guard) {
            current = replacedBy.value(current);
            if ((rows[size_t(current)].rowState & 2) || deleted.contains(current)) {
                // Deleting any later version removes the row as a whole; the older values do not
                // come back.
                gone = true;
                break;
            }
            const DataRow &newer = rows[size_t(current)].values;
            // Only Empty values fall back to the older version. Both rows need the same number of
            // values, as `newer` is indexed by the size of `values`.
            for (qsizetype k = 0; k < values.size(); ++k)
                if (!newer[k].isEmpty())
                    values[k] = newer[k];
        }
        if (!gone)
            out.push_back(std::move(values));
    }
    return out;
}

// ---------------------------------------------------------------- writing

void appendUtf8(QByteArray &out, char32_t c)
{
    // Surrogates must be sorted out before the call, as nothing here checks for them. U+00E9 takes
    // the second branch: 0xE9 >> 6 is 3, giving 0xC3, and the low six bits 0x29 give 0xA9.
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
        switch (c) {
        // In these cases `continue` belongs to the for loop, so the character is finished and the
        // tests below the switch are skipped.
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
            // A valid pair is one code point and becomes four bytes; the extra step keeps its low
            // half from being handled again as a lone one.
            appendUtf8(out, QChar::surrogateToUcs4(c, p[i + 1]));
            ++i;
        } else if (QChar::isSurrogate(c)) {
            // Half a pair has no UTF-8 form, and writing it as three bytes would make the packet
            // malformed.
            appendUtf8(out, 0xFFFD);
        } else {
            appendUtf8(out, c);
        }
    }
}

// Only the value is escaped; the name must already be fit for XML.
void appendAttr(QByteArray &out, const char *name, QStringView value)
{
    out.append(' ');
    out.append(name);
    out.append("=\"", 2);
    appendEscaped(out, value);
    out.append('"');
}

// Decides whether a field's own name can serve as its attribute in ROW. "Order No" fails for its
// blank and "2nd" for its leading digit.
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
    // XML reserves names that begin with "xml", and RowState is the attribute that carries a row's
    // state.
    return !name.startsWith(QLatin1String("xml"), Qt::CaseInsensitive) && name != QLatin1String("RowState");
}

// The caller must leave out Empty and Null: Null raises in the conversions used here. The value is
// converted to the field's type, so a value that does not convert raises in the middle of a row.
// Only the text case needs escaping, as the other forms contain no markup characters.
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
    case FieldType::LongWord:
        out.append(QByteArray::number(v.toInt64()));
        return;
    case FieldType::Boolean:
        out.append(v.toBool() ? "TRUE" : "FALSE");
        return;
    case FieldType::Float:
    case FieldType::Single:
    case FieldType::Currency:
    case FieldType::BCD:
        // The shortest digits that read back as the same double: 0.1 is written as 0.1 and not
        // with a tail of seventeen digits.
        out.append(QByteArray::number(v.toDouble(), 'g', QLocale::FloatingPointShortest));
        return;
    case FieldType::Date:
        out.append(packetDateText(v.toDateTime()).toLatin1());
        return;
    case FieldType::DateTime:
    case FieldType::TimeStamp:
        out.append(packetDateTimeText(v.toDateTime()).toLatin1());
        return;
    case FieldType::Time: {
        quint16 h, n, s, ms;
        // Only the time of day is written; a date in the value is lost. 09:05:07 and 30 ms becomes
        // "09:05:07030", the glued form that parseTime reads.
        DecodeTime(v.toDateTime(), h, n, s, ms);
        out.append(QStringLiteral("%1:%2:%3%4")
                       .arg(h, 2, 10, QLatin1Char('0'))
                       .arg(n, 2, 10, QLatin1Char('0'))
                       .arg(s, 2, 10, QLatin1Char('0'))
                       .arg(ms, 3, 10, QLatin1Char('0'))
                       .toLatin1());
        return;
    }
    case FieldType::Blob:
        // Undoes the reading side: each character is one byte again. Characters above U+00FF
        // cannot be kept this way.
        out.append(v.toString().toLatin1().toBase64());
        return;
    default:
        if (v.isString()) {
            appendEscaped(out, v.toString());
        } else {
            appendEscaped(out, v.toString());
        }
        return;
    }
}

} // namespace

// ---------------------------------------------------------------- text forms

QString packetDateText(TDateTime value)
{
    // Zero padding keeps the text at eight digits, which parsePacketDateTime needs to find the
    // parts by position: 31 January 2024 is "20240131".
    quint16 y, m, d;
    DecodeDate(value, y, m, d);
    return QStringLiteral("%1%2%3").arg(y, 4, 10, QLatin1Char('0')).arg(m, 2, 10, QLatin1Char('0')).arg(d, 2, 10, QLatin1Char('0'));
}

QString packetDateTimeText(TDateTime value)
{
    quint16 h, n, s, ms;
    DecodeTime(value, h, n, s, ms);
    QString text = packetDateText(value);
    // Midnight is written as the date alone, and parsePacketDateTime reads eight digits as that
    // date without a time, so nothing is lost. Any other time is added, as in
    // "20240131T09:05:07000".
    if (h == 0 && n == 0 && s == 0 && ms == 0)
        return text;
    text += QStringLiteral("T%1:%2:%3%4")
                .arg(h, 2, 10, QLatin1Char('0'))
                .arg(n, 2, 10, QLatin1Char('0'))
                .arg(s, 2, 10, QLatin1Char('0'))
                .arg(ms, 3, 10, QLatin1Char('0'));
    return text;
}

// Reads both forms of packetDateTimeText, with blanks around them allowed. `out` is written only
// on success.
bool parsePacketDateTime(QStringView text, TDateTime &out) noexcept
{
    const QStringView t = text.trimmed();
    bool ok = true;
    if (t.size() < 8)
        return false;
    const int y = digits(t, 0, 4, ok), m = digits(t, 4, 2, ok), d = digits(t, 6, 2, ok);
    TDateTime date = 0;
    if (!ok || !TryEncodeDate(y, m, d, date))
        return false;
    if (t.size() == 8) {
        out = date;
        return true;
    }
    // The text is longer than eight characters here, so index 8 exists. A small "t" or a blank is
    // accepted in place of "T".
    if (t[8] != u'T' && t[8] != u't' && t[8] != u' ')
        return false;
    TDateTime time = 0;
    if (!parseTime(t.mid(9), time))
        return false;
    out = ComposeDateTime(date, time);
    return true;
}

// Gives the same digits appendValue writes for a floating-point field.
QString packetFloatText(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// Unlike the date parser, this may change `out` even when it returns false, which is why
// parseValue hands it a local variable.
bool parsePacketFloat(QStringView text, double &out) noexcept
{
    const QStringView t = text.trimmed();
    if (t.isEmpty())
        return false;
    bool ok = false;
    // A decimal comma is accepted: "12,5" reads as 12.5. There are no thousands separators, so
    // "1.234,5" becomes "1.234.5" and fails.
    if (t.contains(u',')) {
        QString copy = t.toString();
        copy.replace(u',', u'.');
        out = copy.toDouble(&ok);
    } else {
        out = t.toDouble(&ok);
    }
    return ok && std::isfinite(out);
}

// ---------------------------------------------------------------- packets

namespace {

// The state of one attempt at reading. A failed attempt can leave it half filled, so every attempt
// starts with a new one.
struct ParseState
{
    QVector<PacketField> fields;
    QString changeLog;
    std::vector<ReadRow> rows;
    bool haveMetadata = false;
    bool haveRowData = false;
};

// What may follow the root element: blanks, comments and processing
// instructions. Text, another element or a document type there make the
// packet malformed.
void readEpilogue(QXmlStreamReader &r)
{
    // atEnd is also true after an error, so the loop stops on one, and the test below it reports
    // the error with its position.
    while (!r.atEnd()) {
        switch (r.readNext()) {
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
        case QXmlStreamReader::EndDocument:
        case QXmlStreamReader::Invalid:
            break;
        case QXmlStreamReader::Characters:
            // This break leaves the switch for blank text; other text falls through to the error.
            if (r.isWhitespace())
                break;
            [[fallthrough]];
        default:
            fail(QStringLiteral("hay contenido después de </DATAPACKET> (línea %1, columna %2)")
                     .arg(r.lineNumber())
                     .arg(r.columnNumber()));
        }
    }
    if (r.hasError())
        failXml(r);
}

// The general reader: QXmlStreamReader over the whole text.
void parseXml(const QByteArray &xml, ParseState &st)
{
    QXmlStreamReader r(xml);
    if (!r.readNextStartElement()) {
        if (r.hasError())
            failXml(r);
        fail(QStringLiteral("no tiene elementos"));
    }
    if (r.name() != QLatin1String("DATAPACKET"))
        fail(QStringLiteral("el elemento raíz es '%1' y no DATAPACKET").arg(r.name().toString()));
    while (r.readNextStartElement()) {
        if (r.name() == QLatin1String("METADATA")) {
            readMetadata(r, st.fields, st.changeLog);
            st.haveMetadata = true;
        } else if (r.name() == QLatin1String("ROWDATA")) {
            // readRows needs the complete field list to match attributes and convert values, so
            // this order is required.
            if (!st.haveMetadata)
                fail(QStringLiteral("ROWDATA aparece antes de METADATA"));
            st.haveRowData = true;
            readRows(r, st.fields, st.rows);
        } else {
            r.skipCurrentElement();
        }
    }
    // readNextStartElement returns false for an end tag and for an error alike. Testing here first
    // reports a syntax error as such, and not as a missing METADATA.
    if (r.hasError())
        failXml(r);
    // A packet without ROWDATA is accepted and simply has no rows.
    if (!st.haveMetadata)
        fail(QStringLiteral("falta el elemento METADATA"));
    readEpilogue(r);
}

// Stricter than isXmlName, which takes any Unicode letter: a name with "é" passes there but not
// here, and sends the packet to the general reader.
bool isAsciiName(const QString &name)
{
    if (name.isEmpty())
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name.at(i).unicode();
        const bool letter = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
        if (!letter && !(i > 0 && ((c >= u'0' && c <= u'9') || c == u'.' || c == u'-')))
            return false;
    }
    return true;
}

// The metadata by the general reader, up to where ROWDATA starts (set in
// `rowData`); false when the packet is not in the shape the fast reader takes.
bool fastHeader(const QByteArray &xml, ParseState &st, qsizetype &rowData)
{
    const char *data = xml.constData();
    const qsizetype size = xml.size();
    qsizetype start = 0;
    // Skips a UTF-8 byte order mark.
    if (size >= 3 && uchar(data[0]) == 0xEF && uchar(data[1]) == 0xBB && uchar(data[2]) == 0xBF)
        start = 3;
    // A zero among the first two bytes means UTF-16 without a mark; 0xFE or 0xFF is the start of a
    // UTF-16 mark.
    if (size - start < 2 || data[start] == 0 || data[start + 1] == 0 || uchar(data[start]) >= 0xFE)
        return false; // UTF-16 or another encoding
    if (xml.mid(start, 5) == "<?xml") {
        const qsizetype close = xml.indexOf("?>", start);
        if (close < 0)
            return false;
        const QByteArray decl = xml.mid(start, close - start).toLower();
        const qsizetype enc = decl.indexOf("encoding");
        // Without an encoding in the declaration XML means UTF-8, so only one that is named and
        // different is turned away.
        if (enc >= 0 && !decl.mid(enc).contains("utf-8"))
            return false;
    }
    // A plain byte search, which could also hit inside a comment. The text cut there then ends in
    // an open comment, the parse below fails, and the general reader takes over.
    rowData = xml.indexOf("<ROWDATA", start);
    if (rowData < 0)
        return false;
    // The text before ROWDATA is closed by hand to make a complete small document. Its errors are
    // swallowed because the general reader will meet them again and report them with positions in
    // the real packet.
    try {
        parseXml(xml.left(rowData) + QByteArrayLiteral("</DATAPACKET>"), st);
    } catch (const EDatabaseError &) {
        return false;
    }
    // Catches a ROWDATA the byte search missed, such as one with a namespace prefix: the reader
    // compares local names and sees it.
    if (st.haveRowData)
        return false;
    // A field whose attribute is itself called RowState could not be told from the row's state, so
    // such packets are refused too.
    for (const PacketField &f : std::as_const(st.fields))
        if (!isAsciiName(f.attrName) || f.attrName == QLatin1String("RowState"))
            return false;
    return true;
}

// Rows of the fast reader, kept with their states for the change log.
class ReadRowSink : public packetdetail::RowSink
{
public:
    // Keeps a reference, so the vector must outlive the sink.
    explicit ReadRowSink(std::vector<ReadRow> &rows) : m_rows(rows) {}
    bool take(DataRow &values, int rowState) override
    {
        // Takes the contents of the caller's row by moving, so the caller must not count on them
        // after the call.
        m_rows.push_back(ReadRow{std::move(values), rowState});
        return true;
    }

private:
    std::vector<ReadRow> &m_rows;
};

// Rows of the fast reader straight into compact storage; a row with a state
// (a change log) stops it.
class StoreSink : public packetdetail::RowSink
{
public:
    // Appends to the caller's store directly. Rows taken before a refusal stay in it, and
    // readStoredPacket clears them.
    explicit StoreSink(RowStore &rows) : m_rows(rows) {}
    bool take(DataRow &values, int rowState) override
    {
        if (rowState != 0)
            return false;
        m_rows.append(values);
        return true;
    }

private:
    RowStore &m_rows;
};

// False means only that this path does not apply, not that the packet is wrong. `st` may then hold
// some fields and rows and has to be thrown away.
bool fastParse(const QByteArray &xml, ParseState &st)
{
    qsizetype rowData = 0;
    if (!fastHeader(xml, st, rowData))
        return false;
    ReadRowSink sink(st.rows);
    // The range starts at the "<ROWDATA" tag itself and runs to the last byte, so what follows the
    // rows is within the scanner's reach as well.
    return packetdetail::scanRowData(xml.constData() + rowData, xml.constData() + xml.size(), st.fields, sink);
}

// Empties the rows of `st` by moving them, so it can be called once for each state.
DataPacket finish(ParseState &st)
{
    DataPacket packet;
    packet.fields.reserve(st.fields.size());
    for (const PacketField &f : std::as_const(st.fields))
        packet.fields.append(f.def);
    // A state on any single row is enough to need the merge, even with an empty log, because a row
    // marked as deleted must go. Plain packets skip that work and move their rows across
    // unchanged.
    bool anyState = !st.changeLog.trimmed().isEmpty();
    for (const ReadRow &row : st.rows)
        anyState = anyState || row.rowState != 0;
    if (anyState) {
        packet.rows = resolveChangeLog(st.rows, st.changeLog);
    } else {
        packet.rows.reserve(st.rows.size());
        for (ReadRow &row : st.rows)
            packet.rows.push_back(std::move(row.values));
    }
    return packet;
}

} // namespace

// `out` is assigned only at the end, so it is untouched when the result is false. A change log
// that names a row that does not exist still raises, from finish.
bool packetdetail::readFast(const QByteArray &xml, DataPacket &out)
{
    ParseState st;
    if (!fastParse(xml, st))
        return false;
    out = finish(st);
    return true;
}

DataPacket packetdetail::readGeneral(const QByteArray &xml)
{
    // Tested first so that an empty packet gets its own message instead of a syntax error.
    if (xml.trimmed().isEmpty())
        fail(QStringLiteral("el paquete está vacío"));
    ParseState st;
    parseXml(xml, st);
    return finish(st);
}

// A refusal by the fast path costs a second reading from the start, but gives the general reader
// the last word on what is valid.
DataPacket readDataPacket(const QByteArray &xml)
{
    DataPacket packet;
    if (packetdetail::readFast(xml, packet))
        return packet;
    return packetdetail::readGeneral(xml);
}

StoredPacket readStoredPacket(const QByteArray &xml)
{
    StoredPacket out;
    {
        // The inner block releases the state of the first attempt before the packet is read again
        // below.
        ParseState st;
        qsizetype rowData = 0;
        // A change log needs all rows in memory to be merged, so such a packet does not go
        // straight into the store.
        if (fastHeader(xml, st, rowData) && st.changeLog.trimmed().isEmpty()) {
            StoreSink sink(out.rows);
            if (packetdetail::scanRowData(xml.constData() + rowData, xml.constData() + xml.size(), st.fields, sink)) {
                out.fields.reserve(st.fields.size());
                for (const PacketField &f : std::as_const(st.fields))
                    out.fields.append(f.def);
                return out;
            }
            // The scan may have stopped after storing some rows; left in place, they would appear
            // twice once the packet is read again.
            out.rows.clear();
        }
    }
    DataPacket packet = readDataPacket(xml);
    out.fields = std::move(packet.fields);
    out.rows.reserve(int(packet.rows.size()));
    for (DataRow &row : packet.rows) {
        out.rows.append(row);
        // Frees each row as soon as it is stored, so that the packet is not held in full in both
        // forms at the same time.
        DataRow().swap(row);
    }
    return out;
}

QByteArray packetTextBytes(const QString &text)
{
    // The bytes are UTF-8 whatever the declaration in the text says, so a declared "ISO-8859-1"
    // would make a reader decode them wrongly. The rest of the function changes that name to UTF-8
    // and leaves everything else alone.
    QByteArray bytes = text.toUtf8();
    const qsizetype start = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    // The declaration is "<?xml" and a blank at the very start.
    if (bytes.size() < start + 6 || bytes.mid(start, 5) != "<?xml" || !std::strchr(" \t\r\n", bytes[start + 5]))
        return bytes;
    const qsizetype close = bytes.indexOf("?>", start);
    if (close < 0)
        return bytes; // not well formed: the reader says so
    static const QRegularExpression encoding(QStringLiteral("\\sencoding\\s*=\\s*(\"[^\"]*\"|'[^']*')"));
    const QString declaration = QString::fromLatin1(bytes.constData() + start, close - start);
    const QRegularExpressionMatch m = encoding.match(declaration);
    if (!m.hasMatch())
        return bytes;
    // One character per byte: the match's offsets are byte offsets.
    const qsizetype value = start + m.capturedStart(1);
    // The captured group includes its quotes, single or double, so the replacement brings its own.
    bytes.replace(value, m.capturedLength(1), "\"UTF-8\"");
    return bytes;
}

// Writes everything up to the start of the rows. `rows` may be null; it is looked at only to find
// the width of text fields that have no size. `expectedRows` affects the reserved memory and
// nothing else.
DataPacketWriter::DataPacketWriter(const QVector<FieldDef> &fields, const std::vector<DataRow> *rows,
                                   qsizetype expectedRows)
    : m_fields(fields)
{
    // An estimate to avoid regrowing the buffer: 10 fields and 100 rows reserve 256 + 640 + 100 *
    // 136 = 14496 bytes. More is still added if needed.
    m_out.reserve(qsizetype(256 + 64 * fields.size() + expectedRows * (16 + 12 * fields.size())));
    m_out.append("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                 "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>");

    m_attrNames.reserve(fields.size());
    for (int i = 0; i < fields.size(); ++i) {
        const FieldDef &f = fields[i];
        const PacketType &pt = packetTypeOf(f.type);
        const bool plainName = isXmlName(f.name);
        QByteArray attrName;
        if (plainName) {
            // The name has no markup characters at this point; the call serves to encode its
            // letters as UTF-8.
            appendEscaped(attrName, f.name);
        } else {
            // The third field becomes F3 when its name is not usable, and its real name goes into
            // fieldname, from which readField restores it.
            attrName = "F" + QByteArray::number(i + 1);
        }
        m_attrNames.append(attrName);

        QByteArray &out = m_out;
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
        if (f.type == FieldType::String || f.type == FieldType::FixedChar || f.type == FieldType::WideString
            || f.type == FieldType::Unknown) {
            // With no size set, the width is the length of the longest value and at least 1.
            // Without rows to look at it stays 1, so a caller that passes null should set the
            // sizes beforehand.
            int width = f.size;
            if (width <= 0) {
                width = 1;
                if (rows)
                    for (const DataRow &row : *rows)
                        if (i < row.size() && !row[i].isEmptyOrNull())
                            width = qMax(width, int(row[i].toString().size()));
            }
            // WIDTH counts bytes for this type: a size of 20 is written as 40.
            if (f.type == FieldType::WideString)
                width *= 2;
            out.append(" WIDTH=\"");
            out.append(QByteArray::number(width));
            out.append('"');
        }
        if (f.type == FieldType::BCD)
            out.append(" DECIMALS=\"4\" WIDTH=\"32\"");
        if (f.required)
            out.append(" required=\"true\"");
        // An AutoInc field is marked read-only whatever its definition says, and so comes back
        // with readOnly set.
        if (f.readOnly || f.type == FieldType::AutoInc)
            out.append(" readonly=\"true\"");
        const int flags = f.providerFlags.toInt();
        // The parameter is written only when the flags are other than InUpdate with InWhere, which
        // keeps the usual field to a single empty element.
        if (flags != int((ProviderFlag::InUpdate | ProviderFlag::InWhere).toInt())) {
            out.append("><PARAM Name=\"PROVFLAGS\" Value=\"");
            out.append(QByteArray::number(flags));
            out.append("\" Type=\"i4\"/></FIELD>");
        } else {
            out.append("/>");
        }
    }
    // The PARAMS element has no change log and addRow writes no states, so a written packet holds
    // current rows only.
    m_out.append("</FIELDS><PARAMS/></METADATA><ROWDATA>");
}

// Tells whether the constructor would have to look at the values to find a width. The types are
// the same ones that get a WIDTH there, and the two lists must stay in step.
bool DataPacketWriter::needsAllRows(const QVector<FieldDef> &fields)
{
    for (const FieldDef &f : fields)
        if (f.size <= 0 && (f.type == FieldType::String || f.type == FieldType::FixedChar ||
                            f.type == FieldType::WideString || f.type == FieldType::Unknown))
            return true;
    return false;
}

void DataPacketWriter::addRow(const DataRow &row)
{
    QByteArray &out = m_out;
    out.append("<ROW");
    // A row may be shorter or longer than the field list: missing values are left out and surplus
    // ones ignored.
    const int n = qMin(int(row.size()), int(m_fields.size()));
    for (int i = 0; i < n; ++i) {
        const Variant &v = row[i];
        // Empty and Null are both written as no attribute, so the difference between them is lost
        // and both read back as Empty.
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

// To be called once, after the last row: the buffer is moved out, and the writer has nothing left
// to append to.
QByteArray DataPacketWriter::finish()
{
    m_out.append("</ROWDATA></DATAPACKET>");
    return std::move(m_out);
}

QByteArray writeDataPacket(const QVector<FieldDef> &fields, const std::vector<DataRow> &rows)
{
    // The rows are passed along so that the constructor can measure unsized text fields itself.
    DataPacketWriter writer(fields, &rows, qsizetype(rows.size()));
    for (const DataRow &row : rows)
        writer.addRow(row);
    return writer.finish();
}

QByteArray writeDataPacket(const DataSet &dataSet)
{
    // A copy, since widths are filled in below and the data set's own definitions must stay as
    // they are.
    QVector<FieldDef> fields = dataSet.fieldDefs();
    const int count = dataSet.storedRowCount();
    // An unsized text field takes its width from its longest value, found
    // value by value; then the rows go row by row, through one row buffer.
    for (int i = 0; i < fields.size(); ++i) {
        // Asks about one field at a time, so only the columns without a size are read twice.
        if (!DataPacketWriter::needsAllRows({fields[i]}))
            continue;
        int width = 1;
        for (int r = 0; r < count; ++r) {
            const Variant v = dataSet.storedValue(r, i);
            if (!v.isEmptyOrNull())
                width = qMax(width, int(v.toString().size()));
        }
        // Counted in characters, like any other size; the constructor doubles it for WideString.
        // With every text field sized, the null `rows` below is enough.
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
