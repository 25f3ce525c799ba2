#pragma once

#include "platform/data/dataset.h"

#include <QByteArray>
#include <QString>
#include <QVector>
#include <vector>

namespace rtl {

// The remote-data toolkit's XML data packet:
//   <DATAPACKET Version="2.0"><METADATA><FIELDS><FIELD .../></FIELDS>
//   <PARAMS .../></METADATA><ROWDATA><ROW a="1" .../></ROWDATA></DATAPACKET>
// Field types by the toolkit's names: i1 i2 i4 i8 ui1 ui2 ui4 r4 r8
// (SUBTYPE="Money" currency), fixed, boolean, date ("yyyymmdd"), dateTime
// ("yyyymmddThh:nn:sszzz", date only at midnight), time, SQLdateTime,
// string WIDTH (SUBTYPE="FixedChar"), string.uni (WIDTH in bytes), bin.hex
// (SUBTYPE "Text" memo, "WideText" wide memo, "Binary"). A null field is
// left out of its ROW. Floats are written with "." and read with "." or
// ",". Rows of a change log are resolved to their current version.
struct DataPacket
{
    QVector<FieldDef> fields;
    std::vector<DataRow> rows; // values in the order of fields, typed by them
};

// Reads a packet. Raises EDatabaseError with a Spanish message ("Paquete de
// datos no válido: ...") for text that is not well formed XML or not a data
// packet, or a value that does not read as its field's type.
DataPacket readDataPacket(const QByteArray &xml);

// The same packet with its rows in compact storage, each row stored as it is
// read (the rows are never all held as variants). Raises as readDataPacket.
struct StoredPacket
{
    QVector<FieldDef> fields;
    RowStore rows;
};
StoredPacket readStoredPacket(const QByteArray &xml);

// A packet held as text (a string of a caller or of the wire) as bytes for
// readDataPacket: its characters are taken as they are, so the encoding its
// XML declaration names (how the text was once stored) becomes UTF-8.
QByteArray packetTextBytes(const QString &text);

// Writes a packet in UTF-8.
QByteArray writeDataPacket(const QVector<FieldDef> &fields, const std::vector<DataRow> &rows);
QByteArray writeDataPacket(const DataSet &dataSet); // all stored rows

// Writes a packet row by row, so that the rows need not all be held. A
// string field without a size takes its WIDTH from the longest value, which
// only the rows given at the start can tell (needsAllRows).
class DataPacketWriter
{
public:
    DataPacketWriter(const QVector<FieldDef> &fields, const std::vector<DataRow> *rows = nullptr, qsizetype expectedRows = 0);

    static bool needsAllRows(const QVector<FieldDef> &fields);
    void addRow(const DataRow &row);
    QByteArray finish(); // the packet; the writer is spent

private:
    QVector<FieldDef> m_fields;
    QVector<QByteArray> m_attrNames;
    QByteArray m_out;
};

// The toolkit's text forms, for the wire and the tests.
QString packetDateTimeText(TDateTime value);                         // "20180105T13:05:03000", "20180105" at midnight
QString packetDateText(TDateTime value);                             // "20180105"
bool parsePacketDateTime(QStringView text, TDateTime &out) noexcept; // also a date alone
QString packetFloatText(double value);                               // shortest text that reads back the same
bool parsePacketFloat(QStringView text, double &out) noexcept;       // "." or ","

} // namespace rtl
