/*
 * Drives TThLiquidador against the in-process server without the process form, and checks what it
 * leaves in fatalMessage, fatalException and FInResultado. A test builds a five-element request
 * from the data module, passes it to correr and, in several cases, reads GN_LOGPR on the server to
 * see whether a run was recorded. The worker takes its server and password from the session
 * globals, not from the request, so tests alter those before starting it.
 */
#include "fixture.h"

#include "host/data/sclientdataset.h"
#include "host/data/sdcomconnection.h"
#include "process/dbpdico.h"
#include "process/thliquidador.h"

namespace {

using qbptest::ProcessServerTest;

// Failures expected below begin with this text, followed by the message of their cause, which
// tells at which step the worker stopped.
const QString Prefijo = QStringLiteral("Error en la ejecución del hilo de Liquidación: ");

class Worker : public ProcessServerTest
{
protected:
    void SetUp() override
    {
        ProcessServerTest::SetUp();
        form = std::make_unique<SDCOMConnection>();
        session = conectar(*form);
        dm = std::make_unique<TDtmBpPdico>();
        // The date travels inside xmlData, so it is posted before a request is built.
        dm->CdsFormFields->edit();
        dm->CdsFormFieldsFEC_PROC->setAsDateTime(rtl::EncodeDate(2022, 8, 31));
        dm->CdsFormFields->post();
    }
    // Reverse order of creation: the data module and the connection go while the server still
    // exists, and the base class then destroys it.
    void TearDown() override
    {
        dm.reset();
        form.reset();
        ProcessServerTest::TearDown();
    }

    // Positions matter: 0 statement, 1 company, 2 session, 3 form fields as XML, 4 months. The
    // statement is read at the time of the call, so a test that changes it must do so first.
    rtl::Variant solicitud(qint32 meses = 6) const
    {
        return rtl::VarArrayOf({rtl::Variant::fromString(dm->QryBpPdico->commandText()), rtl::Variant::fromInt32(1),
                                rtl::Variant::fromInt32(session), rtl::Variant::fromString(dm->CdsFormFields->xmlData()),
                                rtl::Variant::fromInt32(meses)});
    }

    // Runs a worker as the form does and waits for it.
    std::unique_ptr<TThLiquidador> correr(const rtl::Variant &request)
    {
        auto worker = std::make_unique<TThLiquidador>(true);
        EXPECT_FALSE(worker->isRunning()) << "created suspended";
        worker->setPriority(QThread::HighPriority);
        worker->setDataIn(request);
        worker->start();
        // Blocks until the thread has ended, so its results are read with no run in progress.
        worker->waitFor();
        EXPECT_TRUE(worker->finished());
        EXPECT_TRUE(worker->terminated());
        return worker;
    }

