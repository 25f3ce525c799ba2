// The built plug-in as a host sees it: loaded with dlopen and driven only
// through its exported entries, against a reference server started as a
// child process.

#include "plugin/qbpdico.h"

#include "plugin/dll/serverchild.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QVariant>
#include <QWidget>
#include <QWindow>
#include <dlfcn.h>
#include <memory>
#include <string>

namespace {

using dlltest::Clave;
using dlltest::Usuario;

// The messages the plug-in shows, as an unattended host receives them.
class Receiver : public QObject
{
    Q_OBJECT
public:
    struct Message
    {
        QString caption, text, icon;
    };
    QList<Message> messages;
    // Invokable by name through the meta-object system, since the receiver is handed over as a
    // plain QObject pointer.
    Q_INVOKABLE void mensaje(const QString &caption, const QString &text, const QString &icon)
    {
        messages.append({caption, text, icon});
    }
};

// Each pointer takes its type from the declaration in the plug-in's header, so the calls below are
// checked against the real signatures although the symbols are looked up at run time.
// SetUpTestSuite fills the slots once.
struct Entries
{
    void *library = nullptr;
    decltype(&::QOpLoadDll) LoadDll;
    decltype(&::QOpLoadDllW) LoadDllW;
    decltype(&::QOpUnLoadDll) UnLoadDll;
    decltype(&::QOpAllocString) AllocString;
    decltype(&::QOpFreeString) FreeString;
    decltype(&::getServerGuidNet) GuidNet;
    decltype(&::getServerNameNet) NameNet;
    decltype(&::getServerPublicT) PublicT;
    decltype(&::getServerGuidNetW) GuidNetW;
    decltype(&::getServerNameNetW) NameNetW;
    decltype(&::getServerPublicTW) PublicTW;
    decltype(&::CambiarAltura) Altura;
    decltype(&::CambiarTamano) Tamano;
    decltype(&::CambiarTamanoW) TamanoW;
};

// Gives a zero-terminated view into the string's own buffer, without a copy. It holds while the
// QString lives and is not changed; a temporary passed in a call lasts until the end of that full
// expression, which covers the call.
const char16_t *w(const QString &text)
{
    return reinterpret_cast<const char16_t *>(text.utf16());
}

class PluginDll : public ::testing::Test
{
protected:
    // Runs once for the suite: the application object first, then the server, then the library and
    // its symbols. Starting the server also sets QBP_HOME, so the variable is in place before the
    // plug-in is loaded.
    static void SetUpTestSuite()
    {
        // QApplication keeps references to argc and argv for its whole life, so they must outlast
        // this function.
        static int argc = 1;
        static char name[] = "test_plugin_dll";
        static char *argv[] = {name, nullptr};
        if (!QApplication::instance())
            new QApplication(argc, argv);

        ASSERT_EQ(dlltest::ServerChild::instance().error(), QString());

        const QString path = QDir(dlltest::binaryDir()).filePath(QStringLiteral("plugin/libQBpPdico.so"));
        // RTLD_NOW resolves the function symbols here, so a missing one fails with a dlerror text
        // and not in the middle of a test. RTLD_LOCAL keeps the plug-in's symbols out of the
        // lookups of libraries loaded later, and RTLD_NODELETE keeps it mapped even after a
        // dlclose.
        e.library = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        ASSERT_NE(e.library, nullptr) << dlerror();
        auto get = [](auto &slot, const char *symbol) {
            // The slot's own type drives the cast from dlsym's void pointer, so one lambda serves
            // entries of different signatures.
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(e.library, symbol));
            // A fatal assertion returns from the lambda alone, so the lookups after it still run
            // and each missing symbol is reported.
            ASSERT_NE(slot, nullptr) << symbol;
        };
        get(e.LoadDll, "QOpLoadDll");
        get(e.LoadDllW, "QOpLoadDllW");
        get(e.UnLoadDll, "QOpUnLoadDll");
        get(e.AllocString, "QOpAllocString");
        get(e.FreeString, "QOpFreeString");
        get(e.GuidNet, "getServerGuidNet");
        get(e.NameNet, "getServerNameNet");
        get(e.PublicT, "getServerPublicT");
        get(e.GuidNetW, "getServerGuidNetW");
        get(e.NameNetW, "getServerNameNetW");
        get(e.PublicTW, "getServerPublicTW");
        get(e.Altura, "CambiarAltura");
        get(e.Tamano, "CambiarTamano");
        get(e.TamanoW, "CambiarTamanoW");
    }

