/*
 * Keeps table rows as packed runs of bytes and turns them back into variants on demand. encode
 * builds a row in m_scratch and copies it into the current block, and the pointer in m_rows gives
 * the row its place in the order. A row carries no offsets to its values, so encodeValue,
 * decodeValue and skipValue must agree on the layout of each kind. Tags may name entries of
 * m_shared and m_aside by index, so those entries keep their places until the store is rebuilt.
 * Replacing and erasing count the bytes left behind, and compactIfWasteful rebuilds when they
 * weigh too much.
 */
#include "platform/data/rowstore.h"

#include "platform/core/error.h"

#include <cmath>
#include <cstring>

namespace rtl {

namespace {

using Type = Variant::Type;

constexpr size_t BlockBytes = 64 * 1024;
// The low five bits hold the Variant::Type and the flags below take the other three, so a kind's
// number must stay under 32.
constexpr uchar KindMask = 0x1F;
// Longer texts are kept aside whole, shared by every read instead of being
// decoded again each time (a long memo read line by line).
constexpr qsizetype LongText = 256;
// The kind byte's flag: a number in its integer form, a Boolean true, text
// in Latin-1.
constexpr uchar Alt = 0x20;
// The kind byte's flag for a value kept aside, by its index there.
constexpr uchar Aside = 0x40;
// The kind byte's flag for a text stored once for its column, by its index.
constexpr uchar Shared = 0x80;
// Texts up to this length are worth sharing, columns up to this many.
constexpr qsizetype ShortText = 64;
constexpr int SharedColumns = 256;
// The texts a column shares at most; every so many lookups, a column that
// found less than half of its texts among those it had stops looking (and
// lets its index go).
constexpr int SharedPerColumn = 4096;
constexpr quint32 LookupsToJudge = 512;

// Seven bits a byte, lowest first, with the top bit set while more follow: 300 becomes AC 02. Zero
// takes one byte, the largest 64-bit values ten.
void putVarint(std::vector<uchar> &out, quint64 v)
{
    while (v >= 0x80) {
        out.push_back(uchar(v | 0x80));
        v >>= 7;
    }
    out.push_back(uchar(v));
}

// Folds the sign into the lowest bit so that small negatives stay short: 0, -1, 1, -2 become 0, 1,
// 2, 3. Without it -1 would take ten bytes.
quint64 zigzag(qint64 v)
{
    return (quint64(v) << 1) ^ quint64(v >> 63);
}

qint64 unzigzag(quint64 v)
{
    return qint64(v >> 1) ^ -qint64(v & 1);
}

// Returns the position after the number. `p` must stand at a number written by putVarint, whose
// last byte, below 0x80, ends the loop.
const uchar *getVarint(const uchar *p, quint64 &v)
{
    quint64 out = 0;
    int shift = 0;
    for (;;) {
        const uchar b = *p++;
        out |= quint64(b & 0x7F) << shift;
        if (b < 0x80)
            break;
        shift += 7;
    }
    v = out;
    return p;
}

const uchar *skipVarint(const uchar *p)
{
    while (*p >= 0x80)
        ++p;
    return p + 1;
}

// A double that is a whole number a 64-bit integer holds exactly (not -0).
bool wholeDouble(double d, qint64 &n)
{
    // The negated comparison also turns away NaN; the limit is 2 to the 53rd. Negative zero is
    // refused because an integer would lose its sign.
    if (!(std::fabs(d) < 9007199254740992.0) || d != std::trunc(d) || (d == 0 && std::signbit(d)))
        return false;
    n = qint64(d);
    return true;
}

bool isSignedKind(Type t)
{
    return t == Type::Int8 || t == Type::Int16 || t == Type::Int32 || t == Type::Int64 || t == Type::Currency;
}

bool isUnsignedKind(Type t)
{
    return t == Type::UInt8 || t == Type::UInt16 || t == Type::UInt32 || t == Type::UInt64;
}

bool isFloatKind(Type t)
{
    return t == Type::Single || t == Type::Double || t == Type::Date;
}

bool isTextKind(Type t)
{
    return t == Type::OleStr || t == Type::String || t == Type::UString;
}

} // namespace

RowStore::RowStore() = default;
RowStore::~RowStore() = default;

RowStore::RowStore(RowStore &&other) noexcept
{
    swap(other);
}

RowStore &RowStore::operator=(RowStore &&other) noexcept
{
    if (this != &other) {
        RowStore gone;
        gone.swap(other);
        swap(gone);
    }
    return *this;
}

// Has to cover every data member, since moving, clear and compaction all rest on it. Row pointers
// stay good because the blocks change owner without moving in memory.
void RowStore::swap(RowStore &other) noexcept
{
    m_blocks.swap(other.m_blocks);
    std::swap(m_free, other.m_free);
    std::swap(m_left, other.m_left);
    std::swap(m_blockBytes, other.m_blockBytes);
    std::swap(m_deadBytes, other.m_deadBytes);
    std::swap(m_deadAside, other.m_deadAside);
    m_rows.swap(other.m_rows);
    m_aside.swap(other.m_aside);
    m_columns.swap(other.m_columns);
    m_shared.swap(other.m_shared);
    std::swap(m_sharedBytes, other.m_sharedBytes);
    m_scratch.swap(other.m_scratch);
}

void RowStore::clear()
{
    RowStore gone;
    swap(gone);
}

size_t RowStore::memoryUsed() const noexcept
{
    // Each shared text: its characters and header, its slot and its index entry.
    size_t indexed = 0;
    for (const SharedTexts &c : m_columns)
        indexed += size_t(c.index.size());
    return m_blockBytes + m_rows.capacity() * sizeof(const uchar *) + m_aside.capacity() * sizeof(Variant) + m_sharedBytes
           + m_shared.capacity() * sizeof(QString) + indexed * (sizeof(QString) + 32);
}

// ---------------------------------------------------------------- encoding

bool RowStore::encodeShared(const QString &text, int column)
{
    if (column >= SharedColumns || text.size() > ShortText)
        return false;
    if (size_t(column) >= m_columns.size())
        m_columns.resize(size_t(column) + 1);
    SharedTexts &c = m_columns[size_t(column)];
    if (c.off)
        return false;
    // Judged over all lookups of the column so far, at each multiple of 512: with 255 hits at the
    // 512th it stops, with 256 it goes on. The index is dropped, but m_shared keeps its texts
    // because rows already name them.
    if (++c.lookups % LookupsToJudge == 0 && c.hits * 2 < c.lookups) {
        c.off = true;
        c.index = {};
        return false;
    }
    quint32 index = 0;
    const auto it = c.index.constFind(text);
    if (it != c.index.constEnd()) {
        ++c.hits;
        index = it.value();
    } else if (c.index.size() < SharedPerColumn) {
        index = quint32(m_shared.size());
        m_shared.push_back(text);
        m_sharedBytes += size_t(text.size()) * 2 + 32;
        c.index.insert(text, index);
    } else {
        return false;
    }
    putVarint(m_scratch, index);
    return true;
}

namespace {

// A text in place: one byte a character when all are Latin-1, else UTF-16.
void putText(std::vector<uchar> &out, uchar kind, const QString &s)
{
    const char16_t *u = reinterpret_cast<const char16_t *>(s.utf16());
    const qsizetype n = s.size();
    bool latin1 = true;
    for (qsizetype i = 0; latin1 && i < n; ++i)
        latin1 = u[i] < 0x100;
    out.push_back(kind | (latin1 ? Alt : 0));
    putVarint(out, quint64(n));
    const size_t at = out.size();
    if (latin1) {
        out.resize(at + size_t(n));
        uchar *d = out.data() + at;
        for (qsizetype i = 0; i < n; ++i)
            d[i] = uchar(u[i]);
    } else {
        out.resize(at + size_t(n) * 2);
        std::memcpy(out.data() + at, u, size_t(n) * 2);
    }
}

} // namespace

// Appends the tag and the value to m_scratch. std::get throws when the alternative held does not
// match, so a variant's kind and value must agree. An Int32 of -3 becomes its kind byte and 05.
void RowStore::encodeValue(const Variant &v, int column)
{
    std::vector<uchar> &out = m_scratch;
    const Type t = v.m_type;
    const uchar kind = uchar(t);
    if (t == Type::Empty || t == Type::Null) {
        out.push_back(kind);
    } else if (t == Type::Boolean) {
        out.push_back(kind | (std::get<bool>(v.m_value) ? Alt : 0));
    } else if (isSignedKind(t)) {
        out.push_back(kind);
        putVarint(out, zigzag(std::get<qint64>(v.m_value)));
    } else if (isUnsignedKind(t)) {
        out.push_back(kind);
        putVarint(out, std::get<quint64>(v.m_value));
    } else if (isFloatKind(t)) {
        const double d = std::get<double>(v.m_value);
        qint64 n = 0;
        // Whole numbers shrink: 45000.0 has the zigzag form 90000 and takes three bytes after the
        // tag instead of eight.
        if (wholeDouble(d, n)) {
            out.push_back(kind | Alt);
            putVarint(out, zigzag(n));
        } else {
            out.push_back(kind);
            const size_t at = out.size();
            out.resize(at + sizeof d);
            std::memcpy(out.data() + at, &d, sizeof d);
        }
    } else if (t == Type::Decimal) {
        const long double d = std::get<long double>(v.m_value);
        out.push_back(kind);
        const size_t at = out.size();
        out.resize(at + sizeof d);
        std::memcpy(out.data() + at, &d, sizeof d);
    } else if (isTextKind(t) && std::get<QString>(v.m_value).size() <= LongText) {
        const QString &s = std::get<QString>(v.m_value);
        const size_t tagAt = out.size();
        // The tag goes first because encodeShared appends the index right behind it. When the text
        // is not shared, the tag is cut off again and putText writes its own.
        out.push_back(kind | Shared);
        if (encodeShared(s, column))
            return;
        out.resize(tagAt);
        putText(out, kind, s);
    } else {
        out.push_back(kind | Aside);
        putVarint(out, m_aside.size());
        m_aside.push_back(v);
    }
}

// The row is built in m_scratch first: its length is known only after the last value, and it must
// lie whole within one block because readers walk it with a single pointer. The returned pointer
// holds until the store is rebuilt or cleared.
const uchar *RowStore::encode(const DataRow &values)
{
    m_scratch.clear();
    putVarint(m_scratch, quint64(values.size()));
    for (int i = 0; i < values.size(); ++i)
        encodeValue(values[i], i);
    const size_t n = m_scratch.size();
    if (n > m_left) {
        // A row longer than a block gets a block of exactly its size. With 100 bytes left and a
        // row of 120, the 100 are counted as dead and a new block of 65536 begins.
        const size_t bytes = qMax(n, BlockBytes);
        m_blocks.push_back(std::make_unique_for_overwrite<uchar[]>(bytes));
        m_blockBytes += bytes;
        // What was left of the last block is not used again.
        m_deadBytes += m_left;
        m_free = m_blocks.back().get();
        m_left = bytes;
    }
    uchar *row = m_free;
    std::memcpy(row, m_scratch.data(), n);
    m_free += n;
    m_left -= n;
    return row;
}

// ---------------------------------------------------------------- decoding

const uchar *RowStore::decodeValue(const uchar *p, Variant &out) const
{
    const uchar tag = *p++;
    const Type t = Type(tag & KindMask);
    out.m_type = t;
    quint64 u = 0;
    if (t == Type::Empty || t == Type::Null) {
        out.m_value = std::monostate();
    } else if (t == Type::Boolean) {
        out.m_value = (tag & Alt) != 0;
    } else if (isSignedKind(t)) {
        p = getVarint(p, u);
        out.m_value = unzigzag(u);
    } else if (isUnsignedKind(t)) {
        p = getVarint(p, u);
        out.m_value = u;
    } else if (isFloatKind(t)) {
        if (tag & Alt) {
            p = getVarint(p, u);
            out.m_value = double(unzigzag(u));
        } else {
            double d;
            // Values follow one another at any offset, so the bytes are copied out rather than
            // read through a double pointer, which would need alignment.
            std::memcpy(&d, p, sizeof d);
            p += sizeof d;
            out.m_value = d;
        }
    } else if (t == Type::Decimal) {
        long double d;
        std::memcpy(&d, p, sizeof d);
        p += sizeof d;
        out.m_value = d;
    } else if (tag & Shared) {
        p = getVarint(p, u);
        out.m_value = m_shared[size_t(u)];
    } else if (isTextKind(t) && !(tag & Aside)) {
        p = getVarint(p, u);
        const qsizetype n = qsizetype(u);
        // A text the target alone holds takes the characters in place (a
        // row buffer read again and again allocates nothing).
        QString *s = std::get_if<QString>(&out.m_value);
        // A text shared with another QString is replaced by a new one, since resizing it would
        // first copy characters that are about to be overwritten.
        if (!s || !s->isDetached()) {
            out.m_value = QString();
            s = &std::get<QString>(out.m_value);
        }
        s->resize(n);
        char16_t *d = reinterpret_cast<char16_t *>(s->data());
        if (tag & Alt) {
            for (qsizetype i = 0; i < n; ++i)
                d[i] = p[i];
            p += n;
        } else {
            std::memcpy(d, p, size_t(n) * 2);
            p += n * 2;
        }
    } else {
        p = getVarint(p, u);
        out = m_aside[size_t(u)];
    }
    return p;
}

// Steps over a value without decoding it. What reaches the last line (integers, whole floats,
// shared texts and values kept aside) is a single varint after the tag; a new layout needs its own
// branch here.
const uchar *RowStore::skipValue(const uchar *p)
{
    const uchar tag = *p++;
    const Type t = Type(tag & KindMask);
    if (t == Type::Empty || t == Type::Null || t == Type::Boolean)
        return p;
    if (isFloatKind(t) && !(tag & Alt))
        return p + sizeof(double);
    if (t == Type::Decimal)
        return p + sizeof(long double);
    if (isTextKind(t) && !(tag & (Aside | Shared))) {
        quint64 n = 0;
        p = getVarint(p, n);
        return p + ((tag & Alt) ? n : n * 2);
    }
    return skipVarint(p);
}

int RowStore::valueCount(int row) const
{
    quint64 n = 0;
    getVarint(m_rows[size_t(row)], n);
    return int(n);
}

// Variants already in `out` are kept by the resize, so decodeValue can use their text buffers
// again. Passing the same buffer for many rows saves allocations.
void RowStore::readRow(int row, DataRow &out) const
{
    quint64 n = 0;
    const uchar *p = getVarint(m_rows[size_t(row)], n);
    out.resize(qsizetype(n));
    for (Variant &v : out)
        p = decodeValue(p, v);
}

DataRow RowStore::row(int row) const
{
    DataRow out;
    readRow(row, out);
    return out;
}

// Walks the row from its first value, so the cost grows with the column number; to read a whole
// row, readRow goes through it once.
Variant RowStore::value(int row, int column) const
{
    quint64 n = 0;
    const uchar *p = getVarint(m_rows[size_t(row)], n);
    if (column < 0 || quint64(column) >= n)
        return Variant::null();
    for (int i = 0; i < column; ++i)
        p = skipValue(p);
    Variant v;
    decodeValue(p, v);
    return v;
}

// ---------------------------------------------------------------- writing

void RowStore::append(const DataRow &values)
{
    m_rows.push_back(encode(values));
}

void RowStore::insert(int at, const DataRow &values)
{
    const uchar *row = encode(values);
    m_rows.insert(m_rows.begin() + at, row);
}

// Lets the row's aside values go and counts its bytes as dead, but leaves m_rows to the caller.
// Shared texts stay, as other rows may name the same index.
void RowStore::release(const uchar *row)
{
    quint64 n = 0;
    const uchar *p = getVarint(row, n);
    for (quint64 i = 0; i < n; ++i) {
        if (*p & Aside) {
            // Let the value go now; its slot goes when the store compacts.
            quint64 index = 0;
            getVarint(p + 1, index);
            Variant &v = m_aside[size_t(index)];
            v = Variant();
            ++m_deadAside;
        }
        p = skipValue(p);
    }
    m_deadBytes += size_t(p - row);
}

// The new row is encoded before the old one is released, so an exception while encoding leaves the
// old row in place.
void RowStore::replace(int at, const DataRow &values)
{
    const uchar *row = encode(values);
    release(m_rows[size_t(at)]);
    m_rows[size_t(at)] = row;
    compactIfWasteful();
}

void RowStore::erase(int at)
{
    release(m_rows[size_t(at)]);
    m_rows.erase(m_rows.begin() + at);
    compactIfWasteful();
}

// Each test needs a minimum (262144 dead bytes, or 1024 dead slots), so that small stores are not
// rebuilt again and again, and a share of about half, so that the copying is spread over many
// changes. 300000 dead bytes against 250000 live ones cause a rebuild; against 400000 they do not.
void RowStore::compactIfWasteful()
{
    const size_t live = m_blockBytes - m_deadBytes - m_left;
    const bool arenaWaste = m_deadBytes >= 4 * BlockBytes && m_deadBytes >= live;
    const bool asideWaste = m_deadAside >= 1024 && m_deadAside * 2 >= m_aside.size();
    if (!arenaWaste && !asideWaste)
        return;
    // Appending the decoded rows anew drops shared texts that no row names any more and gives
    // columns that had stopped sharing another trial. Row numbers stay the same but row pointers
    // change, and both copies exist until the swap.
    RowStore fresh;
    fresh.reserve(size());
    DataRow values;
    for (int i = 0; i < size(); ++i) {
        readRow(i, values);
        fresh.append(values);
    }
    swap(fresh);
}

} // namespace rtl
