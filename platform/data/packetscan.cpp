/*
 * Reads the ROWDATA part of a packet in one forward pass over its UTF-8 bytes, without building an
 * XML tree. The helpers share a pointer p, passed by reference and moved past what they accept; a
 * failed skip leaves it in place, but a failed value, attribute or row ends the whole scan.
 * scanRowData drives one RowScanner, which matches attributes to fields, converts their text with
 * parsePacketValue and offers the finished row to the sink. A false result can come after the sink
 * has already taken some rows.
 */
#include "platform/data/packetscan_p.h"

#include "platform/data/datapacket.h"
#include "platform/data/packetvalue_p.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <string>

namespace rtl::data::detail {

namespace {

// Just the four XML blanks; std::isspace would also take form feed and vertical tab.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// ASCII names only. A name with any other letter stops here, the "=" expected next is missing, and
// the scan returns false.
bool isNameChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-'
           || c == ':';
}

// Applied to literal characters and to numeric references alike, so "&#0;" is refused just as a
// raw control byte is.
bool isXmlChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
           || (c >= 0x10000 && c <= 0x10FFFF);
}

// Expects a character that isXmlChar has accepted, as it checks no range itself. U+20AC takes the
// three-byte branch and gives E2 82 AC.
void appendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// The length of a valid UTF-8 sequence of an XML character at p, or 0.
int utf8Length(const char *p, const char *end)
{
    const uchar b = uchar(*p);
    int n = 0;
    char32_t c = 0;
    // 0xC0 and 0xC1 could only begin an overlong form of ASCII, and bytes above 0xF4 would pass
    // U+10FFFF. ASCII bytes also end in the 0 branch, so the caller must come here only for bytes
    // from 0x80 up.
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
        c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        c = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        c = b & 0x07;
    } else {
        return 0;
    }
    // Checked before the continuation bytes are read, so a sequence cut off by the end is refused
    // without reading beyond it.
    if (end - p < n)
        return 0;
    for (int i = 1; i < n; ++i) {
        const uchar k = uchar(p[i]);
        if ((k & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (k & 0x3F);
    }
    // The smallest character that needs n bytes. E0 80 80 decodes to 0, below 0x800, and is
    // refused as overlong; ED A0 80 decodes to 0xD800, a surrogate.
    const char32_t least = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
    if (c < least || (c >= 0xD800 && c <= 0xDFFF) || !isXmlChar(c))
        return 0;
    return n;
}

// One attribute value, from after its opening quote. `raw` is set when the
// value needs no decoding; otherwise `decoded` holds its UTF-8. `ascii` is
// false when it holds other characters.
struct Value
{
    // Points into the packet's own bytes, which must outlive the value.
    const char *rawBegin = nullptr;
    const char *rawEnd = nullptr;
    bool raw = true;
    bool ascii = true;
    // While raw is true this may still hold an earlier value's text; readValue replaces it when it
    // leaves the raw form.
    std::string decoded;

    // The view holds only until the next readValue on the same Value.
    std::string_view bytes() const
    {
        return raw ? std::string_view(rawBegin, size_t(rawEnd - rawBegin)) : std::string_view(decoded);
    }
};

// Takes the five predefined names and numeric references; p moves past the ";" only on success.
bool readEntity(const char *&p, const char *end, std::string &out, bool &ascii)
{
    // p is on '&'
    const char *semi = static_cast<const char *>(std::memchr(p, ';', size_t(std::min<qsizetype>(end - p, 12))));
    // The search covers 12 bytes counted from the "&". "&#x10FFFF;" needs ten; a reference padded
    // with many zeros finds no ";" and is refused.
    if (!semi)
        return false;
    const std::string_view name(p + 1, size_t(semi - p - 1));
    char32_t c = 0;
    if (name == "amp")
        c = '&';
    else if (name == "lt")
        c = '<';
    else if (name == "gt")
        c = '>';
    else if (name == "quot")
        c = '"';
    else if (name == "apos")
        c = '\'';
    else if (name.size() >= 2 && name[0] == '#') {
        // Only a small "x" marks hexadecimal, as in XML. "&#x41;" leaves the digits "41" and gives
        // "A", while "&#X41;" fails because X is no decimal digit.
        const bool hex = name[1] == 'x';
        const std::string_view digits = name.substr(hex ? 2 : 1);
        if (digits.empty())
            return false;
        quint32 v = 0;
        const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v, hex ? 16 : 10);
        // Covers overflow, trailing characters such as "12z", and numbers that are no XML
        // character.
        if (r.ec != std::errc() || r.ptr != digits.data() + digits.size() || !isXmlChar(v))
            return false;
        c = v;
    } else {
        return false;
    }
    // The reference is written in ASCII but can name another character; toQString would then
    // misread the decoded UTF-8 as Latin-1 if the flag stayed true.
    if (c >= 0x80)
        ascii = false;
    appendUtf8(out, c);
    p = semi + 1;
    return true;
}

