// The whole process as a user runs it, end to end: the reference server as
// its own program on a fresh demo database, and the host shell in its
// unattended mode loading the real plug-in, running the process for company 1
// and exporting the error report.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <memory>

#include "e2esupport.h"

namespace {

using e2e::escribir;

class Scripted : public e2e::ShellTest
{
protected:
    void SetUp() override
    {
        e2e::ShellTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const QString &f : {serverExe(), shellExe(), plugin()})
            ASSERT_TRUE(QFile::exists(f)) << f.toStdString();
        // The everyday path is the encrypted one: the host shell trusts the
        // certificate that the server made and registered.
        ASSERT_TRUE(arranque.contains("certificado autofirmado creado")) << arranque.toStdString();
    }
    QByteArray servidor() const override { return e2e::servidorIni(0, "CertificadoAutomatico=si\n"); }

    QString serverExe() const { return qbptest::ServerProcess::program(); }
    e2e::Salida correr(const QString &reporte)
    {
        return shell({QStringLiteral("--fecha"), QStringLiteral("2019-06-30"), QStringLiteral("--reporte"), reporte});
    }

    // The latest run's error lines in GN_DLOGE, read from the database file
    // (each start of the shell logs in anew: a new session, a new log number).
    QStringList lineasDeError()
    {
        QStringList lines;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("e2e"));
            db.setDatabaseName(home.filePath(QStringLiteral("qbpdico.db")));
            EXPECT_TRUE(db.open());
            QSqlQuery q(db);
            EXPECT_TRUE(q.exec(QStringLiteral("SELECT TXT_ERRO FROM GN_DLOGE WHERE COD_EMPR = 1"
                                              " AND RMT_LOGP = (SELECT MAX(RMT_LOGP) FROM GN_DLOGE)")));
            while (q.next())
                lines += q.value(0).toString().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("e2e"));
        return lines;
    }
};

// The summary as the shell prints it: time, "n de N", and the closing line.
const QRegularExpression Resumen(
    QStringLiteral("Resumen:\\nTiempo Total de Proceso: \\d+D:\\d+H:\\d+M:\\d+S\\.\\nRegistros procesados: (\\d+) de (\\d+)\\n"
                   "Proceso Terminado con Errores\\. Ver Detalle\\."));

