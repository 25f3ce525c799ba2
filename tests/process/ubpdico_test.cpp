#include "fixture.h"
#include "support/folders.h"

#include "host/data/sclientdataset.h"
#include "host/data/sdcomconnection.h"
#include "host/forms/qsdbqbe.h"
#include "host/forms/qsfecha.h"
#include "host/session/mensajes.h"
#include "platform/data/datasource.h"
#include "host/forms/dbedit.h"
#include "host/forms/dbgrid.h"
#include "process/dbpdico.h"
#include "host/forms/ggauge.h"
#include "process/corridas.h"
#include "process/ubpdico.h"
#include "process/uestproc.h"
#include "platform/core/format.h"
#include "server/db/sqlsupport.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QTest>
#include <QTabWidget>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

namespace {

using qbptest::ProcessFormTest;

const QString Prefijo = QStringLiteral("Error en la ejecución del hilo de Liquidación: ");
const QString Informacion = QStringLiteral("Podrá consultar el estado del proceso en la pestaña \"Estadísticas del Proceso\".\r"
                                           "Una vez terminado el proceso se indicará la finalización del mismo.");

class Formulario : public ProcessFormTest
{
protected:
    void SetUp() override
    {
        ProcessFormTest::SetUp();
        fecha(2022, 8, 31);
    }
    int loans() const override { return 200; }