    void SetUp() override
    {
        ASSERT_NE(e.library, nullptr);
        area = std::make_unique<QWidget>();
        area->resize(800, 600);
        area->show();
        // The plug-in finds its receiver through this application property. The receiver is a
        // member of the fixture, so TearDown must clear the property before it is destroyed.
        qApp->setProperty(QOP_MESSAGE_RECEIVER_PROPERTY, QVariant::fromValue<QObject *>(&receiver));
    }

    void TearDown() override
    {
        // Unloads while the task area still exists, because the form is a child of that widget and
        // would be deleted along with it. A test that has already unloaded, or never loaded, is no
        // problem: a repeated unload does nothing.
        e.UnLoadDll();
        qApp->setProperty(QOP_MESSAGE_RECEIVER_PROPERTY, QVariant());
        area.reset();
    }

    // Loads through the UTF-16 entry with the demo user and returns the form's window handle, or 0
    // when the load failed. In that case lastText() holds the reason, which is why the callers
    // stream it into their assertions.
    uint32_t loadW(const QString &password = Clave, const QString &params = QStringLiteral("12 \"AND X=1\""))
    {
        return e.LoadDllW(QOpHandle(area->winId()), u"DCOM", u"QUELVO", u"127.0.0.1", w(Usuario), w(password), u"1", w(params),
                          u"1.0.0;2024-06-30");
    }

    // Null when no object of that name exists under the application, so a test that may run before
    // a load has to check it.
    QObject *applicationObject() const { return qApp->findChild<QObject *>(QStringLiteral("Application")); }

    QString lastText() const { return receiver.messages.isEmpty() ? QString() : receiver.messages.last().text; }

    static inline Entries e;
    std::unique_ptr<QWidget> area;
    Receiver receiver;
};

// The pointer is the subject here, not just the text: the host may keep it, so a load and an
// unload must neither move nor change the string.
TEST_F(PluginDll, TheWGettersGiveOneConstantAtOneAddressBeforeAndAfterALoad)
{
    const char16_t *guid = nullptr, *name = nullptr, *token = nullptr;
    e.GuidNetW(&guid);
    e.NameNetW(&name);
    e.PublicTW(&token);
    ASSERT_NE(guid, nullptr);
    EXPECT_EQ(QString::fromUtf16(guid), QStringLiteral("{0D2717E8-CE87-4A23-9749-19D335E621CF}"));
    EXPECT_EQ(QString::fromUtf16(name), QStringLiteral("QBpPdicoBD.QBpPdico"));
    EXPECT_EQ(QString::fromUtf16(token), QStringLiteral("3b9e07c4d1a6f825"));
    e.GuidNetW(nullptr); // no place to write: nothing happens

    ASSERT_NE(loadW(), 0u) << lastText().toStdString();
    const char16_t *again = nullptr;
    e.GuidNetW(&again);
    EXPECT_EQ(again, guid);
    e.UnLoadDll();
    e.GuidNetW(&again);
    EXPECT_EQ(again, guid);
    EXPECT_EQ(QString::fromUtf16(again), QStringLiteral("{0D2717E8-CE87-4A23-9749-19D335E621CF}"));
}

// These getters hand out a fresh string per call, unlike the W ones with their constant, so each
// result goes back through FreeString.
TEST_F(PluginDll, TheNativeGettersReturnLengthPrefixedStringsTheCallerFrees)
{
    const struct
    {
        decltype(&::getServerGuidNet) getter;
        const char *text;
    } getters[] = {{e.GuidNet, "{0D2717E8-CE87-4A23-9749-19D335E621CF}"},
                   {e.NameNet, "QBpPdicoBD.QBpPdico"},
                   {e.PublicT, "3b9e07c4d1a6f825"}};
    for (const auto &g : getters) {
        QOpWideString first = g.getter();
        QOpWideString second = g.getter();
        ASSERT_NE(first, nullptr);
        EXPECT_NE(first, second) << "each call gives a new string";
        // The length stands for UTF-16 units without the terminator. The expected texts are plain
        // ASCII, so strlen gives the same count.
        EXPECT_EQ(QOpStringLength(first), std::strlen(g.text));
        EXPECT_EQ(first[QOpStringLength(first)], u'\0');
        EXPECT_EQ(QString::fromUtf16(first, QOpStringLength(first)), QLatin1String(g.text));
        e.FreeString(first);
        e.FreeString(second);
    }
    // With no source text the string is still allocated at the length asked for, starting with a
    // zero unit. The length therefore comes from the prefix and not from a search for the
    // terminator.
    QOpWideString zeros = e.AllocString(nullptr, 3);
    EXPECT_EQ(QOpStringLength(zeros), 3u);
    EXPECT_EQ(zeros[0], u'\0');
    e.FreeString(zeros);
    // A null string can be freed and has length 0, so the caller needs no check of its own.
    e.FreeString(nullptr);
    EXPECT_EQ(QOpStringLength(nullptr), 0u);
}

