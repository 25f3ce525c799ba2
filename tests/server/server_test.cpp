/*
 * Acts as a remote client of the application server and checks what each request returns, or how
 * it is refused, against rows read straight from the database. A test takes a connection, logs in
 * and then either calls methods by name or opens a client data set on a named provider; before
 * login nearly everything is refused, so that order matters. Refusals arrive in two forms: an
 * ERemoteError, which faultOf reduces to its kind, or a result of 1 with an error text. Tests of
 * hostile or malformed requests also compare a fingerprint taken before and after. Everything runs
 * once on SQLite and once on PostgreSQL.
 */
#include "server/servercalls.h"

#include "host/data/sclientdataset.h"
#include "platform/data/datapacket.h"
#include "platform/rpc/remote.h"
#include "server/db/statements.h"
#include "server/run/doubtfulcollection.h"

#include <QRegularExpression>
#include <QSqlRecord>
#include <QTimer>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace qbptest;
using rtl::Variant;
using rtl::rpc::ERemoteError;
using rtl::rpc::FaultKind;

namespace {

// A loopback port that nobody listens on (bound, read, released).
quint16 freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zero initialisation leaves sin_port at 0, which asks the kernel to pick a free port;
    // getsockname then reads the choice back, in network byte order. The socket never listens, so
    // once it is closed a connection to that port finds nobody.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // Stays 0 when bind or getsockname fails, and also when socket returned -1, because bind then
    // fails on the bad descriptor. The caller must therefore check for 0 before using the port.
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// Runs f and turns a remote error into its kind, so a refusal can be compared in one expression.
// Unspecified also stands for "nothing was thrown", so expecting a specific kind fails when the
// call unexpectedly succeeds. Exceptions of other types are not caught here and end the test as a
// failure.
FaultKind faultOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const ERemoteError &e) {
        return e.kind();
    }
    return FaultKind::Unspecified;
}

} // namespace

TEST_P(Server, OnlyLoginAndServerDateBeforeLogin)
{
    auto c = connection();
    // The server date needs no login and comes back as a date.
    const Variant now = c->appServer().call(QStringLiteral("BuscarFechaServidor"));
    EXPECT_EQ(now.type(), Variant::Type::Date);
    // A TDateTime counts in days, so 1.0 / 24 allows one hour of difference between the server's
    // clock and this one.
    EXPECT_NEAR(now.toDateTime(), rtl::Now(), 1.0 / 24);

    // NoExiste is not a method, yet before login it gets the same NotLoggedIn as the real ones:
    // the login check comes before the name is looked up. Once logged in, the same name gives
    // UnknownMethod at the end of the test.
    for (const char *method : {"Procesar", "Progreso", "EjecutarSQL", "DiviPol", "NoExiste"}) {
        Variant in = rtl::VarArrayEmpty(), out = rtl::VarArrayEmpty();
        QString error;
        EXPECT_EQ(faultOf([&] { c->appServer().call(QString::fromLatin1(method), in, out, error); }), FaultKind::NotLoggedIn)
            << method;
    }
    SClientDataSet ds;
    ds.setRemoteServer(c.get());
    ds.setProviderName(QStringLiteral("DtsPGnEmpre"));
    EXPECT_EQ(faultOf([&] { ds.open(); }), FaultKind::NotLoggedIn);

    login(*c);
    // The same data set object whose open was just refused is opened again, unchanged, after the
    // login. A refusal must leave it with its provider and connection still usable.
    ds.open();
    EXPECT_EQ(ds.recordCount(), 3);
    EXPECT_EQ(ds.fieldByName(QStringLiteral("COD_EMPR"))->dataType(), rtl::FieldType::SmallInt);
    // The image travels as binary and is read here as text with one character per byte: the first
    // character is 0x89, followed by PNG, the start of every PNG file. The hex escape ends at 89
    // because P is not a hexadecimal digit.
    EXPECT_TRUE(ds.fieldByName(QStringLiteral("BMP_REPO"))->asString().startsWith(QLatin1String("\x89PNG")));
    EXPECT_EQ(faultOf([&] { c->appServer().call(QStringLiteral("NoExiste")); }), FaultKind::UnknownMethod);
}

