#pragma once

// The page "Historial de Procesos": the company's runs, newest first, read
// a page at a time through the server's history provider.

#include "process/corridas.h"

#include <QVector>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;
class QTableWidget;
class SDCOMConnection;

class THistorialCorridas : public QWidget
{
    Q_OBJECT

public:
    explicit THistorialCorridas(QWidget *parent = nullptr);

    // The rows of a page; 50 unless told (tests).
    int FilasPorPagina = 50;

    // Reads the company's newest page again, dropping what was shown.
    void Cargar(SDCOMConnection *pConexion, qint16 pSmEmpresa);
    // Appends the next, older page; false when there is none.
    bool CargarMas();
    // The runs shown, in their order.
    const QVector<TCorrida> &Corridas() const noexcept { return m_corridas; }
    // The run of the selected row, nullptr when none.
    const TCorrida *Seleccionada() const;
    void Seleccionar(int pInFila);

    // The actions of the selected row; the form does them.
    std::function<void(const TCorrida &)> AlVerResumen;
    std::function<void(const TCorrida &)> AlVerErrores;
    std::function<void(const TCorrida &)> AlReversar;

    QTableWidget *Tabla;
    QPushButton *BtnActualizar;
    QPushButton *BtnMas;
    QPushButton *BtnResumen;
    QPushButton *BtnErrores;
    QPushButton *BtnReversar;
    QLabel *LblCuenta;

    // The column titles, in order.
    static const QStringList Columnas;

private:
    void leerPagina(qint32 pInAntesDe);
    void actualizarBotones();

    SDCOMConnection *m_conexion = nullptr;
    qint16 m_empresa = 0;
    bool m_hayMas = false;
    QVector<TCorrida> m_corridas;
};
