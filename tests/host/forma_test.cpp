// The base process form against the reference server: login, company list,
// company change, resizing.

#include "host/forms/frmformaprocesos.h"

#include "host/data/sdcomconnection.h"
#include "host/session/application.h"
#include "host/session/mensajes.h"
#include "platform/core/error.h"
#include "platform/wire/serverregistry.h"

#include "host/hostfixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>

namespace {

// A process form that records the company-change events it receives.
class FormaPrueba : public TFrmFormaProcesos
{
public:
    using TFrmFormaProcesos::TFrmFormaProcesos;
    // The base handler runs first, so the tag and the company row are recorded as they stand once
    // the change is complete. Reading them before that call would record the previous company.
    void cmbEmpresaChange() override
    {
        TFrmFormaProcesos::cmbEmpresaChange();
        tags.append(Application()->Tag());
        countries.append(QryGnEmprePAI_EMPR->asInteger());
    }
    // One entry for each event, in the order received, so the size of the list shows an event too
    // many as well as one missing.
    QList<int> tags;
    QList<int> countries;
};

class BaseForm : public hosttest::ServerTest
{};

// Gives the message of the rtl::Exception that f raises, or a null string when f finishes
// normally. An exception of another type is not caught here and leaves the function.
QString errorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const rtl::Exception &e) {
        return e.message();
    }
    return {};
}

TEST_F(BaseForm, LogsInAndFillsTheSessionGlobals)
{
    FormaPrueba form;
    form.FormCreate();
    EXPECT_TRUE(form.DCOMCnction->connected());
    EXPECT_GT(gInSessionID, 0);
    EXPECT_EQ(gStCodiUsua, hosttest::Usuario);
    EXPECT_EQ(gStPassUsua, hosttest::Clave);
    EXPECT_FALSE(gStDirIP.isEmpty());
    EXPECT_TRUE(form.LblStatus->text().contains(QStringLiteral("Sesión: %1").arg(gInSessionID)));

    // Each login opens a session of its own.
    const qint32 first = gInSessionID;
    // The first form is still alive, so both sessions are open at once. The second login
    // overwrites gInSessionID, which is why the earlier number was saved before it.
    FormaPrueba second;
    second.FormCreate();
    EXPECT_NE(gInSessionID, first);
}

TEST_F(BaseForm, StartsOnTheCompanyOfTheStartUpParametersAndFollowsTheUsersChoice)
{
    FormaPrueba form;
    form.FormCreate();
    // The order matters as well as the content: the tests address the box by position, and index 2
    // is company 3 only while the list runs 1, 2, 3.
    EXPECT_EQ(form.Empresas(), (QList<qint16>{1, 2, 3}));
    EXPECT_EQ(form.cmbEmpresa->currentText(), QStringLiteral("2 - INDUSTRIAS ANDINAS LTDA."));
    // The fixture asks for company 2. A single entry means that filling the box and selecting the
    // start company together raise one event, not one for company 1 and another for company 2.
    EXPECT_EQ(form.tags, QList<int>{2});
    EXPECT_EQ(Application()->Tag(), 2);
    EXPECT_EQ(gStCodiEmpr, QStringLiteral("2"));
    EXPECT_EQ(form.LblNitEmpresa->text(), QStringLiteral("Nit: 800987654-3"));

    // The user picks company 3: the event comes once, after the tag moved.
    form.cmbEmpresa->setCurrentIndex(2);
    EXPECT_EQ(form.tags, (QList<int>{2, 3}));
    // Company 2 gives country 1 and company 3 gives country 2, so the dataset had already moved to
    // the chosen company when the override read it.
    EXPECT_EQ(form.countries, (QList<int>{1, 2}));
    EXPECT_EQ(gStCodiEmpr, QStringLiteral("3"));
    EXPECT_EQ(form.QryGnEmpreNOM_EMPR->asString(), QStringLiteral("COMERCIAL CARIBE C.A."));
    EXPECT_FALSE(form.QryGnEmpreBMP_REPO->isNull());

    // The argument is a company code, not a position in the box: 1 yields tag 1, while index 1
    // would be company 2.
    form.ElegirEmpresa(1);
    EXPECT_EQ(form.tags, (QList<int>{2, 3, 1}));
    EXPECT_EQ(errorOf([&] { form.ElegirEmpresa(9); }), QStringLiteral("La empresa 9 no está en la lista de empresas."));
    // The refused code 9 raised no event, so the list still holds the three earlier changes.
    EXPECT_EQ(form.tags.size(), 3);
}

