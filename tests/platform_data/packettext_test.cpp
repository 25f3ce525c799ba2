// Packets by their declared encoding, packets held as text, and what may
// follow the root element: the byte scanner and the general reader agree.

#include "platform/data/datapacket.h"
#include "platform/data/dataset.h"
#include "platform/data/packetscan_p.h"

#include <QStringConverter>
#include <gtest/gtest.h>

using namespace rtl;

namespace {

// A packet of one text field with a row per value, after `prolog`.
QString packetText(const QString &prolog, const QStringList &values)
{
    QString text = prolog
                   + QStringLiteral("<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                                    "<FIELD attrname=\"TEX_EROR\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\"/>"
                                    "</FIELDS><PARAMS/></METADATA><ROWDATA>");
    for (const QString &v : values)
        text += QStringLiteral("<ROW TEX_EROR=\"%1\"/>").arg(v);
    return text + QStringLiteral("</ROWDATA></DATAPACKET>");
}

QStringList texts(const DataPacket &p)
{
    QStringList out;
    for (const DataRow &r : p.rows)
        out.append(r.value(0).toString());
    return out;
}

// The rows both readers give, or "error: <message>" when either fails; a
// disagreement shows as both outcomes.
QString bothReaders(const QByteArray &bytes)
{
    auto one = [&](auto read) {
        try {
            return texts(read()).join(u'|');
        } catch (const EDatabaseError &e) {
            return QStringLiteral("error: ") + e.message();
        }
    };
    const QString byDefault = one([&] { return readDataPacket(bytes); });
    const QString general = one([&] { return data::detail::readGeneral(bytes); });
    const bool bothFailed = byDefault.startsWith(u"error: ") && general.startsWith(u"error: ");
    if (byDefault == general || bothFailed)
        return byDefault;
    return byDefault + QStringLiteral(" <> ") + general;
}

const QStringList spanish = {QStringLiteral("Pr\u00e9stamo 25"), QStringLiteral("Due\u00f1o: \u00d1and\u00fa \u00dcrsula")};

} // namespace

TEST(PacketEncoding, BytesInTheDeclaredEncodingReadAsTheirCharacters)
{
    struct Case
    {
        const char *declared; // in the declaration; nullptr: no declaration
        const char *encoder;  // the bytes' encoding
        bool euro;            // the encoding has a euro sign
        bool bom;
    };
    const Case cases[] = {
        {nullptr, "UTF-8", true, false},
        {"UTF-8", "UTF-8", true, false},
        {"utf-8", "UTF-8", true, true},
        {"ISO-8859-1", "ISO-8859-1", false, false},
        {"iso-8859-1", "ISO-8859-1", false, false},
        {"windows-1252", "windows-1252", true, false},
        {"ISO-8859-15", "ISO-8859-15", true, false},
        {"UTF-16", "UTF-16LE", true, true},
    };
    for (const Case &c : cases) {
        QStringList values = spanish;
        if (c.euro)
            values.append(QStringLiteral("Saldo \u20ac 1.500"));
        const QString prolog =
            c.declared
                ? QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\" standalone=\"yes\"?>").arg(QLatin1String(c.declared))
                : QString();
        QStringEncoder encoder(c.encoder, c.bom ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
        ASSERT_TRUE(encoder.isValid()) << c.encoder;
        const QByteArray bytes = encoder.encode(packetText(prolog, values));
        ASSERT_FALSE(encoder.hasError()) << c.encoder;
        EXPECT_EQ(bothReaders(bytes), values.join(u'|')) << c.encoder;
    }
}

