// Numbered and random file names, and files held by another process.

#include "fileholder.h"
#include "library/log/filesequence.h"
#include "platform/core/error.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace gnlibre::log;

using logtest::contents;
using logtest::FileHolder;
using logtest::Hold;
using logtest::touch;

// The folder keeps its final slash and the extension its dot, so the three parts joined give the
// path back. Only the last dot of the file name counts: a dot in a folder is ignored, and a name
// that starts with its only dot is all extension.
TEST(SeparateRuta, SplitsFolderBaseAndExtension)
{
    struct Case
    {
        const char *path, *folder, *base, *ext;
    };
    const Case cases[] = {
        {"/logs/Errores.txt", "/logs/", "Errores", ".txt"},
        {"/logs/Errores", "/logs/", "Errores", ""},
        {"/logs/datos.csv.csv", "/logs/", "datos.csv", ".csv"},
        {"Errores.txt", "", "Errores", ".txt"},
        {"/a.b/Errores", "/a.b/", "Errores", ""},
        {"/logs/.oculto", "/logs/", "", ".oculto"},
    };
    for (const Case &c : cases) {
        const PartesRuta p = separarRuta(QString::fromUtf8(c.path));
        EXPECT_EQ(p.carpeta, QString::fromUtf8(c.folder)) << c.path;
        EXPECT_EQ(p.base, QString::fromUtf8(c.base)) << c.path;
        EXPECT_EQ(p.extension, QString::fromUtf8(c.ext)) << c.path;
    }
}

TEST(GenerarSecuenciaArchivo, NumbersPastFilesThatExistOrAreHeld)
{
    struct Case
    {
        const char *wished;
        QStringList present; // created, free
        QStringList held;    // created, locked by another process
        const char *without; // result without useExist
        const char *with;    // with useExist
    };
    // The wished name itself is never the answer, even when it is free. With 001 held and 002
    // present but free, the search gives 003 without useExist and 002 with it; a held file is
    // passed over in both modes.
    const Case cases[] = {
        {"Errores.txt", {}, {}, "Errores_001.txt", "Errores_001.txt"},
        {"Errores.txt", {"Errores.txt"}, {}, "Errores_001.txt", "Errores_001.txt"},
        {"Errores.txt", {"Errores_001.txt", "Errores_002.txt"}, {}, "Errores_003.txt", "Errores_001.txt"},
        {"Errores.txt", {}, {"Errores_001.txt"}, "Errores_002.txt", "Errores_002.txt"},
        {"Errores.txt", {"Errores_002.txt"}, {"Errores_001.txt"}, "Errores_003.txt", "Errores_002.txt"},
        {"Errores", {}, {}, "Errores_001", "Errores_001"},
        {"datos.csv.csv", {}, {}, "datos.csv_001.csv", "datos.csv_001.csv"},
    };
    for (const Case &c : cases) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        QStringList held;
        for (const QString &p : c.present)
            touch(dir.filePath(p));
        for (const QString &p : c.held) {
            touch(dir.filePath(p));
            held << dir.filePath(p);
        }
        // Built after the files, since the child opens them without creating them, and kept to the
        // end of the pass so that both calls meet the same locks. With an empty list the child
        // holds nothing.
        const FileHolder holder(held, Hold::Flock);
        const QString wished = dir.filePath(QString::fromUtf8(c.wished));
        EXPECT_EQ(generarSecuenciaArchivo(wished, false), dir.filePath(QString::fromUtf8(c.without))) << c.wished;
        EXPECT_EQ(generarSecuenciaArchivo(wished, true), dir.filePath(QString::fromUtf8(c.with))) << c.wished;
    }
}

TEST(GenerarSecuenciaArchivo, KeepsEveryDigitFromOneThousandOn)
{
    QTemporaryDir dir;
    // Takes every three-digit number, so the next one needs a fourth digit; three is a minimum
    // width and not a limit.
    for (int n = 1; n <= 999; ++n)
        touch(dir.filePath(QString::asprintf("Errores_%03d.txt", n)));
    EXPECT_EQ(generarSecuenciaArchivo(dir.filePath("Errores.txt"), false), dir.filePath("Errores_1000.txt"));
}

TEST(GenerarSecuenciaArchivo, ReturnsAPathThatCannotExistAsBuilt)
{
    // No file can be created in a missing folder, so trying further numbers would never end. The
    // first name is returned without an error, and the caller meets the problem on opening it.
    EXPECT_EQ(generarSecuenciaArchivo("/no/such/folder/Errores.txt", true), "/no/such/folder/Errores_001.txt");
}

