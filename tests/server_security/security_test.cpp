// Attacks on the real server process, on SQLite and PostgreSQL: each with
// the answer expected, and the database unchanged by all of them.

#include "server_security/wire.h"

#include "server/childsettings.h"

#include "platform/data/datapacket.h"
#include "platform/rpc/transport.h"
#include "proto/statements.h"
#include "server/config/tlscert.h"
#include "server/db/grants.h"
#include "server/db/schema.h"
#include "server/db/statements.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <algorithm>
#include <barrier>
#include <functional>
#include <thread>

using namespace qbptest;
using rtl::Variant;
using rtl::rpc::FaultKind;

namespace {

QVector<Variant> loginArgs(const QString &user, const QString &password, qint32 company = 1)
{
    return {
        rtl::VarArrayOf({Variant(QStringLiteral("QUELVO")), Variant(user), Variant(password), Variant(QStringLiteral("U")),
                         Variant::fromInt32(company), Variant(QStringLiteral("QBPPDICO")), Variant(QStringLiteral("127.0.0.1")),
                         Variant(QStringLiteral("DCOM")), Variant(QStringLiteral("N"))}),
        rtl::VarArrayEmpty(), Variant(QString())};
}

QVector<Variant> runArgs(qint32 session, const QStringList &conditions = {}, qint32 company = 1)
{
    QString text = qbp::server::db::sql::selectionText();
    for (const QString &c : conditions)
        text += c + QStringLiteral("\r\n");
    return {rtl::VarArrayOf({Variant(text), Variant::fromInt32(company), Variant::fromInt32(session),
                             Variant(processDatePacket(rtl::EncodeDate(2026, 1, 31))), Variant::fromInt32(0)}),
            rtl::VarArrayEmpty(), Variant(QString())};
}

// Empty when the reply has fewer than three arguments, as the arguments of a refused call may be
// missing.
QString errorText(const Answer &a)
{
    return a.args.size() > 2 ? a.args[2].toStringOrEmpty() : QString();
}

// A logged-in instance seen from the wire.
struct Login
{
    // After a refused login the credential stays empty and the session 0; the tests take an empty
    // credential as the sign of refusal. The answer is kept in both cases.
    QString instance;
    std::string credential;
    qint32 session = 0;
    Answer answer;
};

Login login(Wire &w, const QString &user, const QString &password, qint32 company = 1)
{
    Login l;
    const Answer opened = w.open(ClassicGuid, ClassicName);
    EXPECT_TRUE(opened.ok()) << opened.message.toStdString();
    l.instance = opened.instance;
    l.answer = w.call(l.instance, QStringLiteral("ProgramLogin"), loginArgs(user, password, company));
    if (l.answer.ok() && l.answer.result.toInt32() == 0) {
        l.credential = l.answer.credential;
        l.session = l.answer.args[1].at(0).toInt32();
    } else {
        w.close(l.instance);
    }
    return l;
}

// The settings of a server on the test's database, with `extra` on top.
QMap<QString, QVariant> settingsFor(const ServerEnv &env, const QMap<QString, QVariant> &extra = {})
{
    QMap<QString, QVariant> s = childSettings(env, {{QStringLiteral("Servidor/CertificadoAutomatico"), QStringLiteral("si")}});
    for (auto it = extra.begin(); it != extra.end(); ++it)
        s[it.key()] = it.value();
    return s;
}

class Security : public ::testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        if (GetParam() == Backend::PostgreSQL)
            QBP_SKIP_WITHOUT_POSTGRES();
        env = std::make_unique<ServerEnv>(GetParam(), 200);
    }
    void TearDown() override
    {
        server.reset();
        db.reset();
        env.reset();
    }
    void start(const QMap<QString, QVariant> &extra = {})
    {
        server = startServer(env->path(QString()), settingsFor(*env, extra));
        ASSERT_TRUE(server->waitListening()) << server->output().toStdString();
        db = std::make_unique<qbp::server::db::Database>(env->settings.database);
    }
    QString authority() const { return env->path(QStringLiteral("qbp-server.crt")); }
    Wire w() { return wire(); }
    Wire wire(const QString &host = QStringLiteral("127.0.0.1"), const QString &name = {})
    {
        return Wire(host, server->port(), authority(), name);
    }
    QSqlQuery sql(const QString &text)
    {
        QSqlQuery q(db->connection());
        EXPECT_TRUE(q.exec(text)) << text.toStdString();
        return q;
    }
    qint64 scalar(const QString &text)
    {
        QSqlQuery q = sql(text);
        return q.next() ? q.value(0).toLongLong() : -1;
    }
    // What the attacks must leave as it was.
    QString businessState()
    {
        QStringList parts;
        for (const char *q : {"SELECT COUNT(*) FROM BP_EMPRE WHERE EST_PRES = 'D'", "SELECT COUNT(*) FROM BP_DICOB",
                              "SELECT COUNT(*) FROM GN_DLOGE", "SELECT COUNT(*) FROM GN_LOGPR", "SELECT COUNT(*) FROM GN_RGPRO",
                              "SELECT COUNT(*) FROM GN_USUAR"})
            parts << QString::number(scalar(QLatin1String(q)));
        for (QSqlQuery q = sql(QStringLiteral("SELECT COD_USUA, CLV_USUA, IND_ACTI FROM GN_USUAR ORDER BY COD_USUA")); q.next();)
            parts << q.value(0).toString() + q.value(1).toString() + q.value(2).toString();
        return parts.join(QLatin1Char('|'));
    }

    std::unique_ptr<ServerEnv> env;
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<qbp::server::db::Database> db;
};