TEST_P(Server, LoginChecksTheSaltedHash)
{
    auto c = connection();
    // A wrong password, an empty one, an unknown user, an empty user and a user code carrying SQL.
    // All must give the same result and the same message, so the answer does not tell whether the
    // user exists.
    const struct
    {
        const char *user;
        const char *password;
    } refused[] = {{"PRUEBA", "otra"}, {"PRUEBA", ""}, {"NADIE", "s3creta-de-prueba"}, {"", ""}, {"PRUEBA' --", "x"}};
    for (const auto &r : refused) {
        Variant out = rtl::VarArrayEmpty();
        QString error;
        // A refused login is an ordinary answer, not an exception: the call returns 1 and fills in
        // the error text, where a successful one returns 0. faultOf would see nothing here.
        const Variant result =
            c->appServer().call(QStringLiteral("ProgramLogin"),
                                loginRequest(QString::fromLatin1(r.user), QString::fromLatin1(r.password)), out, error);
        EXPECT_EQ(result.toInt32(), 1) << r.user;
        EXPECT_EQ(error, QStringLiteral("Usuario o clave no válidos")) << r.user;
    }
    // Still refused after the failed logins.
    Variant in, out = rtl::VarArrayEmpty();
    QString error;
    EXPECT_EQ(faultOf([&] { c->appServer().call(QStringLiteral("Progreso"), in, out, error); }), FaultKind::NotLoggedIn);

    const qint32 first = login(*c);
    auto other = connection();
    const qint32 second = login(*other);
    // The login hands back a session number. Both connections are still open at this point, so
    // their numbers must differ; other tests pass this number in their requests to say which
    // session a run belongs to.
    EXPECT_GT(first, 0);
    EXPECT_NE(first, second);
    // A lower-case user code with blanks logs in as the same user.
    auto third = connection();
    EXPECT_EQ(third->appServer()
                  .call(QStringLiteral("ProgramLogin"), loginRequest(QStringLiteral(" prueba "), DemoPassword), out, error)
                  .toInt32(),
              0);

    // Read directly from the table, since what matters is what is stored: the value must carry the
    // prefix of the hash scheme and must not contain the password in clear anywhere.
    QSqlQuery stored = sql(QStringLiteral("SELECT CLV_USUA FROM GN_USUAR WHERE COD_USUA = 'PRUEBA'"));
    ASSERT_TRUE(stored.next());
    EXPECT_TRUE(stored.value(0).toString().startsWith(QLatin1String("pbkdf2-sha256$")));
    EXPECT_FALSE(stored.value(0).toString().contains(DemoPassword));
}