TEST_F(BaseForm, WithoutAStartCompanyTheFirstOneIsChosenAndAnUnknownOneIsRefused)
{
    {
        // Replaces the "2" that SetUp stored, and has to happen before FormCreate reads it. With
        // no start company the first of 1, 2, 3 is taken.
        gStParEmp = QString();
        FormaPrueba form;
        form.FormCreate();
        EXPECT_EQ(form.tags, QList<int>{1});
    }
    // "7" is a well-formed code outside the list, and "dos" is not a number, so the two get
    // different messages. The messages have accented letters and are therefore read as UTF-8.
    const struct
    {
        const char *start, *error;
    } refused[] = {
        {"7", "La empresa 7 no existe o el usuario no tiene acceso a ella."},
        {"dos", "La empresa de inicio 'dos' no es un código de empresa válido."},
    };
    for (const auto &c : refused) {
        gStParEmp = QString::fromLatin1(c.start);
        FormaPrueba form;
        EXPECT_EQ(errorOf([&] { form.FormCreate(); }), QString::fromUtf8(c.error));
        // FormCreate raises before any company is selected. The form is made anew in each round,
        // so tags can hold nothing from the previous case.
        EXPECT_TRUE(form.tags.isEmpty());
    }
}

TEST_F(BaseForm, TheAlternativeServerIsReachedWithoutAComputerName)
{
    // Neither value equals the fixture's "DCOM": the lower-case spelling counts as another
    // protocol, just as the empty one does.
    for (const QString &protocol : {QStringLiteral("dcom"), QString()}) {
        gStProtocolo = protocol;
        // The form must still log in and reach company 2, which shows that this name plays no part
        // in the connection.
        gStParSrv = QStringLiteral("no-such-computer");
        FormaPrueba form;
        form.FormCreate();
        EXPECT_TRUE(form.DCOMCnction->computerName().isEmpty());
        EXPECT_EQ(form.DCOMCnction->effectiveClassId(), gStServerGUIDNet);
        EXPECT_EQ(form.DCOMCnction->publicKeyToken(), gStPublicKeyToken);
        EXPECT_EQ(form.tags, QList<int>{2});
    }
}

TEST_F(BaseForm, ARefusedLoginStopsTheCreation)
{
    // Only the password differs from the fixture's. The login comes before the company list is
    // loaded, so the box stays empty and no event is raised.
    gStParPas = QStringLiteral("equivocada");
    FormaPrueba form;
    EXPECT_EQ(errorOf([&] { form.FormCreate(); }), QStringLiteral("Error al iniciar sesión: Usuario o clave no válidos"));
    EXPECT_EQ(form.cmbEmpresa->count(), 0);
    EXPECT_TRUE(form.tags.isEmpty());
}

TEST_F(BaseForm, AnUnregisteredServerIsNamedInTheError)
{
    // The server keeps running; only the file in which SetUp registered it goes away. The error
    // therefore comes from looking the server up, not from a lost connection.
    QFile::remove(rtl::wire::serverRegistryPath());
    FormaPrueba form;
    const QString message = errorOf([&] { form.FormCreate(); });
    EXPECT_TRUE(message.contains(QStringLiteral("no está registrado"))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("QBpPdico.QBpPdicoDmr"))) << message.toStdString();
}

// The layout tests use no fixture: they construct the form without calling FormCreate, so there is
// no login and no server is needed.
TEST(BaseFormLayout, ResizesAndStretchesTheAnchoredPanels)
{
    TFrmFormaProcesos form;
    form.show();
    EXPECT_EQ(form.size(), QSize(698, 530));
    EXPECT_EQ(form.ScBFrm->TamanoDiseno(), QSize(684, 411));
    // Taken before the resize, as the base from which the growth of the bar is measured.
    const int barWidth = form.ProgressBar1->width();

    form.CambiarTamano(900, 640);
    EXPECT_EQ(form.size(), QSize(900, 640));
    QApplication::processEvents();
    EXPECT_EQ(form.Panel3->width(), form.ScBFrm->Contenido()->width());
    // The bar widens by exactly what the panel gains over the design width of 684. A panel 886
    // wide, for example, makes the bar 202 wider.
    EXPECT_EQ(form.ProgressBar1->width(), barWidth + form.Panel3->width() - 684);
    // QRect::bottom() is the last row inside the rectangle, one less than top plus height: a panel
    // reaching the end of a surface 500 high has bottom 499.
    EXPECT_EQ(form.Panel3->geometry().bottom(), form.ScBFrm->Contenido()->height() - 1);

    form.CambiarAltura(300);
    EXPECT_EQ(form.size(), QSize(900, 300));
    // Below the design size the surface keeps it and scrolls.
    QApplication::processEvents();
    EXPECT_GE(form.ScBFrm->Contenido()->height(), 411);
}

