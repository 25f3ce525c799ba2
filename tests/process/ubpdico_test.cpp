// The form as it opens, its data module, the process date and the search
// of the loans to process.
#include "fixture.h"
#include "support/folders.h"

#include "host/forms/dbedit.h"
#include "host/forms/dbgrid.h"
#include "host/forms/ggauge.h"
#include "host/forms/qsfecha.h"
#include "platform/core/format.h"
#include "platform/data/datasource.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QSettings>

namespace {

using qbptest::Formulario;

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
    // Grid columns follow the field order of the data module with the hidden fields taken out.
    // There are 31 fields and 3 hidden ones, which leaves positions 0 to 27, RMT_PRES first and
    // RMT_NIVE last.
    EXPECT_EQ(form->DBGrid1->columnFieldName(0), QStringLiteral("RMT_PRES"));
    EXPECT_EQ(form->DBGrid1->columnFieldName(27), QStringLiteral("RMT_NIVE"));
    for (int i = 0; i < 28; ++i)
        for (const char *hidden : {"COD_CARG", "COD_CCOS", "CON_DICO"})
            EXPECT_NE(form->DBGrid1->columnFieldName(i), QLatin1String(hidden));
    // The numbers here are grid positions, not field positions. COD_PRES is field 8 but column 6,
    // because COD_CARG and COD_CCOS come before it and are not shown; VAL_PRES moves from 14 to 12
    // in the same way. Hiding or showing another field shifts every later number.
    const struct
    {
        int column;
        const char *title;
        int width;
    } columns[] = {
        {1, "Identificación", 80}, {7, "Nombre Préstamo", 200}, {12, "Valor Préstamo", 100},
        {20, "Nivel 1", 45},       {18, "Árbol", 50},           {6, "Préstamo", 55},
    };
    for (const auto &c : columns) {
        EXPECT_EQ(form->DBGrid1->Modelo()->headerData(c.column, Qt::Horizontal).toString(), QString::fromUtf8(c.title));
        EXPECT_EQ(form->DBGrid1->columnWidth(c.column), c.width) << c.title;
    }
}

TEST_F(Formulario, MonthsComeFromTheCompanysParameterVariable)
{
    EXPECT_EQ(form->gInNroMeses, 6) << "company 1 keeps ' 6 '";
    // A null valor means no row at all for the variable. The expected 9 is the value set before
    // the call, so it stands for "left alone": that covers "0", "-2", "N" and no row. Text that is
    // no number, the empty string included, gives 4 instead, and " 6 " is read as 6 despite its
    // spaces.
    const struct
    {
        const char *valor;
        int meses;
    } cases[] = {
        {" 6 ", 6}, {"12", 12}, {"0", 9}, {"-2", 9}, {"N", 9}, {nullptr, 9}, {"seis", 4}, {"", 4},
    };
    for (const auto &c : cases) {
        // The row goes before every case, so the null case finds none and the others find just the
        // one inserted below.
        sql(QStringLiteral("DELETE FROM GN_DIGIF WHERE COD_EMPR = 1"));
        if (c.valor)
            sql(QStringLiteral(
                    "INSERT INTO GN_DIGIF (COD_PAIS, COD_EMPR, COD_VARI, NOM_VARI, VAL_VARI, TIP_DATO, ACT_USUA, ACT_HORA, ACT_ESTA)"
                    " VALUES (1, 1, 'Q0000134', 'Meses', ?, 'N', 'PRUEBA', '2024-01-01 00:00:00.000', 'A')"),
                {QString::fromLatin1(c.valor)});
        // 9 is neither the fallback 4 nor a number stored by a case, so finding it afterwards
        // shows that the call did not write the field.
        form->gInNroMeses = 9;
        TCapturaMensajes captura;
        form->cmbEmpresaChange();
        EXPECT_EQ(form->gInNroMeses, c.meses) << (c.valor ? c.valor : "(none)");
        EXPECT_TRUE(captura.Mensajes().isEmpty()) << "no message is shown";
        EXPECT_EQ(DtmGnLibre->gSmCodigoEmpresa, 1);
    }
    // Company 3, of country 2, has its own value.
    ASSERT_NO_THROW(form->ElegirEmpresa(3));
    // ElegirEmpresa is enough to refresh the months; cmbEmpresaChange is not called here by the
    // test.
    EXPECT_EQ(form->gInNroMeses, 12);
    EXPECT_EQ(DtmGnLibre->gSmCodigoEmpresa, 3);
    // A server that cannot be read gives 4.
    server->stop();
    // The field still holds company 3's 12 at this point. A failed read therefore replaces the old
    // months with 4, unlike a missing row, which keeps them. The call must also not throw, since
    // nothing here would catch it.
    form->cmbEmpresaChange();
    EXPECT_EQ(form->gInNroMeses, 4);
}

