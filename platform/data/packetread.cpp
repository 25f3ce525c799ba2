#include "platform/data/datapacket.h"

#include "platform/data/dataerror.h"
#include "platform/data/packetchangelog_p.h"
#include "platform/data/packetscan_p.h"
#include "platform/data/packettypes_p.h"
#include "platform/data/packetvalue_p.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

#include <cstring>

namespace rtl {

void data::detail::failPacket(const QString &why)
{
    throw EDatabaseError(QStringLiteral("Paquete de datos no válido: ") + why);
}

namespace {

using data::detail::failPacket;
using data::detail::isPacketTrue;
using data::detail::PacketField;
using data::detail::parsePacketValue;
using data::detail::ReadRow;
using data::detail::resolveChangeLog;
using data::detail::typeFromPacket;

[[noreturn]] void fail(const QString &why)
{
    failPacket(why);
}

// The reader's own texts are English: users get the kind of fault in Spanish.
QString xmlFault(const QXmlStreamReader &r)
{
    switch (r.error()) {
    case QXmlStreamReader::NotWellFormedError: return QStringLiteral("el XML no está bien formado");
    case QXmlStreamReader::PrematureEndOfDocumentError: return QStringLiteral("el XML termina antes de tiempo");
    case QXmlStreamReader::UnexpectedElementError: return QStringLiteral("el XML tiene un elemento inesperado");
    case QXmlStreamReader::CustomError:
    case QXmlStreamReader::NoError: break;
    }
    return r.errorString();
}

[[noreturn]] void failXml(const QXmlStreamReader &r)
{
    fail(QStringLiteral("%1 (línea %2, columna %3)").arg(xmlFault(r)).arg(r.lineNumber()).arg(r.columnNumber()));
}

// ---------------------------------------------------------------- reading

void readField(QXmlStreamReader &r, QVector<PacketField> &fields)
{
    const QXmlStreamAttributes a = r.attributes();
    PacketField f;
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
    int width = a.value(QLatin1String("WIDTH")).toInt();
    if (f.def.type == FieldType::WideString)
        width /= 2; // the toolkit counts bytes
    f.def.size = isStringType(f.def.type) && f.def.type != FieldType::Memo && f.def.type != FieldType::WideMemo ? width : 0;
    f.def.required = isPacketTrue(a.value(QLatin1String("required")));
    f.def.readOnly = isPacketTrue(a.value(QLatin1String("readonly")));
    for (const PacketField &other : fields)
        if (other.def.name.compare(f.def.name, Qt::CaseInsensitive) == 0)
            fail(QStringLiteral("el campo '%1' está repetido").arg(f.def.name));

    while (r.readNextStartElement()) {
        if (r.name() == QLatin1String("PARAM")) {
            const QXmlStreamAttributes p = r.attributes();
            if (p.value(QLatin1String("Name")).compare(QLatin1String("PROVFLAGS"), Qt::CaseInsensitive) == 0)
                f.def.providerFlags = ProviderFlags::fromInt(p.value(QLatin1String("Value")).toInt() & 0x0F);
        } else if (r.name() == QLatin1String("FIELDS")) {
            fail(QStringLiteral("el campo '%1' tiene campos anidados, que no se admiten").arg(f.def.name));
        }
        r.skipCurrentElement();
    }
    fields.append(f);
}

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
        row.values.resize(count);
        const QXmlStreamAttributes attrs = r.attributes();
        int guess = 0;
        for (const QXmlStreamAttribute &a : attrs) {
            const QStringView name = a.name();
            int index = -1;
            // Attributes come in field order with nulls left out: look ahead
            // from the last match before searching the whole list.
            for (int k = 0; k < count; ++k) {
                const int i = (guess + k) % count;
                if (name == fields[i].attrName) {
                    index = i;
                    break;
                }
            }
            if (index < 0) {
                if (name == QLatin1String("RowState"))
                    row.rowState = a.value().toInt();
                continue;
            }
            guess = index + 1;
            if (!parsePacketValue(fields[index].def.type, a.value(), row.values[index]))
                fail(QStringLiteral("el valor '%1' del campo '%2' no es válido (fila %3)")
                         .arg(a.value().toString(), fields[index].def.name)
                         .arg(rows.size() + 1));
        }
        rows.push_back(std::move(row));
        r.skipCurrentElement();
    }
}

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
    while (!r.atEnd()) {
        switch (r.readNext()) {
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
        case QXmlStreamReader::EndDocument:
        case QXmlStreamReader::Invalid: break;
        case QXmlStreamReader::Characters:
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
            if (!st.haveMetadata)
                fail(QStringLiteral("ROWDATA aparece antes de METADATA"));
            st.haveRowData = true;
            readRows(r, st.fields, st.rows);
        } else {
            r.skipCurrentElement();
        }
    }
    if (r.hasError())
        failXml(r);
    if (!st.haveMetadata)
        fail(QStringLiteral("falta el elemento METADATA"));
    readEpilogue(r);
}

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
    if (size >= 3 && uchar(data[0]) == 0xEF && uchar(data[1]) == 0xBB && uchar(data[2]) == 0xBF)
        start = 3;
    if (size - start < 2 || data[start] == 0 || data[start + 1] == 0 || uchar(data[start]) >= 0xFE)
        return false; // UTF-16 or another encoding
    if (xml.mid(start, 5) == "<?xml") {
        const qsizetype close = xml.indexOf("?>", start);
        if (close < 0)
            return false;
        const QByteArray decl = xml.mid(start, close - start).toLower();
        const qsizetype enc = decl.indexOf("encoding");
        if (enc >= 0 && !decl.mid(enc).contains("utf-8"))
            return false;
    }
    rowData = xml.indexOf("<ROWDATA", start);
    if (rowData < 0)
        return false;
    try {
        parseXml(xml.left(rowData) + QByteArrayLiteral("</DATAPACKET>"), st);
    } catch (const EDatabaseError &) {
        return false;
    }
    if (st.haveRowData)
        return false;
    for (const PacketField &f : std::as_const(st.fields))
        if (!isAsciiName(f.attrName) || f.attrName == QLatin1String("RowState"))
            return false;
    return true;
}