    SClientDataSet &qry() { return *DtmBpPdico->QryBpPdico; }
    void buscar(const QList<TCondicionQbe> &criterios = {}) { form->QSDBQbe1->BuscarSinDialogo(criterios); }
    // Loans of the current company that the selection finds for a process date and months.
    qint64 elegibles(rtl::TDateTime proceso, qint32 meses, const QString &extra = {})
    {
        return scalar(QStringLiteral("SELECT COUNT(*) FROM BP_EMPRE PR WHERE PR.COD_EMPR = ? AND PR.EST_PRES IN ('A', 'R')"
                                     " AND PR.FEC_CAPI <= ?")
                          + extra,
                      {Application()->Tag(), qbp::server::db::sqlDateText(TFrmBpPdico::FechaCapitalizacion(proceso, meses))});
    }
    // Clicks the run button as the user does; returns the messages shown.
    QList<TMensaje> correr()
    {
        TCapturaMensajes captura;
        form->BitBtnAcepta->click();
        return captura.Mensajes();
    }
    bool pestanaProgresoVisible() const
    {
        return form->PageControl1->isTabVisible(form->PageControl1->indexOf(form->TabProgreso));
    }
};

TEST_F(Formulario, IsCreatedWithItsPagesButtonsAndGrid)
{
    EXPECT_EQ(FrmBpPdico, form);
    EXPECT_EQ(gStNombProg, QStringLiteral("QBpPdico"));
    EXPECT_EQ(form->DtsFrm->dataSet(), &qry());
    EXPECT_EQ(form->QSDBQbe1->DataSet(), &qry());
    EXPECT_EQ(form->QSDBQbe1->property("Tag").toInt(), 1);
    EXPECT_EQ(form->PageControl1->currentWidget(), form->TabRegProc);
    EXPECT_EQ(form->PageControl1->tabText(0), QStringLiteral("Registros a Procesar"));
    EXPECT_EQ(form->PageControl1->tabText(1), QStringLiteral("Estadísticas del Proceso"));
    EXPECT_FALSE(pestanaProgresoVisible());
    EXPECT_FALSE(form->BitBtnAcepta->isEnabled());
    EXPECT_FALSE(form->BitBtnError->isEnabled());
    EXPECT_EQ(form->BitBtnError->text(), QStringLiteral("Err&ores"));
    EXPECT_EQ(form->BitBtnError->toolTip(), QStringLiteral("Reporte Errores"));
    EXPECT_EQ(form->BitBtnActualizar->text(), QStringLiteral("&Actualizar"));
    EXPECT_EQ(form->Label5->text(), QStringLiteral("Último Empleado Liquidado:"));
    EXPECT_EQ(form->LblItemActual->text(), QStringLiteral("0 de 0"));
    EXPECT_EQ(form->GgePorProc->geometry(), QRect(17, 67, 586, 14));
    EXPECT_EQ(form->GgePorProc->ForeColor(), QColor(0, 255, 0));
    EXPECT_TRUE(form->GgePorProc->font().bold());
    EXPECT_EQ(form->DBEdtFEC_PROC->geometry(), QRect(15, 24, 79, 21));
    EXPECT_EQ(form->PageControl1->geometry().topLeft(), QPoint(15, 64));
    EXPECT_EQ(form->QSDBQbe1->CamposExcluidos, (QStringList{QStringLiteral("FEC_CAPI"), QStringLiteral("CON_DICO")}));

    // The grid: 28 columns, titled with the field labels; cargo, cost centre
    // and concept not shown.
    ASSERT_EQ(form->DBGrid1->columnCount(), 28);
    EXPECT_EQ(form->DBGrid1->columnFieldName(0), QStringLiteral("RMT_PRES"));
    EXPECT_EQ(form->DBGrid1->columnFieldName(27), QStringLiteral("RMT_NIVE"));
    for (int i = 0; i < 28; ++i)
        for (const char *hidden : {"COD_CARG", "COD_CCOS", "CON_DICO"})
            EXPECT_NE(form->DBGrid1->columnFieldName(i), QLatin1String(hidden));
    const struct { int column; const char *title; int width; } columns[] = {
        {1, "Identificación", 80}, {7, "Nombre Préstamo", 200}, {12, "Valor Préstamo", 100}, {20, "Nivel 1", 45},
        {18, "Árbol", 50}, {6, "Préstamo", 55},
    };
    for (const auto &c : columns) {
        EXPECT_EQ(form->DBGrid1->Modelo()->headerData(c.column, Qt::Horizontal).toString(), QString::fromUtf8(c.title));
        EXPECT_EQ(form->DBGrid1->columnWidth(c.column), c.width) << c.title;
    }
}

TEST_F(Formulario, MonthsComeFromTheCompanysParameterVariable)
{
    EXPECT_EQ(form->gInNroMeses, 6) << "company 1 keeps ' 6 '";
    const struct { const char *valor; int meses; } cases[] = {
        {" 6 ", 6}, {"12", 12}, {"0", 9}, {"-2", 9}, {"N", 9}, {nullptr, 9}, {"seis", 4}, {"", 4},
    };
    for (const auto &c : cases) {
        sql(QStringLiteral("DELETE FROM GN_DIGIF WHERE COD_EMPR = 1"));
        if (c.valor)
            sql(QStringLiteral("INSERT INTO GN_DIGIF (COD_PAIS, COD_EMPR, COD_VARI, NOM_VARI, VAL_VARI, TIP_DATO, ACT_USUA, ACT_HORA, ACT_ESTA)"
                               " VALUES (1, 1, 'Q0000134', 'Meses', ?, 'N', 'PRUEBA', '2024-01-01 00:00:00.000', 'A')"),
                {QString::fromLatin1(c.valor)});
        form->gInNroMeses = 9;
        TCapturaMensajes captura;
        form->cmbEmpresaChange();
        EXPECT_EQ(form->gInNroMeses, c.meses) << (c.valor ? c.valor : "(none)");
        EXPECT_TRUE(captura.Mensajes().isEmpty()) << "no message is shown";
        EXPECT_EQ(DtmGnLibre->gSmCodigoEmpresa, 1);
    }
    // Company 3, of country 2, has its own value.
    ASSERT_NO_THROW(form->ElegirEmpresa(3));
    EXPECT_EQ(form->gInNroMeses, 12);
    EXPECT_EQ(DtmGnLibre->gSmCodigoEmpresa, 3);
    // A server that cannot be read gives 4.
    server->stop();
    form->cmbEmpresaChange();
    EXPECT_EQ(form->gInNroMeses, 4);
}

TEST(FechaCapitalizacion, MovesBackByCalendarMonthsKeepingTheTime)
{
    const struct { int y, m, d, meses, ey, em, ed; } cases[] = {
        {2018, 5, 31, 3, 2018, 2, 28}, {2020, 3, 31, 1, 2020, 2, 29}, {2018, 1, 15, 1, 2017, 12, 15},
        {2018, 1, 31, 13, 2016, 12, 31}, {2022, 8, 31, 6, 2022, 2, 28}, {2022, 8, 31, 0, 2022, 8, 31},
        {2021, 12, 31, 4, 2021, 8, 31},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TFrmBpPdico::FechaCapitalizacion(rtl::EncodeDate(c.y, c.m, c.d), c.meses), rtl::EncodeDate(c.ey, c.em, c.ed))
            << c.y << "-" << c.m << "-" << c.d << " minus " << c.meses;
    const rtl::TDateTime withTime = rtl::EncodeDate(2018, 5, 31) + rtl::EncodeTime(13, 30, 0, 0);
    EXPECT_DOUBLE_EQ(TFrmBpPdico::FechaCapitalizacion(withTime, 3), rtl::EncodeDate(2018, 2, 28) + rtl::EncodeTime(13, 30, 0, 0));
}

TEST_F(Formulario, TheSearchShowsTheCountAndEnablesTheRunUntilTheDateChanges)
{
    buscar();
    const rtl::TDateTime proceso = rtl::EncodeDate(2022, 8, 31);
    EXPECT_EQ(qry().paramByName(QStringLiteral("P_FEC_CAPI")).asDateTime(), rtl::EncodeDate(2022, 2, 28));
    const qint64 n = elegibles(proceso, 6);
    ASSERT_GT(n, 10);
    EXPECT_EQ(qry().recordCount(), n);
    EXPECT_EQ(form->LblNroRegi->text(), QStringLiteral("Nro Registros: %1").arg(n));
    EXPECT_TRUE(form->BitBtnAcepta->isEnabled());
    EXPECT_EQ(form->DBGrid1->model()->rowCount(), n);
    EXPECT_FALSE(form->DBGrid1->model()->index(0, 1).data().toString().isEmpty());

    // A date typed into the edit is stored by the search button's click.
    form->DBEdtFEC_PROC->setFocus();
    rtl::FormatSettings fs = rtl::FormatSettings::invariant();
    fs.shortDateFormat = QStringLiteral("dd/mm/yyyy");
    rtl::ScopedFormatSettings local(fs);
    form->DBEdtFEC_PROC->setText(QStringLiteral("31/05/2018"));
    emit form->DBEdtFEC_PROC->textEdited(form->DBEdtFEC_PROC->text());
    buscar();
    EXPECT_EQ(DtmBpPdico->CdsFormFieldsFEC_PROC->asDateTime(), rtl::EncodeDate(2018, 5, 31));
    EXPECT_EQ(qry().paramByName(QStringLiteral("P_FEC_CAPI")).asDateTime(), rtl::EncodeDate(2017, 11, 30));
    EXPECT_EQ(qry().recordCount(), elegibles(rtl::EncodeDate(2018, 5, 31), 6));

    // Changing the date closes the selection.
    fecha(2022, 8, 30);
    EXPECT_FALSE(qry().active());
    EXPECT_EQ(form->LblNroRegi->text(), QStringLiteral("Nro Registros: 0"));
    EXPECT_FALSE(form->BitBtnAcepta->isEnabled());
    EXPECT_EQ(form->DBGrid1->model()->rowCount(), 0);

    // A search that finds nothing: open, no rows, run disabled.
    buscar({{QStringLiteral("COD_EMPL"), QStringLiteral("<"), QStringLiteral("0")}});
    EXPECT_TRUE(qry().active());
    EXPECT_EQ(form->LblNroRegi->text(), QStringLiteral("Nro Registros: 0"));
    EXPECT_FALSE(form->BitBtnAcepta->isEnabled());
}

class FormularioGrande : public Formulario
{
protected:
    int loans() const override { return 1500; }
};

// A selection larger than the first part: the grid shows the rows as they
// arrive, with the count received and a busy bar; the count of the
// selection and the run button come once it is whole.
TEST_F(FormularioGrande, TheRowsShowAsTheyArriveAndTheSelectionCountsWhenWhole)
{
    struct Visto
    {
        int filas;
        QString etiqueta;
        bool procesar;
        int maximoBarra;
    };
    QVector<Visto> vistos;
    QObject::connect(&qry(), &rtl::DataSet::rowsAppended, form, [&] {
        vistos.push_back({qry().storedRowCount(), form->LblNroRegi->text(), form->BitBtnAcepta->isEnabled(),
                          form->ProgressBar1->maximum()});
    });
    QVector<int> enLaGrilla; // the grid's rows each time some were inserted while they arrived
    QObject::connect(form->DBGrid1->model(), &QAbstractItemModel::rowsInserted, form, [&] {
        if (qry().fetching())
            enLaGrilla << form->DBGrid1->model()->rowCount();
    });
    buscar();
    const qint64 n = elegibles(rtl::EncodeDate(2022, 8, 31), 6);
    ASSERT_GT(n, 256);
    ASSERT_FALSE(vistos.isEmpty());
    for (const Visto &v : std::as_const(vistos)) {
        EXPECT_LT(v.filas, n + 1);
        EXPECT_EQ(v.etiqueta, QStringLiteral("Recibiendo registros: %1…").arg(v.filas));
        EXPECT_FALSE(v.procesar);
        EXPECT_EQ(v.maximoBarra, 0);
    }
    ASSERT_FALSE(enLaGrilla.isEmpty());
    EXPECT_GT(enLaGrilla.first(), 256);
    EXPECT_EQ(enLaGrilla.last(), n);
    EXPECT_EQ(form->DBGrid1->model()->rowCount(), n);
    EXPECT_EQ(form->LblNroRegi->text(), QStringLiteral("Nro Registros: %1").arg(n));
    EXPECT_TRUE(form->BitBtnAcepta->isEnabled());
    EXPECT_EQ(form->ProgressBar1->maximum(), 100);
    // The last row arrived is the last row shown.
    EXPECT_FALSE(form->DBGrid1->model()->index(int(n) - 1, 1).data().toString().isEmpty());
}

// A width the user gives a column is kept in the user's settings and the
// next form opens with it, before and after a search.
TEST_F(Formulario, ColumnWidthsTheUserSetsComeBackInTheNextSession)
{
    const QSettings kept(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("qbp"), QStringLiteral("grillas"));
    ASSERT_TRUE(kept.fileName().startsWith(qbptest::userFoldersRoot())) << kept.fileName().toStdString();
    const int column = 2;
    const int before = form->DBGrid1->columnWidth(column);
    const int other = form->DBGrid1->columnWidth(column + 1);
    form->DBGrid1->horizontalHeader()->resizeSection(column, before + 37);
    delete form.data();
    form = new TFrmBpPdico;
    form->FormCreate();
    EXPECT_EQ(form->DBGrid1->columnWidth(column), before + 37);
    buscar();
    EXPECT_EQ(form->DBGrid1->columnWidth(column), before + 37);
    EXPECT_EQ(form->DBGrid1->columnWidth(column + 1), other) << "only the column the user set";
    QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("qbp"), QStringLiteral("grillas")).clear();
}

