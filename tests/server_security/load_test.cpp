// The real server under load: many clients at once, the largest requests,
// readers that stop reading and users that flood it are all served fairly.

#include "server_security/security.h"

#include <QDeadlineTimer>
#include <QThread>
#include <barrier>
#include <thread>

using namespace qbptest;

namespace {

// Error lines of user OTRO's run 900: `lines` lines of `width` characters.
void addOthersLogLines(qbp::server::db::Database &db, int lines, int width)
{
    QSqlDatabase c = db.connection();
    ASSERT_TRUE(c.transaction());
    QSqlQuery q(c);
    q.prepare(QStringLiteral("INSERT INTO GN_DLOGE VALUES ('OTRO', '2026-01-01 00:00:00.000', 'A', 1, 900, 'OTRO', 'QBPPDICO',"
                             " '2026-01-01 00:00:00.000', ?, 1, ?)"));
    const QString text(width, QLatin1Char('l'));
    for (int i = 1; i <= lines; ++i) {
        q.addBindValue(i);
        q.addBindValue(text);
        ASSERT_TRUE(q.exec());
    }
    ASSERT_TRUE(c.commit());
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
    ASSERT_NO_FATAL_FAILURE(addOthersLogLines(*db, Lines, 20'000));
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
    ASSERT_NO_FATAL_FAILURE(addOthersLogLines(*db, 3000, 2'000));
    Wire honestWire = wire();
    const Login mine = login(honestWire, DemoUser, DemoPassword);
    ASSERT_FALSE(mine.credential.empty());
    std::atomic<bool> flooding{true};
    std::atomic<int> floodServed{0}, floodHeld{0};
    std::vector<std::thread> flood;
    for (int t = 0; t < 48; ++t)
        flood.emplace_back([&] {
            Wire w = wire();
            // The flood's own logins may wait past their turn and be refused.
            const Login l = login(w, QStringLiteral("OTRO"), QStringLiteral("otra-clave-1"), 1, false);
            while (flooding && !l.credential.empty()) {
                const Answer a = w.fetch(l.instance, QStringLiteral("DtsPGnDloge"), runLogParams(900), l.credential);
                (a.ok() ? floodServed : floodHeld)++;
            }
        });
    for (QDeadlineTimer limit(120'000); floodServed < 24 && !HasFailure() && !limit.hasExpired();)
        QThread::msleep(50);
    EXPECT_GE(floodServed.load(), 24) << "the flood was never served";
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

} // namespace