TEST(FechaCapitalizacion, MovesBackByCalendarMonthsKeepingTheTime)
{
    // Each row is a date, the months to take off and the expected date. When the target month is
    // shorter, the day drops to its last one: 31 May 2018 less 3 gives 28 February, and 31 March
    // 2020 less 1 gives the 29th of a leap year. 13 months from 31 January 2018 cross two year
    // ends to 31 December 2016, and 0 months change nothing.
    const struct
    {
        int y, m, d, meses, ey, em, ed;
    } cases[] = {
        {2018, 5, 31, 3, 2018, 2, 28},   {2020, 3, 31, 1, 2020, 2, 29}, {2018, 1, 15, 1, 2017, 12, 15},
        {2018, 1, 31, 13, 2016, 12, 31}, {2022, 8, 31, 6, 2022, 2, 28}, {2022, 8, 31, 0, 2022, 8, 31},
        {2021, 12, 31, 4, 2021, 8, 31},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TFrmBpPdico::FechaCapitalizacion(rtl::EncodeDate(c.y, c.m, c.d), c.meses), rtl::EncodeDate(c.ey, c.em, c.ed))
            << c.y << "-" << c.m << "-" << c.d << " minus " << c.meses;
    // A date-time is the day plus a fraction for the hour, and 13:30 is 0.5625 of a day. Only the
    // day part may move, so the same fraction is added to the expected date.
    const rtl::TDateTime withTime = rtl::EncodeDate(2018, 5, 31) + rtl::EncodeTime(13, 30, 0, 0);
    EXPECT_DOUBLE_EQ(TFrmBpPdico::FechaCapitalizacion(withTime, 3), rtl::EncodeDate(2018, 2, 28) + rtl::EncodeTime(13, 30, 0, 0));
}

TEST_F(Formulario, TheSearchShowsTheCountAndEnablesTheRunUntilTheDateChanges)
{
    buscar();
    const rtl::TDateTime proceso = rtl::EncodeDate(2022, 8, 31);
    // The parameter is the process date less the company's 6 months: 31 August 2022 goes to
    // February, whose last day is the 28th.
    EXPECT_EQ(qry().paramByName(QStringLiteral("P_FEC_CAPI")).asDateTime(), rtl::EncodeDate(2022, 2, 28));
    const qint64 n = elegibles(proceso, 6);
    // Guards the comparisons below, which would also hold for an empty selection and then prove
    // nothing.
    ASSERT_GT(n, 10);
    EXPECT_EQ(qry().recordCount(), n);
    EXPECT_EQ(form->LblNroRegi->text(), QStringLiteral("Nro Registros: %1").arg(n));
    EXPECT_TRUE(form->BitBtnAcepta->isEnabled());
    EXPECT_EQ(form->DBGrid1->model()->rowCount(), n);
    EXPECT_FALSE(form->DBGrid1->model()->index(0, 1).data().toString().isEmpty());

    // A date typed into the edit is stored by the search button's click.
    form->DBEdtFEC_PROC->setFocus();
    rtl::FormatSettings fs = rtl::FormatSettings::invariant();
    // The typed text has the day first, so the short date format must say so while the edit's text
    // is turned into a date. The scoped object below has to outlive the search, because the text
    // is stored only then.
    fs.shortDateFormat = QStringLiteral("dd/mm/yyyy");
    rtl::ScopedFormatSettings local(fs);
    form->DBEdtFEC_PROC->setText(QStringLiteral("31/05/2018"));
    // QLineEdit emits textEdited for typing but not for setText, so the test emits it to make the
    // change count as the user's.
    emit form->DBEdtFEC_PROC->textEdited(form->DBEdtFEC_PROC->text());
    buscar();
    EXPECT_EQ(DtmBpPdico->CdsFormFieldsFEC_PROC->asDateTime(), rtl::EncodeDate(2018, 5, 31));
    // 31 May less 6 months would be 31 November, so the day drops to the 30th, in the year before.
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
    // The label reads 0 here just as it does after a date change, but there the query is closed
    // and here it is open. The run button must follow the number of rows and not merely whether
    // the query is active.
    EXPECT_TRUE(qry().active());
    EXPECT_EQ(form->LblNroRegi->text(), QStringLiteral("Nro Registros: 0"));
    EXPECT_FALSE(form->BitBtnAcepta->isEnabled());
}