TEST_P(Server, ConnectionFailuresNameWhatWasTried)
{
    auto unknown = connection();
    unknown->setServerGUID(QStringLiteral("{00000000-0000-0000-0000-000000000000}"));
    try {
        unknown->open();
        FAIL() << "opened an unregistered server";
    } catch (const ERemoteError &e) {
        // The message has to let an administrator find the mistake: it names the identifier asked
        // for, the server's class name and the path of the registry that was searched.
        EXPECT_EQ(e.kind(), FaultKind::UnknownServer);
        EXPECT_TRUE(e.message().contains(QLatin1String("{00000000-0000-0000-0000-000000000000}")));
        EXPECT_TRUE(e.message().contains(ClassicName));
        EXPECT_TRUE(e.message().contains(rtl::wire::serverRegistryPath()));
    }

    // Registered, but nobody listens there.
    const quint16 deadPort = freePort();
    ASSERT_NE(deadPort, 0);
    rtl::wire::registerServer({QStringLiteral("{DEAD}"), QStringLiteral("Muerto.Servidor"), QString::number(deadPort)});
    auto dead = connection();
    dead->setServerGUID(QStringLiteral("{DEAD}"));
    dead->setServerName(QStringLiteral("Muerto.Servidor"));
    // Bounds how long open may wait for an answer, so that a connection attempt that is not
    // refused at once still ends within half a second.
    dead->setConnectTimeout(std::chrono::milliseconds(500));
    try {
        dead->open();
        FAIL() << "opened a server that is not there";
    } catch (const ERemoteError &e) {
        EXPECT_EQ(e.kind(), FaultKind::Unreachable);
        EXPECT_TRUE(e.message().startsWith(QLatin1String("No se pudo conectar con el servidor de aplicaciones Muerto.Servidor")));
        EXPECT_TRUE(e.message().contains(QStringLiteral("127.0.0.1:%1").arg(deadPort))) << e.message().toStdString();
    }
    EXPECT_FALSE(dead->connected());

    // The alternative server: found locally, and only with its token.
    auto alt = std::make_unique<SDCOMConnection>();
    alt->setServerGUID(AltGuid);
    alt->setServerName(AltName);
    alt->setSServerGUID(AltGuid);
    alt->setSServerName(AltName);
    alt->setPublicKeyToken(QStringLiteral("0000000000000000"));
    // With a token that does not match, the open is refused as BadToken even though identifier and
    // name are right. The same object is then given the right token and opened again, so a failed
    // attempt must not spoil the connection.
    EXPECT_EQ(faultOf([&] { alt->open(); }), FaultKind::BadToken);
    alt->setPublicKeyToken(AltToken);
    alt->open();
    EXPECT_TRUE(alt->connected());
    QString protocol = QStringLiteral("TCP"), computer = QStringLiteral("servidor");
    alt->appServer().call(QStringLiteral("Set_Appserver"), protocol, computer);
    login(*alt);

    // A server that stops: the call fails with a clear message, not a hang.
    auto c = connection();
    login(*c);
    // Stops the server that the fixture shares with every connection of this test, so this part
    // has to stay last. The login comes first because otherwise the failing call could not be told
    // from one refused for lack of a login.
    server->stop();
    Variant in = rtl::VarArrayOf({Variant::fromInt32(1), Variant::fromInt32(1)}), out = rtl::VarArrayEmpty();
    QString error;
    const FaultKind k = faultOf([&] { c->appServer().call(QStringLiteral("Progreso"), in, out, error); });
    // Either kind is accepted for a connection lost under an open session. What is ruled out is
    // Unspecified, which would mean the call succeeded, and kinds that blame the request, such as
    // BadArguments. The number is printed to show which one came.
    EXPECT_TRUE(k == FaultKind::Unreachable || k == FaultKind::Internal) << int(k);
}

TEST_P(Server, LoanSelectionThroughAClientDataSet)
{
    auto c = connection();
    login(*c);
    const rtl::TDateTime limit = rtl::EncodeDate(2021, 6, 30);
    // One selection stated twice: conditions are the lines the client adds to the statement it
    // sends, and sqlExtra is the equivalent text for the direct count that gives the expected
    // number of rows.
    struct Case
    {
        QStringList conditions;
        QString sqlExtra;
    };
    // The third case writes a bare date for the server but a full midnight timestamp for the
    // direct count. Where dates are held as text, '2019-01-01 00:00:00.000' sorts after
    // '2019-01-01', so a loan of exactly midnight would wrongly count as later. The last case has
    // a doubled quote inside a literal, which must be accepted and find nobody, hence 1 = 0.
    const Case cases[] = {
        {{}, {}},
        {{QStringLiteral("  AND PR.COD_PRES = 3")}, QStringLiteral(" AND PR.COD_PRES = 3")},
        {{QStringLiteral("  AND PR.COD_EMPL >= 11000000"), QStringLiteral("  AND PR.FEC_CAPI > '2019-01-01'")},
         QStringLiteral(" AND PR.COD_EMPL >= 11000000 AND PR.FEC_CAPI > '2019-01-01 00:00:00.000'")},
        {{QStringLiteral("  and PR.NRO_CONT LIKE 'C00001%'")}, QStringLiteral(" AND PR.NRO_CONT LIKE 'C00001%'")},
        {{QStringLiteral("  AND EM.APE_EMPL = 'O''BRIEN'")}, QStringLiteral(" AND 1 = 0")},
    };
    for (const Case &k : cases) {
        SClientDataSet ds;
        ds.setRemoteServer(c.get());
        ds.setProviderName(QStringLiteral("DtsPBpPdico"));
        ds.setCommandText(selection(k.conditions));
        ds.params().createParam(rtl::FieldType::DateTime, QStringLiteral("P_FEC_CAPI")).setAsDateTime(limit);
        ds.open();
        EXPECT_EQ(ds.recordCount(), eligible(limit, k.sqlExtra)) << k.conditions.join(' ').toStdString();
        EXPECT_EQ(ds.fieldCount(), 31);
        EXPECT_EQ(ds.fieldByName(QStringLiteral("RMT_PRES"))->dataType(), rtl::FieldType::Integer);
        EXPECT_EQ(ds.fieldByName(QStringLiteral("COD_PRES"))->dataType(), rtl::FieldType::SmallInt);
        EXPECT_EQ(ds.fieldByName(QStringLiteral("FEC_CAPI"))->dataType(), rtl::FieldType::DateTime);
        for (ds.first(); !ds.eof(); ds.next())
            ASSERT_LE(ds.fieldByName(QStringLiteral("FEC_CAPI"))->asDateTime(), limit);
    }
    // Keeps the comparisons above meaningful: with an empty database each case would agree at 0
    // rows and the test would pass without checking anything.
    EXPECT_GT(eligible(limit), 50);
}