TEST_P(Security, AttacksAreRefusedAndChangeNothing)
{
    start();
    // A run log of PRUEBA's, and a second user.
    sql(QStringLiteral("INSERT INTO GN_DLOGE VALUES ('PRUEBA', '2026-01-01 00:00:00.000', 'A', 1, 777, 'PRUEBA', 'QBPPDICO',"
                       " '2026-01-01 00:00:00.000', 1, 1, 'linea del log de PRUEBA')"));
    qbp::server::db::setUser(*db, QStringLiteral("OTRO"), QStringLiteral("Otro usuario"), QStringLiteral("otra-clave-1"), 1000);
    ASSERT_TRUE(qbp::server::db::grantCompany(*db, QStringLiteral("OTRO"), 1));
    Wire w = wire();
    const Login mine = login(w, DemoUser, DemoPassword);
    const Login other = login(w, QStringLiteral("OTRO"), QStringLiteral("otra-clave-1"));
    ASSERT_FALSE(mine.credential.empty());
    ASSERT_FALSE(other.credential.empty());
    const QString fresh = w.open(ClassicGuid, ClassicName).instance;
    const QString before = businessState();
    const QString huge(1'000'000, QLatin1Char('x'));
    const QVector<Variant> progress{rtl::VarArrayOf({Variant::fromInt32(1), Variant::fromInt32(mine.session)}),
                                    rtl::VarArrayEmpty(), Variant(QString())};
    auto logParams = [](qint32 log, qint16 company = 1) {
        return QVector<rtl::rpc::ProviderParam>{
            {QStringLiteral("PSM_COD_EMPR"), int(rtl::FieldType::SmallInt), 1, Variant::fromInt16(company)},
            {QStringLiteral("PIN_RMT_LOGP"), int(rtl::FieldType::Integer), 1, Variant::fromInt32(log)}};
    };
    auto registryParams = [](qint16 company, qint32 run) {
        return QVector<rtl::rpc::ProviderParam>{
            {QStringLiteral("PSM_COD_EMPR"), int(rtl::FieldType::SmallInt), 1, Variant::fromInt16(company)},
            {QStringLiteral("PIN_RMT_IPRO"), int(rtl::FieldType::Integer), 1, Variant::fromInt32(run)}};
    };
    const QVector<rtl::rpc::ProviderParam> company2Loans{
        {QStringLiteral("P_FEC_CAPI"), int(rtl::FieldType::DateTime), 1, Variant::fromDate(rtl::EncodeDate(2030, 1, 1))},
        {QStringLiteral("PSM_COD_EMPR"), int(rtl::FieldType::SmallInt), 1, Variant::fromInt16(2)}};
    auto progressOf = [](qint32 company, qint32 session) {
        return QVector<Variant>{rtl::VarArrayOf({Variant::fromInt32(company), Variant::fromInt32(session)}), rtl::VarArrayEmpty(),
                                Variant(QString())};
    };
    const QStringList loanText = qbp::server::db::sql::selectionLines();
    const QString notTheSessions = QStringLiteral("no es la de la sesión");
    const QString notTheUsers = QStringLiteral("no es del usuario OTRO");
    const QString notGranted = QStringLiteral("no está asignada al usuario");

    struct Case
    {
        const char *name;
        std::function<Answer()> attack;
        FaultKind fault;       // Unspecified: the call itself goes through
        grpc::StatusCode code; // checked when no fault is expected
        int result;            // the method's result, -1 when not checked
        QString says;          // part of the message or error text
    };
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
    ASSERT_TRUE(foreign.ok());
    EXPECT_EQ(rtl::readDataPacket(foreign.packet).rows.size(), 0u);
    const Answer own = w.fetch(mine.instance, QStringLiteral("DtsPGnDloge"), logParams(777), mine.credential);
    ASSERT_TRUE(own.ok()) << own.message.toStdString();
    EXPECT_EQ(rtl::readDataPacket(own.packet).rows.size(), 1u);
    // In parts the same: one empty part for the foreign log, the line for its owner.
    for (const auto &[login, lines] : {std::pair{&other, 0u}, std::pair{&mine, 1u}}) {
        const Answer parts = w.fetchParts(login->instance, QStringLiteral("DtsPGnDloge"), logParams(777), login->credential);
        ASSERT_TRUE(parts.ok()) << parts.message.toStdString();
        ASSERT_EQ(parts.parts.size(), 1);
        EXPECT_EQ(rtl::readDataPacket(parts.parts.at(0)).rows.size(), lines);
    }
    // A NUL inside a bound text is refused before the database sees it.
    QVector<rtl::rpc::ProviderParam> withNul = logParams(777);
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
        for (const rtl::DataRow &row : rtl::readDataPacket(a.packet).rows)
            codes << row.at(0).toInt32();
        return codes;
    };
    EXPECT_EQ(companiesOf(mine), (QList<int>{1, 2, 3}));
    EXPECT_EQ(companiesOf(other), (QList<int>{1}));
    // Another granted company takes a login for it; then its loans come.
    const Login second = login(w, DemoUser, DemoPassword, 2);
    ASSERT_FALSE(second.credential.empty()) << errorText(second.answer).toStdString();
    const Answer loans2 = w.fetch(second.instance, QStringLiteral("DtsPBpPdico"), company2Loans, second.credential, loanText);
    ASSERT_TRUE(loans2.ok()) << loans2.message.toStdString();
    EXPECT_GT(rtl::readDataPacket(loans2.packet).rows.size(), 0u);
    // Nothing broke the server or the owner's session.
    const Answer after = w.call(mine.instance, QStringLiteral("Progreso"), progress, mine.credential);
    EXPECT_TRUE(after.ok()) << after.message.toStdString();
    EXPECT_EQ(businessState(), before);
    EXPECT_TRUE(server->running());
}