// At a small window no two visible controls side by side cover each other.
TEST(BaseFormLayout, NothingOverlapsAtASmallWindow)
{
    TFrmFormaProcesos form;
    form.LblNitEmpresa->setText(QStringLiteral("Nit: 900.123.456-7"));
    form.cmbEmpresa->addItem(QStringLiteral("EMPRESA DE PRUEBA DE NOMBRE LARGO S.A."));
    form.show();
    form.CambiarTamano(480, 360);
    QApplication::processEvents();
    // If a minimum size kept the window larger, the comparisons below would say nothing about the
    // small one, so the test stops here.
    ASSERT_EQ(form.size(), QSize(480, 360));
    const auto controls = form.findChildren<QWidget *>();
    int compared = 0;
    for (QWidget *w : controls) {
        // Only labels, boxes, buttons and line edits are taken as the first of a pair; the sibling
        // may be any visible widget, panels included.
        if (!w->isVisible() || w->isWindow()
            || !(qobject_cast<QLabel *>(w) || qobject_cast<QComboBox *>(w) || qobject_cast<QAbstractButton *>(w)
                 || qobject_cast<QLineEdit *>(w)))
            continue;
        EXPECT_GT(w->width(), 0) << w->objectName().toStdString();
        // Siblings share a parent, so their geometries are in the same coordinates and can be
        // compared directly. Two controls of the chosen kinds meet twice, once from each side,
        // which does no harm.
        for (QObject *o : w->parentWidget()->children()) {
            auto *other = qobject_cast<QWidget *>(o);
            if (!other || other == w || !other->isVisible() || other->isWindow())
                continue;
            ++compared;
            EXPECT_FALSE(w->geometry().intersects(other->geometry()))
                << w->objectName().toStdString() << " " << w->geometry().x() << "," << w->width() << " / "
                << other->objectName().toStdString() << " " << other->geometry().x() << "," << other->width();
        }
    }
    // Without this the test would also pass if the filters had let nothing through.
    EXPECT_GT(compared, 0);
    // The company's box and its NIT stay inside the window.
    EXPECT_LE(form.LblNitEmpresa->mapTo(&form, QPoint(form.LblNitEmpresa->width(), 0)).x(), form.width());
}

TEST(BaseFormLayout, ComponentsCarryTheirNames)
{
    TFrmFormaProcesos form;
    for (const char *name : {"NotasQuelvo", "PnlQuelvo", "ImgQuelvo", "PnlMenu", "GridPanel1", "cmbEmpresa", "PnlFrmPrncpal",
                             "Panel2", "ScBFrm", "PnlOkCancel", "QSDBQbe1", "BitBtnAcepta", "Panel3", "ProgressBar1", "PnlStatus",
                             "DCOMCnction", "DtsFrm", "QryGnEmpre"})
        EXPECT_NE(form.findChild<QObject *>(QLatin1String(name)), nullptr) << name;
    EXPECT_EQ(form.QSDBQbe1->parentWidget(), form.PnlOkCancel);
    EXPECT_EQ(form.BitBtnAcepta->parentWidget(), form.PnlOkCancel);
    // These values are there right after construction, before FormCreate, and equal the ones the
    // fixture puts into the globals.
    EXPECT_EQ(form.DCOMCnction->serverGUID(), QStringLiteral("{17CD3402-04B1-4A80-95DB-9BACBBD51556}"));
    EXPECT_EQ(form.DCOMCnction->serverName(), QStringLiteral("QBpPdico.QBpPdicoDmr"));
    EXPECT_EQ(form.QryGnEmpreCOD_EMPR->componentName(), QStringLiteral("QryGnEmpreCOD_EMPR"));
}

} // namespace
