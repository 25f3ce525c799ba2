/*
 * Shows the company's runs in a table that grows by pages. Cargar empties everything and reads the
 * newest page, CargarMas goes on from the last run shown, and both leave the reading to
 * leerPagina. Table rows and m_corridas are filled together, so a row number is also the index of
 * its run; sorting the table or removing rows on its own would make the buttons act on the wrong
 * run. Clicks run inside EjecutarManejador, and what is done with the chosen run is left to the
 * callbacks. After a change of list or selection, actualizarBotones must run again.
 */
#include "process/historial.h"

#include "host/data/sclientdataset.h"
#include "host/data/sdcomconnection.h"
#include "host/session/mensajes.h"
#include "platform/core/error.h"
#include "platform/data/field.h"
#include "proto/statements.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

// The order is shared with the list of texts in leerPagina and with the column numbers it aligns
// to the right; a new column means changing all three.
const QStringList THistorialCorridas::Columnas = {
    QStringLiteral("Corrida"),   QStringLiteral("Inicio"),           QStringLiteral("Fin"),
    QStringLiteral("Usuario"),   QStringLiteral("Fecha Proceso"),    QStringLiteral("Meses"),
    QStringLiteral("Estado"),    QStringLiteral("Seleccionados"),    QStringLiteral("Registrados"),
    QStringLiteral("Con Error"), QStringLiteral("Saldo Registrado"), QStringLiteral("Duración"),
};

namespace {

QString textoFechaHora(rtl::TDateTime t)
{
    // A date of 0 gives an empty cell, which is how the end of a run still in progress appears.
    return t == 0 ? QString() : rtl::ToQDateTime(t).toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

QPushButton *boton(const QString &texto, const QString &ayuda, const char *nombre, QWidget *parent)
{
    auto *b = new QPushButton(texto, parent);
    b->setObjectName(QString::fromLatin1(nombre));
    b->setToolTip(ayuda);
    return b;
}

} // namespace

THistorialCorridas::THistorialCorridas(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("HistorialCorridas"));
    Tabla = new QTableWidget(0, Columnas.size(), this);
    Tabla->setObjectName(QStringLiteral("TblHistorial"));
    Tabla->setHorizontalHeaderLabels(Columnas);
    Tabla->setSelectionBehavior(QAbstractItemView::SelectRows);
    Tabla->setSelectionMode(QAbstractItemView::SingleSelection);
    Tabla->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Tabla->verticalHeader()->setVisible(false);
    Tabla->setAccessibleName(QStringLiteral("Historial de Procesos"));

    BtnActualizar = boton(QStringLiteral("Ac&tualizar"), QStringLiteral("Leer de nuevo las corridas de la empresa"),
                          "BtnHistActualizar", this);
    BtnMas =
        boton(QStringLiteral("&Más antiguas"), QStringLiteral("Mostrar la página siguiente de corridas"), "BtnHistMas", this);
    BtnResumen = boton(QStringLiteral("Res&umen"), QStringLiteral("Resumen de la corrida elegida"), "BtnHistResumen", this);
    BtnErrores = boton(QStringLiteral("&Detalle de errores"), QStringLiteral("Reporte de errores de la corrida elegida"),
                       "BtnHistErrores", this);
    BtnReversar = boton(QStringLiteral("Re&versar"), QStringLiteral("Reversar la corrida elegida"), "BtnHistReversar", this);
    LblCuenta = new QLabel(this);
    LblCuenta->setObjectName(QStringLiteral("LblHistCuenta"));

    auto *botones = new QHBoxLayout;
    botones->addWidget(LblCuenta, 1);
    for (QPushButton *b : {BtnActualizar, BtnMas, BtnResumen, BtnErrores, BtnReversar})
        botones->addWidget(b);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Tabla, 1);
    layout->addLayout(botones);

    // Reloads with the connection and company of the last Cargar. Before the first one the
    // connection is null, and the click just leaves the table empty.
    connect(BtnActualizar, &QPushButton::clicked, this, [this] { EjecutarManejador([this] { Cargar(m_conexion, m_empresa); }); });
    connect(BtnMas, &QPushButton::clicked, this, [this] { EjecutarManejador([this] { CargarMas(); }); });
    // The callback is passed as a pointer to the member and looked up at each click, so the form
    // may assign or replace it after this constructor. A click with no callback set, or with no
    // run selected, does nothing.
    auto accion = [this](QPushButton *b, std::function<void(const TCorrida &)> THistorialCorridas::*handler) {
        connect(b, &QPushButton::clicked, this, [this, handler] {
            EjecutarManejador([this, handler] {
                if (const TCorrida *c = Seleccionada(); c && this->*handler)
                    (this->*handler)(*c);
            });
        });
    };
    accion(BtnResumen, &THistorialCorridas::AlVerResumen);
    accion(BtnErrores, &THistorialCorridas::AlVerErrores);
    accion(BtnReversar, &THistorialCorridas::AlReversar);
    connect(Tabla, &QTableWidget::itemSelectionChanged, this, [this] { actualizarBotones(); });
    // Going through the button keeps one path for both gestures, and a disabled button ignores
    // click().
    connect(Tabla, &QTableWidget::cellDoubleClicked, this, [this](int, int) { BtnResumen->click(); });
    actualizarBotones();
}