TEST_F(PluginDll, ResizeEntriesWithoutAFormDoNothing)
{
    e.Altura(100);
    e.Tamano(100, 100);
    e.TamanoW(u"100", u"100");
    e.TamanoW(u"no", u"número"); // no form: not even converted
    e.UnLoadDll();
    // Unloading with nothing loaded can be repeated, and no message may come of it.
    e.UnLoadDll();
    EXPECT_TRUE(receiver.messages.isEmpty());
}

TEST_F(PluginDll, LoadsIntoTheTaskAreaAndUnloadsInOrder)
{
    const uint32_t handle = loadW();
    ASSERT_NE(handle, 0u) << lastText().toStdString();
    // The handle returned by the load is the form's window id, which Qt maps back to the widget.
    // QPointer turns null when the widget is deleted, so the test can look at it after the unload.
    QPointer<QWidget> form = QWidget::find(WId(handle));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->objectName(), QStringLiteral("FrmBpPdico"));
    EXPECT_EQ(form->parentWidget(), area.get());
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->findChild<QObject *>(QStringLiteral("NotasQuelvo"))->property("Titulo").toString(),
              QStringLiteral("Proceso Créditos Difícil Cobro"));

    // The application object owns the data modules, created library first.
    QObject *app = applicationObject();
    ASSERT_NE(app, nullptr);
    // Follows the seventh argument of the load: "1" from loadW here, "3" in the test of the native
    // entry.
    EXPECT_EQ(app->property("Tag").toInt(), 1);
    // children() lists objects in the order they were added, so the collected names show which
    // module was created first.
    QStringList modules;
    for (QObject *child : app->children())
        if (child->objectName().startsWith(QLatin1String("Dtm")))
            modules << child->objectName();
    EXPECT_EQ(modules, (QStringList{QStringLiteral("DtmGnLibre"), QStringLiteral("DtmBpPdico")}));

    // A second load while loaded is refused and changes nothing.
    EXPECT_EQ(loadW(), 0u);
    EXPECT_EQ(lastText(), QStringLiteral("El proceso ya está cargado: descárguelo antes de cargarlo de nuevo."));
    EXPECT_EQ(receiver.messages.last().icon, QStringLiteral("error"));
    EXPECT_FALSE(form.isNull());

    QStringList freed;
    // Each object adds its name to the list as it is destroyed. The name is copied into the lambda
    // beforehand, so it does not depend on the state of an object already being torn down.
    for (QObject *o : {static_cast<QObject *>(form.data()), app->findChild<QObject *>(QStringLiteral("DtmBpPdico")),
                       app->findChild<QObject *>(QStringLiteral("DtmGnLibre"))})
        QObject::connect(o, &QObject::destroyed, [&freed, name = o->objectName()] { freed << name; });
    e.UnLoadDll();
    // The reverse of the creation order: the form goes first, then its module, and the library
    // module last.
    EXPECT_EQ(freed, (QStringList{QStringLiteral("FrmBpPdico"), QStringLiteral("DtmBpPdico"), QStringLiteral("DtmGnLibre")}));
    EXPECT_TRUE(form.isNull());
    e.UnLoadDll();
    // Still three names: the second unload found nothing to destroy.
    EXPECT_EQ(freed.size(), 3);

    // After the unload the resize entries find no form.
    const qsizetype shown = receiver.messages.size();
    e.Tamano(10, 10);
    e.Altura(10);
    // Neither text is a number, yet no message appears, because without a form the values are not
    // converted.
    e.TamanoW(u"x", u"y");
    EXPECT_EQ(receiver.messages.size(), shown);
}

