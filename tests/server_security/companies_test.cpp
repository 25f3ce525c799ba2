// What a session reaches on the real server: the companies granted to its
// user, and the same session on another server of the same database.

#include "server_security/security.h"

#include "proto/statements.h"

#include <QProcess>

using namespace qbptest;

namespace {

// Two users on one server: the second, granted another company only, forges
// calls for the first one's run. Nothing is read, followed or reversed, and
// its owner still reaches the run.
TEST_P(Security, AUserOfAnotherCompanyCannotReachAnotherCompanysRun)
{
    start();
    // Creating a user grants nothing by itself, so the grant of company 2 is a step of its own.
    // Company 1, where the run is made, stays out of this user's reach.
    qbp::server::db::setUser(*db, QStringLiteral("AJENO"), QStringLiteral("Usuario ajeno"), QStringLiteral("ajena-clave-1"),
                             1000);
    ASSERT_TRUE(qbp::server::db::grantCompany(*db, QStringLiteral("AJENO"), 2));
    Wire w = wire();
    const Login mine = login(w, DemoUser, DemoPassword);
    ASSERT_FALSE(mine.credential.empty());
    // A real run in company 1 gives the forged calls something to hit. Against an empty database,
    // every refusal below would pass without proving anything.
    const Answer run = w.call(mine.instance, QStringLiteral("Procesar"), runArgs(mine.session), mine.credential);
    ASSERT_TRUE(run.ok()) << run.message.toStdString();
    // The highest number of company 1, read right after the run and before anything else runs,
    // stands for that run. Both the forged requests and the owner's last ones use it.
    const qint32 runNo = qint32(scalar(QStringLiteral("SELECT MAX(RMT_CORR) FROM GN_CORRI WHERE COD_EMPR = 1")));
    ASSERT_GT(runNo, 0);
    ASSERT_GT(scalar(QStringLiteral("SELECT COUNT(*) FROM BP_DICOB WHERE COD_EMPR = 1")), 0);

    // The last argument is the company to log in to. The same user and password get a credential
    // for company 2 and none for company 1, so the forged calls carry a valid session and can only
    // be refused for what they ask.
    const Login other = login(w, QStringLiteral("AJENO"), QStringLiteral("ajena-clave-1"), 2);
    ASSERT_FALSE(other.credential.empty()) << errorText(other.answer).toStdString();
    EXPECT_TRUE(login(w, QStringLiteral("AJENO"), QStringLiteral("ajena-clave-1"), 1).credential.empty());
    // Both snapshots are taken once the run and the logins are done, so a difference at the end
    // can only come from the calls in between.
    const QString before = businessState();
    const qint64 reversedBefore = scalar(QStringLiteral("SELECT COUNT(*) FROM GN_CORRI WHERE USU_REVE IS NOT NULL"));

    // Builds the three arguments of a request: the inputs packed in one array, an empty value that
    // the answer replaces, and an empty string. The checks below read the answer back from the
    // second position.
    auto request = [](std::initializer_list<Variant> in) {
        return QVector<Variant>{rtl::VarArrayOf(in), rtl::VarArrayEmpty(), Variant(QString())};
    };
    // The same two parameters serve both providers. The run number stays fixed while the company
    // varies, so each provider is asked for the run under its real company and under the caller's
    // own.
    auto runOf = [&](qint16 company) {
        return QVector<rtl::rpc::ProviderParam>{
            {QStringLiteral("PSM_COD_EMPR"), int(rtl::FieldType::SmallInt), 1, Variant::fromInt16(company)},
            {QStringLiteral("PIN_RMT_CORR"), int(rtl::FieldType::Integer), 1, Variant::fromInt32(runNo)}};
    };
    // Reading and reversing are each tried twice. Company 1 with the run's number asks for a
    // company that was not granted; company 2 with the same number passes a granted company and
    // must still not find a run that belongs to company 1. The last two rows reuse the arguments
    // that made the run, changing only the session.
    const struct
    {
        const char *name;
        QString method;
        QVector<Variant> args;
    } calls[] = {
        {"the run by its company", qbp::contract::MetodoCorrida, request({Variant::fromInt16(1), Variant::fromInt32(runNo)})},
        {"the run under the own company", qbp::contract::MetodoCorrida,
         request({Variant::fromInt16(2), Variant::fromInt32(runNo)})},
        {"the run under way", qbp::contract::MetodoCorridaEnCurso, request({Variant::fromInt16(1)})},
        {"reversing by its company", qbp::contract::MetodoReversar, request({Variant::fromInt16(1), Variant::fromInt32(runNo)})},
        {"reversing under the own company", qbp::contract::MetodoReversar,
         request({Variant::fromInt16(2), Variant::fromInt32(runNo)})},
        {"following its session", QStringLiteral("Progreso"), request({Variant::fromInt32(1), Variant::fromInt32(mine.session)})},
        {"a run of its company", QStringLiteral("Procesar"), runArgs(other.session)},
        {"a simulation of its company", qbp::contract::MetodoSimular, runArgs(other.session)},
    };
    for (const auto &c : calls) {
        SCOPED_TRACE(c.name);
        const Answer a = w.call(other.instance, c.method, c.args, other.credential);
        // A refusal has two valid forms: the call itself fails, or it succeeds and returns a
        // nonzero result with an error text. A nonzero result without a text counts as neither, so
        // a silent refusal fails the test.
        const bool refusedByFault = !a.ok();
        const bool refusedByAnswer = a.ok() && a.result.toInt32() != 0 && !errorText(a).isEmpty();
        EXPECT_TRUE(refusedByFault || refusedByAnswer) << a.message.toStdString() << errorText(a).toStdString();
        // The run methods answer in the second argument.
        if (a.ok() && c.method != QLatin1String("Progreso") && c.method != QLatin1String("Procesar")
            && c.method != qbp::contract::MetodoSimular) {
            // A refusal given as an answer still brings the arguments back, so the refused call
            // could carry data next to its error text. The output must be empty as well.
            EXPECT_TRUE(a.args[1].isEmptyOrNull()) << "something of the run came back";
        }
    }
    for (const qint16 company : {qint16(1), qint16(2)}) {
        SCOPED_TRACE(company);
        for (const QString &provider : {qbp::contract::ProveedorHistorial, qbp::contract::ProveedorErroresCorrida}) {
            const Answer a = w.fetch(other.instance, provider, runOf(company), other.credential);
            // A provider may answer with no rows or refuse the parameters. Any other fault fails
            // the test, since a broken call would otherwise look like a refusal.
            if (a.ok())
                EXPECT_EQ(rtl::readDataPacket(a.packet).rows.size(), 0u) << provider.toStdString();
            else
                EXPECT_EQ(a.fault, FaultKind::BadArguments) << a.message.toStdString();
        }
    }

    EXPECT_EQ(businessState(), before);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM GN_CORRI WHERE USU_REVE IS NOT NULL")), reversedBefore);
    // The owner reads the run and its history as before.
    const Answer own = w.call(mine.instance, qbp::contract::MetodoCorrida,
                              request({Variant::fromInt16(1), Variant::fromInt32(runNo)}), mine.credential);
    ASSERT_TRUE(own.ok()) << own.message.toStdString();
    EXPECT_EQ(own.result.toInt32(), 0) << errorText(own).toStdString();
    // The mirror of the forged check: the same request that had to bring nothing back must bring
    // the run to its owner, which shows that the refusals depend on who asks.
    EXPECT_FALSE(own.args[1].isEmptyOrNull());
    const Answer history = w.fetch(mine.instance, qbp::contract::ProveedorHistorial, runOf(1), mine.credential);
    ASSERT_TRUE(history.ok()) << history.message.toStdString();
}

// Two server processes on one database: a login through one serves calls
// through the other.
TEST_P(Security, ASessionOpenedOnOneServerWorksOnAnother)
{
    start();
    // The second process shares the home and the settings, and so the database, but has a settings
    // file of its own name. Its port is read only after it is listening.
    auto second = startServer(env->path(QString()), settingsFor(*env), QStringLiteral("servidor2.ini"));
    ASSERT_TRUE(second->waitListening()) << second->output().toStdString();
    Wire first = wire();
    Wire other(QStringLiteral("127.0.0.1"), second->port(), authority());
    const Login l = login(first, DemoUser, DemoPassword);
    ASSERT_FALSE(l.credential.empty()) << errorText(l.answer).toStdString() << l.answer.message.toStdString();

    // This server took no part in the login. It can recognise the instance and the credential only
    // through what both processes share.
    const Answer fetched = other.fetch(l.instance, QStringLiteral("DtsPGnEmpre"), {}, l.credential);
    ASSERT_TRUE(fetched.ok()) << fetched.message.toStdString();
    EXPECT_GT(rtl::readDataPacket(fetched.packet).rows.size(), 0u);
    EXPECT_EQ(other
                  .call(l.instance, QStringLiteral("Progreso"),
                        {rtl::VarArrayOf({Variant::fromInt32(1), Variant::fromInt32(l.session)}), rtl::VarArrayEmpty(),
                         Variant(QString())})
                  .fault,
              FaultKind::NotLoggedIn)
        << "the other server took the handle without its credential";
    const Answer run = other.call(l.instance, QStringLiteral("Procesar"), runArgs(l.session), l.credential);
    ASSERT_TRUE(run.ok()) << run.message.toStdString();
    EXPECT_GT(run.args[1].at(2).toInt32(), 0) << "nothing recorded";
    // Closed on one, gone on both.
    EXPECT_TRUE(other.close(l.instance, l.credential).ok());
    // The close went through the second server, so the first must not go on serving the session
    // from anything it remembers of it.
    EXPECT_EQ(first.call(l.instance, QStringLiteral("BuscarFechaServidor"), {}, l.credential).fault, FaultKind::UnknownInstance);
}

// Companies are granted by the administrator's subcommands; a database made
// before grants keeps, for every user, every company it reached.
TEST_P(Security, GrantsComeFromTheAdministratorAndAnOlderDatabaseKeepsItsReach)
{
    start();
    qbp::server::db::setUser(*db, QStringLiteral("OTRO"), QStringLiteral("Otro usuario"), QStringLiteral("otra-clave-1"), 1000);
    server->stop();
    // Runs the server program as a one-off command with the same home and settings file as the
    // stopped server. Both output streams are joined, so a row can look for its text without
    // knowing which stream carries it.
    auto admin = [&](const QStringList &args) {
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("QBP_HOME"), env->path(QString()));
        p.setProcessEnvironment(e);
        p.start(ServerProcess::program(),
                QStringList{QStringLiteral("--settings"), env->path(QStringLiteral("servidor.ini"))} + args);
        EXPECT_TRUE(p.waitForFinished(60'000));
        return std::pair{p.exitCode(), QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError())};
    };
    auto granted = [&](const char *user) {
        QList<int> codes;
        for (qint16 c : qbp::server::db::grantedCompanies(db->connection(), QLatin1String(user)))
            codes << c;
        return codes;
    };
    EXPECT_EQ(granted("PRUEBA"), (QList<int>{1, 2, 3})) << "the demo user has the demo companies";
    EXPECT_EQ(granted("OTRO"), QList<int>{});
    // The rows run in order and build on each other: the second finds the grant the first one
    // made. Granting twice is no error and exits with 0, while an unknown company, an unknown user
    // or a missing option exits with 1. The first row types the user in lower case and expects it
    // reported as OTRO.
    const struct
    {
        QStringList args;
        int exit;
        QString says;
    } commands[] = {
        {{QStringLiteral("--asignar-empresa"), QStringLiteral("otro"), QStringLiteral("--empresa"), QStringLiteral("2")},
         0,
         QStringLiteral("Empresa 2 asignada al usuario OTRO")},
        {{QStringLiteral("--asignar-empresa"), QStringLiteral("OTRO"), QStringLiteral("--empresa"), QStringLiteral("2")},
         0,
         QStringLiteral("ya tenía la empresa 2")},
        {{QStringLiteral("--asignar-empresa"), QStringLiteral("OTRO"), QStringLiteral("--empresa"), QStringLiteral("99")},
         1,
         QStringLiteral("No existe la empresa 99")},
        {{QStringLiteral("--asignar-empresa"), QStringLiteral("NADIE"), QStringLiteral("--empresa"), QStringLiteral("1")},
         1,
         QStringLiteral("No existe el usuario \"NADIE\"")},
        {{QStringLiteral("--asignar-empresa"), QStringLiteral("OTRO")}, 1, QStringLiteral("indique --empresa")},
        {{QStringLiteral("--retirar-empresa"), QStringLiteral("PRUEBA"), QStringLiteral("--empresa"), QStringLiteral("3")},
         0,
         QStringLiteral("Empresa 3 retirada al usuario PRUEBA")},
    };
    for (const auto &c : commands) {
        const auto [exit, out] = admin(c.args);
        EXPECT_EQ(exit, c.exit) << c.args.join(u' ').toStdString() << out.toStdString();
        EXPECT_TRUE(out.contains(c.says)) << out.toStdString();
    }
    // OTRO went from no company to company 2 alone, so the repeated grant added no second entry
    // and company 99 left none. PRUEBA had 1, 2 and 3 and lost only 3.
    EXPECT_EQ(granted("OTRO"), QList<int>{2});
    EXPECT_EQ(granted("PRUEBA"), (QList<int>{1, 2}));
    {
        // The server must apply at login what the commands changed while it was stopped: the
        // withdrawn company is refused by name, and the new grant lets OTRO in.
        start();
        Wire w = wire();
        EXPECT_EQ(errorText(login(w, DemoUser, DemoPassword, 3).answer),
                  QStringLiteral("La empresa 3 no está asignada al usuario PRUEBA"));
        EXPECT_FALSE(login(w, QStringLiteral("OTRO"), QStringLiteral("otra-clave-1"), 2).credential.empty());
        server->stop();
    }

    // A database of the version before grants.
    sql(QStringLiteral("DROP TABLE GN_USEMP"));
    // Starting without the grants table must create it again and fill it with every company for
    // every user. PRUEBA therefore regains company 3, withdrawn above, and OTRO goes from one
    // company to three.
    start();
    EXPECT_EQ(granted("PRUEBA"), (QList<int>{1, 2, 3}));
    EXPECT_EQ(granted("OTRO"), (QList<int>{1, 2, 3}));
    Wire w = wire();
    EXPECT_FALSE(login(w, QStringLiteral("OTRO"), QStringLiteral("otra-clave-1"), 3).credential.empty());
    EXPECT_TRUE(server->log().contains(QStringLiteral("cada uno de los 2 usuarios conserva las 3 empresas")))
        << server->log().toStdString();
}

} // namespace