TEST(PacketEncoding, APacketHeldAsTextKeepsItsCharactersWhateverItsDeclarationSays)
{
    const QString euro = QStringLiteral("Saldo \u20ac 1.500 \U0001F600");
    const QStringList values = spanish + QStringList{euro};
    const QString prologs[] = {
        QString(),
        QStringLiteral("<?xml version=\"1.0\"?>"),
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"),
        QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?>\r\n"),
        QStringLiteral("<?xml version='1.0' encoding='windows-1252'?>"),
        QStringLiteral("<?xml version=\"1.0\"\tencoding = \"UTF-16\"?>"),
        QStringLiteral("\ufeff<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"),
    };
    for (const QString &prolog : prologs) {
        const QString text = packetText(prolog, values);
        EXPECT_EQ(bothReaders(packetTextBytes(text)), values.join(u'|')) << prolog.toStdString();

        DataSet ds;
        ds.setXmlData(text);
        QStringList loaded;
        for (ds.first(); !ds.eof(); ds.next())
            loaded.append(ds.fieldByName(QStringLiteral("TEX_EROR"))->asString());
        EXPECT_EQ(loaded, values) << prolog.toStdString();
    }

    // Only the declaration is read for the encoding: the same words in a row
    // stay as they are.
    const QString inRow = QStringLiteral("encoding=&quot;ISO-8859-1&quot; \u00e9");
    EXPECT_EQ(bothReaders(packetTextBytes(packetText(QString(), {inRow}))), QStringLiteral("encoding=\"ISO-8859-1\" \u00e9"));
    // A declaration naming an encoding nobody knows is no matter for text.
    EXPECT_EQ(bothReaders(packetTextBytes(packetText(QStringLiteral("<?xml version=\"1.0\" encoding=\"no-existe\"?>"), spanish))),
              spanish.join(u'|'));
    // As bytes, it is refused by both readers.
    EXPECT_TRUE(bothReaders(packetText(QStringLiteral("<?xml version=\"1.0\" encoding=\"no-existe\"?>"), spanish).toUtf8())
                    .startsWith(QStringLiteral("error: Paquete de datos no válido")));
}

TEST(PacketEncoding, OnlyBlanksCommentsAndInstructionsMayFollowThePacket)
{
    struct Case
    {
        QByteArray after;
        bool accepted;
    };
    const Case cases[] = {
        {"", true},
        {" \r\n\t", true},
        {"<!-- fin -->\n", true},
        {"<?marca x?>", true},
        {"x", false},
        {" basura", false},
        {"&amp;", false},
        {"&#65;", false},
        {"<OTRO/>", false},
        {"<DATAPACKET Version=\"2.0\"/>", false},
        {"</DATAPACKET>", false},
        {"<![CDATA[x]]>", false},
        {"<!DOCTYPE DATAPACKET>", false},
        {QByteArray("\0", 1), false},
        {QByteArray(" \0x", 3), false},
        {"\xC2\xA0", false}, // a no-break space is not an XML blank
        {"<!-- fin --> x", false},
    };
    // Enough rows that the byte scanner is the reader of the good ones.
    QStringList values;
    for (int i = 0; i < 200; ++i)
        values.append(QStringLiteral("l\u00ednea %1").arg(i));
    const QByteArray packet = packetTextBytes(packetText(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"), values));
    {
        DataPacket fast;
        ASSERT_TRUE(data::detail::readFast(packet, fast));
        ASSERT_EQ(texts(fast), values);
    }
    for (const Case &c : cases) {
        const QByteArray bytes = packet + c.after;
        const QString outcome = bothReaders(bytes);
        if (c.accepted) {
            EXPECT_EQ(outcome, values.join(u'|')) << c.after.toStdString();
        } else {
            EXPECT_TRUE(outcome.startsWith(QStringLiteral("error: Paquete de datos no válido: ")))
                << c.after.toStdString() << ": " << outcome.left(200).toStdString();
            DataPacket fast;
            EXPECT_FALSE(data::detail::readFast(bytes, fast)) << c.after.toStdString();
        }
    }
    // A data set that fails to load keeps what it held.
    DataSet ds;
    ds.loadFromPacket(packet);
    EXPECT_THROW(ds.loadFromPacket(packet + "<OTRO/>"), EDatabaseError);
    EXPECT_EQ(ds.recordCount(), values.size());
}
