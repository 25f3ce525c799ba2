#pragma once

#include "hostapp/cargador.h"

#include <QMainWindow>
#include <QPointer>
#include <optional>

class QAction;
class QLabel;
class QSessionManager;

// The start-up parameters the shell passes to the plug-in.
struct TSesion
{
    QString Protocolo;
    QString Alias;
    QString Servidor;
    QString Usuario;
    QString Clave;
    QString Empresa;
    QString Parametros;
};

// The host shell's main window: a menu, a status bar and the task area in
// which the plug-in's form is embedded and kept at the area's size.
//
// Closing the window or unloading the process while a run waits asks the
// user first (the run goes on in the server); when the user agrees, the
// process is unloaded (its worker stops waiting and is joined) and the
// library closed.
class TVentanaPrincipal : public QMainWindow
{
    Q_OBJECT

public:
    explicit TVentanaPrincipal(QWidget *parent = nullptr);
    ~TVentanaPrincipal() override;

    QWidget *AreaTareas() const { return m_area; }
    // The embedded form, nullptr while no process is loaded.
    QWidget *Formulario() const { return m_formulario.data(); }
    // True while the loaded process runs.
    bool EnEjecucion() const;

    // Opens the library when it is not open and loads the process into the
    // task area. Returns false when the plug-in refused the load (it has
    // shown why); raises std::runtime_error when the library cannot be
    // loaded.
    bool CargarProceso(const QString &pStBiblioteca, const TSesion &pSesion);
    // The menu's "Descargar": unloads the process and closes the library.
    // During a run it asks first; false when the user kept the process.
    bool DescargarProceso();
    // The menu's "Cargar": loads the process again with the last load's
    // library and parameters (after "Descargar").
    void VolverACargar();
    // Unloads and closes the window without asking (a termination signal,
    // the end of the session).
    void CerrarSinPreguntar();

    // The answer the unattended mode gives to the questions instead of the
    // user; the question is written to standard output.
    void setRespuestaAutomatica(std::optional<bool> pRespuesta) { m_respuesta = pRespuesta; }

    // The reason of the plug-in's last failed load (QOP_LOAD_FAILURE_PROPERTY).
    static QString CausaFalloCarga();

    static const QString PreguntaSalir;
    static const QString PreguntaDescargar;

    // The end of the user's session: asks when a run waits and the session
    // manager allows it; the session ends with the process unloaded.
    void PedirDatosSesion(QSessionManager &pManager);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    bool confirmar(const QString &pregunta);
    void descargar();
    void ajustarFormulario();
    void mostrarEstado(const QString &text);

    TCargador m_cargador;
    QString m_biblioteca;
    TSesion m_sesion;
    QAction *m_cargar = nullptr;
    QWidget *m_area;
    QLabel *m_vacio;
    QPointer<QWidget> m_formulario;
    std::optional<bool> m_respuesta;
    bool m_sinPreguntar = false;
};
