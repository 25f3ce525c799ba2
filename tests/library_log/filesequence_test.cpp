// Numbered and random file names, and files held by another process.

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

using namespace gnlog;

namespace {

enum class Lock { Flock, Posix };

// A child process that opens files and holds a lock on each until it is
// destroyed: "another program" holding them exclusively.
class Holder
{
public:
    Holder(const QStringList &paths, Lock kind)
    {
        std::vector<QByteArray> names;
        for (const QString &p : paths)
            names.push_back(QFile::encodeName(p));
        int ready[2], release[2];
        EXPECT_EQ(::pipe(ready), 0);
        EXPECT_EQ(::pipe(release), 0);
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only system calls in the child.
            ::close(ready[0]);
            ::close(release[1]);
            for (const QByteArray &n : names) {
                const int fd = ::open(n.constData(), O_RDWR);
                if (fd < 0)
                    ::_exit(2);
                if (kind == Lock::Flock) {
                    if (::flock(fd, LOCK_EX) != 0)
                        ::_exit(3);
                } else {
                    struct flock l = {};
                    l.l_type = F_WRLCK;
                    l.l_whence = SEEK_SET;
                    if (::fcntl(fd, F_SETLK, &l) != 0)
                        ::_exit(3);
                }
            }
            const char ok = 'k';
            (void)!::write(ready[1], &ok, 1);
            char c;
            (void)!::read(release[0], &c, 1); // until the parent closes its end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        m_release = release[1];
        char c = 0;
        EXPECT_EQ(::read(ready[0], &c, 1), 1) << "the child could not lock the files";
        ::close(ready[0]);
    }
    ~Holder()
    {
        ::close(m_release);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    Holder(const Holder &) = delete;
    Holder &operator=(const Holder &) = delete;

private:
    pid_t m_pid = -1;
    int m_release = -1;
};

void touch(const QString &path, const QByteArray &content = "x")
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(content);
}

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(SeparateRuta, SplitsFolderBaseAndExtension)
{
    struct Case { const char *path, *folder, *base, *ext; };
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
    struct Case {
        const char *wished;
        QStringList present; // created, free
        QStringList held;    // created, locked by another process
        const char *without; // result without useExist
        const char *with;    // with useExist
    };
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
        const Holder holder(held, Lock::Flock);
        const QString wished = dir.filePath(QString::fromUtf8(c.wished));
        EXPECT_EQ(generarSecuenciaArchivo(wished, false), dir.filePath(QString::fromUtf8(c.without))) << c.wished;
        EXPECT_EQ(generarSecuenciaArchivo(wished, true), dir.filePath(QString::fromUtf8(c.with))) << c.wished;
    }
}

TEST(GenerarSecuenciaArchivo, KeepsEveryDigitFromOneThousandOn)
{
    QTemporaryDir dir;
    for (int n = 1; n <= 999; ++n)
        touch(dir.filePath(QString::asprintf("Errores_%03d.txt", n)));
    EXPECT_EQ(generarSecuenciaArchivo(dir.filePath("Errores.txt"), false), dir.filePath("Errores_1000.txt"));
}

TEST(GenerarSecuenciaArchivo, ReturnsAPathThatCannotExistAsBuilt)
{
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
    EXPECT_EQ(contents(free), "contenido") << "the test must leave the file as it was";
    EXPECT_FALSE(archivoEnUso(free)) << "nothing stays locked after a test";
    {
        const Holder a({byFlock}, Lock::Flock);
        const Holder b({byFcntl}, Lock::Posix);
        EXPECT_TRUE(archivoEnUso(byFlock));
        EXPECT_TRUE(archivoEnUso(byFcntl));
    }
    EXPECT_FALSE(archivoEnUso(byFlock)) << "free again once the other process let go";
    EXPECT_FALSE(archivoEnUso(byFcntl));
}

TEST(ArchivoenUso, AFileThatCannotBeOpenedForWritingIsInUse)
{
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
        const Holder h({target}, Lock::Flock);
        EXPECT_TRUE(archivoEnUso(link));
    }
    ASSERT_TRUE(QFile::remove(target));
    EXPECT_FALSE(archivoEnUso(link)) << "a dangling link is a missing file";
}

TEST(GenerarArchivoAleatorio, DrawsAThreeDigitNameBelowOneHundred)
{
    QTemporaryDir dir;
    const QRegularExpression shape(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(dir.filePath("Err")) + QStringLiteral("0\\d\\d\\.log")));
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
    const QString freeOne = allButOne.takeAt(57);
    {
        const Holder h(allButOne, Lock::Flock);
        EXPECT_EQ(generarArchivoAleatorio(dir.filePath("Err"), "log"), freeOne)
            << "an existing file that can be opened is reused";
    }
    const Holder h(all, Lock::Posix);
    try {
        generarArchivoAleatorio(dir.filePath("Err"), "log");
        FAIL() << "no name is free";
    } catch (const rtl::Exception &e) {
        EXPECT_TRUE(e.message().contains("Err000.log")) << e.what();
        EXPECT_TRUE(e.message().contains("Err099.log")) << e.what();
        EXPECT_TRUE(e.message().startsWith("No hay un nombre de archivo libre")) << e.what();
    }
}