// Opened on the interface thread, a fetch over the wire runs away from it:
// the thread's timers go on meanwhile, the rows are those of the server,
// and a refusal still reaches the caller.
TEST_P(Server, AFetchLeavesTheInterfaceThreadHandlingItsEvents)
{
    auto c = connection();
    login(*c);
    int ticks = 0;
    QTimer timer;
    timer.setInterval(1);
    // The handler runs only when this thread processes events. The test never runs an event loop
    // itself, so ticks can rise only if open lets events through while it waits.
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    const rtl::TDateTime limit = rtl::EncodeDate(2030, 1, 1);
    for (const bool refused : {false, true}) {
        SClientDataSet ds;
        ds.setRemoteServer(c.get());
        ds.setProviderName(QStringLiteral("DtsPBpPdico"));
        ds.setCommandText(refused ? QStringLiteral("DELETE FROM BP_EMPRE") : selection());
        ds.params().createParam(rtl::FieldType::DateTime, QStringLiteral("P_FEC_CAPI")).setAsDateTime(limit);
        ticks = 0;
        timer.start();
        if (refused) {
            EXPECT_EQ(faultOf([&] { ds.open(); }), FaultKind::StatementRefused);
            // The refusal must both reach the caller as an exception and leave the data set
            // closed. No ticks are demanded on this pass, since a refusal can come back before the
            // first millisecond is over.
            EXPECT_FALSE(ds.active());
        } else {
            ds.open();
            EXPECT_GT(ticks, 0);
            EXPECT_EQ(ds.recordCount(), eligible(limit));
        }
        timer.stop();
    }
}