// Rows of the fast reader, kept with their states for the change log.
class ReadRowSink : public data::detail::RowSink
{
public:
    explicit ReadRowSink(std::vector<ReadRow> &rows) : m_rows(rows) {}
    bool take(DataRow &values, int rowState) override
    {
        m_rows.push_back(ReadRow{std::move(values), rowState});
        return true;
    }

private:
    std::vector<ReadRow> &m_rows;
};

// Rows of the fast reader straight into compact storage; a row with a state
// (a change log) stops it.
class StoreSink : public data::detail::RowSink
{
public:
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

bool fastParse(const QByteArray &xml, ParseState &st)
{
    qsizetype rowData = 0;
    if (!fastHeader(xml, st, rowData))
        return false;
    ReadRowSink sink(st.rows);
    return data::detail::scanRowData(xml.constData() + rowData, xml.constData() + xml.size(), st.fields, sink);
}

DataPacket finish(ParseState &st)
{
    DataPacket packet;
    packet.fields.reserve(st.fields.size());
    for (const PacketField &f : std::as_const(st.fields))
        packet.fields.append(f.def);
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

bool data::detail::readFast(const QByteArray &xml, DataPacket &out)
{
    ParseState st;
    if (!fastParse(xml, st))
        return false;
    out = finish(st);
    return true;
}

DataPacket data::detail::readGeneral(const QByteArray &xml)
{
    if (xml.trimmed().isEmpty())
        fail(QStringLiteral("el paquete está vacío"));
    ParseState st;
    parseXml(xml, st);
    return finish(st);
}

DataPacket readDataPacket(const QByteArray &xml)
{
    DataPacket packet;
    if (data::detail::readFast(xml, packet))
        return packet;
    return data::detail::readGeneral(xml);
}

StoredPacket readStoredPacket(const QByteArray &xml)
{
    StoredPacket out;
    {
        ParseState st;
        qsizetype rowData = 0;
        if (fastHeader(xml, st, rowData) && st.changeLog.trimmed().isEmpty()) {
            StoreSink sink(out.rows);
            if (data::detail::scanRowData(xml.constData() + rowData, xml.constData() + xml.size(), st.fields, sink)) {
                out.fields.reserve(st.fields.size());
                for (const PacketField &f : std::as_const(st.fields))
                    out.fields.append(f.def);
                return out;
            }
            out.rows.clear();
        }
    }
    DataPacket packet = readDataPacket(xml);
    out.fields = std::move(packet.fields);
    out.rows.reserve(int(packet.rows.size()));
    for (DataRow &row : packet.rows) {
        out.rows.append(row);
        DataRow().swap(row);
    }
    return out;
}

QByteArray packetTextBytes(const QString &text)
{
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
    bytes.replace(value, m.capturedLength(1), "\"UTF-8\"");
    return bytes;
}

} // namespace rtl
