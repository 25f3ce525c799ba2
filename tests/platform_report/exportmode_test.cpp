// Exported reports hold employee names and amounts: each export leaves a file
// that only its owner may read and write, new or replacing an older one, and
// an export that cannot be written whole says why, naming the user's file.

#include "fixture.h"
#include "support/filemode.h"

#include "platform/core/error.h"
#include "platform/report/docxexport.h"
#include "platform/report/pdfexport.h"
#include "platform/report/preparedfile.h"
#include "platform/report/textexport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace rtl::report;

namespace {

// One export format under test. A factory is kept instead of an object, so that each case starts
// with a new exporter.
struct Exported
{
    const char *name;
    std::function<std::unique_ptr<Export>()> make;
    QByteArray signature; // how the file starts
};

using qbptest::modeOf;

// Reads at most n bytes. A file that cannot be opened gives an empty array, which then fails the
// comparison with a signature or old content.
QByteArray head(const QString &path, int n)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(n) : QByteArray();
}

// Restores the process's file creation mask.
struct Umask
{
    // umask() returns the mask it replaces; the destructor puts that value back, even when an
    // ASSERT leaves the test early.
    mode_t old;
    explicit Umask(mode_t mask) : old(::umask(mask)) {}
    ~Umask() { ::umask(old); }
};

} // namespace

// Runs each format against three starting points: no file, a file others may read, and a link to
// such a file. Each case has its own folder, so the listing at the end shows exactly what the
// export left behind.
TEST(ExportFiles, AreReadableAndWritableByTheirOwnerOnly)
{
    fixture::SampleReport r;
    r.firstRows->append({QStringLiteral("<b>25</b>  Préstamo de Ana Pérez: saldo 1.500.000")});
    r.report.prepare();
    // With 022 a file created with mode 0666 ends up as 0644, readable by others. The 0600
    // expected below must therefore come from the exporter and not from a strict mask. The object
    // needs its name: a temporary would restore the old mask at once.
    const Umask mask(022); // what a desktop session usually has
    const Exported exports[] = {
        {"pdf", [] { return std::make_unique<PdfExport>(); }, "%PDF"},
        {"txt", [] { return std::make_unique<TextExport>(); }, "T"}, // the title line
        {"docx", [] { return std::make_unique<DocxExport>(); }, "PK"},
    };
    enum class Before { Nothing, LooseFile, LinkToLooseFile };
    for (const Exported &e : exports) {
        for (Before before : {Before::Nothing, Before::LooseFile, Before::LinkToLooseFile}) {
            SCOPED_TRACE(std::string(e.name) + " case " + std::to_string(int(before)));
            QTemporaryDir dir;
            const QString name = QStringLiteral("reporte.") + QLatin1String(e.name);
            const QString file = dir.filePath(name);
            const QString target = dir.filePath(QStringLiteral("destino.") + QLatin1String(e.name));
            QStringList expected{name};
            // Stays -1 when there was no earlier file, which skips the check of the old reader.
            int oldReader = -1;
            if (before == Before::LooseFile) {
                qbptest::writeWithMode(file, "viejo", 0644);
                // Opened before the export, so this descriptor stays tied to the old file even if
                // its name later points to a new one.
                oldReader = ::open(QFile::encodeName(file).constData(), O_RDONLY);
            } else if (before == Before::LinkToLooseFile) {
                qbptest::writeWithMode(target, "viejo", 0666);
                // The first argument is the existing file and the second is the link, so the
                // export is given the path of the link.
                ASSERT_TRUE(QFile::link(target, file));
                expected.append(QStringLiteral("destino.") + QLatin1String(e.name));
                oldReader = ::open(QFile::encodeName(target).constData(), O_RDONLY);
            }

            e.make()->exportTo(r.report.prepared(), file);

            // With a link, the mode and content that count are those of the file it points to.
            const QString written = before == Before::LinkToLooseFile ? target : file;
            EXPECT_EQ(modeOf(written), mode_t(0600));
            EXPECT_EQ(head(written, e.signature.size()), e.signature);
            if (before == Before::LinkToLooseFile) {
                EXPECT_TRUE(QFileInfo(file).isSymLink()) << "the link is followed, not replaced";
            }
            if (oldReader >= 0) {
                // Someone who opened the old file before keeps reading the old file.
                char buf[16] = {};
                // The buffer has room for 16 bytes, but exactly the five of "viejo" must come
                // back. Writing into the old file in place would show the new content here.
                EXPECT_EQ(::read(oldReader, buf, sizeof buf), 5);
                EXPECT_EQ(QByteArray(buf, 5), "viejo");
                ::close(oldReader);
            }
            // Hidden and system entries are listed too, so that a leftover temporary file with a
            // leading dot is seen.
            QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
            left.sort();
            expected.sort();
            EXPECT_EQ(left, expected) << "no temporary file is left";
        }
    }
}