TEST_P(Server, InjectionAttemptsAreRefusedAndChangeNothing)
{
    auto c = connection();
    const qint32 session = login(*c);
    // Taken after the login, so anything the login itself writes is already included and the
    // comparison at the end sees only the effect of the refused requests.
    const QString before = fingerprint();
    const QString stored = selection();
    // Each entry departs from the accepted form in one way: a second statement, an OR, a subquery,
    // an unknown alias, another table, a comment, a wider status list, or no selection at all. The
    // entry with doubled quotes starts as one valid literal, 'x'' OR ''1''=''1', and the replace
    // undoubles them afterwards, so that the text sent really reads 'x' OR '1'='1'.
    const QStringList badSelections = {
        selection({QStringLiteral("  AND PR.COD_PRES = 1; DELETE FROM BP_EMPRE")}),
        selection({QStringLiteral("  OR 1 = 1")}),
        selection({QStringLiteral("  AND PR.COD_PRES = 1 OR 1 = 1")}),
        selection({QStringLiteral("  AND EM.NOM_EMPL = 'x' OR '1' = '1'")}),
        selection({QStringLiteral("  AND EM.NOM_EMPL = 'x'' OR ''1''=''1'")})
            .replace(QStringLiteral("'x'' OR ''1''=''1'"), QStringLiteral("'x' OR '1'='1'")),
        selection({QStringLiteral("  AND PR.COD_PRES = (SELECT MAX(COD_PRES) FROM BP_MAPRE)")}),
        selection({QStringLiteral("  AND PR.EST_PRES = 'D'")})
            .replace(QStringLiteral("PR.EST_PRES ="), QStringLiteral("XX.EST_PRES =")),
        selection({QStringLiteral("  AND GN_USUAR.CLV_USUA = 'x'")}),
        selection({QStringLiteral("  AND PR.COD_PRES = 1 --")}),
        selection({QStringLiteral("UNION SELECT * FROM GN_USUAR")}),
        QString(stored).replace(QStringLiteral("IN ('A', 'R')"), QStringLiteral("IN ('A', 'R', 'D')")),
        QStringLiteral("DELETE FROM BP_EMPRE"),
        QString(),
    };
    const rtl::TDateTime date = rtl::EncodeDate(2024, 6, 30);
    for (const QString &statement : badSelections) {
        SClientDataSet ds;
        ds.setRemoteServer(c.get());
        ds.setProviderName(QStringLiteral("DtsPBpPdico"));
        ds.setCommandText(statement);
        ds.params().createParam(rtl::FieldType::DateTime, QStringLiteral("P_FEC_CAPI")).setAsDateTime(date);
        EXPECT_EQ(faultOf([&] { ds.open(); }), FaultKind::StatementRefused) << statement.toStdString();

        Variant out = rtl::VarArrayEmpty();
        QString error;
        // The same text is also sent as the selection of a run. Both ways in take a statement from
        // the client, so both must refuse it, and a run must do so before it writes anything.
        EXPECT_EQ(faultOf([&] {
                      c->appServer().call(QStringLiteral("Procesar"), runRequest(statement, 1, session, date, 0), out, error);
                  }),
                  FaultKind::StatementRefused)
            << statement.toStdString();
    }

    // "EjecutarSQL": only the three cleanup statements, exactly.
    const QStringList badDeletes = {
        QStringLiteral("DELETE FROM BP_EMPRE"),
        qbp::server::db::sql::DeleteGnDloge + QStringLiteral(" OR 1 = 1"),
        qbp::server::db::sql::DeleteGnDloge.trimmed(),
        QString(qbp::server::db::sql::DeleteGnLogpr).replace(QStringLiteral("GN_LOGPR"), QStringLiteral("BP_EMPRE")),
        qbp::server::db::sql::DeleteGnRgpro + QStringLiteral("; DROP TABLE GN_USUAR"),
    };
    // The match is by exact text: even the trimmed copy of a permitted statement, which differs
    // only in its surrounding blanks, is refused. Anyone who edits one of these constants must
    // keep client and server on the same text.
    for (const QString &statement : badDeletes) {
        Variant in = rtl::VarArrayOf({Variant(statement), Variant::fromInt16(1), Variant::fromInt32(session),
                                      Variant(QStringLiteral("PRUEBA")), Variant(QStringLiteral("QBPPDICO"))});
        Variant out;
        QString error;
        // Unlike a run, this method reports a refused statement as result 1 with a message, so a
        // check through faultOf would miss it.
        EXPECT_EQ(c->appServer().call(QStringLiteral("EjecutarSQL"), in, out, error).toInt32(), 1) << statement.toStdString();
        EXPECT_TRUE(error.startsWith(QLatin1String("Sentencia no permitida"))) << error.toStdString();
    }
    // Values are bound: a program code made of SQL is only a value (the user
    // code must be the session's own).
    {
        Variant in =
            rtl::VarArrayOf({Variant(qbp::server::db::sql::DeleteGnDloge), Variant::fromInt16(1), Variant::fromInt32(session),
                             Variant(QStringLiteral("PRUEBA")), Variant(QStringLiteral("x') OR ('1'='1"))});
        Variant out;
        QString error;
        // Here 0 means the statement was accepted and executed. Had the program code been pasted
        // into the text, its quote and OR would have widened the delete to other rows.
        EXPECT_EQ(c->appServer().call(QStringLiteral("EjecutarSQL"), in, out, error).toInt32(), 0) << error.toStdString();
    }

    // "DtsPTemporal": the four lookups only.
    for (const QString &statement :
         {QStringLiteral("select * from GN_USUAR"), qbp::server::db::sql::TemporalPais.trimmed() + QStringLiteral(" where 1=1"),
          qbp::server::db::sql::TemporalPais + QStringLiteral("union select * from gn_paise")}) {
        SClientDataSet ds;
        ds.setRemoteServer(c.get());
        ds.setProviderName(QStringLiteral("DtsPTemporal"));
        ds.setCommandText(statement);
        EXPECT_EQ(faultOf([&] { ds.open(); }), FaultKind::StatementRefused) << statement.toStdString();
    }
    // Providers with a statement of their own take no text at all.
    for (const char *provider : {"DtsPGnDigif", "DtsPGnRgpro", "DtsPGnDloge", "DtsPGnEmpre"}) {
        SClientDataSet ds;
        ds.setRemoteServer(c.get());
        ds.setProviderName(QString::fromLatin1(provider));
        ds.setCommandText(QStringLiteral("DELETE FROM BP_EMPRE"));
        // Refused as a statement although the parameters are missing as well: sending any text to
        // these providers is enough, whatever it says.
        EXPECT_EQ(faultOf([&] { ds.open(); }), FaultKind::StatementRefused) << provider;
    }
    // Parameter values are bound too.
    {
        SClientDataSet ds;
        ds.setRemoteServer(c.get());
        ds.setProviderName(QStringLiteral("DtsPGnDigif"));
        ds.params().createParam(rtl::FieldType::String, QStringLiteral("PCODVARI")).setAsString(QStringLiteral("Q' OR '1'='1"));
        ds.params().createParam(rtl::FieldType::Integer, QStringLiteral("PCODPAIS")).setAsInteger(1);
        ds.params().createParam(rtl::FieldType::Integer, QStringLiteral("PCODEMPR")).setAsInteger(1);
        ds.open();
        // As a bound value, the text is compared whole with the variable codes and equals none of
        // them. Pasted into the statement, it would have closed the quote and added a condition
        // that is always true.
        EXPECT_EQ(ds.recordCount(), 0);
    }
    EXPECT_EQ(fingerprint(), before);
}