// The value stays a view of the packet until a byte has to change; then the part before it is
// copied and the rest appended. In "a&amp;b", decoded starts as "a" at the "&", gains "&", then
// "b".
bool readValue(const char *&p, const char *end, char quote, Value &v)
{
    v.rawBegin = p;
    v.raw = true;
    v.ascii = true;
    while (p < end) {
        const char c = *p;
        if (c == quote) {
            v.rawEnd = p;
            ++p;
            return true;
        }
        const uchar u = uchar(c);
        // XML allows neither "<" nor these control characters inside an attribute value.
        if (c == '<' || (u < 0x20 && !isSpace(c)))
            return false;
        if (c == '&' || c == '\t' || c == '\n' || c == '\r') {
            if (v.raw) {
                v.decoded.assign(v.rawBegin, size_t(p - v.rawBegin));
                v.raw = false;
            }
            if (c == '&') {
                if (!readEntity(p, end, v.decoded, v.ascii))
                    return false;
                // readEntity has already moved p. A line end written as "&#10;" is therefore kept,
                // while a literal one becomes a blank below.
                continue;
            }
            // Attribute-value normalisation: a line end or tab is a blank.
            v.decoded += ' ';
            // CR LF is one line end and must give one blank, not two.
            if (c == '\r' && p + 1 < end && p[1] == '\n')
                ++p;
            ++p;
            continue;
        }
        if (u >= 0x80) {
            const int n = utf8Length(p, end);
            if (n == 0)
                return false;
            v.ascii = false;
            if (!v.raw)
                v.decoded.append(p, size_t(n));
            p += n;
            continue;
        }
        if (!v.raw)
            v.decoded += c;
        ++p;
    }
    return false;
}

// Blanks suffice here, since readValue has turned literal tabs and line ends into blanks; a tab
// written as "&#9;" stays and makes parseInt fail.
std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

// A RowState: plain decimal digits within the range.
bool parseInt(std::string_view s, qint64 low, qint64 high, qint64 &out)
{
    s = trimmed(s);
    if (s.empty() || s.front() == '+')
        return false;
    qint64 n = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), n, 10);
    // The whole text must be used up, so "1x" fails, and out is left untouched on failure.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || n < low || n > high)
        return false;
    out = n;
    return true;
}

QString toQString(const Value &v)
{
    const std::string_view b = v.bytes();
    return v.ascii ? QString::fromLatin1(b.data(), qsizetype(b.size())) : QString::fromUtf8(b.data(), qsizetype(b.size()));
}

// Through the one packet value parser; a short ASCII value of a typed field
// from the stack, without an allocation.
bool convert(FieldType type, const Value &v, Variant &out)
{
    const std::string_view b = v.bytes();
    // The length limit matches buf. Text types stay out because they need a QString in the end
    // anyway.
    if (v.ascii && b.size() <= 64 && !readsAsText(type)) {
        char16_t buf[64];
        for (size_t i = 0; i < b.size(); ++i)
            buf[i] = char16_t(uchar(b[i]));
        return parsePacketValue(type, QStringView(buf, qsizetype(b.size())), out);
    }
    // The temporary selects the QString&& overload, which can move a text value into the Variant.
    return parsePacketValue(type, toQString(v), out);
}

// Leaves p where it was when the literal does not match, so callers can try one literal after
// another. It matches a prefix only: "<ROW" also matches "<ROWS".
bool skip(const char *&p, const char *end, const char *literal)
{
    const size_t n = std::strlen(literal);
    if (size_t(end - p) < n || std::memcmp(p, literal, n) != 0)
        return false;
    p += n;
    return true;
}

void skipSpace(const char *&p, const char *end)
{
    while (p < end && isSpace(*p))
        ++p;
}