// The target folder does not exist. The error is caught by hand rather than with EXPECT_THROW,
// because its message is checked as well.
TEST(ExportFiles, AFileThatCannotBeCreatedFailsAndLeavesNothing)
{
    fixture::SampleReport r;
    r.report.prepare();
    QTemporaryDir dir;
    const std::unique_ptr<Export> exports[] = {std::make_unique<PdfExport>(), std::make_unique<TextExport>(),
                                               std::make_unique<DocxExport>()};
    for (const auto &e : exports) {
        const QString file = dir.filePath(QStringLiteral("no-existe/reporte.") + e->defaultSuffix());
        try {
            e->exportTo(r.report.prepared(), file);
            // Reached only if the export returned without raising.
            ADD_FAILURE() << "exported to " << file.toStdString();
        } catch (const rtl::EInOutError &err) {
            EXPECT_TRUE(err.message().startsWith(QStringLiteral("No se pudo crear el archivo ") + file)) << err.what();
        }
    }
    // Lists folders as well as files, so an exporter that created the missing folder would also
    // fail here.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

namespace {

// Files this process writes may grow to `bytes` only, as on a disk that
// fills up; a write past it fails (EFBIG) instead of raising SIGXFSZ.
struct FileSizeLimit
{
    rlimit old{};
    void (*oldHandler)(int);
    // The signal is ignored before the limit is lowered; otherwise a write past the limit could
    // end the process instead of returning an error.
    explicit FileSizeLimit(rlim_t bytes) : oldHandler(::signal(SIGXFSZ, SIG_IGN))
    {
        ::getrlimit(RLIMIT_FSIZE, &old);
        rlimit limit = old;
        // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the
        // soft one again without special rights.
        limit.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    // Undone in reverse order: the limit goes first, while the signal is still ignored.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &old);
        ::signal(SIGXFSZ, oldHandler);
    }
};

} // namespace

// Runs the three exporters and savePrepared() through the same steps: fail under a size limit,
// keep the old file, then succeed without the limit.
TEST(ExportFiles, AFullDiskFailsNamingTheChosenFileAndKeepsTheOldOne)
{
    fixture::SampleReport r;
    for (int i = 0; i < 400; ++i)
        r.firstRows->append(
            {QStringLiteral("<b>%1</b>  Préstamo %2 de Ana Pérez: saldo %3").arg(i).arg(i * 7919).arg(i * 104729)});
    r.report.prepare();
    const PreparedReport &prepared = r.report.prepared();
    using Write = std::function<void(const QString &)>;
    // savePrepared() is a free function, so each format is wrapped in a callable that takes just
    // the path.
    const struct
    {
        const char *suffix;
        Write write;
    } formats[] = {
        {"pdf", [&](const QString &f) { PdfExport().exportTo(prepared, f); }},
        {"docx", [&](const QString &f) { DocxExport().exportTo(prepared, f); }},
        {"txt", [&](const QString &f) { TextExport().exportTo(prepared, f); }},
        {"qbpr", [&](const QString &f) { savePrepared(prepared, f); }},
    };
    for (const auto &format : formats) {
        SCOPED_TRACE(format.suffix);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("errores.") + QLatin1String(format.suffix));
        qbptest::writeWithMode(file, "viejo", 0600);
        // Each format writes far more than this: the first write is cut
        // short, the next one fails.
        QString message;
        try {
            // Lives inside the try block, so the normal limit is back before the catch body runs
            // and before the checks print anything.
            const FileSizeLimit limit(3000);
            format.write(file);
        } catch (const rtl::EInOutError &e) {
            message = e.message();
        }
        // The system reports EFBIG here, yet the user must read the same reason as for a full
        // disk.
        EXPECT_TRUE(message.contains(QStringLiteral("No queda espacio en el dispositivo"))) << message.toStdString();
        EXPECT_TRUE(message.contains(file)) << message.toStdString();
        EXPECT_FALSE(message.contains(QStringLiteral("/.errores")) || message.contains(QStringLiteral(".qbp-pdf")))
            << "names a temporary file: " << message.toStdString();
        // Asking for 100 bytes and getting only these five shows that the old file is whole and
        // nothing was added.
        EXPECT_EQ(head(file, 100), "viejo");
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(file).fileName()});
        // With room again the same export succeeds.
        format.write(file);
        // The finished file is larger than the limit, which proves that the limited run could not
        // have succeeded.
        EXPECT_GT(QFileInfo(file).size(), 3000);
    }
}

// Uses the Linux device /dev/full, where every write fails with ENOSPC. The writer holds small
// pieces back, so the error appears at the flush and must still be known afterwards.
TEST(ExportFiles, AWriteToAFullDeviceKeepsItsReason)
{
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        // The inner block ends the writer's life before the descriptor it was given is closed.
        detail::DescriptorWriter device(fd);
        EXPECT_EQ(device.write("x"), 1) << "held until the block is full or flushed";
        EXPECT_FALSE(device.flushHeld());
        EXPECT_EQ(device.failure(), ENOSPC);
        EXPECT_EQ(device.errorString(), QStringLiteral("No queda espacio en el dispositivo"));
        // After the failure a block of 1 << 17 = 131072 bytes must be refused with -1, not
        // accepted as held.
        EXPECT_EQ(device.write(QByteArray(1 << 17, 'x')), -1);
    }
    ::close(fd);
}