// Two users on one server: the second, granted another company only, forges
// calls for the first one's run. Nothing is read, followed or reversed, and
// its owner still reaches the run.
TEST_P(Security, AUserOfAnotherCompanyCannotReachAnotherCompanysRun)
{
    start();
    qbp::server::db::setUser(*db, QStringLiteral("AJENO"), QStringLiteral("Usuario ajeno"), QStringLiteral("ajena-clave-1"),
                             1000);
    ASSERT_TRUE(qbp::server::db::grantCompany(*db, QStringLiteral("AJENO"), 2));
    Wire w = wire();
    const Login mine = login(w, DemoUser, DemoPassword);
    ASSERT_FALSE(mine.credential.empty());
    const Answer run = w.call(mine.instance, QStringLiteral("Procesar"), runArgs(mine.session), mine.credential);
    ASSERT_TRUE(run.ok()) << run.message.toStdString();
    const qint32 runNo = qint32(scalar(QStringLiteral("SELECT MAX(RMT_CORR) FROM GN_CORRI WHERE COD_EMPR = 1")));
    ASSERT_GT(runNo, 0);
    ASSERT_GT(scalar(QStringLiteral("SELECT COUNT(*) FROM BP_DICOB WHERE COD_EMPR = 1")), 0);

    const Login other = login(w, QStringLiteral("AJENO"), QStringLiteral("ajena-clave-1"), 2);
    ASSERT_FALSE(other.credential.empty()) << errorText(other.answer).toStdString();
    EXPECT_TRUE(login(w, QStringLiteral("AJENO"), QStringLiteral("ajena-clave-1"), 1).credential.empty());
    const QString before = businessState();
    const qint64 reversedBefore = scalar(QStringLiteral("SELECT COUNT(*) FROM GN_CORRI WHERE USU_REVE IS NOT NULL"));

    auto request = [](std::initializer_list<Variant> in) {
        return QVector<Variant>{rtl::VarArrayOf(in), rtl::VarArrayEmpty(), Variant(QString())};
    };
    auto runOf = [&](qint16 company) {
        return QVector<rtl::rpc::ProviderParam>{
            {QStringLiteral("PSM_COD_EMPR"), int(rtl::FieldType::SmallInt), 1, Variant::fromInt16(company)},
            {QStringLiteral("PIN_RMT_CORR"), int(rtl::FieldType::Integer), 1, Variant::fromInt32(runNo)}};
    };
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
        const bool refusedByFault = !a.ok();
        const bool refusedByAnswer = a.ok() && a.result.toInt32() != 0 && !errorText(a).isEmpty();
        EXPECT_TRUE(refusedByFault || refusedByAnswer) << a.message.toStdString() << errorText(a).toStdString();
        // The run methods answer in the second argument.
        if (a.ok() && c.method != QLatin1String("Progreso") && c.method != QLatin1String("Procesar")
            && c.method != qbp::contract::MetodoSimular) {
            EXPECT_TRUE(a.args[1].isEmptyOrNull()) << "something of the run came back";
        }
    }
    for (const qint16 company : {qint16(1), qint16(2)}) {
        SCOPED_TRACE(company);
        for (const QString &provider : {qbp::contract::ProveedorHistorial, qbp::contract::ProveedorErroresCorrida}) {
            const Answer a = w.fetch(other.instance, provider, runOf(company), other.credential);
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
    EXPECT_FALSE(own.args[1].isEmptyOrNull());
    const Answer history = w.fetch(mine.instance, qbp::contract::ProveedorHistorial, runOf(1), mine.credential);
    ASSERT_TRUE(history.ok()) << history.message.toStdString();
}

TEST_P(Security, LoginsAreLoggedAndThePasswordNeverComesBack)
{
    start();
    Wire w = wire();
    const Login good = login(w, DemoUser, DemoPassword);
    ASSERT_FALSE(good.credential.empty()) << errorText(good.answer).toStdString() << good.answer.message.toStdString();
    const Login bad = login(w, DemoUser, QStringLiteral("no-es-la-clave"));
    EXPECT_EQ(bad.answer.result.toInt32(), 1);
    const QByteArray utf16(reinterpret_cast<const char *>(DemoPassword.utf16()), DemoPassword.size() * 2);
    for (const Answer *a : {&good.answer, &bad.answer}) {
        EXPECT_FALSE(QByteArray::fromStdString(a->replyBytes).contains(utf16));
        EXPECT_FALSE(QByteArray::fromStdString(a->replyBytes).contains(DemoPassword.toUtf8()));
    }
    EXPECT_FALSE(QByteArray::fromStdString(bad.answer.replyBytes).contains(QByteArrayLiteral("n\0o\0-\0e\0s")));
    server->stop();
    const QString log = server->log();
    EXPECT_TRUE(
        log.contains(QStringLiteral("inicio de sesión: usuario \"PRUEBA\", programa \"QBPPDICO\", desde 127.0.0.1: aceptado")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("desde 127.0.0.1: rechazado, usuario o clave no válidos"))) << log.toStdString();
    EXPECT_FALSE(log.contains(DemoPassword));
    EXPECT_FALSE(log.contains(QStringLiteral("no-es-la-clave")));
}

// 10,000 opens from one address take only that address's share; another
// address opens, logs in and runs.
TEST_P(Security, AnOpenFloodLocksOutOnlyItsOwnAddress)
{
    // The instances' cap alone: the flood is not spaced.
    start({{QStringLiteral("Servidor/Direccion"), QStringLiteral("[::]")},
           {QStringLiteral("Seguridad/InstanciaSinSesionSegundos"), 600},
           {QStringLiteral("Seguridad/InstanciasSinSesionPorDireccion"), 32},
           {QStringLiteral("Seguridad/LlamadasSinSesionPorSegundo"), 100000}});
    std::atomic<int> opened{0}, limited{0}, other{0};
    std::vector<std::thread> flooders;
    for (int t = 0; t < 4; ++t)
        flooders.emplace_back([&] {
            Wire w(QStringLiteral("[::1]"), server->port(), authority(), QStringLiteral("localhost"));
            for (int i = 0; i < 2500; ++i) {
                const Answer a = w.open(ClassicGuid, ClassicName);
                (a.ok() ? opened : a.fault == FaultKind::Limit ? limited : other)++;
            }
        });
    for (auto &t : flooders)
        t.join();
    EXPECT_EQ(opened.load(), 32);
    EXPECT_EQ(limited.load(), 10'000 - 32);
    EXPECT_EQ(other.load(), 0);

    Wire w(QStringLiteral("127.0.0.1"), server->port(), authority());
    const Login l = login(w, DemoUser, DemoPassword);
    ASSERT_FALSE(l.credential.empty()) << errorText(l.answer).toStdString() << l.answer.message.toStdString();
    const Answer run = w.call(l.instance, QStringLiteral("Procesar"), runArgs(l.session), l.credential);
    ASSERT_TRUE(run.ok()) << run.message.toStdString();
    EXPECT_GT(run.args[1].at(0).toInt32(), 0) << "the run selected no loans";
    EXPECT_GT(scalar(QStringLiteral("SELECT COUNT(*) FROM BP_DICOB")), 0);
}

TEST_P(Security, FailedLoginsWaitPerUserAndPerAddress)
{
    start({{QStringLiteral("Servidor/Direccion"), QStringLiteral("[::]")},
           {QStringLiteral("Seguridad/IntentosLibresPorUsuario"), 3},
           {QStringLiteral("Seguridad/IntentosLibresPorDireccion"), 6},
           {QStringLiteral("Seguridad/InstanciaSinSesionSegundos"), 2}});
    Wire v4(QStringLiteral("127.0.0.1"), server->port(), authority(), QStringLiteral("localhost"));
    Wire v6(QStringLiteral("[::1]"), server->port(), authority(), QStringLiteral("localhost"));
    const QString wait = QStringLiteral("Demasiados intentos fallidos de inicio de sesión; espere");

    // Per user: three failures, then even the right password waits.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(errorText(login(v4, DemoUser, QStringLiteral("mala-%1").arg(i)).answer),
                  QStringLiteral("Usuario o clave no válidos"));
    const Login held = login(v4, DemoUser, DemoPassword);
    EXPECT_EQ(held.answer.result.toInt32(), 1);
    EXPECT_TRUE(errorText(held.answer).startsWith(wait)) << errorText(held.answer).toStdString();
    // The guesser's address is held, not the user: from another one the right password gets in.
    EXPECT_FALSE(login(v6, DemoUser, DemoPassword).credential.empty()) << "the user was locked out";
    QThread::msleep(1200);
    EXPECT_FALSE(login(v4, DemoUser, DemoPassword).credential.empty()) << "the wait was longer than announced";

    // Per address: six failures on unknown users hold that address only.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(login(v6, QStringLiteral("NADIE%1").arg(i), QStringLiteral("x")).answer.result.toInt32(), 1);
    const Login fromFlooder = login(v6, DemoUser, DemoPassword);
    EXPECT_TRUE(errorText(fromFlooder.answer).startsWith(wait)) << errorText(fromFlooder.answer).toStdString();
    EXPECT_FALSE(login(v4, DemoUser, DemoPassword).credential.empty());

    // Sixteen guessers at once: one batch passes, then all of them wait.
    std::atomic<int> checked{0}, held16{0};
    std::vector<std::thread> guessers;
    for (int t = 0; t < 16; ++t)
        guessers.emplace_back([&, t] {
            Wire g(QStringLiteral("127.0.0.1"), server->port(), authority(), QStringLiteral("localhost"));
            for (int i = 0; i < 4; ++i) {
                const QString e =
                    errorText(login(g, QStringLiteral("ADIVINA"), QStringLiteral("intento-%1-%2").arg(t).arg(i)).answer);
                (e.startsWith(wait) ? held16 : checked)++;
            }
        });
    for (auto &t : guessers)
        t.join();
    // An attempt holds a try while its password is checked: no more pass in
    // parallel than one by one.
    EXPECT_LE(checked.load(), 3) << "passwords checked of 64 guesses";
    EXPECT_GE(held16.load(), 64 - 3);

    // An instance without a login expires after its idle time.
    const QString idle = v4.open(ClassicGuid, ClassicName).instance;
    QThread::msleep(3000);
    const Answer late = v4.call(idle, QStringLiteral("BuscarFechaServidor"), {});
    EXPECT_EQ(late.fault, FaultKind::UnknownInstance) << late.message.toStdString();
}

// Guessing from elsewhere never locks the user out; from every address
// together it stays slow.
TEST_P(Security, GuessesElsewhereNeitherLockTheUserOutNorGoFast)
{
    start({{QStringLiteral("Servidor/Direccion"), QStringLiteral("[::]")},
           {QStringLiteral("Seguridad/IntentosLibresPorUsuario"), 5},
           {QStringLiteral("Seguridad/IntentosLibresPorDireccion"), 1000},
           {QStringLiteral("Seguridad/IntentosPorUsuarioHora"), 12}});
    Wire v4(QStringLiteral("127.0.0.1"), server->port(), authority(), QStringLiteral("localhost"));
    Wire v6(QStringLiteral("[::1]"), server->port(), authority(), QStringLiteral("localhost"));
    const QString wait = QStringLiteral("Demasiados intentos fallidos de inicio de sesión; espere");
    ASSERT_FALSE(login(v4, DemoUser, DemoPassword).credential.empty());

    // Five wrong passwords from another address, then one more each time its wait ends:
    // the user, typing the right password, gets in every time.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(errorText(login(v6, DemoUser, QStringLiteral("mala-%1").arg(i)).answer),
                  QStringLiteral("Usuario o clave no válidos"));
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(errorText(login(v6, DemoUser, QStringLiteral("otra")).answer).startsWith(wait));
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE(login(v4, DemoUser, DemoPassword).credential.empty()) << "round " << round << ", try " << i;
        QThread::msleep(1100 << round);
        EXPECT_EQ(errorText(login(v6, DemoUser, QStringLiteral("tras-espera")).answer),
                  QStringLiteral("Usuario o clave no válidos"));
    }

    // Twelve tries an hour from all addresses together (7 guesses so far);
    // the waits of the guesser's address are let pass (as if they had been
    // waited): after the twelfth, the next guess, from any address that is
    // failing or new, waits a twelfth of an hour.
    EXPECT_TRUE(errorText(login(v6, DemoUser, QStringLiteral("x")).answer).startsWith(wait));
    const QString waitsPassed = QStringLiteral("UPDATE GN_ACCES SET MLS_BLOQ = 0 WHERE TIP_LLAV = 'A'");
    for (int i = 0; i < 5; ++i) {
        sql(waitsPassed);
        EXPECT_EQ(errorText(login(v6, DemoUser, QStringLiteral("z-%1").arg(i)).answer),
                  QStringLiteral("Usuario o clave no válidos"));
    }
    sql(waitsPassed);
    const QString afterCeiling = errorText(login(v6, DemoUser, QStringLiteral("y")).answer);
    EXPECT_TRUE(afterCeiling.startsWith(wait)) << afterCeiling.toStdString();
    // ... but not the user at its own address, where nothing is failing.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(login(v4, DemoUser, DemoPassword).credential.empty()) << "the known address was held, try " << i;
    // An address the user never logged in from waits like the guesser: slowed, not refused for good.
    sql(QStringLiteral("DELETE FROM GN_ACCES WHERE TIP_LLAV = 'K'"));
    const QString fresh = errorText(login(v4, DemoUser, DemoPassword).answer);
    EXPECT_TRUE(fresh.startsWith(wait)) << fresh.toStdString();
    bool ok = false;
    const int seconds = fresh.section(u' ', 8, 8).toInt(&ok);
    EXPECT_TRUE(ok && seconds > 0 && seconds <= 300) << fresh.toStdString();
}

