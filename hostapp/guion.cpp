#include "hostapp/guion.h"

#include "hostapp/receptor.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QPixmap>
#include <QVariant>
#include <cstdio>

namespace {

void escribir(std::FILE *out, const QString &text)
{
    const QByteArray bytes = (TReceptorMensajes::ParaTerminal(text) + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out);
    std::fflush(out);
}

} // namespace

const QStringList TGuion::Pasos = {QStringLiteral("cargar"),   QStringLiteral("empresa"),
                                   QStringLiteral("fecha"),    QStringLiteral("buscar"),
                                   QStringLiteral("ejecutar"), QStringLiteral("reporte")};

TGuion::TGuion(TVentanaPrincipal &ventana, TReceptorMensajes &receptor, TOpcionesGuion opciones)
    : m_ventana(ventana)
    , m_receptor(receptor)
    , m_opciones(std::move(opciones))
{
}

bool TGuion::paso(const QString &nombre, const char *metodo, const QVariant &argumento)
{
    // QBP_GUION_TIEMPOS set: each step's wall time goes to standard error
    // (for the end-to-end benchmark).
    static const bool tiempos = qEnvironmentVariableIsSet("QBP_GUION_TIEMPOS");
    QElapsedTimer reloj;
    reloj.start();
    struct Informe
    {
        const QString &nombre;
        const QElapsedTimer &reloj;
        ~Informe()
        {
            if (tiempos)
                escribir(stderr, QStringLiteral("tiempo %1 %2 ms").arg(nombre).arg(reloj.nsecsElapsed() / 1e6, 0, 'f', 1));
        }
    } informe{nombre, reloj};
    QObject *form = m_ventana.Formulario();
    QString error;
    bool invoked = false;
    if (!form) {
        error = QStringLiteral("no hay un proceso cargado.");
    } else if (!argumento.isValid()) {
        invoked = QMetaObject::invokeMethod(form, metodo, Qt::DirectConnection, Q_RETURN_ARG(QString, error));
    } else if (argumento.typeId() == QMetaType::Int) {
        invoked = QMetaObject::invokeMethod(form, metodo, Qt::DirectConnection, Q_RETURN_ARG(QString, error),
                                            Q_ARG(int, argumento.toInt()));
    } else {
        invoked = QMetaObject::invokeMethod(form, metodo, Qt::DirectConnection, Q_RETURN_ARG(QString, error),
                                            Q_ARG(QString, argumento.toString()));
    }
    if (form && !invoked)
        error = QStringLiteral("el proceso no ofrece el paso %1.").arg(QLatin1String(metodo));
    if (!error.isEmpty()) {
        escribir(stderr, QStringLiteral("qbp-host: %1: %2").arg(nombre, error));
        return false;
    }
    capturarTras(nombre);
    return true;
}

int TGuion::Ejecutar()
{
    bool ok = m_ventana.Formulario() != nullptr;
    if (ok)
        capturarTras(QStringLiteral("cargar"));
    if (ok && m_opciones.Empresa)
        ok = paso(QStringLiteral("empresa"), "ScriptElegirEmpresa", QVariant(*m_opciones.Empresa));
    if (ok && !m_opciones.Fecha.isEmpty())
        ok = paso(QStringLiteral("fecha"), "ScriptFijarFechaProceso", QVariant(m_opciones.Fecha));
    if (ok) {
        ok = paso(QStringLiteral("buscar"), "ScriptBuscar");
        if (ok) {
            int rows = 0;
            QMetaObject::invokeMethod(m_ventana.Formulario(), "ScriptRegistros", Qt::DirectConnection,
                                      Q_RETURN_ARG(int, rows));
            escribir(stdout, QStringLiteral("Registros a procesar: %1").arg(rows));
        }
    }
    bool ran = false;
    if (ok) {
        ran = paso(QStringLiteral("ejecutar"), "ScriptEjecutar");
        if (ran)
            ran = paso(QStringLiteral("esperar"), "ScriptEsperarFin", QVariant(m_opciones.EsperaMs));
        ok = ran;
    }
    // The report is worth having after a run that ended with errors too.
    if (ran && !m_opciones.Reporte.isEmpty()) {
        if (paso(QStringLiteral("reporte"), "ScriptExportarReporte", QVariant(m_opciones.Reporte)))
            escribir(stdout, QStringLiteral("Reporte de errores: %1").arg(m_opciones.Reporte));
        else
            ok = false;
    }
    if (ran) {
        QString summary;
        QMetaObject::invokeMethod(m_ventana.Formulario(), "ScriptResumen", Qt::DirectConnection,
                                  Q_RETURN_ARG(QString, summary));
        if (!summary.isEmpty())
            escribir(stdout, QStringLiteral("Resumen:\n") + summary);
    }
    if (!m_capturado)
        capturar();
    return ok && !m_receptor.HuboErrores() ? 0 : 1;
}

void TGuion::capturarTras(const QString &nombre)
{
    if (!m_opciones.CapturaTras.isEmpty() && m_opciones.CapturaTras == nombre)
        capturar();
}

void TGuion::capturar()
{
    if (m_opciones.Captura.isEmpty() || m_capturado)
        return;
    m_capturado = true;
    if (!m_ventana.grab().save(m_opciones.Captura, "PNG"))
        escribir(stderr, QStringLiteral("qbp-host: no se pudo guardar la captura %1.").arg(m_opciones.Captura));
}