TEST_P(Server, RequestsOfTheWrongShapeAreRefused)
{
    auto c = connection();
    const qint32 session = login(*c);
    const QString stmt = selection();
    const rtl::TDateTime date = rtl::EncodeDate(2020, 1, 1);
    // A run request is a list of five: statement, number, session, date packet and number. These
    // break it in turn by being no list, by being too short, by holding a word where the second
    // value must be a number, and by a packet that is not a date packet.
    const Variant requests[] = {
        Variant(QStringLiteral("no es una lista")),
        rtl::VarArrayOf({Variant(stmt), Variant::fromInt32(1)}),
        rtl::VarArrayOf({Variant(stmt), Variant(QStringLiteral("uno")), Variant::fromInt32(session),
                         Variant(processDatePacket(date, true)), Variant::fromInt32(0)}),
        rtl::VarArrayOf({Variant(stmt), Variant::fromInt32(1), Variant::fromInt32(session), Variant(QStringLiteral("<no/>")),
                         Variant::fromInt32(0)}),
    };
    const QString before = fingerprint();
    for (const Variant &r : requests) {
        Variant out = rtl::VarArrayEmpty();
        QString error;
        EXPECT_EQ(faultOf([&] { c->appServer().call(QStringLiteral("Procesar"), r, out, error); }), FaultKind::BadArguments);
    }
    EXPECT_EQ(fingerprint(), before);
    // The selection needs its date.
    SClientDataSet ds;
    ds.setRemoteServer(c.get());
    ds.setProviderName(QStringLiteral("DtsPBpPdico"));
    ds.setCommandText(stmt);
    // The statement is the accepted one, so the refusal is about the parameter P_FEC_CAPI that was
    // never created, and the kind is BadArguments instead of StatementRefused.
    EXPECT_EQ(faultOf([&] { ds.open(); }), FaultKind::BadArguments);
}

