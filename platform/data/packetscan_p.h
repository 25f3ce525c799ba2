#pragma once

#include "platform/data/datapacket.h"

#include <QByteArray>
#include <QString>
#include <QVector>
#include <vector>

namespace rtl::data::detail {

// A field as the packet describes it, with the name of its ROW attribute.
struct PacketField
{
    FieldDef def;
    QString attrName;
};

struct ReadRow
{
    DataRow values;
    int rowState = 0;
};

// Takes each row the fast reader reads, with its RowState (0 for none); the
// values may be moved from. False stops the reading (the caller then reads
// the packet with the general reader).
class RowSink
{
public:
    virtual ~RowSink() = default;
    virtual bool take(DataRow &values, int rowState) = 0;
};

// The fast reading of ROWDATA: from "<ROWDATA" at `begin` to the end of the
// packet, over the UTF-8 bytes. It reads only the plain shape (ROW elements
// with known attributes, then the closing tags) and checks what XML requires
// of it; on anything else it returns false, and the caller reads the whole
// packet with the general reader, which also reports errors.
bool scanRowData(const char *begin, const char *end, const QVector<PacketField> &fields, RowSink &rows);

// Raises the packet's error: "Paquete de datos no válido: " and why.
[[noreturn]] void failPacket(const QString &why);

// The two readers behind readDataPacket: the fast one (false when it does
// not take the packet) and the general one.
bool readFast(const QByteArray &xml, DataPacket &out);
DataPacket readGeneral(const QByteArray &xml);

} // namespace rtl::data::detail