TEST_F(Formulario, NothingSelectedRefusesTheRun)
{
    EXPECT_THROW(
        {
            try {
                form->BitBtnAceptaClick(form->BitBtnAcepta);
            } catch (const rtl::Exception &e) {
                EXPECT_EQ(e.message(), QStringLiteral("No se han seleccionado registros para procesar!"));
                throw;
            }
        },
        rtl::Exception);
    EXPECT_EQ(gEstTimer, nullptr) << "the monitor is not prepared";
}

TEST(Resumen, ComposesTheClosingMessage)
{
    TDtmGnLibre libre;
    DtmGnLibre = &libre;
    const rtl::TDateTime inicio = rtl::EncodeDate(2024, 3, 1) + rtl::EncodeTime(10, 0, 0, 0);
    const rtl::TDateTime fin = inicio + rtl::EncodeTime(0, 1, 5, 0);
    EXPECT_EQ(TFrmBpPdico::ResumenEjecucion(inicio, fin, 248, 250, true),
              QStringLiteral("Tiempo Total de Proceso: 0D:0H:1M:5S.\rRegistros procesados: 248 de 250\r"
                             "Proceso Terminado con Errores. Ver Detalle."));
    EXPECT_EQ(TFrmBpPdico::ResumenEjecucion(inicio, inicio, 250, 250, false),
              QStringLiteral("Tiempo Total de Proceso: 0D:0H:0M:0S.\rRegistros procesados: 250 de 250\r"
                             "Proceso Terminado Exitosamente."));
    DtmGnLibre = nullptr;
}

// Time, processed count and the closing line of a summary.
QRegularExpressionMatch resumen(const QString &text)
{
    static const QRegularExpression re(QStringLiteral(
        "^Tiempo Total de Proceso: \\d+D:\\d+H:\\d+M:\\d+S\\.\\rRegistros procesados: (\\d+) de (\\d+)\\r([^\\r]*)"
        "\\rSaldo registrado: (\\$ [\\d.]+,\\d\\d)$"));
    return re.match(text);
}

