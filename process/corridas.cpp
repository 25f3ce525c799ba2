#include "process/corridas.h"

#include "platform/core/format.h"
#include "platform/core/locale.h"

#include <cmath>

namespace {

QString textoFecha(rtl::TDateTime pDtFecha)
{
    return rtl::ToQDate(pDtFecha).toString(QStringLiteral("dd/MM/yyyy"));
}

} // namespace

QString TextoMonto(double pDbMonto)
{
    static const rtl::FormatSettings fs = [] {
        rtl::FormatSettings s = rtl::FormatSettings::invariant();
        s.decimalSeparator = u',';
        s.thousandSeparator = u'.';
        s.currencyString = QStringLiteral("$");
        s.currencyFormat = 2;
        s.currencyDecimals = 2;
        return s;
    }();
    return rtl::FormatCurrency(pDbMonto, fs);
}

QString LineaSaldoRegistrado(double pDbSaldo)
{
    return QStringLiteral("Saldo registrado: ") + TextoMonto(pDbSaldo);
}

QString AdvertenciaFechaProceso(rtl::TDateTime pDtFecProc, rtl::TDateTime pDtServidor)
{
    const QDate proceso = rtl::ToQDate(pDtFecProc);
    const QDate servidor = rtl::ToQDate(pDtServidor);
    if (proceso > servidor)
        return QStringLiteral("Atención: la fecha de proceso %1 es posterior a la fecha del servidor %2.")
            .arg(textoFecha(pDtFecProc), textoFecha(pDtServidor));
    if (proceso < servidor.addYears(-1))
        return QStringLiteral("Atención: la fecha de proceso %1 es de hace más de un año (fecha del servidor %2).")
            .arg(textoFecha(pDtFecProc), textoFecha(pDtServidor));
    return {};
}

QString TextoConfirmacion(const QString &pStEmpresa, rtl::TDateTime pDtFecProc, rtl::TDateTime pDtLimite,
                          qint32 pInCreditos, double pDbSaldo, rtl::TDateTime pDtServidor)
{
    QString texto = QStringLiteral("Se marcarán como de difícil cobro hasta %1 créditos de la empresa %2, con fecha de "
                                   "proceso %3 y capitalizados hasta el %4, por un saldo de %5.")
                        .arg(pInCreditos)
                        .arg(pStEmpresa, textoFecha(pDtFecProc), textoFecha(pDtLimite), TextoMonto(pDbSaldo));
    const QString advertencia = AdvertenciaFechaProceso(pDtFecProc, pDtServidor);
    if (!advertencia.isEmpty())
        texto += QChar(u'\r') + advertencia;
    return texto + QChar(u'\r') + QStringLiteral("¿Desea continuar?");
}
