// The session's shared services: the message service and the application
// object.

#include "host/session/application.h"
#include "host/session/mensajes.h"
#include "host/session/ugnproce.h"
#include "platform/core/error.h"

#include "host/hostfixture.h"

#include <QSignalSpy>
#include <QWidget>
#include <stdexcept>

namespace {

// A host's unattended receiver.
class Receiver : public QObject
{
    Q_OBJECT
public:
    QStringList received;
    // Invokable, so it can be called by name through the meta-object by code that knows the
    // receiver only as a QObject. Its name and three string arguments are therefore part of the
    // agreement with the message service.
    Q_INVOKABLE void mensaje(const QString &caption, const QString &text, const QString &icon)
    {
        received << caption + QLatin1Char('|') + text + QLatin1Char('|') + icon;
    }
};

TEST(Messages, TheInnermostCaptureTakesEachMessageAsShown)
{
    TCapturaMensajes outer;
    {
        TCapturaMensajes inner;
        // The carriage return in the text has to reach the capture unchanged.
        MostrarMensaje(QStringLiteral("Procesando Créditos"), QStringLiteral("uno\rdos"), TIconoMensaje::Informacion);
        ASSERT_EQ(inner.Mensajes().size(), 1);
        EXPECT_EQ(inner.Mensajes()[0].Titulo, QStringLiteral("Procesando Créditos"));
        EXPECT_EQ(inner.Mensajes()[0].Texto, QStringLiteral("uno\rdos"));
        EXPECT_EQ(inner.Mensajes()[0].Icono, TIconoMensaje::Informacion);
    }
    MostrarError(QStringLiteral("falló"));
    // One message only: the one taken by the inner capture was not passed on to the outer one,
    // which takes over again once the inner is destroyed.
    ASSERT_EQ(outer.Mensajes().size(), 1);
    // MostrarError is given only a text, so the caption is the application's title.
    EXPECT_EQ(outer.Mensajes()[0].Titulo, Application()->Title());
    EXPECT_EQ(outer.Mensajes()[0].Icono, TIconoMensaje::Error);
}

TEST(Messages, HandlersEndInTheStandardErrorDisplay)
{
    TCapturaMensajes capture;
    bool after = false;
    // An rtl::Exception shows its message, a standard exception its what() text, and anything
    // else, such as the 42 below, a fixed sentence. None of them leaves EjecutarManejador. The
    // last handler succeeds and must add no message, hence three in all.
    EjecutarManejador([] { throw rtl::Exception(QStringLiteral("Error al iniciar sesión: clave")); });
    EjecutarManejador([] { throw std::runtime_error("sin memoria"); });
    EjecutarManejador([] { throw 42; });
    EjecutarManejador([&] { after = true; });
    ASSERT_EQ(capture.Mensajes().size(), 3);
    EXPECT_EQ(capture.Mensajes()[0].Texto, QStringLiteral("Error al iniciar sesión: clave"));
    EXPECT_EQ(capture.Mensajes()[1].Texto, QStringLiteral("sin memoria"));
    EXPECT_EQ(capture.Mensajes()[2].Texto, QStringLiteral("Error desconocido."));
    for (const TMensaje &m : capture.Mensajes())
        EXPECT_EQ(m.Icono, TIconoMensaje::Error);
    EXPECT_TRUE(after);
}

TEST(Messages, AHostsReceiverGetsThemWhenNothingCaptures)
{
    Receiver receiver;
    qApp->setProperty("qbpReceptorMensajes", QVariant::fromValue<QObject *>(&receiver));
    MostrarMensaje(QStringLiteral("Créditos Difícil Cobro"), QStringLiteral("a\rb"), TIconoMensaje::Error);
    MostrarMensaje(QStringLiteral("T"), QStringLiteral("x"), TIconoMensaje::Informacion);
    {
        TCapturaMensajes capture; // a capture still comes first
        MostrarMensaje(QStringLiteral("T"), QStringLiteral("y"), TIconoMensaje::Informacion);
    }
    // The receiver lives on this test's stack, so the property must be cleared before it is
    // destroyed; otherwise later messages would go to a dangling pointer.
    qApp->setProperty("qbpReceptorMensajes", QVariant());
    // The icon arrives as a word, "error" or "information". The message "y" is absent because the
    // capture took it.
    EXPECT_EQ(receiver.received,
              (QStringList{QStringLiteral("Créditos Difícil Cobro|a\rb|error"), QStringLiteral("T|x|information")}));
}

TEST(ApplicationObject, TagAndOwnedComponents)
{
    TApplication app;
    QSignalSpy changed(&app, &TApplication::tagChanged);
    app.setTag(3);
    // Setting the value it already has emits no signal, so two calls count as one change.
    app.setTag(3);
    EXPECT_EQ(app.Tag(), 3);
    EXPECT_EQ(changed.count(), 1);

    auto *module = new QObject(&app);
    module->setObjectName(QStringLiteral("DtmBpPdico"));
    QWidget area;
    QPointer<QWidget> form = new QWidget(&area);
    app.InsertComponent(form);
    // Inserting the same form twice lists it once. The module appears without being inserted, as a
    // child of app.
    app.InsertComponent(form);
    EXPECT_EQ(app.Components(), (QObjectList{module, form.data()}));

    // A form the host already freed is no longer listed or freed again.
    QPointer<QWidget> gone = new QWidget(&area);
    app.InsertComponent(gone);
    delete gone.data();
    EXPECT_EQ(app.Components().size(), 2);
}

TEST(ApplicationObject, FreesTheInsertedFormsItStillOwns)
{
    // Declared outside the block so that it outlives app. The form is a child of area, yet it must
    // be gone when app is destroyed, which shows that app deleted it.
    QWidget area;
    QPointer<QWidget> form = new QWidget(&area);
    {
        TApplication app;
        app.InsertComponent(form);
    }
    EXPECT_TRUE(form.isNull());
}

TEST(ApplicationObject, TheOwnerWindowIsTheTaskAreasWindow)
{
    QWidget host;
    auto *area = new QWidget(&host);
    // winId() creates the native window if there is none yet. The handle belongs to the inner
    // area, while the expected result is the top-level window around it.
    gHandleTareas = THandle(area->winId());
    EXPECT_EQ(Application()->OwnerWindow(), &host);
    // Zero stands for no task area and gives no owner window. It also keeps the global from
    // holding the handle of a widget about to be destroyed.
    gHandleTareas = 0;
    EXPECT_EQ(Application()->OwnerWindow(), nullptr);
    // The singleton belongs to the Qt application object.
    EXPECT_EQ(Application()->parent(), qApp);
    EXPECT_EQ(Application(), Application());
}

} // namespace

#include "session_test.moc"
