/*
 * Answers two questions for the program's start and its scripts: which certificate the transport
 * plan uses, and whether standard output already ends in the journal. Results go to standard
 * output and reasons for failure to standard error, so a script can capture the path alone.
 */
#include "server/admin/certificate.h"

#include "platform/core/error.h"
#include "server/config/serverconfig.h"
#include "server/config/tlscert.h"

#include <QFileInfo>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace qbp::server::admin {

using namespace config;

int mandatoCertificado(const QString &settingsPath)
{
    try {
        const QString path = settingsPath.isEmpty() ? ServerSettings::defaultPath() : settingsPath;
        if (!QFileInfo::exists(path))
            throw rtl::Exception(QStringLiteral("No existe el archivo de configuración %1").arg(path));
        const TransportPlan plan = planTransport(ServerSettings::load(path));
        if (!plan.tls) {
            std::fprintf(stderr, "qbp-server: La configuración no tiene certificado: el servidor atiende sin cifrar\n");
            return 1;
        }
        std::printf("%s\n", qPrintable(plan.certificatePath));
        return 0;
    } catch (const rtl::Exception &e) {
        std::fprintf(stderr, "qbp-server: %s\n", qPrintable(e.message()));
        return 1;
    }
}

bool outputIsJournal()
{
    // JOURNAL_STREAM is "device:inode" of the stream systemd connected.
    const char *stream = std::getenv("JOURNAL_STREAM");
    struct stat st = {};
    if (!stream || ::fstat(1, &st) != 0)
        return false;
    // Both numbers must match descriptor 1: the variable is inherited even when output was
    // redirected to a file, and then the inode differs.
    unsigned long long dev = 0, ino = 0;
    return std::sscanf(stream, "%llu:%llu", &dev, &ino) == 2 && dev == st.st_dev && ino == st.st_ino;
}

} // namespace qbp::server::admin