// An unknown user costs what a wrong password costs (the least of a few each).
TEST_P(Security, AnUnknownUserTakesAsLongAsAWrongPassword)
{
    start({{QStringLiteral("Servidor/IteracionesClave"), 20000},
           {QStringLiteral("Seguridad/IntentosLibresPorUsuario"), 1000},
           {QStringLiteral("Seguridad/IntentosLibresPorDireccion"), 1000}});
    Wire w = wire();
    auto timed = [&](const QString &user) {
        const QString instance = w.open(ClassicGuid, ClassicName).instance;
        QElapsedTimer t;
        t.start();
        const Answer a = w.call(instance, QStringLiteral("ProgramLogin"), loginArgs(user, QStringLiteral("no-es-esta")));
        const qint64 ns = t.nsecsElapsed();
        EXPECT_EQ(a.result.toInt32(), 1);
        w.close(instance);
        return ns;
    };
    // Interleaved, so that a loaded machine slows both alike.
    std::vector<qint64> wrongTimes, unknownTimes;
    for (int i = 0; i < 9; ++i) {
        wrongTimes.push_back(timed(DemoUser));
        unknownTimes.push_back(timed(QStringLiteral("NOEXISTE")));
    }
    // The least of each: load only ever adds to a login's time.
    const qint64 wrong = *std::min_element(wrongTimes.begin(), wrongTimes.end());
    const qint64 unknown = *std::min_element(unknownTimes.begin(), unknownTimes.end());
    EXPECT_GT(unknown * 2, wrong) << "unknown " << unknown / 1000 << " us, wrong password " << wrong / 1000 << " us";
    EXPECT_GT(wrong * 2, unknown) << "unknown " << unknown / 1000 << " us, wrong password " << wrong / 1000 << " us";
}