TEST_F(Formulario, ARunWithErrorsThenOneWithout)
{
    // The first run leaves the loans of the second one (type 1) alone.
    buscar({{QStringLiteral("COD_PRES"), QStringLiteral("<>"), QStringLiteral("1")}});
    const int seleccionados = qry().recordCount();
    QList<TMensaje> m = correr();
    ASSERT_EQ(m.size(), 2);
    EXPECT_EQ(m[0].Titulo, QStringLiteral("Procesando Créditos"));
    EXPECT_EQ(m[0].Texto, Informacion);
    EXPECT_EQ(m[0].Icono, TIconoMensaje::Informacion);
    EXPECT_EQ(m[1].Titulo, QStringLiteral("Créditos Difícil Cobro"));
    EXPECT_EQ(m[1].Icono, TIconoMensaje::Error);
    auto r = resumen(m[1].Texto);
    ASSERT_TRUE(r.hasMatch()) << m[1].Texto.toStdString();
    const qint64 procesados = scalar(QStringLiteral("SELECT COUNT(*) FROM BP_DICOB WHERE RMT_LOGP = ?"), {gInSessionID});
    EXPECT_EQ(r.captured(1).toLongLong(), procesados);
    EXPECT_LT(procesados, seleccionados);
    // The balance recorded, as the loans recorded add it.
    QSqlQuery saldo = sql(QStringLiteral("SELECT SUM(VAL_SALD) FROM BP_DICOB WHERE RMT_LOGP = ?"), {gInSessionID});
    ASSERT_TRUE(saldo.next());
    EXPECT_EQ(r.captured(4), TextoMonto(saldo.value(0).toDouble()));
    saldo.finish(); // no read left open on the test's connection
    EXPECT_EQ(r.captured(2).toInt(), seleccionados);
    EXPECT_EQ(r.captured(3), QStringLiteral("Proceso Terminado con Errores. Ver Detalle."));
    EXPECT_EQ(form->UltimoResumen(), m[1].Texto);
    EXPECT_GT(form->gDtHorFina, form->gDtHorInic - 1e-9);

    // Afterwards: selection closed, grid empty, run disabled, errors enabled,
    // progress page hidden again, nothing locked.
    EXPECT_FALSE(qry().active());
    EXPECT_EQ(form->LblNroRegi->text(), QStringLiteral("Nro Registros: 0"));
    EXPECT_FALSE(form->BitBtnAcepta->isEnabled());
    EXPECT_TRUE(form->BitBtnError->isEnabled());
    EXPECT_FALSE(pestanaProgresoVisible());
    EXPECT_FALSE(form->EnEjecucion());
    EXPECT_TRUE(form->QSDBQbe1->isEnabled());
    EXPECT_TRUE(form->cmbEmpresa->isEnabled());
    EXPECT_FALSE(form->DBEdtFEC_PROC->isReadOnly());
    // The monitor was prepared with the selection's count.
    ASSERT_NE(gEstTimer, nullptr);
    EXPECT_EQ(form->GgePorProc->MaxValue(), seleccionados);

    // The run's errors are on the server for the report.
    EXPECT_GT(scalar(QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE WHERE RMT_LOGP = ?"), {gInSessionID}), 0);

    // A second run over loans with sound figures ends without errors and
    // disables the error button; the first run's log is cleared first.
    sql(QStringLiteral("UPDATE BP_EMPRE SET CAP_PAGA = 0 WHERE COD_PRES = 1"));
    buscar({{QStringLiteral("COD_PRES"), QStringLiteral("="), QStringLiteral("1")}});
    ASSERT_GT(qry().recordCount(), 0);
    const int limpios = qry().recordCount();
    m = correr();
    ASSERT_EQ(m.size(), 2);
    EXPECT_EQ(m[1].Icono, TIconoMensaje::Informacion);
    r = resumen(m[1].Texto);
    ASSERT_TRUE(r.hasMatch()) << m[1].Texto.toStdString();
    EXPECT_EQ(r.captured(1).toInt(), limpios);
    EXPECT_EQ(r.captured(2).toInt(), limpios);
    EXPECT_EQ(r.captured(3), QStringLiteral("Proceso Terminado Exitosamente."));
    EXPECT_FALSE(form->BitBtnError->isEnabled());
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE WHERE RMT_LOGP = ?"), {gInSessionID}), 0);
}

// The worker's failures reach the standard error display with the whole
// message chain; no summary; the worker is freed and the selection closed.
// A title's click orders the rows already fetched by that column, a second
// click reverses them; the selection itself stays whole and the run takes it all.
TEST_F(Formulario, ATitleClickSortsTheRowsShownAndTheRunStillTakesEveryOne)
{
    buscar();
    const int n = qry().recordCount();
    ASSERT_GT(n, 10);
    form->show();
    TDBGrid &grid = *form->DBGrid1;
    TDataSetModel &model = *grid.Modelo();
    QHeaderView &header = *grid.horizontalHeader();
    const int column = 0;
    rtl::Field *field = model.columnField(column);
    ASSERT_NE(field, nullptr);
    const auto valueAt = [&](int row) { return qry().storedValue(model.storedRow(row), field->index()); };
    const auto click = [&] {
        QTest::mouseClick(header.viewport(), Qt::LeftButton, {},
                          QPoint(header.sectionViewportPosition(column) + header.sectionSize(column) / 2, header.height() / 2));
    };
    for (const int direction : {1, -1}) {
        click();
        SCOPED_TRACE(direction);
        ASSERT_EQ(model.rowCount(), n);
        QSet<int> shown;
        for (int r = 0; r < n; ++r)
            shown.insert(model.storedRow(r));
        EXPECT_EQ(shown.size(), n) << "every row is shown once";
        for (int r = 1; r < n; ++r)
            EXPECT_LE(valueAt(r - 1).compare(valueAt(r)) * direction, 0) << r;
        EXPECT_NE(valueAt(0).compare(valueAt(n - 1)), 0);
        EXPECT_EQ(model.index(0, column).data().toString(), TDataSetModel::TextoCampo(*field, valueAt(0)));
    }
    EXPECT_EQ(qry().recordCount(), n);
    EXPECT_EQ(form->LblNroRegi->text(), QStringLiteral("Nro Registros: %1").arg(n));
    QList<TMensaje> m = correr();
    ASSERT_EQ(m.size(), 2);
    auto r = resumen(m[1].Texto);
    ASSERT_TRUE(r.hasMatch()) << m[1].Texto.toStdString();
    EXPECT_EQ(r.captured(2).toInt(), n);
}

TEST_F(Formulario, WorkerFailuresShowTheirMessageChain)
{
    const struct { const char *caso; std::function<void()> preparar; QString inicio; } cases[] = {
        {"refused login", [] { gStPassUsua = QStringLiteral("otra"); },
         Prefijo + QStringLiteral("Error al iniciar sesión: Usuario o clave no válidos")},
        {"unreachable", [] { gStParSrv = QStringLiteral("127.0.0.2"); },
         Prefijo + QStringLiteral("No se pudo conectar con el servidor de aplicaciones QBpPdico.QBpPdicoDmr")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.caso);
        SetUpGlobals();
        buscar();
        ASSERT_TRUE(form->BitBtnAcepta->isEnabled());
        c.preparar();
        const QList<TMensaje> m = correr();
        ASSERT_EQ(m.size(), 2);
        EXPECT_EQ(m[0].Texto, Informacion);
        EXPECT_EQ(m[1].Icono, TIconoMensaje::Error);
        EXPECT_TRUE(m[1].Texto.startsWith(c.inicio)) << m[1].Texto.toStdString();
        // Class ids are for the log.
        EXPECT_FALSE(m[1].Texto.contains(gStServerGUID)) << m[1].Texto.toStdString();
        EXPECT_FALSE(m[1].Texto.contains(u'{')) << m[1].Texto.toStdString();
        EXPECT_EQ(form->UltimoResumen(), QString());
        EXPECT_FALSE(qry().active());
        EXPECT_FALSE(pestanaProgresoVisible());
        EXPECT_FALSE(form->EnEjecucion());
        EXPECT_FALSE(form->BitBtnError->isEnabled());
    }
}

TEST_F(Formulario, AServerGoneBeforeTheRunLeavesTheSelectionOpen)
{
    buscar();
    server->stop();
    const QList<TMensaje> m = correr();
    ASSERT_EQ(m.size(), 1);
    EXPECT_EQ(m[0].Icono, TIconoMensaje::Error);
    EXPECT_FALSE(m[0].Texto.isEmpty());
    EXPECT_TRUE(qry().active()) << "no worker was created: the selection stays";
    EXPECT_TRUE(form->BitBtnAcepta->isEnabled());
    EXPECT_FALSE(pestanaProgresoVisible());
    EXPECT_EQ(gEstTimer, nullptr);
}

class FormularioLento : public Formulario
{
protected:
    void tune(qbp::server::config::ServerSettings &s) override { s.pauseMsPerLoan = 25; }
};

// While the run waits: the interface is live, "Actualizar" shows the
// registry, a second run is refused and the search, date, company and run
// button are locked. A registry total above the selection becomes the total.
TEST_F(FormularioLento, TheProgressPageIsLiveAndASecondRunIsRefused)
{
    buscar();
    const int seleccionados = qry().recordCount();
    ASSERT_GT(seleccionados, 20);
    // Loans that become eligible after the search: the server's run counts them.
    sql(QStringLiteral("UPDATE BP_EMPRE SET EST_PRES = 'A', FEC_CAPI = '2000-01-01 00:00:00.000' WHERE EST_PRES NOT IN ('A', 'R', 'D')"));
    const qint64 total = elegibles(rtl::EncodeDate(2022, 8, 31), 6);
    ASSERT_GT(total, seleccionados);

    struct Visto
    {
        bool corriendo = false, pestana = false, bloqueado = false;
        QString rechazo, item, empleado;
        int maximo = 0, progreso = 0;
        bool timer = false;
    } visto;
    TFrmBpPdico *f = form;
    // Once the server has recorded progress, look at the form as a user would.
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, f, [&] {
        if (!f->EnEjecucion()
            || scalar(QStringLiteral("SELECT COALESCE(MAX(NRO_REGI), 0) FROM GN_RGPRO WHERE RMT_IPRO = ?"), {gInSessionID}) <= 0)
            return;
        poll.stop();
        visto.corriendo = f->EnEjecucion();
        visto.pestana = f->PageControl1->currentWidget() == f->TabProgreso;
        visto.bloqueado = !f->QSDBQbe1->isEnabled() && !f->BitBtnAcepta->isEnabled() && !f->QsFEC_PROC->isEnabled()
                          && f->DBEdtFEC_PROC->isReadOnly() && !f->cmbEmpresa->isEnabled();
        try {
            f->BitBtnAceptaClick(f->BitBtnAcepta);
        } catch (const rtl::Exception &e) {
            visto.rechazo = e.message();
        }
        f->BitBtnActualizar->click();
        visto.item = f->LblItemActual->text();
        visto.empleado = f->LblNomEmpl->text();
        visto.maximo = f->GgePorProc->MaxValue();
        visto.progreso = f->GgePorProc->Progress();
        visto.timer = gEstTimer && gEstTimer->FTimer && gEstTimer->FTimer->isActive();
    });
    poll.start();
    const QList<TMensaje> m = correr();
    EXPECT_TRUE(visto.corriendo);
    EXPECT_TRUE(visto.pestana);
    EXPECT_TRUE(visto.bloqueado);
    EXPECT_EQ(visto.rechazo, QStringLiteral("Ya hay un proceso en ejecución: espere a que termine antes de iniciar otro."));
    EXPECT_EQ(visto.maximo, total);
    EXPECT_GT(visto.progreso, 0);
    EXPECT_LT(visto.progreso, total);
    EXPECT_EQ(visto.item, QStringLiteral("%1 de %2").arg(visto.progreso).arg(total));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+ \\S.*$")).match(visto.empleado).hasMatch()) << visto.empleado.toStdString();
    EXPECT_TRUE(visto.timer) << "Actualizar arms the monitor's timer";
    EXPECT_EQ(gEstTimer->FDtHorInic, form->gDtHorInic);

    ASSERT_EQ(m.size(), 2);
    const auto r = resumen(m[1].Texto);
    ASSERT_TRUE(r.hasMatch()) << m[1].Texto.toStdString();
    EXPECT_EQ(r.captured(2).toInt(), seleccionados) << "the summary counts the selection";
    EXPECT_FALSE(form->EnEjecucion());
    EXPECT_TRUE(form->QSDBQbe1->isEnabled());
    EXPECT_TRUE(gEstTimer->FTimer->isActive()) << "the timer stays on after the run";
}

} // namespace