class FormularioGrande : public Formulario
{
protected:
    // Enough loans for the selection to pass 256 rows, the size the test below takes as the first
    // part; with fewer, the checks on arriving rows would have nothing to see.
    int loans() const override { return 1500; }
};

// A selection larger than the first part: the grid shows the rows as they
// arrive, with the count received and a busy bar; the count of the
// selection and the run button come once it is whole.
TEST_F(FormularioGrande, TheRowsShowAsTheyArriveAndTheSelectionCountsWhenWhole)
{
    // What the user would see at one moment of the load. It is copied when rows arrive, because
    // the label, the button and the bar have changed again by the time the search returns.
    struct Visto
    {
        int filas;
        QString etiqueta;
        bool procesar;
        int maximoBarra;
    };
    QVector<Visto> vistos;
    // Qt calls slots in the order they were connected, so whatever the form connected earlier to
    // this signal has already updated its label when the copy is taken. Using form as the context
    // ends the connection with the form; the lambda refers to locals of this test.
    QObject::connect(&qry(), &rtl::DataSet::rowsAppended, form, [&] {
        vistos.push_back(
            {qry().storedRowCount(), form->LblNroRegi->text(), form->BitBtnAcepta->isEnabled(), form->ProgressBar1->maximum()});
    });
    QVector<int> enLaGrilla; // the grid's rows each time some were inserted while they arrived
    QObject::connect(form->DBGrid1->model(), &QAbstractItemModel::rowsInserted, form, [&] {
        // Rows inserted when nothing is being received are left out, so the list shows only growth
        // during the load.
        if (qry().fetching())
            enLaGrilla << form->DBGrid1->model()->rowCount();
    });
    buscar();
    const qint64 n = elegibles(rtl::EncodeDate(2022, 8, 31), 6);
    ASSERT_GT(n, 256);
    ASSERT_FALSE(vistos.isEmpty());
    for (const Visto &v : std::as_const(vistos)) {
        // This allows n itself: the last part can bring the full count while the label still says
        // that rows are being received.
        EXPECT_LT(v.filas, n + 1);
        EXPECT_EQ(v.etiqueta, QStringLiteral("Recibiendo registros: %1…").arg(v.filas));
        EXPECT_FALSE(v.procesar);
        // A QProgressBar with minimum and maximum both 0 shows a busy bar with no percentage,
        // which fits a load whose total is not yet known. The maximum returns to 100 once the
        // selection is whole.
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
    // Stops the test before it resizes or clears anything unless the settings file lies under the
    // test's own folders; otherwise the clear at the end would wipe the grid settings of whoever
    // runs it.
    ASSERT_TRUE(kept.fileName().startsWith(qbptest::userFoldersRoot())) << kept.fileName().toStdString();
    const int column = 2;
    const int before = form->DBGrid1->columnWidth(column);
    const int other = form->DBGrid1->columnWidth(column + 1);
    form->DBGrid1->horizontalHeader()->resizeSection(column, before + 37);
    // The first form must be gone before the second is built, as between two sessions, so the
    // width can only come from the settings. FormCreate is called by hand, since the test does not
    // rely on the constructor alone.
    delete form.data();
    form = new TFrmBpPdico;
    form->FormCreate();
    EXPECT_EQ(form->DBGrid1->columnWidth(column), before + 37);
    buscar();
    // Opening the query must not put the default widths back.
    EXPECT_EQ(form->DBGrid1->columnWidth(column), before + 37);
    EXPECT_EQ(form->DBGrid1->columnWidth(column + 1), other) << "only the column the user set";
    // Without this, the widened column would carry over to a form opened later with the same
    // settings.
    QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("qbp"), QStringLiteral("grillas")).clear();
}