TEST_F(PluginDll, AWindowThatIsNotOneOfOurWidgetsStillGetsTheForm)
{
    // A native window with no QWidget behind it, as a host not built on Qt widgets would pass.
    QWindow foreign;
    foreign.create();
    // The two null arguments are the parameter text and the client version; a load has to work
    // without them.
    const uint32_t handle =
        e.LoadDllW(QOpHandle(foreign.winId()), u"DCOM", u"QUELVO", u"127.0.0.1", w(Usuario), w(Clave), u"1", nullptr, nullptr);
    ASSERT_NE(handle, 0u) << lastText().toStdString();
    QWidget *form = QWidget::find(WId(handle));
    ASSERT_NE(form, nullptr);
    // There is no widget to be the parent, so the form has none, and its size is still set through
    // the resize entries.
    EXPECT_EQ(form->parentWidget(), nullptr);
    EXPECT_TRUE(form->isVisible());
    e.Tamano(900, 700);
    EXPECT_EQ(form->size(), QSize(900, 700));
}

TEST_F(PluginDll, ResizeEntriesReachTheForm)
{
    const uint32_t handle = loadW();
    ASSERT_NE(handle, 0u) << lastText().toStdString();
    QWidget *form = QWidget::find(WId(handle));
    ASSERT_NE(form, nullptr);

    e.Tamano(640, 480);
    EXPECT_EQ(form->size(), QSize(640, 480));
    // Changes the height alone: 640x480 becomes 640x400.
    e.Altura(400);
    EXPECT_EQ(form->size(), QSize(640, 400));
    // A leading plus sign and, below, a leading blank are accepted as parts of a number.
    e.TamanoW(u"+720", u"300");
    EXPECT_EQ(form->size(), QSize(720, 300));
    e.TamanoW(u" 700", u"500");
    EXPECT_EQ(form->size(), QSize(700, 500));
    const qsizetype before = receiver.messages.size();

    // The first text ends in a letter O and not a zero, the second is a fraction, the third is
    // empty. In the middle pair the width is good, and still the size stays at 700x500: both texts
    // must convert before either is applied.
    for (const auto &bad : {std::pair{u"70O", u"500"}, std::pair{u"700", u"5.5"}, std::pair{u"", u"500"}}) {
        e.TamanoW(bad.first, bad.second);
        EXPECT_EQ(form->size(), QSize(700, 500));
    }
    // One message per pair, each quoting the text that could not be converted, in the order of the
    // calls.
    ASSERT_EQ(receiver.messages.size(), before + 3);
    EXPECT_TRUE(receiver.messages[before].text.contains(QStringLiteral("'70O'"))) << receiver.messages[before].text.toStdString();
    EXPECT_TRUE(receiver.messages[before + 1].text.contains(QStringLiteral("'5.5'")));
    EXPECT_TRUE(receiver.messages[before + 2].text.contains(QStringLiteral("''")));
    for (qsizetype i = before; i < receiver.messages.size(); ++i)
        EXPECT_EQ(receiver.messages[i].icon, QStringLiteral("error"));
    // A null width also leaves the form as it was, even though the height given with it is valid.
    e.TamanoW(nullptr, u"300");
    EXPECT_EQ(form->size(), QSize(700, 500));
}

TEST_F(PluginDll, TheNativeLoadTakesLengthPrefixedStrings)
{
    // The length passed is the count of UTF-16 units, which is what QString::size() returns.
    auto s = [](const QString &text) { return e.AllocString(w(text), uint32_t(text.size())); };
    // The seventh entry, the parameter text, is left null on purpose: the native load takes a null
    // string there, and FreeString accepts it below.
    QOpWideString params[] = {s("DCOM"), s("QUELVO"), s("127.0.0.1"), s(Usuario),
                              s(Clave),  s("3"),      nullptr,        s("1.0.0;2024-06-30")};
    const uint32_t handle = e.LoadDll(QOpHandle(area->winId()), params[0], params[1], params[2], params[3], params[4], params[5],
                                      params[6], params[7]);
    // Freed as soon as the load returns and before its results are looked at, so the checks that
    // follow run without the host's strings.
    for (QOpWideString p : params)
        e.FreeString(p); // the host keeps what it passed
    ASSERT_NE(handle, 0u) << lastText().toStdString();
    EXPECT_EQ(applicationObject()->property("Tag").toInt(), 3);
    EXPECT_NE(QWidget::find(WId(handle)), nullptr);
}