    // Not a form but the logged-in connection whose session number goes into the requests.
    std::unique_ptr<SDCOMConnection> form;
    std::unique_ptr<TDtmBpPdico> dm;
    qint32 session = 0;
};

TEST_F(Worker, TheRequestCarriesTheStatementTheCompanySessionDateAndMonths)
{
    const rtl::Variant r = solicitud();
    ASSERT_EQ(r.arraySize(), 5);
    EXPECT_TRUE(r.at(0).toString().endsWith(QLatin1String("  AND PR.FEC_CAPI <= :P_FEC_CAPI\r\n")));
    // Counts the line break that ends the last line too.
    EXPECT_EQ(r.at(0).toString().count(QLatin1String("\r\n")), 20);
    EXPECT_EQ(r.at(1).type(), rtl::Variant::Type::Int32);
    EXPECT_TRUE(r.at(3).toString().contains(QLatin1String("FEC_PROC")));
}

// Protocol "DCOM" exactly is the classic server on the computer gStParSrv;
// anything else is the alternative one on this computer, whatever gStParSrv
// says.
TEST_F(Worker, ChoosesTheServerByTheProtocolAndRunsTheRequest)
{
    const struct
    {
        const char *protocolo;
        const char *servidor;
        bool llega;
    } cases[] = {
        {"DCOM", "127.0.0.1", true}, {"dcom", "127.0.0.2", true},  {"", "127.0.0.2", true},
        {"SOAP", "127.0.0.2", true}, {"DCOM", "127.0.0.2", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "protocol '" << c.protocolo << "' server " << c.servidor);
        gStProtocolo = QString::fromLatin1(c.protocolo);
        gStParSrv = QString::fromLatin1(c.servidor);
        // The cases share one session, so an earlier case's row would spoil the count of 1 below.
        sql(QStringLiteral("DELETE FROM GN_LOGPR"));
        auto worker = correr(solicitud());
        if (c.llega) {
            EXPECT_EQ(worker->fatalMessage(), QString());
            // The demo selection holds loans without a concept: an end with errors.
            EXPECT_NE(worker->FInResultado, 0);
            EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM GN_LOGPR WHERE RMT_LOGP = ?"), {session}), 1);
        } else {
            EXPECT_TRUE(worker->fatalMessage().startsWith(
                Prefijo + QStringLiteral("No se pudo conectar con el servidor de aplicaciones QBpPdico.QBpPdicoDmr")))
                << worker->fatalMessage().toStdString();
            EXPECT_TRUE(worker->fatalMessage().contains(QLatin1String("127.0.0.2")));
            // A failure leaves 0 as well, so 0 means success only together with an empty
            // fatalMessage.
            EXPECT_EQ(worker->FInResultado, 0);
            EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM GN_LOGPR")), 0);
        }
    }
}

TEST_F(Worker, EveryFailureComesBackWrappedWithItsMessage)
{
    // The request already carries company 1, yet the worker also converts this global to an
    // integer.
    const auto codigoInvalido = [] { gStCodiEmpr = QStringLiteral("uno"); };
    const auto claveMala = [] { gStPassUsua = QStringLiteral("otra"); };
    const struct
    {
        std::function<void()> preparar;
        rtl::Variant request;
        QString mensaje; // exact, or the start when `inicio`
        bool inicio;
    } cases[] = {
        {claveMala, solicitud(), Prefijo + QStringLiteral("Error al iniciar sesión: Usuario o clave no válidos"), false},
        {codigoInvalido, solicitud(), Prefijo + QStringLiteral("'uno' no es un valor entero válido"), false},
        {[] {}, rtl::Variant(QStringLiteral("no es una lista")), Prefijo + QStringLiteral("Solicitud del proceso no válida: "),
         true},
    };
    for (const auto &c : cases) {
        // Undoes the previous case's change; otherwise the wrong password would carry over into
        // the next one.
        SetUpGlobals();
        c.preparar();
        sql(QStringLiteral("DELETE FROM GN_LOGPR"));
        auto worker = correr(c.request);
        SCOPED_TRACE(c.mensaje.toStdString());
        if (c.inicio)
            EXPECT_TRUE(worker->fatalMessage().startsWith(c.mensaje)) << worker->fatalMessage().toStdString();
        else
            EXPECT_EQ(worker->fatalMessage(), c.mensaje);
        // Stops here when null, since rethrowing a null exception_ptr is undefined.
        ASSERT_TRUE(worker->fatalException());
        EXPECT_THROW(std::rethrow_exception(worker->fatalException()), rtl::Exception);
        EXPECT_EQ(worker->FInResultado, 0);
        EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM GN_LOGPR")), 0) << "nothing was run";
    }
}

TEST_F(Worker, AServerThatIsGoneIsReportedWithTheConnectionsMessage)
{
    // The session was opened in SetUp, so the request is well formed and only the worker's own
    // connection can fail.
    server->stop();
    auto worker = correr(solicitud());
    EXPECT_TRUE(worker->fatalMessage().startsWith(Prefijo + QStringLiteral("No se pudo conectar")))
        << worker->fatalMessage().toStdString();
    EXPECT_EQ(worker->FInResultado, 0);
}

TEST_F(Worker, ARunWithoutErrorsGivesZero)
{
    // Conditions appended to the statement narrow the selection to type 1 loans with CAP_PAGA
    // under 1000, leaving out those that end a run with errors.
    const QStringList lines = dm->QryBpPdico->commandTextLines()
                              + QStringList{QStringLiteral("  AND PR.COD_PRES = 1"), QStringLiteral("  AND PR.CAP_PAGA < 1000")};
    dm->QryBpPdico->setCommandText(lines);
    auto worker = correr(solicitud(0));
    EXPECT_EQ(worker->fatalMessage(), QString());
    EXPECT_EQ(worker->FInResultado, 0);
}

} // namespace