// One attribute from its name at p: name, "=", quoted value.
bool readAttribute(const char *&p, const char *end, std::string_view &name, Value &value)
{
    const char *nameBegin = p;
    if (p >= end || !((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || *p == '_'))
        return false;
    while (p < end && isNameChar(*p))
        ++p;
    name = std::string_view(nameBegin, size_t(p - nameBegin));
    skipSpace(p, end);
    if (!skip(p, end, "="))
        return false;
    skipSpace(p, end);
    if (p >= end || (*p != '"' && *p != '\''))
        return false;
    // Only the same quote closes the value, so 'a"b' holds a double quote.
    const char quote = *p++;
    return readValue(p, end, quote, value);
}

// The ROW elements' attributes read into values, one row at a time.
class RowScanner
{
public:
    explicit RowScanner(const QVector<PacketField> &fields)
        : m_fields(fields), m_count(fields.size()), m_seen(size_t(m_count) + 1), m_values(m_count)
    {
        m_names.reserve(m_count);
        // Compared as bytes with names that readAttribute limits to ASCII, so a field name with
        // other characters never matches.
        for (const PacketField &f : fields)
            m_names.append(f.attrName.toLatin1());
    }

    // One row from after "<ROW" to after its end; false when it is not in
    // the plain shape.
    bool scanRow(const char *&p, const char *end)
    {
        startRow();
        for (;;) {
            // Noted before the blanks are skipped, because they are required only if another
            // attribute follows: a="1"/> is fine, a="1"b="2" is not.
            const bool spaced = p < end && isSpace(*p);
            skipSpace(p, end);
            if (skip(p, end, "/>"))
                return true;
            // Only blanks may stand between the opening and closing tags; text or a child element
            // ends the scan.
            if (skip(p, end, ">")) {
                skipSpace(p, end);
                if (!skip(p, end, "</ROW"))
                    return false;
                skipSpace(p, end);
                return skip(p, end, ">");
            }
            if (!spaced)
                return false; // attributes must be separated by blanks
            std::string_view name;
            if (!readAttribute(p, end, name, m_value) || !take(name))
                return false;
        }
    }

    // The same row is reused for the next scanRow, so the sink must take its values before
    // returning.
    DataRow &values() { return m_values; }
    int rowState() const { return m_rowState; }

private:
    // Every value must start as null, since an absent attribute means null; otherwise the previous
    // row's value would show through.
    void startRow()
    {
        if (m_values.size() != m_count)
            m_values = DataRow(m_count); // the last row was moved away
        else
            std::fill(m_values.begin(), m_values.end(), Variant());
        m_rowState = 0;
        std::fill(m_seen.begin(), m_seen.end(), 0);
        m_guess = 0;
    }

    // Attributes come in field order with nulls left out: look ahead from
    // the last match before searching the whole list.
    int indexOf(std::string_view name) const
    {
        // m_guess may equal m_count after the last field, and the modulo wraps it to 0. With 5
        // fields and a last match at 1, the search starts at 2 and finds field 4 at k = 2. Without
        // fields the loop never runs, so there is no division by zero.
        for (int k = 0; k < m_count; ++k) {
            const int i = (m_guess + k) % m_count;
            if (name.size() == size_t(m_names[i].size()) && std::memcmp(name.data(), m_names[i].constData(), name.size()) == 0)
                return i;
        }
        return -1;
    }

    bool take(std::string_view name)
    {
        const int index = indexOf(name);
        // Fields are tried first, so a field whose attribute is itself called RowState receives
        // the value and the row state stays 0.
        if (index < 0) {
            if (name != "RowState" || m_seen[size_t(m_count)])
                return false;
            m_seen[size_t(m_count)] = 1;
            qint64 state = 0;
            if (!parseInt(m_value.bytes(), 0, std::numeric_limits<int>::max(), state))
                return false;
            m_rowState = int(state);
            return true;
        }
        if (m_seen[size_t(index)])
            return false; // a repeated attribute
        m_seen[size_t(index)] = 1;
        m_guess = index + 1;
        // An empty attribute is not a null: for a numeric field it fails the conversion and with
        // it the scan, for a text field it gives an empty string.
        return convert(m_fields[index].def.type, m_value, m_values[index]);
    }

    // Held by reference, so the field list must outlive the scanner.
    const QVector<PacketField> &m_fields;
    // Must stay declared before m_seen and m_values, whose sizes are initialised from it.
    const int m_count;
    QVector<QByteArray> m_names;
    std::vector<char> m_seen; // per field, and RowState last
    DataRow m_values;
    // Shared by all attributes: readAttribute fills it and take must use it before the next one is
    // read.
    Value m_value;
    int m_rowState = 0;
    int m_guess = 0;
};

// From after the rows to the end of the packet.
bool closePacket(const char *p, const char *end)
{
    skipSpace(p, end);
    if (!skip(p, end, "</DATAPACKET"))
        return false;
    skipSpace(p, end);
    if (!skip(p, end, ">"))
        return false;
    skipSpace(p, end);
    // Nothing but blanks may follow the closing tag; even a trailing comment gives false.
    return p == end;
}

} // namespace

bool scanRowData(const char *begin, const char *end, const QVector<PacketField> &fields, RowSink &rows)
{
    const char *p = begin;
    if (!skip(p, end, "<ROWDATA"))
        return false;
    skipSpace(p, end);
    // An empty ROWDATA is a success in which the sink is never called.
    if (skip(p, end, "/>"))
        return closePacket(p, end);
    if (!skip(p, end, ">"))
        return false;
    RowScanner scanner(fields);
    for (;;) {
        skipSpace(p, end);
        if (skip(p, end, "</ROWDATA")) {
            skipSpace(p, end);
            if (!skip(p, end, ">"))
                return false;
            return closePacket(p, end);
        }
        // The character after "<ROW" must end the element name. It is only looked at, not
        // consumed, because scanRow needs the blank for its own spacing test.
        if (!skip(p, end, "<ROW") || p >= end || !(isSpace(*p) || *p == '/' || *p == '>'))
            return false;
        if (!scanner.scanRow(p, end) || !rows.take(scanner.values(), scanner.rowState()))
            return false;
    }
}

} // namespace rtl::data::detail
