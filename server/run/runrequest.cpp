/*
 * Turns the five-element variant of a run request into a checked RunRequest, or throws. The
 * elements are read in order through the argument helpers, each with the Spanish name its error
 * message will show. The date limit is then derived from the process date and the months, and the
 * statement text, read first, is parsed last. The first check that fails decides the error.
 */
#include "server/run/runrequest.h"

#include "platform/data/datapacket.h"
#include "platform/wire/fault.h"
#include "server/run/doubtfulcollection.h"
#include "server/session/arguments.h"

namespace qbp::server::run {

using namespace qbp::server::config;
using namespace qbp::server::db;
using namespace qbp::server::session;

using rtl::Variant;
using rtl::wire::ERemoteError;
using rtl::wire::FaultKind;

namespace {

[[noreturn]] void badRequest(const QString &message)
{
    throw ERemoteError(FaultKind::BadArguments, message);
}

const QString Where = QStringLiteral("Procesar");

rtl::TDateTime processDate(const Variant &packetText)
{
    const QString text = argument::text(packetText, Where, QStringLiteral("el paquete de la fecha de proceso (elemento 3)"), -1);
    rtl::DataPacket packet;
    try {
        packet = rtl::readDataPacket(text.toUtf8());
    } catch (const rtl::Exception &e) {
        badRequest(QStringLiteral("Solicitud del proceso no válida: la fecha de proceso no se pudo leer (%1)").arg(e.message()));
    }
    // The loop does not stop at a match, so of two fields named FEC_PROC, in whatever case, the
    // last one counts.
    int index = -1;
    for (int i = 0; i < packet.fields.size(); ++i)
        if (packet.fields.at(i).name.compare(QLatin1String("FEC_PROC"), Qt::CaseInsensitive) == 0)
            index = i;
    // The row's length is tested before at(index), as a row may hold fewer values than the packet
    // has fields. Only the first row is used.
    if (index < 0 || packet.rows.empty() || packet.rows.front().size() <= index || packet.rows.front().at(index).isEmptyOrNull())
        badRequest(QStringLiteral("Solicitud del proceso no válida: falta la fecha de proceso FEC_PROC"));
    return argument::date(packet.rows.front().at(index), Where, QStringLiteral("la fecha de proceso FEC_PROC"));
}

// The latest qualifying capitalisation date; refused when it leaves the
// calendar's years.
rtl::TDateTime capitalisationLimit(rtl::TDateTime procDate, int months)
{
    quint16 y, m, d;
    rtl::DecodeDate(procDate, y, m, d);
    // Months counted from year 0: March 2024 less 6 is 24290 - 6 = 24284, September 2023. January
    // of year 1 is 12 and December 9999 is 119999, hence the bounds below. A negative `months`
    // moves the date forward, so the upper bound matters too.
    const int total = int(y) * 12 + (int(m) - 1) - months;
    if (total < 12 || total >= 10000 * 12)
        argument::refuse(Where, QStringLiteral("el número de meses (elemento 4)"),
                         QStringLiteral("la fecha de proceso menos %1 meses queda fuera de los años 1 a 9999").arg(months));
    return rtl::IncMonth(procDate, -months);
}

} // namespace

RunRequest readRunRequest(const Variant &request)
{
    if (!request.isArray() || request.arraySize() != 5)
        badRequest(QStringLiteral("Solicitud del proceso no válida: se esperaban cinco elementos"));
    RunRequest r;
    const QString statement = argument::text(request.at(0), Where, QStringLiteral("la sentencia de selección (elemento 0)"), -1);
    r.company = argument::int16(request.at(1), Where, QStringLiteral("el código de empresa (elemento 1)"));
    r.session = argument::int32(request.at(2), Where, QStringLiteral("el número de sesión (elemento 2)"));
    r.procDate = processDate(request.at(3));
    r.months = argument::int16(request.at(4), Where, QStringLiteral("el número de meses (elemento 4)"));
    r.limit = capitalisationLimit(r.procDate, r.months);
    r.conditions = parseSelection(statementLines(statement));
    return r;
}

} // namespace qbp::server::run