// A refused login comes after the data modules are created and before the form is. What exists by
// then stays in place until the next load or unload.
TEST_F(PluginDll, AFailedLoadShowsWhyAndKeepsWhatItCreated)
{
    EXPECT_EQ(loadW(QStringLiteral("equivocada")), 0u);
    EXPECT_EQ(lastText(), QStringLiteral("Error al iniciar sesión: Usuario o clave no válidos"));
    QObject *app = applicationObject();
    EXPECT_NE(app->findChild<QObject *>(QStringLiteral("DtmGnLibre")), nullptr);
    EXPECT_NE(app->findChild<QObject *>(QStringLiteral("DtmBpPdico")), nullptr);
    EXPECT_EQ(area->findChild<QWidget *>(QStringLiteral("FrmBpPdico")), nullptr);

    // A new load starts clean.
    ASSERT_NE(loadW(), 0u) << lastText().toStdString();
    // A count of 2 would mean that the module kept from the failed load is still there beside the
    // new one.
    EXPECT_EQ(app->findChildren<QObject *>(QStringLiteral("DtmGnLibre")).size(), 1);
}

// After a load the host can tell why it failed: an unreachable server (to
// offer trying again) apart from refused credentials (to ask for others).
TEST_F(PluginDll, AFailedLoadTellsTheHostWhy)
{
    // The first case uses a loopback address the server is not bound to, so nothing answers there.
    // The second reaches the server with a wrong password. The successful load comes last, to show
    // that the failure noted by the case before it is cleared.
    const struct
    {
        const char *caso;
        const char16_t *servidor;
        QString clave;
        bool carga;
        QString causa, texto;
    } cases[] = {
        {"server unreachable", u"127.0.0.2", Clave, false, QStringLiteral("servidor"),
         QStringLiteral("el servidor no responde. Verifique que esté en marcha")},
        {"credentials refused", u"127.0.0.1", QStringLiteral("equivocada"), false, QStringLiteral("acceso"),
         QStringLiteral("Error al iniciar sesión: ")},
        {"loaded", u"127.0.0.1", Clave, true, QString(), QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.caso);
        // A load is refused while another is in place, and lastText() must speak of this case
        // alone, so both are reset.
        e.UnLoadDll();
        receiver.messages.clear();
        const uint32_t handle = e.LoadDllW(QOpHandle(area->winId()), u"DCOM", u"QUELVO", c.servidor, w(Usuario), w(c.clave), u"1",
                                           u"", u"1.0.0;2024-06-30");
        EXPECT_EQ(handle != 0, c.carga) << lastText().toStdString();
        // The cause is a short word the host can branch on: "servidor", "acceso", or empty after a
        // success. The message is for the user.
        EXPECT_EQ(qApp->property(QOP_LOAD_FAILURE_PROPERTY).toString(), c.causa);
        if (!c.texto.isEmpty()) {
            EXPECT_TRUE(lastText().contains(c.texto)) << lastText().toStdString();
        }
        // The transport's own wording must not reach the user.
        for (const char *raw : {"failed to connect", "Connection refused", "UNAVAILABLE"})
            EXPECT_FALSE(lastText().contains(QString::fromLatin1(raw))) << lastText().toStdString();
    }
}

// Tests both sides of the limit: 32768 characters are refused and 32767 are taken.
TEST_F(PluginDll, TooLongAParameterTextIsRefusedWithNothingCreated)
{
    EXPECT_EQ(loadW(Clave, QString(32768, QLatin1Char('p'))), 0u);
    EXPECT_EQ(lastText(), QStringLiteral("El texto de parámetros tiene 32768 caracteres; el máximo es 32767."));
    QObject *app = applicationObject();
    // The application object may not exist yet when this test runs alone, and that is a right
    // outcome too. If it does exist, it must hold no module.
    if (app) {
        EXPECT_EQ(app->findChild<QObject *>(QStringLiteral("DtmGnLibre")), nullptr);
    }
    EXPECT_NE(loadW(Clave, QString(32767, QLatin1Char('p'))), 0u) << lastText().toStdString();
}

} // namespace

#include "dll_test.moc"
