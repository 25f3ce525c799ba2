// The search button over the loan selection of the reference server, and the
// date picker.

#include "host/datefield.h"
#include "host/forms/frmformaprocesos.h"
#include "host/forms/qsdbqbe.h"
#include "host/forms/qsfecha.h"

#include "host/data/sdcomconnection.h"
#include "host/session/mensajes.h"
#include "platform/core/error.h"
#include "platform/core/locale.h"
#include "server/db/statements.h"
#include "server/run/selection.h"

#include "host/hostfixture.h"

#include <QCalendarWidget>
#include <QLineEdit>
#include <QTimer>

namespace {

// Adds to the running server a logged-in form whose search button works on a loan dataset built
// here. The handlers append to events, so a test can check which of them ran and in what order.
class SearchButton : public hosttest::ServerTest
{
protected:
    void SetUp() override
    {
        // Has to come first: FormCreate logs in with the globals, and to the server, that the base
        // fixture prepares.
        hosttest::ServerTest::SetUp();
        form = std::make_unique<TFrmFormaProcesos>();
        form->FormCreate();
        // Given to the form as its owner, so loans, like qbe, is a plain pointer that is valid
        // only until form is reset.
        loans = new SClientDataSet(form.get());
        loans->setObjectName(QStringLiteral("QryBpPdico"));
        loans->setRemoteServer(form->DCOMCnction);
        loans->setProviderName(QStringLiteral("DtsPBpPdico"));
        loans->setCommandText(qbp::server::db::sql::selectionText());
        // The fields are defined before any open, which lets the button offer them while the
        // dataset is still closed.
        for (const qbp::server::run::SelectionColumn &c : qbp::server::run::selectionColumns())
            loans->addField(c.def)->setDisplayLabel(c.label);
        // Declared without a value; the setup handler below supplies one for each search, before
        // the dataset opens.
        loans->params().add(rtl::Param(QStringLiteral("P_FEC_CAPI"), rtl::FieldType::DateTime));
        qbe = form->QSDBQbe1;
        qbe->setDataSet(loans);
        // The second name is in lower case although the field is CON_DICO, so exclusion must not
        // depend on the case of the letters.
        qbe->CamposExcluidos = QStringList{QStringLiteral("FEC_CAPI"), QStringLiteral("con_dico")};
        // Runs inside a search, before the open. When searches follow one another the dataset is
        // still open from the last one, so the button must have closed it by this point.
        qbe->OnSetupParametros = [this] {
            events << QStringLiteral("setup");
            EXPECT_FALSE(loans->active());
            loans->paramByName(QStringLiteral("P_FEC_CAPI")).setAsDateTime(rtl::EncodeDate(2030, 1, 1));
        };
        qbe->OnClick = [this] { events << QStringLiteral("click"); };
    }
    void TearDown() override
    {
        // The form goes before the server, since its connection is still logged in to it.
        form.reset();
        hosttest::ServerTest::TearDown();
    }

    // A null result means that the criteria were accepted, which makes a comparison with an
    // expected message fail.
    QString refusal(const QList<TCondicionQbe> &criteria)
    {
        try {
            qbe->Condiciones(criteria);
        } catch (const rtl::Exception &e) {
            return e.message();
        }
        return {};
    }