TEST_P(Security, FiftySimultaneousLoginsFetchesAndRunsSucceed)
{
    // One database connection per run: fifty runs of eight would pass the
    // test cluster's connection limit.
    start({{QStringLiteral("Seguridad/InstanciasSinSesionPorDireccion"), 100},
           {QStringLiteral("Servidor/ConexionesPorProceso"), 1}});
    QVector<int> loans;
    for (QSqlQuery q = sql(QStringLiteral("SELECT RMT_PRES FROM BP_EMPRE WHERE COD_EMPR = 1 ORDER BY RMT_PRES")); q.next();)
        loans << q.value(0).toInt();
    ASSERT_GE(loans.size(), 50);
    constexpr int Clients = 50;
    std::barrier start(Clients);
    std::vector<std::string> failures(Clients);
    std::atomic<int> ran{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < Clients; ++i)
        clients.emplace_back([&, i] {
            Wire w(QStringLiteral("127.0.0.1"), server->port(), authority());
            w.connects();
            start.arrive_and_wait();
            const Login l = login(w, DemoUser, DemoPassword);
            if (l.credential.empty()) {
                failures[i] = "login: " + errorText(l.answer).toStdString() + l.answer.message.toStdString();
                return;
            }
            const Answer companies = w.fetch(l.instance, QStringLiteral("DtsPGnEmpre"), {}, l.credential);
            if (!companies.ok()) {
                failures[i] = "fetch: " + companies.message.toStdString();
                return;
            }
            const Answer run = w.call(l.instance, QStringLiteral("Procesar"),
                                      runArgs(l.session, {QStringLiteral("  AND PR.RMT_PRES = %1").arg(loans[i])}), l.credential);
            // One run at a time per company: the others are refused, naming it.
            if (!run.ok() && run.message.startsWith(QStringLiteral("Ya hay un proceso en ejecución para la empresa 1")))
                return;
            if (!run.ok())
                failures[i] = "run: " + run.message.toStdString();
            else if (errorText(run).contains(QLatin1String("lock"), Qt::CaseInsensitive))
                failures[i] = "run: " + errorText(run).toStdString();
            else
                ++ran;
        });
    for (auto &t : clients)
        t.join();
    EXPECT_GE(ran.load(), 1);
    for (int i = 0; i < Clients; ++i)
        EXPECT_EQ(failures[i], std::string()) << "client " << i;
    if (HasFailure())
        for (const QString &line : server->log().split(QLatin1Char('\n')))
            if (line.contains(QLatin1String("error de base de datos")))
                ADD_FAILURE() << line.toStdString();
}

// The memory that many concurrent requests of the largest size can take;
// larger ones are refused.
TEST_P(Security, SixteenLargestRequestsAtOnceStayUnderTheCeiling)
{
    start({{QStringLiteral("Seguridad/InstanciasSinSesionPorDireccion"), 64}});
    {
        Wire warm = w();
        ASSERT_TRUE(warm.call(warm.open(ClassicGuid, ClassicName).instance, QStringLiteral("BuscarFechaServidor"), {}).ok());
    }
    const qint64 baseKb = server->peakResidentKb();
    constexpr int Calls = 16;
    const QString largest(1024 * 1024 / 2 - 4096, QLatin1Char('z')); // UTF-16: just under the 1 MB a request may have
    std::barrier go(Calls);
    std::atomic<int> answered{0}, refused{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < Calls; ++i)
        callers.emplace_back([&] {
            Wire w(QStringLiteral("127.0.0.1"), server->port(), authority());
            const QString instance = w.open(ClassicGuid, ClassicName).instance;
            go.arrive_and_wait();
            for (int round = 0; round < 3; ++round)
                if (w.call(instance, QStringLiteral("BuscarFechaServidor"), {Variant(largest)}).ok())
                    answered++;
            // On a channel of its own: the server may reset the stream.
            Wire over(QStringLiteral("127.0.0.1"), server->port(), authority());
            const QString overInstance = over.open(ClassicGuid, ClassicName).instance;
            if (!over.call(overInstance, QStringLiteral("BuscarFechaServidor"), {Variant(QString(30'000'000, QLatin1Char('o')))})
                     .ok())
                refused++;
        });
    for (auto &t : callers)
        t.join();
    EXPECT_EQ(answered.load(), Calls * 3);
    EXPECT_EQ(refused.load(), Calls);
    // What the requests added to what the server took at start: sanitizers
    // and the database driver set the start, the requests the growth. Unbounded
    // requests would add over 900 MB (16 of 60 MB, decoded twice); bounded
    // ones add about 150 MB under the sanitizers, more on a loaded machine.
    const qint64 peakKb = server->peakResidentKb();
    RecordProperty("peak_resident_mb", int(peakKb / 1024));
    EXPECT_GT(baseKb, 0);
    EXPECT_LT(peakKb - baseKb, 350 * 1024) << "from " << baseKb / 1024 << " MB to " << peakKb / 1024 << " MB";
    EXPECT_TRUE(w().open(ClassicGuid, ClassicName).ok()) << "the server stopped answering";
}