namespace {

TEST_F(Formulario, TheDataModuleHoldsTheSelectionTheDateAndTheVariableReader)
{
    TDtmBpPdico &dm = *DtmBpPdico;
    const QString text = dm.QryBpPdico->commandText();
    EXPECT_EQ(text.count(QLatin1String("\r\n")), 20);
    EXPECT_TRUE(text.endsWith(QLatin1String("  AND PR.FEC_CAPI <= :P_FEC_CAPI\r\n")));
    EXPECT_TRUE(text.contains(QLatin1String("MA.CON_DICO \r\nFROM BP_EMPRE PR, BI_EMPLE EM, NM_CONTR CO, BP_MAPRE MA, GN_TERCE TE \r\n")));
    EXPECT_EQ(dm.QryBpPdico->providerName(), QStringLiteral("DtsPBpPdico"));
    ASSERT_EQ(dm.QryBpPdico->params().count(), 1);
    EXPECT_EQ(dm.QryBpPdico->params().at(0).name(), QStringLiteral("P_FEC_CAPI"));
    EXPECT_EQ(dm.QryBpPdico->params().at(0).dataType(), rtl::FieldType::DateTime);

    using T = rtl::FieldType;
    const struct { const char *name; T type; int size; bool required; const char *label; bool money; } fields[] = {
        {"RMT_PRES", T::Integer, 0, true, "Secuencial Préstamo", false}, {"COD_EMPL", T::Float, 0, true, "Identificación", false},
        {"APE_EMPL", T::String, 40, false, "Apellidos", false},        {"NOM_EMPL", T::String, 40, false, "Nombres", false},
        {"NRO_CONT", T::FixedChar, 12, true, "Nro. Contrato", false},  {"IND_ACTI", T::FixedChar, 1, false, "Indicador Actividad", false},
        {"COD_CARG", T::FixedChar, 6, false, "Cargo", false},          {"COD_CCOS", T::SmallInt, 0, false, "Centro Costos", false},
        {"COD_PRES", T::SmallInt, 0, true, "Préstamo", false},         {"NOM_PRES", T::FixedChar, 50, false, "Nombre Préstamo", false},
        {"COD_TERC", T::Float, 0, true, "Tercero", false},             {"NOM_TERC", T::FixedChar, 40, true, "Nombre Tercero", false},
        {"FEC_DESE", T::DateTime, 0, true, "Fecha Desembolso", false}, {"FEC_CAPI", T::DateTime, 0, true, "Fecha Capitalización", false},
        {"VAL_PRES", T::Float, 0, true, "Valor Préstamo", true},       {"PLZ_PRES", T::SmallInt, 0, true, "Plazo Préstamo", false},
        {"NUM_CUOT", T::SmallInt, 0, true, "Nro Cuotas", false},       {"VAL_CUOT", T::Float, 0, true, "Valor Cuota", true},
        {"CAP_PAGA", T::Float, 0, true, "Capital Pagado", true},       {"INT_PAGA", T::Float, 0, true, "Intereses Pagados", true},
        {"COD_ARBO", T::SmallInt, 0, false, "Árbol", false},           {"IDE_ARBO", T::FixedChar, 2, false, "Identificador Árbol", false},
        {"COD_NIV1", T::Integer, 0, false, "Nivel 1", false},          {"COD_NIV2", T::Integer, 0, false, "Nivel 2", false},
        {"COD_NIV3", T::Integer, 0, false, "Nivel 3", false},          {"COD_NIV4", T::Integer, 0, false, "Nivel 4", false},
        {"COD_NIV5", T::Integer, 0, false, "Nivel 5", false},          {"COD_NIV6", T::Integer, 0, false, "Nivel 6", false},
        {"COD_NIV7", T::Integer, 0, false, "Nivel 7", false},          {"RMT_NIVE", T::Integer, 0, false, "Identificador Nivel", false},
        {"CON_DICO", T::SmallInt, 0, false, "Concepto Díficil Cobro", false},
    };
    ASSERT_EQ(dm.QryBpPdico->fieldCount(), 31);
    for (int i = 0; i < 31; ++i) {
        const rtl::Field *f = dm.QryBpPdico->field(i);
        SCOPED_TRACE(fields[i].name);
        EXPECT_EQ(f->fieldName(), QLatin1String(fields[i].name));
        EXPECT_EQ(f->dataType(), fields[i].type);
        EXPECT_EQ(f->size(), fields[i].size);
        EXPECT_EQ(f->required(), fields[i].required);
        EXPECT_EQ(f->displayLabel(), QString::fromUtf8(fields[i].label));
        EXPECT_EQ(f->currency(), fields[i].money);
        EXPECT_EQ(f->componentName(), QStringLiteral("QryBpPdico") + QLatin1String(fields[i].name));
    }
    // Money shows grouped with two decimals.
    rtl::ScopedFormatSettings local(rtl::FormatSettings::invariant());
    EXPECT_EQ(TDataSetModel::TextoCampo(*dm.QryBpPdicoVAL_PRES, rtl::Variant(1234567.5)), QStringLiteral("1,234,567.50"));

    // One record of today at midnight.
    TDtmBpPdico fresh;
    ASSERT_TRUE(fresh.CdsFormFields->active());
    EXPECT_EQ(fresh.CdsFormFields->recordCount(), 1);
    EXPECT_EQ(fresh.CdsFormFieldsFEC_PROC->asDateTime(), rtl::Date());
    EXPECT_EQ(fresh.CdsFormFieldsFEC_PROC->displayLabel(), QStringLiteral("Fecha Proceso"));
    EXPECT_TRUE(fresh.CdsFormFieldsFEC_PROC->required());

    // The variable of the current company (1, country 1): trimmed, "N" when
    // there is none or it holds "N".
    EXPECT_EQ(dm.VerDigiFlags(QStringLiteral("Q0000134")).toString(), QStringLiteral("6"));
    EXPECT_EQ(dm.VerDigiFlags(QStringLiteral("Q9999999")).toString(), QStringLiteral("N"));
    sql(QStringLiteral("UPDATE GN_DIGIF SET VAL_VARI = 'N' WHERE COD_EMPR = 1"));
    EXPECT_EQ(dm.VerDigiFlags(QStringLiteral("Q0000134")).toString(), QStringLiteral("N"));
    EXPECT_FALSE(dm.QryGnDigif->active());
    ASSERT_NO_THROW(form->ElegirEmpresa(2));
    EXPECT_EQ(dm.VerDigiFlags(QStringLiteral("Q0000134")).toString(), QStringLiteral("N"));

    // A failure names the code, quotes doubled, and the reason.
    server->stop();
    try {
        dm.VerDigiFlags(QStringLiteral("Q'01"));
        ADD_FAILURE() << "no error";
    } catch (const rtl::Exception &e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Error leyendo DIGIFLAG 'Q''01': "))) << e.message().toStdString();
        EXPECT_GT(e.message().size(), QStringLiteral("Error leyendo DIGIFLAG 'Q''01': ").size());
    }
}

// A new company closes the selection exactly as a new process date does:
// the old company's loans are never run under the new company's months.
TEST_F(Formulario, ANewCompanyClosesTheSelection)
{
    for (int empresa : {3, 1}) {
        SCOPED_TRACE(empresa);
        buscar();
        ASSERT_TRUE(qry().active());
        ASSERT_TRUE(form->BitBtnAcepta->isEnabled());
        ASSERT_NO_THROW(form->ElegirEmpresa(empresa));
        EXPECT_FALSE(qry().active());
        EXPECT_EQ(form->LblNroRegi->text(), QStringLiteral("Nro Registros: 0"));
        EXPECT_FALSE(form->BitBtnAcepta->isEnabled());
        EXPECT_EQ(form->DBGrid1->model()->rowCount(), 0);
        EXPECT_THROW(form->Ejecutar(), rtl::Exception) << "nothing to run until a new search";
    }
}

// An empty process date is refused in the user's words, whichever way it
// got empty; the search does not run.
TEST_F(Formulario, AnEmptyProcessDateIsNamedInWords)
{
    const struct { const char *caso; std::function<void(TFrmBpPdico &)> vaciar; } cases[] = {
        {"text erased in the edit",
         [](TFrmBpPdico &f) {
             f.DBEdtFEC_PROC->setFocus();
             f.DBEdtFEC_PROC->setText(QString());
             emit f.DBEdtFEC_PROC->textEdited(QString());
         }},
        {"field cleared",
         [](TFrmBpPdico &) {
             DtmBpPdico->CdsFormFields->edit();
             DtmBpPdico->CdsFormFieldsFEC_PROC->clear();
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.caso);
        fecha(2022, 8, 31);
        c.vaciar(*form);
        try {
            form->BuscarTodo();
            ADD_FAILURE() << "the search ran";
        } catch (const rtl::Exception &e) {
            EXPECT_EQ(e.message(), QStringLiteral("La fecha de proceso es obligatoria"));
        }
        EXPECT_FALSE(qry().active());
        EXPECT_FALSE(form->BitBtnAcepta->isEnabled());
        DtmBpPdico->CdsFormFields->cancel();
    }
    // A date again: the search runs.
    fecha(2022, 8, 31);
    EXPECT_NO_THROW(form->BuscarTodo());
    EXPECT_TRUE(qry().active());
}

// Each run's monitor is bound to that run from its start: the company,
// session and start time of the run, at 0, its timer armed without
// "Actualizar"; a later run for another company does not start from the
// earlier one.
TEST_F(FormularioLento, EachRunsMonitorStartsFromThatRun)
{
    struct Visto
    {
        bool visto = false, timer = false;
        qint16 empresa = 0;
        qint32 sesion = 0;
        rtl::TDateTime inicio = 0;
        QString item;
        int progreso = -1;
    };
    TFrmBpPdico *f = form;
    for (int empresa : {1, 3}) {
        SCOPED_TRACE(empresa);
        ASSERT_NO_THROW(form->ElegirEmpresa(empresa));
        buscar();
        const int seleccionados = qry().recordCount();
        ASSERT_GT(seleccionados, 0);
        if (gEstTimer) {
            // What an earlier run left: the monitor must not start from it.
            gEstTimer->FCodEmpr = 99;
            gEstTimer->FInSessionID = -1;
            gEstTimer->FDtHorInic = 1;
        }
        Visto visto;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, f, [&] {
            if (!f->EnEjecucion() || visto.visto)
                return;
            visto.visto = true;
            visto.timer = gEstTimer && gEstTimer->FTimer && gEstTimer->FTimer->isActive();
            visto.empresa = gEstTimer ? gEstTimer->FCodEmpr : 0;
            visto.sesion = gEstTimer ? gEstTimer->FInSessionID : 0;
            visto.inicio = gEstTimer ? gEstTimer->FDtHorInic : 0;
            visto.item = f->LblItemActual->text();
            visto.progreso = f->GgePorProc->Progress();
        });
        poll.start();
        const QList<TMensaje> m = correr();
        poll.stop();
        ASSERT_TRUE(visto.visto);
        EXPECT_TRUE(visto.timer) << "the refresh runs from the run's start";
        EXPECT_EQ(visto.empresa, empresa);
        EXPECT_EQ(visto.sesion, gInSessionID);
        EXPECT_EQ(visto.inicio, form->gDtHorInic);
        EXPECT_EQ(visto.item, QStringLiteral("0 de %1").arg(seleccionados));
        EXPECT_EQ(visto.progreso, 0);
        EXPECT_EQ(gEstTimer->FTimer->interval(), IntervaloEstadoMs);
        ASSERT_EQ(m.size(), 2);
    }
}

// Leaving a run that waits: given up (what the host's unload and close do
// first) or the form freed by another path. The worker is cancelled and
// joined at once, no summary is shown, and nothing touches the freed form;
// the run goes on in the server.
class RunLeft : public FormularioLento
{
protected:
    void dejar(bool liberar)
    {
        buscar();
        ASSERT_GT(qry().recordCount(), 20);
        TFrmBpPdico *f = form;
        bool hecho = false;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
            if (hecho || !form || !form->EnEjecucion()
                || scalar(QStringLiteral("SELECT COALESCE(MAX(NRO_REGI), 0) FROM GN_RGPRO WHERE RMT_IPRO = ?"), {gInSessionID}) <= 0)
                return;
            hecho = true;
            if (liberar)
                delete f;
            else
                f->AbandonarEjecucion();
        });
        poll.start();
        TCapturaMensajes captura;
        f->BitBtnAcepta->click();
        poll.stop();
        ASSERT_TRUE(hecho);
        const qint64 alVolver = scalar(QStringLiteral("SELECT COUNT(*) FROM BP_DICOB WHERE RMT_LOGP = ?"), {gInSessionID});
        ASSERT_EQ(captura.Mensajes().size(), 1) << "only the start's message: no summary, no error";
        EXPECT_EQ(captura.Mensajes()[0].Texto, Informacion);
        EXPECT_EQ(bool(form), !liberar);
        if (form) {
            EXPECT_FALSE(form->EnEjecucion());
            EXPECT_EQ(form->UltimoResumen(), QString());
            EXPECT_TRUE(form->QSDBQbe1->isEnabled());
            EXPECT_FALSE(qry().active());
        } else {
            // The run's monitor outlived its form: its next tick stops it
            // quietly instead of showing an error every 20 seconds.
            ASSERT_NE(gEstTimer, nullptr);
            TCapturaMensajes tick;
            gEstTimer->TimerActualizar();
            EXPECT_TRUE(tick.Mensajes().isEmpty());
            EXPECT_FALSE(gEstTimer->FTimer->isActive());
        }
        QDeadlineTimer limite(20'000);
        while (!limite.hasExpired()
               && scalar(QStringLiteral("SELECT COUNT(*) FROM BP_DICOB WHERE RMT_LOGP = ?"), {gInSessionID}) <= alVolver)
            QThread::msleep(20);
        EXPECT_GT(scalar(QStringLiteral("SELECT COUNT(*) FROM BP_DICOB WHERE RMT_LOGP = ?"), {gInSessionID}), alVolver)
            << "the run goes on in the server";
    }
};

