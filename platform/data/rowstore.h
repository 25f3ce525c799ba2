#pragma once

#include "platform/core/variant.h"

#include <QHash>
#include <QVector>
#include <memory>
#include <vector>

namespace rtl {

// One row of values, decoded: one value per field, in field order.
using DataRow = QVector<Variant>;

// Rows of values held compactly. Each row is one run of bytes in an arena:
// the number of values, then per value a kind byte and the value in the few
// bytes it needs (small integers, whole dates and currency as variable-length
// integers, other numbers as their 8 bytes, text as Latin-1 when it fits and
// UTF-16 otherwise; short texts that repeat in a column stored once and named
// by their index). Long texts (shared by every read rather than decoded
// again) and arrays, objects and interfaces, which no packet holds, are kept
// aside as variants. A value decodes only when it is read; every kind, Empty
// and Null included, reads back identical.
//
// Rows replaced or removed leave their bytes behind until the arena holds
// more of them than of live rows; then the live rows are copied anew.
class RowStore
{
public:
    RowStore();
    RowStore(RowStore &&other) noexcept;
    RowStore &operator=(RowStore &&other) noexcept;
    RowStore(const RowStore &) = delete;
    RowStore &operator=(const RowStore &) = delete;
    ~RowStore();

    int size() const noexcept { return int(m_rows.size()); }
    bool empty() const noexcept { return m_rows.empty(); }
    void reserve(int rows) { m_rows.reserve(size_t(rows)); }
    void clear();
    void swap(RowStore &other) noexcept;

    // Reads; `row` must be in 0..size()-1.
    int valueCount(int row) const;
    DataRow row(int row) const;
    void readRow(int row, DataRow &out) const; // into `out`, resized to the row
    Variant value(int row, int column) const;  // Null past the row's values

    // Writes.
    void append(const DataRow &values);
    void insert(int at, const DataRow &values);
    void replace(int at, const DataRow &values);
    void erase(int at);

    // The bytes the rows take (arena blocks and row index), for benchmarks.
    size_t memoryUsed() const noexcept;

private:
    const uchar *encode(const DataRow &values);
    void encodeValue(const Variant &v, int column);
    bool encodeShared(const QString &text, int column);
    const uchar *decodeValue(const uchar *p, Variant &out) const;
    static const uchar *skipValue(const uchar *p);
    void release(const uchar *row);
    void compactIfWasteful();

    std::vector<std::unique_ptr<uchar[]>> m_blocks;
    uchar *m_free = nullptr;
    size_t m_left = 0;
    size_t m_blockBytes = 0; // all blocks together
    size_t m_deadBytes = 0;  // of rows replaced or removed
    size_t m_deadAside = 0;  // slots of m_aside those rows let go
    std::vector<const uchar *> m_rows;
    std::vector<Variant> m_aside; // values of kinds without a compact form

    // Short texts that repeat in a column (names, codes, flags) are stored
    // once and named by their index; a column whose texts do not repeat
    // stops being looked up.
    struct SharedTexts
    {
        QHash<QString, quint32> index;
        quint32 lookups = 0;
        quint32 hits = 0;
        bool off = false;
    };
    std::vector<SharedTexts> m_columns;
    std::vector<QString> m_shared;
    size_t m_sharedBytes = 0;
    std::vector<uchar> m_scratch;
};

} // namespace rtl