// The transport: the server's certificate, trusted and naming the host, or
// no connection at all.
TEST_P(Security, OnlyAVerifiedEncryptedChannelConnects)
{
    start();
    QTemporaryDir other;
    const QString otherCa = other.filePath(QStringLiteral("otra.crt"));
    qbp::server::config::makeSelfSignedCertificate(otherCa, other.filePath(QStringLiteral("otra.key")),
                                                   {QStringLiteral("127.0.0.1")});
    struct Case
    {
        const char *name;
        QString authority;
        QString hostName;
        bool connects;
    };
    const Case cases[] = {
        {"trusted certificate naming the host", authority(), {}, true},
        {"plaintext", {}, {}, false},
        {"certificate of another authority", otherCa, {}, false},
        {"certificate that does not name the host", authority(), QStringLiteral("otro.ejemplo.com"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Wire w(QStringLiteral("127.0.0.1"), server->port(), c.authority, c.hostName);
        if (!c.connects)
            w.failFast();
        const Answer a = w.open(ClassicGuid, ClassicName);
        EXPECT_EQ(a.ok(), c.connects) << a.message.toStdString();
    }
    // The product's own client finds the certificate in the registry.
    auto c = std::make_unique<SDCOMConnection>();
    c->setComputerName(QStringLiteral("127.0.0.1"));
    c->setServerGUID(ClassicGuid);
    c->setServerName(ClassicName);
    Variant out = rtl::VarArrayEmpty();
    QString error;
    EXPECT_EQ(c->appServer().call(QStringLiteral("ProgramLogin"), loginArgs(DemoUser, DemoPassword)[0], out, error).toInt32(), 0)
        << error.toStdString();
    // A registry naming another authority: the connection fails and says why it may.
    rtl::wire::registerTransport(ClassicName, otherCa);
    rtl::rpc::RemoteSession::Timeouts shortWait;
    shortWait.connect = std::chrono::milliseconds(1500);
    rtl::rpc::RemoteSession session(QStringLiteral("127.0.0.1:%1").arg(server->port()), shortWait);
    // The authority's path goes to the connections' log (when it is on), not
    // to the user's message.
    QLoggingCategory::setFilterRules(QStringLiteral("qbp.rpc.warning=true"));
    static QStringList logged;
    logged.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &m) { logged << m; });
    try {
        session.open(ClassicGuid, ClassicName, QString(), QStringLiteral("127.0.0.1"));
        ADD_FAILURE() << "connected trusting another authority";
    } catch (const rtl::rpc::ERemoteError &e) {
        EXPECT_EQ(e.kind(), FaultKind::Unreachable);
        EXPECT_TRUE(e.message().contains(QStringLiteral("La conexión es cifrada"))) << e.message().toStdString();
        EXPECT_FALSE(e.message().contains(otherCa)) << e.message().toStdString();
        EXPECT_FALSE(e.message().contains(QLatin1Char('/'))) << e.message().toStdString();
    }
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    EXPECT_TRUE(std::any_of(logged.cbegin(), logged.cend(), [&](const QString &m) { return m.contains(otherCa); }))
        << logged.join(u'\n').toStdString();
    rtl::wire::registerTransport(ClassicName, authority());
    // The key is its owner's only.
    EXPECT_EQ(QFile::permissions(env->path(QStringLiteral("qbp-server.key"))) & 0x0077, 0);
}

// Two server processes on one database: a login through one serves calls
// through the other.
TEST_P(Security, ASessionOpenedOnOneServerWorksOnAnother)
{
    start();
    auto second = startServer(env->path(QString()), settingsFor(*env), QStringLiteral("servidor2.ini"));
    ASSERT_TRUE(second->waitListening()) << second->output().toStdString();
    Wire first = wire();
    Wire other(QStringLiteral("127.0.0.1"), second->port(), authority());
    const Login l = login(first, DemoUser, DemoPassword);
    ASSERT_FALSE(l.credential.empty()) << errorText(l.answer).toStdString() << l.answer.message.toStdString();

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
    EXPECT_EQ(first.call(l.instance, QStringLiteral("BuscarFechaServidor"), {}, l.credential).fault, FaultKind::UnknownInstance);
}

// Companies are granted by the administrator's subcommands; a database made
// before grants keeps, for every user, every company it reached.
TEST_P(Security, GrantsComeFromTheAdministratorAndAnOlderDatabaseKeepsItsReach)
{
    start();
    qbp::server::db::setUser(*db, QStringLiteral("OTRO"), QStringLiteral("Otro usuario"), QStringLiteral("otra-clave-1"), 1000);
    server->stop();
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
    EXPECT_EQ(granted("OTRO"), QList<int>{2});
    EXPECT_EQ(granted("PRUEBA"), (QList<int>{1, 2}));
    {
        start();
        Wire w = wire();
        EXPECT_EQ(errorText(login(w, DemoUser, DemoPassword, 3).answer),
                  QStringLiteral("La empresa 3 no está asignada al usuario PRUEBA"));
        EXPECT_FALSE(login(w, QStringLiteral("OTRO"), QStringLiteral("otra-clave-1"), 2).credential.empty());
        server->stop();
    }

    // A database of the version before grants.
    sql(QStringLiteral("DROP TABLE GN_USEMP"));
    start();
    EXPECT_EQ(granted("PRUEBA"), (QList<int>{1, 2, 3}));
    EXPECT_EQ(granted("OTRO"), (QList<int>{1, 2, 3}));
    Wire w = wire();
    EXPECT_FALSE(login(w, QStringLiteral("OTRO"), QStringLiteral("otra-clave-1"), 3).credential.empty());
    EXPECT_TRUE(server->log().contains(QStringLiteral("cada uno de los 2 usuarios conserva las 3 empresas")))
        << server->log().toStdString();
}

// No core file holds the server's secrets, and a private key others can
// read stops it from starting.
TEST_P(Security, SecretsStayOutOfCoreFilesAndTheKeyMustBePrivate)
{
    start();
    QFile limits(QStringLiteral("/proc/%1/limits").arg(server->pid()));
    ASSERT_TRUE(limits.open(QIODevice::ReadOnly));
    const QString text = QString::fromLatin1(limits.readAll());
    const QRegularExpression core(QStringLiteral("Max core file size\\s+0\\s+0\\s"));
    EXPECT_TRUE(core.match(text).hasMatch()) << text.toStdString();
    server->stop();

    const QString key = env->path(QStringLiteral("qbp-server.key"));
    ASSERT_TRUE(QFile::exists(key));
    ASSERT_TRUE(QFile::setPermissions(key, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                               | QFileDevice::ReadOther));
    auto refused = startServer(env->path(QString()), settingsFor(*env));
    EXPECT_FALSE(refused->waitListening());
    EXPECT_TRUE(refused->output().contains(QStringLiteral("Otros usuarios pueden leer la clave privada")))
        << refused->output().toStdString();
    EXPECT_TRUE(refused->output().contains(QStringLiteral("chmod 600")));
}

QVector<rtl::rpc::ProviderParam> runLogParams(qint32 log)
{
    return {{QStringLiteral("PSM_COD_EMPR"), int(rtl::FieldType::SmallInt), 1, Variant::fromInt16(1)},
            {QStringLiteral("PIN_RMT_LOGP"), int(rtl::FieldType::Integer), 1, Variant::fromInt32(log)}};
}

