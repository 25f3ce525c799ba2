/*
 * Takes the values a host passes to the load entry, checks them and stores them in the global
 * variables of the plug-in. GuardarParametros is the way in: it checks the length before it writes
 * anything, then has CargarParametros split the parameter text and DividirVersionCliente split the
 * version. Splitting leaves the plain values in gSlParams and the "AND" condition in the text
 * itself. The server identifiers defined here are stored along with the rest.
 */
#include "plugin/ucrearproceso.h"

#include "platform/core/error.h"

namespace {

// Covers the space and the control characters below it, such as tab and line break; a no-break
// space (160) counts as text.
bool isBlankOrControl(QChar c)
{
    return c.unicode() <= 32;
}

} // namespace

const char16_t ServerGUID[] = u"{17CD3402-04B1-4A80-95DB-9BACBBD51556}";
const char16_t ServerName[] = u"QBpPdico.QBpPdicoDmr";
// Plain arrays with static storage, because getServerGuidNetW and its companions hand their
// addresses straight to the host.
const char16_t ServerGUIDNet[] = u"{0D2717E8-CE87-4A23-9749-19D335E621CF}";
const char16_t ServerNameNet[] = u"QBpPdicoBD.QBpPdico";
const char16_t PublicKeyToken[] = u"3b9e07c4d1a6f825";

// Both loops stop when the ends meet, so a text of blanks alone gives an empty one.
QString RecortarTexto(const QString &pStTexto)
{
    qsizetype first = 0;
    qsizetype last = pStTexto.size();
    while (first < last && isBlankOrControl(pStTexto[first]))
        ++first;
    while (last > first && isBlankOrControl(pStTexto[last - 1]))
        --last;
    return pStTexto.mid(first, last - first);
}

void ComprobarLongitudParametros(const QString &P)
{
    if (P.size() > MaxLongitudParametros)
        throw rtl::Exception(QStringLiteral("El texto de parámetros tiene %1 caracteres; el máximo es %2.")
                                 .arg(P.size())
                                 .arg(MaxLongitudParametros));
}

// Consumes P from the left, one value per round. With A1 "B C" D, the first round takes A1 at the
// blank, the second takes B C between the quotes, and the third takes D as all that is left. P
// then returns holding just the condition, or nothing.
void CargarParametros(QString &P)
{
    ComprobarLongitudParametros(P);

    const QChar blank(u' ');
    const QChar quote(u'"');
    QStringList list;
    while (!RecortarTexto(P).isEmpty()) {
        const qsizetype before = P.size();
        const QString pTrimmed = RecortarTexto(P);
        QString token;
        for (qsizetype i = 0; i < P.size(); ++i) {
            const QChar c = P[i];
            if (c != blank && c != quote)
                token += c;
            // The last value has no blank after it; it ends when the token equals the whole
            // remaining text.
            if (c == blank || RecortarTexto(token) == pTrimmed) {
                list.append(RecortarTexto(token));
                if (!token.isEmpty()) {
                    const qsizetype at = P.indexOf(token);
                    if (at >= 0)
                        P.remove(at, token.size());
                }
                P = RecortarTexto(P);
                break;
            }
            if (c == quote) {
                // Drops the opening quote, so the next one found is the closing quote. Blanks
                // between the two stay in the value, which is how a condition such as "AND X=1"
                // arrives in one piece.
                P.remove(0, 1);
                const qsizetype close = P.indexOf(quote);
                list.append(close < 0 ? QString() : RecortarTexto(P.left(close)));
                if (close >= 0)
                    P.remove(0, close + 1);
                P = RecortarTexto(P);
                break;
            }
        }
        // Every token consumes at least one character; this guards the loop
        // should that ever fail to hold.
        if (P.size() >= before)
            throw rtl::Exception(QStringLiteral("No se pudo leer el texto de parámetros."));
    }

    P.clear();
    // Runs backwards so that removing an item does not shift those still to be visited. If several
    // values begin with AND, in any case, all leave the list and the leftmost one ends in P.
    for (qsizetype i = list.size() - 1; i >= 0; --i) {
        if (list[i].left(3).toUpper() == QLatin1String("AND")) {
            P = list[i];
            list.removeAt(i);
        }
    }
    gSlParams = list;
}

void DividirVersionCliente(const QString &pStVersion, QString &pStVersionCliente, QString &pStFechaCliente)
{
    // A missing field reads as empty: "5.1" gives version 5.1 and no date. Fields after the second
    // are ignored.
    const QStringList fields = pStVersion.split(QLatin1Char(';'));
    pStVersionCliente = fields.value(0);
    pStFechaCliente = fields.value(1);
}

void GuardarParametros(const TParametrosCarga &pParametros)
{
    // Refused before anything is stored, so a bad text changes nothing.
    if (!RecortarTexto(pParametros.Parametros).isEmpty())
        ComprobarLongitudParametros(pParametros.Parametros);

    gHandleTareas = pParametros.Tareas;
    gStParSrv = pParametros.Servidor;
    gStParUsu = pParametros.Usuario;
    gStParPas = pParametros.Clave;
    gStParEmp = pParametros.Empresa;
    gStParHpv = pParametros.Parametros;
    gStAliasCnx = pParametros.AliasCnx;
    // Passed by reference, so gStParHpv is rewritten: from 5 "AND X=1" it keeps AND X=1, while 5
    // goes to gSlParams.
    if (!RecortarTexto(gStParHpv).isEmpty())
        CargarParametros(gStParHpv);
    gStProtocolo = pParametros.Protocolo;
    gStServerGUID = QString::fromUtf16(ServerGUID);
    gStServerName = QString::fromUtf16(ServerName);
    gStServerGUIDNet = QString::fromUtf16(ServerGUIDNet);
    gStServerNameNet = QString::fromUtf16(ServerNameNet);
    gStPublicKeyToken = QString::fromUtf16(PublicKeyToken);
    DividirVersionCliente(pParametros.Version, gStVersionCliente, gStFechaCliente);
}