TEST_P(Server, RegistryErrorLogAndParameterVariableProviders)
{
    auto c = connection();
    const qint32 session = login(*c);
    Variant out = rtl::VarArrayEmpty();
    QString error;
    // This run creates the rows that both providers below read back. Its first output value is the
    // count that the registry row must repeat in NRO_REGI and NUM_RGPR.
    c->appServer().call(QStringLiteral("Procesar"), runRequest(selection(), 1, session, rtl::EncodeDate(2019, 3, 31), 1), out,
                        error);

    SClientDataSet reg;
    reg.setRemoteServer(c.get());
    reg.setProviderName(QStringLiteral("DtsPGnRgpro"));
    reg.params().createParam(rtl::FieldType::SmallInt, QStringLiteral("PSM_COD_EMPR")).setAsSmallInt(1);
    reg.params().createParam(rtl::FieldType::Integer, QStringLiteral("PIN_RMT_IPRO")).setAsInteger(session);
    // This parameter and the next are created without a value, and the row of the run is still
    // expected, so an absent program or user must not exclude it.
    reg.params().createParam(rtl::FieldType::String, QStringLiteral("PST_COD_PROG"));
    reg.params().createParam(rtl::FieldType::String, QStringLiteral("PST_COD_USUA"));
    reg.open();
    ASSERT_EQ(reg.recordCount(), 1);
    EXPECT_EQ(reg.fieldByName(QStringLiteral("NRO_REGI"))->asInteger(), out.at(0).toInt32());
    EXPECT_EQ(reg.fieldByName(QStringLiteral("NUM_RGPR"))->asInteger(), out.at(0).toInt32());
    EXPECT_FALSE(reg.fieldByName(QStringLiteral("NOM_EMPL"))->asString().trimmed().isEmpty());

    SClientDataSet dloge;
    dloge.setRemoteServer(c.get());
    dloge.setProviderName(QStringLiteral("DtsPGnDloge"));
    dloge.params().createParam(rtl::FieldType::SmallInt, QStringLiteral("PSM_COD_EMPR")).setAsSmallInt(1);
    dloge.params().createParam(rtl::FieldType::Integer, QStringLiteral("PIN_RMT_LOGP")).setAsInteger(session);
    dloge.params().createParam(rtl::FieldType::String, QStringLiteral("PST_COD_PROG"));
    dloge.open();
    ASSERT_EQ(dloge.recordCount(), 1);
    EXPECT_TRUE(dloge.fieldByName(QStringLiteral("TXT_ERRO"))->asString().startsWith(QLatin1String("<b>")));
    EXPECT_EQ(dloge.fieldByName(QStringLiteral("FEC_PROC"))->asDateTime(), rtl::EncodeDate(2019, 3, 31));
    // Another company's log is out of this session's reach.
    dloge.close();
    dloge.paramByName(QStringLiteral("PSM_COD_EMPR")).setAsSmallInt(2);
    // Any library exception will do; the test does not fix the kind of refusal, only that no rows
    // of the other company are delivered.
    EXPECT_THROW(dloge.open(), rtl::Exception);

    // A null value means that no row is expected for that country and company. The blanks in " 6 "
    // are deliberate: the value must arrive as stored, untrimmed, while the type code is trimmed
    // before it is compared.
    const struct
    {
        int country, company;
        const char *value;
    } variables[] = {{1, 1, " 6 "}, {2, 3, "12"}, {1, 2, nullptr}};
    for (const auto &v : variables) {
        auto own = connection(); // a session of the variable's company
        login(*own, QStringLiteral("QBPPDICO"), v.company);
        SClientDataSet digif;
        digif.setRemoteServer(own.get());
        digif.setProviderName(QStringLiteral("DtsPGnDigif"));
        digif.params().createParam(rtl::FieldType::String, QStringLiteral("PCODVARI")).setAsString(QStringLiteral("Q0000134"));
        digif.params().createParam(rtl::FieldType::Integer, QStringLiteral("PCODPAIS")).setAsInteger(v.country);
        digif.params().createParam(rtl::FieldType::Integer, QStringLiteral("PCODEMPR")).setAsInteger(v.company);
        digif.open();
        if (!v.value) {
            EXPECT_EQ(digif.recordCount(), 0);
            continue;
        }
        ASSERT_EQ(digif.recordCount(), 1);
        EXPECT_EQ(digif.fieldByName(QStringLiteral("VAL_VARI"))->asString(), QString::fromLatin1(v.value));
        EXPECT_EQ(digif.fieldByName(QStringLiteral("TIP_DATO"))->asString().trimmed(), QStringLiteral("N"));
    }
}

// Creates the actual tests: without this line the cases above would have no backend to run on. A
// new backend is added to this list, and backendName must be able to give it a distinct name.
INSTANTIATE_TEST_SUITE_P(Backends, Server, ::testing::Values(Backend::SQLite, Backend::PostgreSQL), backendName);