    std::unique_ptr<TFrmFormaProcesos> form;
    SClientDataSet *loans = nullptr;
    TQSDBQbe *qbe = nullptr;
    QStringList events;
};

TEST_F(SearchButton, OffersTheSelectedFieldsMinusTheExcludedOnes)
{
    QStringList names;
    for (rtl::Field *f : qbe->CamposBuscables())
        names << f->fieldName();
    // Two fewer than the server's columns, one for each excluded name, so nothing else was
    // dropped.
    EXPECT_EQ(names.size(), qbp::server::run::selectionColumns().size() - 2);
    EXPECT_FALSE(names.contains(QStringLiteral("FEC_CAPI")));
    EXPECT_FALSE(names.contains(QStringLiteral("CON_DICO")));
    EXPECT_EQ(names.first(), QStringLiteral("RMT_PRES"));
}

TEST_F(SearchButton, WritesEachCriterionAsOneConditionLine)
{
    // Fixed settings make the parsing independent of the machine's locale. Here "," is the decimal
    // sign, "." groups thousands, and dates are read day first.
    rtl::FormatSettings fs = rtl::FormatSettings::invariant();
    fs.decimalSeparator = u',';
    fs.thousandSeparator = u'.';
    fs.currencyString = QStringLiteral("$");
    fs.shortDateFormat = QStringLiteral("dd/mm/yyyy");
    // Installs fs for the rest of this test; the previous settings come back when scoped is
    // destroyed.
    rtl::ScopedFormatSettings scoped(fs);

    // Values are rewritten for the statement rather than copied. Numbers lose their grouping and
    // take a decimal point, so "$ 1.500.000,5" becomes 1500000.5. Text is quoted with inner quotes
    // doubled, and dates become year first, so "05/02/2018" turns into '2018-02-05'. Field names
    // and operators may be typed in lower case, and the prefix depends on the field.
    const struct
    {
        TCondicionQbe criterion;
        const char16_t *line;
    } cases[] = {
        {{"COD_PRES", "=", "3"}, u"  AND PR.COD_PRES = 3"},
        {{"cod_empl", ">", " 11000007 "}, u"  AND PR.COD_EMPL > 11000007"},
        {{"VAL_PRES", ">=", "1500000,5"}, u"  AND PR.VAL_PRES >= 1500000.5"},
        {{"VAL_PRES", "<", "-2"}, u"  AND PR.VAL_PRES < -2"},
        // An amount typed as the grid shows it; a lone "." is no grouping.
        {{"VAL_PRES", "=", "30.490.000,00"}, u"  AND PR.VAL_PRES = 30490000"},
        {{"VAL_PRES", "=", "$ 1.500.000,5"}, u"  AND PR.VAL_PRES = 1500000.5"},
        {{"APE_EMPL", "like", "GAR%"}, u"  AND EM.APE_EMPL LIKE 'GAR%'"},
        {{"NOM_TERC", "<>", "O'Brien"}, u"  AND TE.NOM_TERC <> 'O''Brien'"},
        {{"FEC_DESE", "<=", "2019-03-01"}, u"  AND PR.FEC_DESE <= '2019-03-01'"},
        {{"FEC_DESE", ">", "05/02/2018"}, u"  AND PR.FEC_DESE > '2018-02-05'"},
        {{"FEC_DESE", ">", "30-06-2019"}, u"  AND PR.FEC_DESE > '2019-06-30'"},
        {{"IND_ACTI", "=", "S"}, u"  AND CO.IND_ACTI = 'S'"},
    };
    for (const auto &c : cases) {
        const QStringList lines = qbe->Condiciones({c.criterion});
        // Stops the test before lines[0] is read from a list that may be empty.
        ASSERT_EQ(lines.size(), 1) << c.criterion.Campo.toStdString();
        EXPECT_EQ(lines[0], QString::fromUtf16(c.line));
    }
    // A criterion without a value is no criterion.
    EXPECT_TRUE(qbe->Condiciones({{"COD_PRES", "=", "  "}}).isEmpty());
    // A "." that groups no thousands is not taken for one.
    EXPECT_THROW(qbe->Condiciones({{"VAL_PRES", "=", "30.5"}}), rtl::Exception);
}

TEST_F(SearchButton, RefusesWhatIsNotACondition)
{
    // The permitted operators depend on the field: LIKE is accepted for the text field APE_EMPL
    // above but not for the integer COD_PRES. An operator must match as a whole, and "1e400" fails
    // because it exceeds the range of a double. A line break in a value would split the single
    // condition line. The messages name the field by its display label, except where the field
    // itself is refused.
    const struct
    {
        TCondicionQbe criterion;
        const char16_t *message;
    } cases[] = {
        {{"COD_PRES", "LIKE", "3"}, u"Búsqueda en \"Préstamo\": el operador 'LIKE' no se admite."},
        {{"COD_PRES", "= 1 OR 1", "1"}, u"Búsqueda en \"Préstamo\": el operador '= 1 OR 1' no se admite."},
        {{"COD_PRES", "=", "3 OR 1=1"}, u"Búsqueda en \"Préstamo\": '3 OR 1=1' no es un número entero válido."},
        {{"VAL_PRES", "=", "1e400"}, u"Búsqueda en \"Valor Préstamo\": '1e400' no es un número válido."},
        {{"FEC_DESE", "=", "2019-02-30"},
         u"Búsqueda en \"Fecha Desembolso\": '2019-02-30' no es una fecha válida. Escríbala como dd/mm/aaaa."},
        {{"APE_EMPL", "=", "a\r\n  AND 1=1"},
         u"Búsqueda en \"Apellidos\": el valor no puede tener saltos de línea ni caracteres de control."},
        {{"FEC_CAPI", "=", "2019-01-01"}, u"No se puede buscar por el campo 'FEC_CAPI'."},
        {{"EST_PRES", "=", "A"}, u"No se puede buscar por el campo 'EST_PRES'."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(refusal({c.criterion}), QString::fromUtf16(c.message)) << c.criterion.Valor.toStdString();
}

TEST_F(SearchButton, SearchesOnTheServerWithTheConditionsAfterTheStoredStatement)
{
    qbe->Buscar({{"COD_PRES", "=", "2"}, {"APE_EMPL", "LIKE", "%EZ%"}});
    // Buscar is called directly, so there is no "click" entry, and the parameters were set up
    // exactly once.
    EXPECT_EQ(events, QStringList{QStringLiteral("setup")});
    ASSERT_TRUE(loans->active());
    // The loop below would pass without checking anything if the search had found no rows.
    ASSERT_GT(loans->recordCount(), 0);
    EXPECT_EQ(loans->commandText(), qbp::server::db::sql::selectionText()
                                        + QStringLiteral("  AND PR.COD_PRES = 2\r\n  AND EM.APE_EMPL LIKE '%EZ%'\r\n"));
    for (loans->first(); !loans->eof(); loans->next()) {
        EXPECT_EQ(loans->fieldByName(QStringLiteral("COD_PRES"))->asInteger(), 2);
        EXPECT_TRUE(loans->fieldByName(QStringLiteral("APE_EMPL"))->asString().contains(QStringLiteral("EZ")));
    }
    // Kept because the next search replaces the rows. Dropping the surname condition has to give
    // more loans than this.
    const int narrowed = loans->recordCount();

    // A new search starts again from the stored statement.
    qbe->Buscar({{"COD_PRES", "=", "2"}});
    EXPECT_EQ(loans->commandText(), qbp::server::db::sql::selectionText() + QStringLiteral("  AND PR.COD_PRES = 2\r\n"));
    EXPECT_GT(loans->recordCount(), narrowed);
    // An empty list of criteria runs the stored statement alone. Conditions left over from the two
    // earlier searches would show in the text.
    qbe->Buscar({});
    EXPECT_EQ(loans->commandText(), qbp::server::db::sql::selectionText());
    EXPECT_EQ(qbe->SentenciaBase(), qbp::server::db::sql::selectionText());
}

TEST_F(SearchButton, AClickRaisesItsEventThenAsksThroughTheDialog)
{
    // Collects the messages that would otherwise be displayed, so a test can inspect them without
    // anyone to answer.
    TCapturaMensajes capture;
    // The user types a criterion and accepts.
    QTimer::singleShot(0, [] {
        // click() does not return while the dialog is open, so this was queued beforehand and runs
        // in the dialog's own event loop, where the dialog is the active modal widget.
        auto *dialog = qobject_cast<TQbeDialogo *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->setCriterio(QStringLiteral("COD_PRES"), QStringLiteral("="), QStringLiteral("4"));
        dialog->accept();
    });
    qbe->click();
    // The button's own handler runs before the dialog, and the parameters are set up only once the
    // criteria are accepted.
    EXPECT_EQ(events, (QStringList{QStringLiteral("click"), QStringLiteral("setup")}));
    ASSERT_TRUE(loans->active());
    EXPECT_TRUE(loans->commandText().endsWith(QStringLiteral("  AND PR.COD_PRES = 4\r\n")));
    EXPECT_TRUE(capture.Mensajes().isEmpty());

    // A bad value keeps the dialog open with the reason shown; cancelling
    // searches nothing.
    loans->close();
    // Forgets the entries of the successful search, so that the check below sees only the second
    // click.
    events.clear();
    QTimer::singleShot(0, [] {
        auto *dialog = qobject_cast<TQbeDialogo *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->setCriterio(QStringLiteral("COD_PRES"), QStringLiteral("="), QStringLiteral("cuatro"));
        dialog->accept();
        // Accepting "cuatro" must not close the dialog. It then needs the explicit reject(),
        // without which click() would go on waiting.
        EXPECT_TRUE(dialog->isVisible());
        dialog->reject();
    });
    qbe->click();
    // There is no "setup" entry: the value was refused before the search reached its parameters.
    EXPECT_EQ(events, QStringList{QStringLiteral("click")});
    EXPECT_FALSE(loans->active());
    ASSERT_EQ(capture.Mensajes().size(), 1);
    EXPECT_EQ(capture.Mensajes()[0].Texto, QStringLiteral("Búsqueda en \"Préstamo\": 'cuatro' no es un número entero válido."));
}

TEST_F(SearchButton, AServerRefusalReachesTheStandardErrorDisplay)
{
    TCapturaMensajes capture;
    // A provider the server does not have. The dialog is accepted without criteria, so the search
    // does go out and the refusal comes back from the server.
    loans->setProviderName(QStringLiteral("DtsPNoExiste"));
    QTimer::singleShot(0, [] {
        if (auto *dialog = qobject_cast<TQbeDialogo *>(QApplication::activeModalWidget()))
            dialog->accept();
    });
    qbe->click();
    // click() itself raises nothing; the exception ends as one error message that names the
    // provider.
    ASSERT_EQ(capture.Mensajes().size(), 1);
    EXPECT_EQ(capture.Mensajes()[0].Icono, TIconoMensaje::Error);
    EXPECT_TRUE(capture.Mensajes()[0].Texto.contains(QStringLiteral("DtsPNoExiste")));
}

TEST(DatePicker, WritesThePickedDayIntoItsField)
{
    hosttest::DateField date(rtl::EncodeDate(2018, 5, 31));
    SClientDataSet &fields = date.fields;
    TQsFecha &picker = date.picker;
    picker.show();
    picker.click();
    ASSERT_NE(picker.Calendario(), nullptr);
    EXPECT_EQ(picker.Calendario()->selectedDate(), QDate(2018, 5, 31));

    // Emitting the calendar's signal stands in for the user's click on a day.
    emit picker.Calendario()->clicked(QDate(2018, 2, 28));
    // Picking a day puts the dataset into edit and writes the field but does not post; that is
    // left to the caller, here the test.
    EXPECT_EQ(fields.state(), rtl::DataSetState::Edit);
    EXPECT_EQ(fields.fieldByName(QStringLiteral("FEC_PROC"))->asDateTime(), rtl::EncodeDate(2018, 2, 28));
    fields.post();

    // Without an open dataset there is nothing to pick for.
    fields.close();
    // With the dataset closed the call must neither raise nor open it.
    picker.Seleccionar(QDate(2020, 1, 1));
    EXPECT_FALSE(fields.active());
}

} // namespace