TEST(ArchivoenUso, TellsFreeMissingAndHeldFiles)
{
    QTemporaryDir dir;
    const QString free = dir.filePath("libre.txt");
    const QString byFlock = dir.filePath("flock.txt");
    const QString byFcntl = dir.filePath("fcntl.txt");
    touch(free, "contenido");
    touch(byFlock);
    touch(byFcntl);

    EXPECT_FALSE(archivoEnUso(dir.filePath("no-existe.txt")));
    EXPECT_FALSE(archivoEnUso(free));
    // Trying a file for use opens it for writing, so it must be done without truncating it.
    EXPECT_EQ(contents(free), "contenido") << "the test must leave the file as it was";
    EXPECT_FALSE(archivoEnUso(free)) << "nothing stays locked after a test";
    {
        // On Linux flock locks and fcntl record locks do not see each other, so a check that tried
        // only one kind would call one of these files free.
        const FileHolder a({byFlock}, Hold::Flock);
        const FileHolder b({byFcntl}, Hold::Posix);
        EXPECT_TRUE(archivoEnUso(byFlock));
        EXPECT_TRUE(archivoEnUso(byFcntl));
    }
    // Leaving the block ran the holders' destructors, which wait for the child to exit, so the
    // locks are certainly gone here.
    EXPECT_FALSE(archivoEnUso(byFlock)) << "free again once the other process let go";
    EXPECT_FALSE(archivoEnUso(byFcntl));
}

TEST(ArchivoenUso, AFileThatCannotBeOpenedForWritingIsInUse)
{
    // File permissions do not stop root from opening the file for writing, so the case cannot be
    // set up under that account.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root opens read-only files for writing";
    QTemporaryDir dir;
    const QString path = dir.filePath("solo-lectura.txt");
    touch(path);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
    EXPECT_TRUE(archivoEnUso(path));
}

TEST(ArchivoenUso, FollowsSymbolicLinks)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("destino.txt");
    const QString link = dir.filePath("enlace.txt");
    touch(target);
    ASSERT_TRUE(QFile::link(target, link));
    {
        // The lock is on the target and the question is asked about the link, so the check has to
        // open what the link points to.
        const FileHolder h({target}, Hold::Flock);
        EXPECT_TRUE(archivoEnUso(link));
    }
    ASSERT_TRUE(QFile::remove(target));
    EXPECT_FALSE(archivoEnUso(link)) << "a dangling link is a missing file";
}

TEST(GenerarArchivoAleatorio, DrawsAThreeDigitNameBelowOneHundred)
{
    QTemporaryDir dir;
    // The folder is escaped because its path may contain characters that mean something in a
    // pattern. The leading 0 with two digits allows 000 to 099.
    const QRegularExpression shape(
        QRegularExpression::anchoredPattern(QRegularExpression::escape(dir.filePath("Err")) + QStringLiteral("0\\d\\d\\.log")));
    // The names are random, so several draws are checked instead of one.
    for (int i = 0; i < 20; ++i) {
        const QString name = generarArchivoAleatorio(dir.filePath("Err"), "log");
        EXPECT_TRUE(shape.match(name).hasMatch()) << name.toStdString();
    }
}

TEST(GenerarArchivoAleatorio, FindsTheOneFreeNameAndFailsWhenNoneIsFree)
{
    QTemporaryDir dir;
    QStringList all;
    for (int r = 0; r < 100; ++r) {
        all << dir.filePath(QString::asprintf("Err%03d.log", r));
        touch(all.back());
    }
    QStringList allButOne = all;
    // Position and number agree in the list, so this takes out Err057.log and leaves the other 99
    // to be held.
    const QString freeOne = allButOne.takeAt(57);
    {
        // The block releases these locks before all hundred files are locked again below; with
        // both holders alive, the test would mix the two cases.
        const FileHolder h(allButOne, Hold::Flock);
        // With 99 of the 100 names held, a few random tries would usually miss the free one, so
        // the search has to cover the whole range.
        EXPECT_EQ(generarArchivoAleatorio(dir.filePath("Err"), "log"), freeOne)
            << "an existing file that can be opened is reused";
    }
    const FileHolder h(all, Hold::Posix);
    try {
        generarArchivoAleatorio(dir.filePath("Err"), "log");
        FAIL() << "no name is free";
    } catch (const rtl::Exception &e) {
        // The message must name both ends of the range that was tried, so the reader knows which
        // files to free.
        EXPECT_TRUE(e.message().contains("Err000.log")) << e.what();
        EXPECT_TRUE(e.message().contains("Err099.log")) << e.what();
        EXPECT_TRUE(e.message().startsWith("No hay un nombre de archivo libre")) << e.what();
    }
}
