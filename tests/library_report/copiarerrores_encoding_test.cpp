// CopiarErrores reads a packet by its characters, whatever encoding its
// declaration names.

#include "library/ugnlibre.h"
#include "platform/data/dataset.h"

#include <gtest/gtest.h>

namespace {

// Builds the packet as characters, so whatever encoding the prolog names was never applied to the
// text. Only "<" is escaped, so "<b>25" becomes "&lt;b>25"; lines given here must not hold a quote
// or an ampersand.
QString packetWith(const QString &prolog, const QStringList &lines)
{
    QString text = prolog
                   + QStringLiteral("<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                                    "<FIELD attrname=\"TEX_EROR\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\"/>"
                                    "</FIELDS><PARAMS/></METADATA><ROWDATA>");
    for (QString line : lines)
        text += QStringLiteral("<ROW TEX_EROR=\"%1\"/>").arg(line.replace(u'<', QLatin1String("&lt;")));
    return text + QStringLiteral("</ROWDATA></DATAPACKET>");
}

// Walks the client list from its first row, which leaves its cursor at the end.
QStringList clientLines(TDtmGnLibre &lib)
{
    QStringList out;
    rtl::DataSet &ds = *lib.CdsRptErrores;
    for (ds.first(); !ds.eof(); ds.next())
        out.append(ds.fieldByName(QStringLiteral("TXT_ERRO"))->asString());
    return out;
}

} // namespace

TEST(CopiarErrores, KeepsTheTextsCharactersWhateverEncodingThePacketDeclares)
{
    // The accented letters exist in each declared encoding, but the euro sign is absent from
    // ISO-8859-1, so a detour through the declared encoding would show up as a changed character.
    const QStringList lines = {QStringLiteral("<b>25</b>  Préstamo sin cuota de capitalización"),
                               QStringLiteral("Dueño: Ñandú Úrsula, saldo € 1.500")};
    const QString prologs[] = {
        QString(),
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"),
        QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?>"),
        QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n"),
        QStringLiteral("<?xml version='1.0' encoding='UTF-16'?>"),
    };
    for (const QString &prolog : prologs) {
        // A module of its own for each prolog keeps the list free of the lines copied in the round
        // before.
        TDtmGnLibre lib;
        lib.InicLog();
        lib.CopiarErrores(packetWith(prolog, lines));
        EXPECT_EQ(clientLines(lib), lines) << prolog.toStdString();
    }
}
