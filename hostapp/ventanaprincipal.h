#pragma once

#include "hostapp/cargador.h"

#include <QMainWindow>
#include <QPointer>

class QLabel;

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
class TVentanaPrincipal : public QMainWindow
{
    Q_OBJECT

public:
    explicit TVentanaPrincipal(QWidget *parent = nullptr);
    ~TVentanaPrincipal() override;

    QWidget *AreaTareas() const { return m_area; }
    // The embedded form, nullptr while no process is loaded.
    QWidget *Formulario() const { return m_formulario.data(); }

    // Loads the library (once) and the process into the task area. Returns
    // false when the plug-in refused the load (it has shown why) ; raises
    // std::runtime_error when the library cannot be loaded.
    bool CargarProceso(const QString &pStBiblioteca, const TSesion &pSesion);
    void DescargarProceso();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void ajustarFormulario();
    void mostrarEstado(const QString &text);

    TCargador m_cargador;
    QWidget *m_area;
    QLabel *m_vacio;
    QPointer<QWidget> m_formulario;
};