TEST_F(Formulario, TheDataModuleHoldsTheSelectionTheDateAndTheVariableReader)
{
    TDtmBpPdico &dm = *DtmBpPdico;
    const QString text = dm.QryBpPdico->commandText();
    // The statement is compared with its exact line breaks and trailing spaces, so reformatting
    // the SQL fails here even when its meaning is the same.
    EXPECT_EQ(text.count(QLatin1String("\r\n")), 20);
    EXPECT_TRUE(text.endsWith(QLatin1String("  AND PR.FEC_CAPI <= :P_FEC_CAPI\r\n")));
    EXPECT_TRUE(text.contains(
        QLatin1String("MA.CON_DICO \r\nFROM BP_EMPRE PR, BI_EMPLE EM, NM_CONTR CO, BP_MAPRE MA, GN_TERCE TE \r\n")));
    EXPECT_EQ(dm.QryBpPdico->providerName(), QStringLiteral("DtsPBpPdico"));
    ASSERT_EQ(dm.QryBpPdico->params().count(), 1);
    EXPECT_EQ(dm.QryBpPdico->params().at(0).name(), QStringLiteral("P_FEC_CAPI"));
    EXPECT_EQ(dm.QryBpPdico->params().at(0).dataType(), rtl::FieldType::DateTime);

    using T = rtl::FieldType;
    // The order matters: row i is compared with field i of the query. Size is 0 for the types that
    // are not text, and money marks the fields shown as amounts.
    const struct
    {
        const char *name;
        T type;
        int size;
        bool required;
        const char *label;
        bool money;
    } fields[] = {
        {"RMT_PRES", T::Integer, 0, true, "Secuencial Préstamo", false},
        {"COD_EMPL", T::Float, 0, true, "Identificación", false},
        {"APE_EMPL", T::String, 40, false, "Apellidos", false},
        {"NOM_EMPL", T::String, 40, false, "Nombres", false},
        {"NRO_CONT", T::FixedChar, 12, true, "Nro. Contrato", false},
        {"IND_ACTI", T::FixedChar, 1, false, "Indicador Actividad", false},
        {"COD_CARG", T::FixedChar, 6, false, "Cargo", false},
        {"COD_CCOS", T::SmallInt, 0, false, "Centro Costos", false},
        {"COD_PRES", T::SmallInt, 0, true, "Préstamo", false},
        {"NOM_PRES", T::FixedChar, 50, false, "Nombre Préstamo", false},
        {"COD_TERC", T::Float, 0, true, "Tercero", false},
        {"NOM_TERC", T::FixedChar, 40, true, "Nombre Tercero", false},
        {"FEC_DESE", T::DateTime, 0, true, "Fecha Desembolso", false},
        {"FEC_CAPI", T::DateTime, 0, true, "Fecha Capitalización", false},
        {"VAL_PRES", T::Float, 0, true, "Valor Préstamo", true},
        {"PLZ_PRES", T::SmallInt, 0, true, "Plazo Préstamo", false},
        {"NUM_CUOT", T::SmallInt, 0, true, "Nro Cuotas", false},
        {"VAL_CUOT", T::Float, 0, true, "Valor Cuota", true},
        {"CAP_PAGA", T::Float, 0, true, "Capital Pagado", true},
        {"INT_PAGA", T::Float, 0, true, "Intereses Pagados", true},
        {"COD_ARBO", T::SmallInt, 0, false, "Árbol", false},
        {"IDE_ARBO", T::FixedChar, 2, false, "Identificador Árbol", false},
        {"COD_NIV1", T::Integer, 0, false, "Nivel 1", false},
        {"COD_NIV2", T::Integer, 0, false, "Nivel 2", false},
        {"COD_NIV3", T::Integer, 0, false, "Nivel 3", false},
        {"COD_NIV4", T::Integer, 0, false, "Nivel 4", false},
        {"COD_NIV5", T::Integer, 0, false, "Nivel 5", false},
        {"COD_NIV6", T::Integer, 0, false, "Nivel 6", false},
        {"COD_NIV7", T::Integer, 0, false, "Nivel 7", false},
        {"RMT_NIVE", T::Integer, 0, false, "Identificador Nivel", false},
        {"CON_DICO", T::SmallInt, 0, false, "Concepto Díficil Cobro", false},
    };
    // Must stop the test on a mismatch, as the loop below indexes both the query and the table up
    // to 30.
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
    // The invariant settings fix the separators, so the expected text does not depend on the
    // regional settings of the machine.
    EXPECT_EQ(TDataSetModel::TextoCampo(*dm.QryBpPdicoVAL_PRES, rtl::Variant(1234567.5)), QStringLiteral("1,234,567.50"));

    // One record of today at midnight.
    TDtmBpPdico fresh;
    // A second module is built because the form's own may already hold another process date; this
    // one shows what construction alone leaves.
    ASSERT_TRUE(fresh.CdsFormFields->active());
    EXPECT_EQ(fresh.CdsFormFields->recordCount(), 1);
    EXPECT_EQ(fresh.CdsFormFieldsFEC_PROC->asDateTime(), rtl::Date());
    EXPECT_EQ(fresh.CdsFormFieldsFEC_PROC->displayLabel(), QStringLiteral("Fecha Proceso"));
    EXPECT_TRUE(fresh.CdsFormFieldsFEC_PROC->required());

    // The variable of the current company (1, country 1): trimmed, "N" when
    // there is none or it holds "N".
    EXPECT_EQ(dm.VerDigiFlags(QStringLiteral("Q0000134")).toString(), QStringLiteral("6"));
    EXPECT_EQ(dm.VerDigiFlags(QStringLiteral("Q9999999")).toString(), QStringLiteral("N"));
    // A stored "N" and a missing variable look the same to the caller, which is why the months
    // test expects the same result for both.
    sql(QStringLiteral("UPDATE GN_DIGIF SET VAL_VARI = 'N' WHERE COD_EMPR = 1"));
    EXPECT_EQ(dm.VerDigiFlags(QStringLiteral("Q0000134")).toString(), QStringLiteral("N"));
    // The reader closes its query after use.
    EXPECT_FALSE(dm.QryGnDigif->active());
    ASSERT_NO_THROW(form->ElegirEmpresa(2));
    EXPECT_EQ(dm.VerDigiFlags(QStringLiteral("Q0000134")).toString(), QStringLiteral("N"));

    // A failure names the code, quotes doubled, and the reason.
    server->stop();
    try {
        dm.VerDigiFlags(QStringLiteral("Q'01"));
        ADD_FAILURE() << "no error";
    } catch (const rtl::Exception &e) {
        // The quote inside Q'01 comes out doubled, as in an SQL literal, giving 'Q''01'.
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Error leyendo DIGIFLAG 'Q''01': "))) << e.message().toStdString();
        // Only the presence of a reason is checked, by length, since its wording comes from the
        // failure itself.
        EXPECT_GT(e.message().size(), QStringLiteral("Error leyendo DIGIFLAG 'Q''01': ").size());
    }
}