void THistorialCorridas::Cargar(SDCOMConnection *pConexion, qint16 pSmEmpresa)
{
    m_conexion = pConexion;
    m_empresa = pSmEmpresa;
    // The list is emptied before the table, so that a selection change raised while the rows
    // disappear finds no run to point to.
    m_corridas.clear();
    Tabla->setRowCount(0);
    m_hayMas = false;
    // A null connection is a valid way to clear the page: nothing is read and m_hayMas stays
    // false.
    if (m_conexion)
        leerPagina(0);
    actualizarBotones();
}

bool THistorialCorridas::CargarMas()
{
    // The empty test also protects constLast() below, which needs at least one element.
    if (!m_hayMas || m_corridas.isEmpty())
        return false;
    const int antes = m_corridas.size();
    // The next page is asked for by the number of the last run shown, not by a row count, so runs
    // started in the meantime do not shift it.
    leerPagina(m_corridas.constLast().Numero);
    actualizarBotones();
    return m_corridas.size() > antes;
}

void THistorialCorridas::leerPagina(qint32 pInAntesDe)
{
    // The dataset lives for this one read. What the page needs later is copied into TCorrida, and
    // 0 in pInAntesDe asks for the newest runs.
    SClientDataSet filas;
    filas.setRemoteServer(m_conexion);
    filas.setProviderName(qbp::contract::ProveedorHistorial);
    filas.params().createParam(rtl::FieldType::SmallInt, QStringLiteral("PSM_COD_EMPR")).setAsSmallInt(m_empresa);
    filas.params().createParam(rtl::FieldType::Integer, QStringLiteral("PIN_RMT_CORR")).setAsInteger(pInAntesDe);
    filas.params().createParam(rtl::FieldType::Integer, QStringLiteral("PIN_NUM_FILA")).setAsInteger(FilasPorPagina);
    filas.open();
    int leidas = 0;
    for (filas.first(); !filas.eof(); filas.next()) {
        const TCorrida c = TCorrida::DesdeFila(filas);
        m_corridas.append(c);
        ++leidas;
        const int fila = Tabla->rowCount();
        Tabla->insertRow(fila);
        const QStringList textos = {
            QString::number(c.Numero),
            textoFechaHora(c.Inicio),
            textoFechaHora(c.Fin),
            c.Usuario,
            rtl::ToQDate(c.FechaProceso).toString(QStringLiteral("dd/MM/yyyy")),
            QString::number(c.Meses),
            c.NombreEstado,
            QString::number(c.Seleccionados),
            QString::number(c.Registrados),
            QString::number(c.ConError),
            TextoMonto(c.Saldo),
            TextoDuracion(c.Duracion),
        };
        for (int i = 0; i < textos.size(); ++i) {
            auto *item = new QTableWidgetItem(textos[i]);
            // Figures are aligned to the right: the run number (0), the months (5), and the
            // counts, balance and duration (7 to 11). Dates, user and state keep the default.
            if (i == 0 || i == 5 || (i >= 7 && i <= 11))
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // The table takes ownership of the item and deletes it with its row.
            Tabla->setItem(fila, i, item);
        }
    }
    // A full page is taken as a sign of more. With 100 runs and pages of 50, the second page still
    // leaves the button enabled; the third read brings no rows, CargarMas returns false and the
    // button goes off.
    m_hayMas = leidas == FilasPorPagina;
    Tabla->resizeColumnsToContents();
    // This counts the runs read so far, not all those the company has.
    LblCuenta->setText(QStringLiteral("Corridas: %1").arg(m_corridas.size()));
}

const TCorrida *THistorialCorridas::Seleccionada() const
{
    const int fila = Tabla->currentRow();
    // The current row and the selection are separate in Qt: a row can stay current with nothing
    // selected, so both are checked. The pointer is valid until m_corridas next changes.
    return fila >= 0 && fila < m_corridas.size() && !Tabla->selectedItems().isEmpty() ? &m_corridas[fila] : nullptr;
}

void THistorialCorridas::Seleccionar(int pInFila)
{
    // Both calls are made because Seleccionada asks for a selection and a current row.
    Tabla->selectRow(pInFila);
    Tabla->setCurrentCell(pInFila, 0);
    actualizarBotones();
}

void THistorialCorridas::actualizarBotones()
{
    const TCorrida *c = Seleccionada();
    BtnMas->setEnabled(m_hayMas);
    BtnResumen->setEnabled(c);
    BtnErrores->setEnabled(c);
    // Reversal is offered for a finished run that is in neither state 'R' nor 'S'; a run in state
    // 'E' or 'I' can be reversed. The test of c comes first because there may be no selection.
    BtnReversar->setEnabled(c && !c->EnEjecucion() && c->Estado != u'R' && c->Estado != u'S');
}
