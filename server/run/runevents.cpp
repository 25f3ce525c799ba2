/*
 * Writes the log lines for a run's start, normal end and failure, digging the company and counts
 * out of the call's arguments and replacing or omitting what cannot be read, so that an
 * rtl::Exception from an odd argument does not reach the caller.
 */
#include "server/run/runevents.h"

#include "server/config/serverlog.h"
#include "server/session/context.h"

namespace qbp::server::run {

using namespace qbp::server::config;
using namespace qbp::server::db;
using namespace qbp::server::session;

namespace {

// An empty user or program is shown as a dash, so session 7 alone gives "usuario -, programa -,
// sesión 7".
QString who(const Instance &instance)
{
    return QStringLiteral("usuario %1, programa %2, sesión %3")
        .arg(instance.user.isEmpty() ? QStringLiteral("-") : instance.user,
             instance.program.isEmpty() ? QStringLiteral("-") : instance.program)
        .arg(instance.session);
}

// The company is the second element of the first argument; a missing, short or unconvertible one
// gives "?".
QString requestCompany(const QVector<rtl::Variant> &args)
{
    try {
        if (!args.isEmpty() && args[0].isArray() && args[0].arraySize() > 1)
            return args[0].at(1).toStringOrEmpty();
    } catch (const rtl::Exception &) {
    }
    return QStringLiteral("?");
}

} // namespace

void logRunStart(const Instance &instance, const QVector<rtl::Variant> &args)
{
    logLine(LogLevel::Info, QStringLiteral("Inicio del proceso: empresa %1, %2").arg(requestCompany(args), who(instance)));
}

void logRunEnd(const Instance &instance, const QVector<rtl::Variant> &args, const rtl::Variant &result)
{
    QString counts;
    try {
        // The second argument is expected to hold four counts in the order selected, treated,
        // processed, with error; in any other shape the line ends after the result.
        if (args.size() > 1 && args[1].isArray() && args[1].arraySize() == 4)
            counts = QStringLiteral("%1 seleccionados, %2 tratados, %3 procesados, %4 con error")
                         .arg(args[1].at(0).toStringOrEmpty(), args[1].at(1).toStringOrEmpty(), args[1].at(2).toStringOrEmpty(),
                              args[1].at(3).toStringOrEmpty());
    } catch (const rtl::Exception &) {
    }
    QString code;
    try {
        code = result.toStringOrEmpty();
    } catch (const rtl::Exception &) {
    }
    logLine(LogLevel::Info,
            QStringLiteral("Fin del proceso: empresa %1, %2, resultado %3%4")
                .arg(requestCompany(args), who(instance), code, counts.isEmpty() ? QString() : QStringLiteral(": ") + counts));
}

void logRunFailure(const Instance &instance, const QString &reason)
{
    logLine(LogLevel::Error, QStringLiteral("Fin del proceso con falla: %1: %2").arg(who(instance), reason));
}

} // namespace qbp::server::run
