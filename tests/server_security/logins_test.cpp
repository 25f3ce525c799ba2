// Logins against the real server: what the journal keeps, and how failed
// and flooding attempts are slowed per user and per address.

#include "server_security/security.h"

#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <barrier>
#include <thread>

using namespace qbptest;

namespace {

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

} // namespace