TEST_F(Scripted, RunsTheProcessAndExportsTheErrorReport)
{
    const QString txt = home.filePath(QStringLiteral("reporte.txt"));
    const e2e::Salida s = correr(txt);
    SCOPED_TRACE(s.out.toStdString() + s.err.toStdString());
    EXPECT_EQ(s.code, 1) << "a run that ends with errors shows an error";
    // Qt's own English lines of the offscreen platform stay out of it.
    EXPECT_FALSE(s.err.contains(QStringLiteral("propagateSizeHints")));

    const QRegularExpressionMatch count = QRegularExpression(QStringLiteral("Registros a procesar: (\\d+)")).match(s.out);
    ASSERT_TRUE(count.hasMatch());
    const int selected = count.captured(1).toInt();
    ASSERT_GT(selected, 0);
    EXPECT_TRUE(
        s.out.contains(QStringLiteral("Podrá consultar el estado del proceso en la pestaña \"Estadísticas del Proceso\".")));
    const QRegularExpressionMatch summary = Resumen.match(s.out);
    ASSERT_TRUE(summary.hasMatch());
    EXPECT_EQ(summary.captured(2).toInt(), selected);
    const int processed = summary.captured(1).toInt();
    EXPECT_GT(processed, 0);
    EXPECT_LT(processed, selected);

    // The report: the company's header and every error line of the run.
    QFile f(txt);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString report = QString::fromUtf8(f.readAll());
    const QStringList errors = lineasDeError();
    ASSERT_FALSE(errors.isEmpty());
    EXPECT_EQ(errors.size(), selected - processed) << "each loan left unchanged has its line";
    EXPECT_TRUE(report.contains(QStringLiteral("NIT:")));
    for (QString line : errors) {
        line.remove(QStringLiteral("<b>")).remove(QStringLiteral("</b>"));
        EXPECT_TRUE(report.contains(line.left(40))) << line.toStdString();
    }

    // Again, to PDF, in a new session: the loans left with errors fail
    // again, and the report lists this run's lines only.
    const QString pdf = home.filePath(QStringLiteral("reporte.pdf"));
    const e2e::Salida again = correr(pdf);
    const QRegularExpressionMatch second = Resumen.match(again.out);
    ASSERT_TRUE(second.hasMatch()) << again.out.toStdString() << again.err.toStdString();
    EXPECT_EQ(second.captured(1).toInt(), 0);
    EXPECT_EQ(second.captured(2).toInt(), selected - processed);
    EXPECT_EQ(lineasDeError().size(), errors.size());
    QProcess pdftotext;
    pdftotext.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    ASSERT_TRUE(pdftotext.waitForFinished(60'000));
    const QString text = QString::fromUtf8(pdftotext.readAllStandardOutput());
    EXPECT_TRUE(text.contains(QStringLiteral("Reporte")) || text.contains(QStringLiteral("NIT:")))
        << text.left(400).toStdString();
    EXPECT_EQ(text.count(QRegularExpression(QStringLiteral("no tiene concepto de difícil cobro"))),
              report.count(QRegularExpression(QStringLiteral("no tiene concepto de difícil cobro"))));
}

// The registry's [Cifrado] entries all set to `value`.
void cifrado(const QString &registry, const QString &value)
{
    QFile f(registry);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
    f.close();
    bool inSection = false, changed = false;
    for (QString &line : lines) {
        if (line.startsWith(u'['))
            inSection = line.trimmed() == QStringLiteral("[Cifrado]");
        else if (inSection && line.contains(u'=')) {
            line = line.left(line.indexOf(u'=') + 1) + value;
            changed = true;
        }
    }
    ASSERT_TRUE(changed) << "no [Cifrado] entry in " << registry.toStdString();
    escribir(registry, lines.join(u'\n').toUtf8());
}

// The registry does not match the server's TLS: the shell says so in
// Spanish, and neither program prints gRPC's own lines ("Handshake failed
// with fatal error ...", in gRPC's log format); the server logs a refused
// handshake as its own line.
TEST_F(Scripted, ATlsMismatchIsToldInSpanishWithoutGrpcsOwnLines)
{
    QTemporaryDir otherHome;
    QProcessEnvironment otherEnv = env;
    otherEnv.insert(QStringLiteral("QBP_HOME"), otherHome.path());
    escribir(otherHome.filePath(QStringLiteral("servidor.ini")), servidor());
    const e2e::Salida made = e2e::ejecutar(
        serverExe(),
        {QStringLiteral("--certificado"), QStringLiteral("--settings"), otherHome.filePath(QStringLiteral("servidor.ini"))},
        otherEnv, 120'000);
    ASSERT_EQ(made.code, 0) << made.err.toStdString();
    const QString otherCertificate = made.out.trimmed();
    ASSERT_TRUE(QFile::exists(otherCertificate)) << otherCertificate.toStdString();

    const QRegularExpression grpcLine(QStringLiteral(R"(^[DIE]\d{4} \d\d:\d\d:\d\d\.\d+ +\d+ \S+:\d+\])"),
                                      QRegularExpression::MultilineOption);
    const struct
    {
        const char *what;
        QString cifrado;
        QString says;
        bool serverRefuses; // a plaintext hello fails the server's side of the handshake
    } cases[] = {
        {"plaintext client", QStringLiteral("SinCifrar"),
         QStringLiteral("el servidor habla TLS y este equipo no lo tiene configurado"), true},
        {"another certificate", otherCertificate, QStringLiteral("el certificado del servidor no es el registrado"), false},
    };
    const QString registry = home.filePath(QStringLiteral("servidores.ini"));
    const QString refused = QStringLiteral("Rechazo de una conexión: no se completó el acuerdo TLS");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cifrado(registry, c.cifrado);
        const qsizetype refusedBefore = server->log().count(refused);
        const e2e::Salida s = shell({QStringLiteral("--fecha"), QStringLiteral("2019-06-30")});
        const QString log = server->log();
        SCOPED_TRACE("shell: " + s.out.toStdString() + s.err.toStdString() + "\nserver: " + log.toStdString());
        EXPECT_EQ(s.code, 1);
        EXPECT_TRUE(s.err.contains(c.says));
        EXPECT_FALSE(s.err.contains(QStringLiteral("no responde")));
        // The clerk reads Spanish only: the authority's path is the log's.
        EXPECT_FALSE(s.err.contains(QStringLiteral("No TLS connection")));
        EXPECT_FALSE(s.err.contains(otherCertificate));
        for (const QString &text : {s.out + s.err, log}) {
            EXPECT_FALSE(text.contains(QStringLiteral("andshake failed")));
            EXPECT_FALSE(grpcLine.match(text).hasMatch());
        }
        if (c.serverRefuses) {
            EXPECT_GT(log.count(refused), refusedBefore);
        }
    }
}

// A wait in the shell's settings that is not a number of seconds stops the
// shell before it loads anything, saying which key and what it takes.
TEST_F(Scripted, AWrongConnectionWaitInTheSettingsIsToldAndStopsTheShell)
{
    const QString config = home.filePath(QStringLiteral("espera.ini"));
    for (const char *value : {"0", "cinco", "86401"}) {
        SCOPED_TRACE(value);
        QByteArray ini = e2e::hostIni();
        ini.replace("Servidor=127.0.0.1\n", QByteArray("Servidor=127.0.0.1\nEsperaKeepAlive=") + value + "\n");
        escribir(config, ini);
        const e2e::Salida s =
            shell({QStringLiteral("--config"), config, QStringLiteral("--fecha"), QStringLiteral("2019-06-30")});
        EXPECT_EQ(s.code, 2) << s.err.toStdString();
        EXPECT_TRUE(
            s.err.contains(QStringLiteral("[Conexion] EsperaKeepAlive=%1 no es válido: indique los segundos, de 1 a 86400.")
                               .arg(QLatin1String(value))))
            << s.err.toStdString();
    }
}

} // namespace