// A new company closes the selection exactly as a new process date does:
// the old company's loans are never run under the new company's months.
TEST_F(Formulario, ANewCompanyClosesTheSelection)
{
    // The fixture starts on company 1, so going to 3 and then back to 1 makes both turns a real
    // change, and the second search runs under company 3.
    for (int empresa : {3, 1}) {
        SCOPED_TRACE(empresa);
        buscar();
        // An assertion, because the checks after the change mean something only if the selection
        // was open before it.
        ASSERT_TRUE(qry().active());
        ASSERT_TRUE(form->BitBtnAcepta->isEnabled());
        ASSERT_NO_THROW(form->ElegirEmpresa(empresa));
        EXPECT_FALSE(qry().active());
        EXPECT_EQ(form->LblNroRegi->text(), QStringLiteral("Nro Registros: 0"));
        EXPECT_FALSE(form->BitBtnAcepta->isEnabled());
        EXPECT_EQ(form->DBGrid1->model()->rowCount(), 0);
        // The run refuses by itself and does not count on the disabled button.
        EXPECT_THROW(form->Ejecutar(), rtl::Exception) << "nothing to run until a new search";
    }
}

// An empty process date is refused in the user's words, whichever way it
// got empty; the search does not run.
TEST_F(Formulario, AnEmptyProcessDateIsNamedInWords)
{
    // The date can be empty in two places: in the edit's text, not yet stored in the field, or in
    // the field itself. Both must end in the same message.
    const struct
    {
        const char *caso;
        std::function<void(TFrmBpPdico &)> vaciar;
    } cases[] =
        {
            {"text erased in the edit",
             [](TFrmBpPdico &f) {
        f.DBEdtFEC_PROC->setFocus();
        f.DBEdtFEC_PROC->setText(QString());
        emit f.DBEdtFEC_PROC->textEdited(QString());
             }},
            {"field cleared",
             [](TFrmBpPdico &) {
        // A field can be changed only while its record is in edit state, and the record stays in
        // that state after the lambda returns.
        DtmBpPdico->CdsFormFields->edit();
        DtmBpPdico->CdsFormFieldsFEC_PROC->clear();
             }},
      };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.caso);
        // Each case starts from a valid date, so the refusal can only come from its own way of
        // emptying it.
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
        // Drops the edit the case left pending, so the empty date does not reach the next case or
        // the final search.
        DtmBpPdico->CdsFormFields->cancel();
    }
    // A date again: the search runs.
    fecha(2022, 8, 31);
    EXPECT_NO_THROW(form->BuscarTodo());
    EXPECT_TRUE(qry().active());
}

} // namespace
