#pragma once

#include "hostapp/ventanaprincipal.h"

#include <QString>
#include <optional>

class TReceptorMensajes;

// What the unattended mode does, as a user would: choose the company, set
// the process date, search, run, wait for the end, export the error report,
// print the summary.
struct TOpcionesGuion
{
    std::optional<int> Empresa;
    QString Fecha;   // yyyy-MM-dd; the form's own date when empty
    QString Reporte; // the error report's file (.pdf, .txt, .docx); none when empty
    int EsperaMs = 4 * 60 * 60 * 1000;
    QString Captura;     // a PNG of the window
    QString CapturaTras; // the step after which it is taken; the last one when empty

    // What a user does while the run waits, TrasMs after it started:
    // "cerrar" (the window's close, as the menu's "Salir"), "descargar" (the
    // menu's "Descargar"), "terminar" (SIGTERM to the shell itself) or
    // "salir" (the event loop ends while the window and the process stay, as
    // in a host that quits without closing its windows).
    QString Durante;
    int TrasMs = 1000;
    bool Responder = true; // the answer to the shell's question
    int Recargas = 0;      // unload, dlclose, dlopen and load this many times first
    QString Hasta;         // the last step to run; all of them when empty
};

// Drives the embedded form through the steps it offers by name (the
// Script... methods of the base process form).
class TGuion
{
public:
    TGuion(TVentanaPrincipal &ventana, TReceptorMensajes &receptor, TOpcionesGuion opciones, QString biblioteca,
           TSesion sesion);

    // Runs the steps on a loaded process. Returns the exit code: 0 when every
    // step succeeded and no error was shown, 1 otherwise (the messages are
    // on standard error by then).
    int Ejecutar();

    // The names of the steps, in their order, and the actions during a run.
    static const QStringList Pasos;
    static const QStringList Acciones;

    // The peak resident memory of this process in KB (0 when unknown).
    static qint64 MemoriaMaximaKb();

private:
    bool paso(const QString &nombre, const char *metodo, const QVariant &argumento = {});
    void capturarTras(const QString &nombre);
    void capturar();
    int ejecutarPasos();
    bool recargar();
    void programarAccion();
    bool detenerTras(const QString &nombre) const;

    TVentanaPrincipal &m_ventana;
    TReceptorMensajes &m_receptor;
    TOpcionesGuion m_opciones;
    QString m_biblioteca;
    TSesion m_sesion;
    bool m_capturado = false;
    bool m_accionHecha = false;
};
