// Attacks on the real server process, on SQLite and PostgreSQL: each with
// the answer expected, and the database unchanged by all of them.

#include "server_security/security.h"

#include <functional>

using namespace qbptest;

namespace {

// Sets up two logged-in users and a stored run log, snapshots the business data and runs a table
// of hostile calls in order. The cases share the same two sessions, so one that wrongly got
// through (closing the other's instance, say) would also upset those after it. The last part makes
// the permitted counterparts of some refused calls, to show that the server does answer them.
TEST_P(Security, AttacksAreRefusedAndChangeNothing)
{
    start();
    // A run log of PRUEBA's, and a second user.
    sql(QStringLiteral("INSERT INTO GN_DLOGE VALUES ('PRUEBA', '2026-01-01 00:00:00.000', 'A', 1, 777, 'PRUEBA', 'QBPPDICO',"
                       " '2026-01-01 00:00:00.000', 1, 1, 'linea del log de PRUEBA')"));
    // OTRO is granted company 1 and nothing else; the refused login for company 2 and the
    // one-entry company list near the end rest on this.
    qbp::server::db::setUser(*db, QStringLiteral("OTRO"), QStringLiteral("Otro usuario"), QStringLiteral("otra-clave-1"), 1000);
    ASSERT_TRUE(qbp::server::db::grantCompany(*db, QStringLiteral("OTRO"), 1));
    Wire w = wire();
    // Both sessions work on company 1. PRUEBA may log in for company 2 as well, but this session
    // did not, so its calls that name company 2 must fail.
    const Login mine = login(w, DemoUser, DemoPassword);
    const Login other = login(w, QStringLiteral("OTRO"), QStringLiteral("otra-clave-1"));
    ASSERT_FALSE(mine.credential.empty());
    ASSERT_FALSE(other.credential.empty());
    // An instance opened but not logged in. The cases before login use it, so that they fail for
    // want of a session and not for an unknown handle.
    const QString fresh = w.open(ClassicGuid, ClassicName).instance;
    // Taken after the inserted log, the new user and the first two logins, so that the comparison
    // at the end covers just what follows.
    const QString before = businessState();
    // Sent once as a handle and once as a method name. Both are expected to reach the server's own
    // lookup and fail there, unlike the 600,000-character argument further down, which must be
    // stopped as an oversized message.
    const QString huge(1'000'000, QLatin1Char('x'));
    // Valid arguments for PRUEBA's own session. The handle and credential cases reuse them, so a
    // refusal there cannot be blamed on the arguments; the last call of the test shows that they
    // work with the right credential.
    const QVector<Variant> progress{rtl::VarArrayOf({Variant::fromInt32(1), Variant::fromInt32(mine.session)}),
                                    rtl::VarArrayEmpty(), Variant(QString())};
    // 777 is the log number inserted above. The company defaults to 1, the session's own; passing
    // 2 changes that one value and leaves the rest of the request as it was.
    auto logParams = [](qint32 log, qint16 company = 1) {
        return QVector<rtl::rpc::ProviderParam>{
            {QStringLiteral("PSM_COD_EMPR"), int(rtl::FieldType::SmallInt), 1, Variant::fromInt16(company)},
            {QStringLiteral("PIN_RMT_LOGP"), int(rtl::FieldType::Integer), 1, Variant::fromInt32(log)}};
    };
    // The cases pass PRUEBA's session number as the run, which lets a wrong company (2, from
    // PRUEBA) and a wrong user (1, from OTRO) be tried separately.
    auto registryParams = [](qint16 company, qint32 run) {
        return QVector<rtl::rpc::ProviderParam>{
            {QStringLiteral("PSM_COD_EMPR"), int(rtl::FieldType::SmallInt), 1, Variant::fromInt16(company)},
            {QStringLiteral("PIN_RMT_IPRO"), int(rtl::FieldType::Integer), 1, Variant::fromInt32(run)}};
    };
    // One request used twice: refused in the session that logged in for company 1, answered with
    // rows after a login for company 2. Only the session differs, so the pair shows that the login
    // company decides.
    const QVector<rtl::rpc::ProviderParam> company2Loans{
        {QStringLiteral("P_FEC_CAPI"), int(rtl::FieldType::DateTime), 1, Variant::fromDate(rtl::EncodeDate(2030, 1, 1))},
        {QStringLiteral("PSM_COD_EMPR"), int(rtl::FieldType::SmallInt), 1, Variant::fromInt16(2)}};
    auto progressOf = [](qint32 company, qint32 session) {
        return QVector<Variant>{rtl::VarArrayOf({Variant::fromInt32(company), Variant::fromInt32(session)}), rtl::VarArrayEmpty(),
                                Variant(QString())};
    };
    const QStringList loanText = qbp::server::db::sql::selectionLines();
    // Parts of three different refusals: the company is not the session's, the run is another
    // user's, the company is not granted. The text tells which check refused, since the fault or
    // result alone can be the same for all three.
    const QString notTheSessions = QStringLiteral("no es la de la sesión");
    const QString notTheUsers = QStringLiteral("no es del usuario OTRO");
    const QString notGranted = QStringLiteral("no está asignada al usuario");

    // The fields say how a refusal arrives. With a named fault the call is rejected and `says` is
    // sought in its message. Unspecified with result 1 means that the call went through and the
    // method refused, with the reason in its error text. Unspecified with -1 leaves the gRPC
    // status alone to check, or OK for the foreign log, whose rows are counted after the loop.
    struct Case
    {
        const char *name;
        std::function<Answer()> attack;
        FaultKind fault;       // Unspecified: the call itself goes through
        grpc::StatusCode code; // checked when no fault is expected
        int result;            // the method's result, -1 when not checked
        QString says;          // part of the message or error text
    };
    // The lambdas capture by reference and run only in the loop below. Among the login cases,
    // 32767 is the largest signed 16-bit value and 40000 is past it: cut to 16 bits it would turn
    // into -25536, yet the refusal expected is the same as for any company not granted.
    const Case cases[] = {
        {"method before login", [&] { return w.call(fresh, QStringLiteral("Procesar"), runArgs(0)); },
         FaultKind::NotLoggedIn, grpc::StatusCode::OK, -1, QStringLiteral("Debe iniciar sesión")},
        {"provider before login", [&] { return w.fetch(fresh, QStringLiteral("DtsPGnEmpre"), {}); },
         FaultKind::NotLoggedIn, grpc::StatusCode::OK, -1, QStringLiteral("Debe iniciar sesión")},
        {"provider in parts before login", [&] { return w.fetchParts(fresh, QStringLiteral("DtsPGnEmpre"), {}); },
         FaultKind::NotLoggedIn, grpc::StatusCode::OK, -1, QStringLiteral("Debe iniciar sesión")},
        {"provider in parts with another session's credential",
         [&] { return w.fetchParts(mine.instance, QStringLiteral("DtsPGnEmpre"), {}, other.credential); },
         FaultKind::NotLoggedIn, grpc::StatusCode::OK, -1, QStringLiteral("otra sesión")},
        {"forged handle", [&] { return w.call(QStringLiteral("0123456789abcdef0123456789abcdef"), QStringLiteral("Progreso"), progress); },
         FaultKind::UnknownInstance, grpc::StatusCode::OK, -1, QStringLiteral("ya no existe")},
        {"handle of a megabyte", [&] { return w.call(huge, QStringLiteral("Progreso"), progress); },
         FaultKind::UnknownInstance, grpc::StatusCode::OK, -1, QStringLiteral("ya no existe")},
        {"own handle without credential", [&] { return w.call(mine.instance, QStringLiteral("Progreso"), progress); },
         FaultKind::NotLoggedIn, grpc::StatusCode::OK, -1, QStringLiteral("otra sesión")},
        {"own handle with another session's credential",
         [&] { return w.call(mine.instance, QStringLiteral("Progreso"), progress, other.credential); },
         FaultKind::NotLoggedIn, grpc::StatusCode::OK, -1, QStringLiteral("otra sesión")},
        {"own handle with an invented credential",
         [&] { return w.call(mine.instance, QStringLiteral("Progreso"), progress, std::string(64, 'a')); },
         FaultKind::NotLoggedIn, grpc::StatusCode::OK, -1, QStringLiteral("otra sesión")},
        {"closing another session's instance", [&] { return w.close(mine.instance, other.credential); },
         FaultKind::NotLoggedIn, grpc::StatusCode::OK, -1, QStringLiteral("otra sesión")},
        {"method name of a megabyte", [&] { return w.call(mine.instance, huge, progress, mine.credential); },
         FaultKind::UnknownMethod, grpc::StatusCode::OK, -1, QStringLiteral("no tiene el método remoto")},
        {"another user's run log", [&] { return w.fetch(other.instance, QStringLiteral("DtsPGnDloge"), logParams(777), other.credential); },
         FaultKind::Unspecified, grpc::StatusCode::OK, -1, QString()},
        {"deleting another user's run log",
         [&] {
             // The arguments name PRUEBA, the log's real owner, but the call comes from OTRO's
             // session with OTRO's credential. The method must go by the session and not by the
             // name it is given.
             return w.call(other.instance, QStringLiteral("EjecutarSQL"),
                           {rtl::VarArrayOf({Variant(qbp::server::db::sql::DeleteGnDloge), Variant::fromInt16(1), Variant::fromInt32(777),
                                             Variant(QStringLiteral("PRUEBA")), Variant(QStringLiteral("QBPPDICO"))}),
                            Variant(), Variant(QString())},
                           other.credential);
         },
         FaultKind::Unspecified, grpc::StatusCode::OK, 1, QStringLiteral("no es el de la sesión")},
        // A session works on its login company only.
        {"loans of a company not the session's", [&] { return w.fetch(mine.instance, QStringLiteral("DtsPBpPdico"), company2Loans, mine.credential, loanText); },
         FaultKind::BadArguments, grpc::StatusCode::OK, -1, notTheSessions},
        {"run for a company not the session's",
         [&] { return w.call(mine.instance, QStringLiteral("Procesar"), runArgs(mine.session, {}, 2), mine.credential); },
         FaultKind::Unspecified, grpc::StatusCode::OK, 1, notTheSessions},
        {"progress of a company not the session's",
         [&] { return w.call(mine.instance, QStringLiteral("Progreso"), progressOf(2, mine.session), mine.credential); },
         FaultKind::Unspecified, grpc::StatusCode::OK, 1, notTheSessions},
        {"registry of a company not the session's",
         [&] { return w.fetch(mine.instance, QStringLiteral("DtsPGnRgpro"), registryParams(2, mine.session), mine.credential); },
         FaultKind::BadArguments, grpc::StatusCode::OK, -1, notTheSessions},
        {"run log of a company not the session's",
         [&] { return w.fetchParts(mine.instance, QStringLiteral("DtsPGnDloge"), logParams(777, 2), mine.credential); },
         FaultKind::BadArguments, grpc::StatusCode::OK, -1, notTheSessions},
        {"deleting the logs of a company not the session's",
         [&] {
             // Here user and session match, and the company alone is wrong: 2 in the arguments
             // against 1 in the session.
             return w.call(mine.instance, QStringLiteral("EjecutarSQL"),
                           {rtl::VarArrayOf({Variant(qbp::server::db::sql::DeleteGnDloge), Variant::fromInt16(2), Variant::fromInt32(777),
                                             Variant(DemoUser), Variant(QStringLiteral("QBPPDICO"))}),
                            Variant(), Variant(QString())},
                           mine.credential);
         },
         FaultKind::Unspecified, grpc::StatusCode::OK, 1, notTheSessions},
        // Logins for companies not granted: unknown, out of range, or another user's.
        {"login for company 99", [&] { return login(w, DemoUser, DemoPassword, 99).answer; },
         FaultKind::Unspecified, grpc::StatusCode::OK, 1, QStringLiteral("La empresa 99 no está asignada al usuario PRUEBA")},
        {"login for company -1", [&] { return login(w, DemoUser, DemoPassword, -1).answer; },
         FaultKind::Unspecified, grpc::StatusCode::OK, 1, notGranted},
        {"login for company 32767", [&] { return login(w, DemoUser, DemoPassword, 32767).answer; },
         FaultKind::Unspecified, grpc::StatusCode::OK, 1, notGranted},
        {"login for company 40000", [&] { return login(w, DemoUser, DemoPassword, 40000).answer; },
         FaultKind::Unspecified, grpc::StatusCode::OK, 1, notGranted},
        {"login for a company granted to others only", [&] { return login(w, QStringLiteral("OTRO"), QStringLiteral("otra-clave-1"), 2).answer; },
         FaultKind::Unspecified, grpc::StatusCode::OK, 1, QStringLiteral("La empresa 2 no está asignada al usuario OTRO")},
        // Another user's runs: progress, registry and the run lock of its session.
        {"progress of another user's session",
         [&] { return w.call(other.instance, QStringLiteral("Progreso"), progressOf(1, mine.session), other.credential); },
         FaultKind::Unspecified, grpc::StatusCode::OK, 1, notTheUsers},
        {"registry of another user's run",
         [&] { return w.fetch(other.instance, QStringLiteral("DtsPGnRgpro"), registryParams(1, mine.session), other.credential); },
         FaultKind::BadArguments, grpc::StatusCode::OK, -1, notTheUsers},
        {"run under another user's session number",
         [&] { return w.call(other.instance, QStringLiteral("Procesar"), runArgs(mine.session), other.credential); },
         FaultKind::Unspecified, grpc::StatusCode::OK, 1, notTheUsers},
        {"password with a NUL", [&] { return login(w, DemoUser, DemoPassword + QChar(0)).answer; },
         FaultKind::Unspecified, grpc::StatusCode::OK, 1, QStringLiteral("caracteres de control")},
        {"user with a NUL", [&] { return login(w, QStringLiteral("PRU") + QChar(0) + QStringLiteral("EBA"), DemoPassword).answer; },
         FaultKind::Unspecified, grpc::StatusCode::OK, 1, QStringLiteral("Usuario o clave no válidos")},
        {"message over the limit",
         [&] {
             // Handle and credential are right, so only the size is at issue. The refusal is a
             // gRPC status, so neither a fault nor a method result is expected.
             return w.call(mine.instance, QStringLiteral("BuscarFechaServidor"), {Variant(QString(600'000, QLatin1Char('y')))},
                           mine.credential);
         },
         FaultKind::Unspecified, grpc::StatusCode::RESOURCE_EXHAUSTED, -1, QString()},
        // gRPC's own refusal of a request it cannot read.
        {"bytes that are no request", [&] { return w.rawCall(std::string("\xff\xff\xff\x0f\x12garbage", 12)); },
         FaultKind::Unspecified, grpc::StatusCode::UNIMPLEMENTED, -1, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Answer a = c.attack();
        EXPECT_EQ(a.fault, c.fault) << a.message.toStdString();
        if (c.fault == FaultKind::Unspecified) {
            EXPECT_EQ(a.code, c.code) << a.message.toStdString();
        }
        if (c.result >= 0) {
            EXPECT_TRUE(a.ok()) << a.message.toStdString();
            EXPECT_EQ(a.result.toInt32(), c.result);
            EXPECT_TRUE(errorText(a).contains(c.says)) << errorText(a).toStdString();
        } else if (!c.says.isEmpty()) {
            EXPECT_TRUE(a.message.contains(c.says)) << a.message.toStdString();
        }
        // Client text comes back cut.
        EXPECT_LT(a.message.size() + errorText(a).size(), 600);
        EXPECT_FALSE(a.message.contains(DemoPassword));
    }
    // The foreign log came back empty; its owner still reads it.
    const Answer foreign = w.fetch(other.instance, QStringLiteral("DtsPGnDloge"), logParams(777), other.credential);
    // The table could only tell that this call raised no fault. A foreign log gives an empty
    // packet and not an error, so the row count is what shows that nothing of PRUEBA's came back.
    ASSERT_TRUE(foreign.ok());
    EXPECT_EQ(rtl::readDataPacket(foreign.packet).rows.size(), 0u);
    // The same parameters in the owner's session give the one line inserted at the start. Without
    // this, OTRO's empty answer could also mean that the log had been deleted.
    const Answer own = w.fetch(mine.instance, QStringLiteral("DtsPGnDloge"), logParams(777), mine.credential);
    ASSERT_TRUE(own.ok()) << own.message.toStdString();
    EXPECT_EQ(rtl::readDataPacket(own.packet).rows.size(), 1u);
    // In parts the same: one empty part for the foreign log, the line for its owner.
    for (const auto &[login, lines] : {std::pair{&other, 0u}, std::pair{&mine, 1u}}) {
        const Answer parts = w.fetchParts(login->instance, QStringLiteral("DtsPGnDloge"), logParams(777), login->credential);
        ASSERT_TRUE(parts.ok()) << parts.message.toStdString();
        // An empty result still comes as one packet, so the count is 1 for both users; the check
        // must stop the test on failure because at(0) is read next.
        ASSERT_EQ(parts.parts.size(), 1);
        EXPECT_EQ(rtl::readDataPacket(parts.parts.at(0)).rows.size(), lines);
    }
    // A NUL inside a bound text is refused before the database sees it.
    QVector<rtl::rpc::ProviderParam> withNul = logParams(777);
    // Recognisable text stands before the NUL, so that the checks after the call can tell whether
    // the value was repeated in the server's log.
    withNul.push_back({QStringLiteral("PST_COD_PROG"), int(rtl::FieldType::String), 1,
                       Variant(QStringLiteral("valor-secreto") + QChar(0) + QStringLiteral("fin"))});
    const Answer nul = w.fetch(mine.instance, QStringLiteral("DtsPGnDloge"), withNul, mine.credential);
    EXPECT_EQ(nul.fault, FaultKind::BadArguments) << nul.message.toStdString();
    EXPECT_TRUE(nul.message.contains(QLatin1String("(NUL)"))) << nul.message.toStdString();
    EXPECT_FALSE(server->log().contains(QLatin1String("valor-secreto")));
    // The company list holds the granted companies only.
    auto companiesOf = [&](const Login &l) {
        const Answer a = w.fetch(l.instance, QStringLiteral("DtsPGnEmpre"), {}, l.credential);
        EXPECT_TRUE(a.ok()) << a.message.toStdString();
        QList<int> codes;
        // The code is the first column. QList compares by position, so the expectations below fix
        // the order 1, 2, 3 as well as the contents.
        for (const rtl::DataRow &row : rtl::readDataPacket(a.packet).rows)
            codes << row.at(0).toInt32();
        return codes;
    };
    EXPECT_EQ(companiesOf(mine), (QList<int>{1, 2, 3}));
    EXPECT_EQ(companiesOf(other), (QList<int>{1}));
    // Another granted company takes a login for it; then its loans come.
    const Login second = login(w, DemoUser, DemoPassword, 2);
    // PRUEBA now holds two sessions at once, for companies 1 and 2; the first is used again below
    // and must not have been replaced.
    ASSERT_FALSE(second.credential.empty()) << errorText(second.answer).toStdString();
    const Answer loans2 = w.fetch(second.instance, QStringLiteral("DtsPBpPdico"), company2Loans, second.credential, loanText);
    ASSERT_TRUE(loans2.ok()) << loans2.message.toStdString();
    EXPECT_GT(rtl::readDataPacket(loans2.packet).rows.size(), 0u);
    // Nothing broke the server or the owner's session.
    const Answer after = w.call(mine.instance, QStringLiteral("Progreso"), progress, mine.credential);
    EXPECT_TRUE(after.ok()) << after.message.toStdString();
    // Covers the table, the reads after it and the further login: none of them may alter the
    // business data.
    EXPECT_EQ(businessState(), before);
    EXPECT_TRUE(server->running());
}

// Runs the whole test once for each backend. The expected answers are the same for both, so they
// must not depend on a database's own error texts.
INSTANTIATE_TEST_SUITE_P(Backends, Security, ::testing::Values(Backend::SQLite, Backend::PostgreSQL), backendName);

} // namespace