TEST_F(RunLeft, GivenUp)
{
    dejar(false);
}

TEST_F(RunLeft, FormFreed)
{
    dejar(true);
}

// A host that shows the messages itself (the receiver of the application
// object) may free the form while one of the run's messages is open: the
// run's code touches nothing of it afterwards.
class Liberador : public QObject
{
    Q_OBJECT
public:
    QString caption;
    QPointer<TFrmBpPdico> form;
    QStringList vistos;
    Q_INVOKABLE void mensaje(const QString &pCaption, const QString &, const QString &)
    {
        vistos << pCaption;
        if (pCaption == caption)
            delete form.data();
    }
};

TEST_F(Formulario, TheFormMayBeFreedWhileARunsMessageIsOpen)
{
    for (const char *caption : {"Procesando Créditos", "Créditos Difícil Cobro"}) {
        SCOPED_TRACE(caption);
        if (!form) {
            form = new TFrmBpPdico;
            form->FormCreate();
            fecha(2022, 8, 31);
        }
        buscar();
        ASSERT_GT(qry().recordCount(), 0);
        Liberador receptor;
        receptor.caption = QString::fromUtf8(caption);
        receptor.form = form;
        qApp->setProperty("qbpReceptorMensajes", QVariant::fromValue<QObject *>(&receptor));
        QPushButton *acepta = form->BitBtnAcepta;
        acepta->click();
        qApp->setProperty("qbpReceptorMensajes", QVariant());
        EXPECT_TRUE(form.isNull());
        EXPECT_EQ(receptor.vistos.constLast(), receptor.caption) << "no message after the form went";
    }
}

} // namespace

#include "ubpdico_test.moc"