QVector<Variant> progressArgs(qint32 session)
{
    return {rtl::VarArrayOf({Variant::fromInt32(1), Variant::fromInt32(session)}), rtl::VarArrayEmpty(), Variant(QString())};
}

size_t rowsIn(const Answer &a)
{
    size_t rows = 0;
    for (const QByteArray &part : a.parts)
        rows += rtl::readDataPacket(part).rows.size();
    return rows;
}

// A user that opens fetches in parts and never reads them holds a bounded
// share: the streams past its share wait their turn and are refused in
// words, another user is served meanwhile, and the streams are cut off once
// the reader wait passes, their memory freed.
TEST_P(Security, StreamsNobodyReadsAreCutOffWhileOthersAreServed)
{
    start({{QStringLiteral("Seguridad/EsperaLectorSegundos"), 6}, {QStringLiteral("Seguridad/EsperaEnColaSegundos"), 2}});
    qbp::server::db::setUser(*db, QStringLiteral("OTRO"), QStringLiteral("Otro usuario"), QStringLiteral("otra-clave-1"), 1000);
    ASSERT_TRUE(qbp::server::db::grantCompany(*db, QStringLiteral("OTRO"), 1));
    // Log lines of OTRO's run 900: megabytes in parts.
    constexpr int Lines = 600;
    {
        QSqlDatabase c = db->connection();
        ASSERT_TRUE(c.transaction());
        QSqlQuery q(c);
        q.prepare(
            QStringLiteral("INSERT INTO GN_DLOGE VALUES ('OTRO', '2026-01-01 00:00:00.000', 'A', 1, 900, 'OTRO', 'QBPPDICO',"
                           " '2026-01-01 00:00:00.000', ?, 1, ?)"));
        const QString text(20'000, QLatin1Char('l'));
        for (int i = 1; i <= Lines; ++i) {
            q.addBindValue(i);
            q.addBindValue(text);
            ASSERT_TRUE(q.exec());
        }
        ASSERT_TRUE(c.commit());
    }
    Wire hostile(QStringLiteral("127.0.0.1"), server->port(), authority(), {}, true);
    const Login first = login(hostile, QStringLiteral("OTRO"), QStringLiteral("otra-clave-1"));
    const Login second = login(hostile, QStringLiteral("OTRO"), QStringLiteral("otra-clave-1"));
    ASSERT_FALSE(first.credential.empty());
    ASSERT_FALSE(second.credential.empty());
    const Answer whole = hostile.fetchParts(first.instance, QStringLiteral("DtsPGnDloge"), runLogParams(900), first.credential);
    ASSERT_TRUE(whole.ok()) << whole.message.toStdString();
    ASSERT_EQ(rowsIn(whole), size_t(Lines));

    // Four streams a session, eight a user, all held unread until the
    // server cuts them off.
    const QString cut = QStringLiteral("la lectura se cortó");
    std::vector<Wire::HeldStream> held;
    const auto hold = [&] {
        for (const Login *l : {&first, &second})
            for (int i = 0; i < 4; ++i)
                held.push_back(hostile.holdParts(l->instance, QStringLiteral("DtsPGnDloge"), runLogParams(900), l->credential));
    };
    const auto cutOff = [&](int cuts) {
        for (int waited = 0; server->log().count(cut) < cuts && waited < 240; ++waited)
            QThread::msleep(250);
        EXPECT_EQ(server->log().count(cut), cuts);
        for (Wire::HeldStream &h : held) {
            const Answer a = Wire::drain(h);
            EXPECT_FALSE(a.ok());
            EXPECT_LT(rowsIn(a), size_t(Lines));
        }
        held.clear();
    };
    hold();
    const Answer ninth = hostile.fetchParts(first.instance, QStringLiteral("DtsPGnDloge"), runLogParams(900), first.credential);
    EXPECT_EQ(ninth.fault, FaultKind::Limit) << ninth.message.toStdString();
    EXPECT_TRUE(ninth.message.contains(QStringLiteral("esperó 2 segundos su turno"))) << ninth.message.toStdString();

    // Another user logs in and works while the streams are held.
    Wire honest = wire();
    const Login mine = login(honest, DemoUser, DemoPassword);
    ASSERT_FALSE(mine.credential.empty()) << errorText(mine.answer).toStdString() << mine.answer.message.toStdString();
    const Answer companies = honest.fetch(mine.instance, QStringLiteral("DtsPGnEmpre"), {}, mine.credential);
    EXPECT_TRUE(companies.ok()) << companies.message.toStdString();
    const Answer progress = honest.call(mine.instance, QStringLiteral("Progreso"), progressArgs(mine.session), mine.credential);
    EXPECT_TRUE(progress.ok()) << progress.message.toStdString();
    const Answer parts = honest.fetchParts(mine.instance, QStringLiteral("DtsPGnDloge"), runLogParams(900), mine.credential);
    EXPECT_TRUE(parts.ok()) << parts.message.toStdString();
    EXPECT_FALSE(server->log().contains(cut)) << "the other user was served only once the streams were cut";
    cutOff(8);
    // The cut streams gave their shares back: a whole read goes through.
    EXPECT_TRUE(hostile.fetchParts(first.instance, QStringLiteral("DtsPGnDloge"), runLogParams(900), first.credential).ok());
    const qint64 afterFirstKb = server->residentKb();

    // What they held was freed: eight more held and cut take it again
    // instead of adding their 400 MB and more.
    hold();
    cutOff(16);
    EXPECT_TRUE(hostile.fetchParts(first.instance, QStringLiteral("DtsPGnDloge"), runLogParams(900), first.credential).ok());
    const qint64 afterSecondKb = server->residentKb();
    RecordProperty("resident_growth_mb", int((afterSecondKb - afterFirstKb) / 1024));
    EXPECT_LT(afterSecondKb - afterFirstKb, 64 * 1024) << "from " << afterFirstKb / 1024 << " MB to " << afterSecondKb / 1024
                                                       << " MB, peak " << server->peakResidentKb() / 1024 << " MB";
}

// A user flooding the server with slow reads from many threads and
// sessions waits behind its own calls: another user's calls keep being
// answered, none of them refused for its time in line.
TEST_P(Security, AUserFloodingTheServerCannotStarveAnother)
{
    start({{QStringLiteral("Seguridad/LlamadasSimultaneas"), 8},
           {QStringLiteral("Seguridad/LlamadasPorUsuario"), 4},
           {QStringLiteral("Seguridad/EsperaEnColaSegundos"), 3}});
    qbp::server::db::setUser(*db, QStringLiteral("OTRO"), QStringLiteral("Otro usuario"), QStringLiteral("otra-clave-1"), 1000);
    ASSERT_TRUE(qbp::server::db::grantCompany(*db, QStringLiteral("OTRO"), 1));
    {
        QSqlDatabase c = db->connection();
        ASSERT_TRUE(c.transaction());
        QSqlQuery q(c);
        q.prepare(
            QStringLiteral("INSERT INTO GN_DLOGE VALUES ('OTRO', '2026-01-01 00:00:00.000', 'A', 1, 900, 'OTRO', 'QBPPDICO',"
                           " '2026-01-01 00:00:00.000', ?, 1, ?)"));
        const QString text(2'000, QLatin1Char('l'));
        for (int i = 1; i <= 3000; ++i) {
            q.addBindValue(i);
            q.addBindValue(text);
            ASSERT_TRUE(q.exec());
        }
        ASSERT_TRUE(c.commit());
    }
    Wire honestWire = wire();
    const Login mine = login(honestWire, DemoUser, DemoPassword);
    ASSERT_FALSE(mine.credential.empty());
    std::atomic<bool> flooding{true};
    std::atomic<int> floodServed{0}, floodHeld{0};
    std::vector<std::thread> flood;
    for (int t = 0; t < 48; ++t)
        flood.emplace_back([&] {
            Wire w = wire();
            const Login l = login(w, QStringLiteral("OTRO"), QStringLiteral("otra-clave-1"));
            while (flooding && !l.credential.empty()) {
                const Answer a = w.fetch(l.instance, QStringLiteral("DtsPGnDloge"), runLogParams(900), l.credential);
                (a.ok() ? floodServed : floodHeld)++;
            }
        });
    while (floodServed < 24 && !HasFailure())
        QThread::msleep(50);
    for (int i = 0; i < 20; ++i) {
        const Answer a = honestWire.fetch(mine.instance, QStringLiteral("DtsPGnEmpre"), {}, mine.credential);
        EXPECT_TRUE(a.ok()) << i << ": " << a.message.toStdString();
    }
    flooding = false;
    for (auto &t : flood)
        t.join();
    // The flood was served too, in its own share.
    EXPECT_GT(floodServed.load(), 24);
    RecordProperty("flood_refused", floodHeld.load());
}

// A department behind one address (a NAT, a terminal server) logging in
// and working at the same moment, with the default limits: every clerk gets
// in and is served.
TEST_P(Security, AHundredClerksBehindOneAddressAllGetInAndWork)
{
    start();
    constexpr int Clerks = 100;
    std::barrier go(Clerks);
    std::vector<std::string> failures(Clerks);
    std::vector<std::thread> clerks;
    for (int i = 0; i < Clerks; ++i)
        clerks.emplace_back([&, i] {
            Wire w(QStringLiteral("127.0.0.1"), server->port(), authority());
            w.connects();
            go.arrive_and_wait();
            const Login l = login(w, DemoUser, DemoPassword);
            if (l.credential.empty()) {
                failures[i] = "login: " + errorText(l.answer).toStdString() + l.answer.message.toStdString();
                return;
            }
            const Answer date = w.call(l.instance, QStringLiteral("BuscarFechaServidor"), {}, l.credential);
            const Answer companies = w.fetch(l.instance, QStringLiteral("DtsPGnEmpre"), {}, l.credential);
            const Answer loans = w.fetchParts(l.instance, QStringLiteral("DtsPGnDloge"), runLogParams(1), l.credential);
            const Answer progress = w.call(l.instance, QStringLiteral("Progreso"), progressArgs(l.session), l.credential);
            for (const auto &[what, a] : {std::pair{"date", &date}, std::pair{"companies", &companies}, std::pair{"log", &loans},
                                          std::pair{"progress", &progress}})
                if (!a->ok())
                    failures[i] += std::string(what) + ": " + a->message.toStdString() + "; ";
        });
    for (auto &t : clerks)
        t.join();
    for (int i = 0; i < Clerks; ++i)
        EXPECT_EQ(failures[i], std::string()) << "clerk " << i;
}

// Callers that never log in, looping on a method allowed before the login,
// are spaced at their address; a user logged in elsewhere and a new login
// there are served as usual.
TEST_P(Security, APreLoginFloodIsSpacedAtItsOwnAddressOnly)
{
    constexpr int PerSecond = 20;
    start({{QStringLiteral("Servidor/Direccion"), QStringLiteral("[::]")},
           {QStringLiteral("Seguridad/LlamadasSinSesionPorSegundo"), PerSecond}});
    Wire v4(QStringLiteral("127.0.0.1"), server->port(), authority(), QStringLiteral("localhost"));
    const Login mine = login(v4, DemoUser, DemoPassword);
    ASSERT_FALSE(mine.credential.empty());
    std::atomic<bool> flooding{true};
    std::atomic<int> answered{0}, spaced{0}, other{0};
    QElapsedTimer elapsed;
    elapsed.start();
    std::vector<std::thread> flooders;
    for (int t = 0; t < 64; ++t)
        flooders.emplace_back([&] {
            Wire w(QStringLiteral("[::1]"), server->port(), authority(), QStringLiteral("localhost"));
            const QString instance = w.open(ClassicGuid, ClassicName).instance;
            while (flooding) {
                const Answer a = w.call(instance, QStringLiteral("BuscarFechaServidor"), {});
                if (a.ok())
                    ++answered;
                else if (a.fault == FaultKind::Limit && a.message.contains(QStringLiteral("sin sesión iniciada")))
                    ++spaced;
                else
                    ++other;
            }
        });
    // Past the flood's first burst (ten seconds' worth).
    while (answered < 10 * PerSecond && elapsed.elapsed() < 60'000)
        QThread::msleep(50);
    for (int i = 0; i < 30; ++i) {
        const Answer a = v4.call(mine.instance, QStringLiteral("Progreso"), progressArgs(mine.session), mine.credential);
        ASSERT_TRUE(a.ok()) << a.message.toStdString();
    }
    const Login again = login(v4, DemoUser, DemoPassword);
    EXPECT_FALSE(again.credential.empty()) << errorText(again.answer).toStdString() << again.answer.message.toStdString();
    flooding = false;
    for (auto &t : flooders)
        t.join();
    const double seconds = elapsed.elapsed() / 1000.0;
    // The flood's opens, its burst and its rate, and the calls in flight.
    EXPECT_LE(answered.load(), 64 + 10 * PerSecond + PerSecond * seconds + 64) << seconds << " s";
    EXPECT_EQ(other.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, Security, ::testing::Values(Backend::SQLite, Backend::PostgreSQL), backendName);

} // namespace
