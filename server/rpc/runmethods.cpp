/*
 * Lets a client simulate the process, look up a run, reverse one, and read the run history and a
 * run's error lines. Two entry points choose a handler by name and tell the caller when the name
 * is not theirs. A method takes its request array from args[0], leaves its result in args[1] and
 * an error text in args[2], and returns a status. A provider takes named parameters and writes
 * rows to a PacketSink. The lookups, the reversal and the providers go on only for the session's
 * company. Malformed requests raise ERemoteError, while a method's refusal is an ordinary answer.
 */
#include "server/rpc/runmethods.h"

#include "platform/data/dataerror.h"
#include "server/config/serverlog.h"
#include "server/db/statements.h"
#include "server/run/reversal.h"
#include "server/run/runhistory.h"
#include "server/run/simulation.h"
#include "server/session/arguments.h"

#include <utility>

namespace qbp::server::rpc {

using namespace qbp::server::db;
using namespace qbp::server::run;
using rtl::FieldDef;
using rtl::FieldType;
using rtl::Variant;
using rtl::wire::ERemoteError;
using rtl::wire::FaultKind;
using rtl::wire::paramValue;
using rtl::wire::ProviderParam;
using session::CallContext;
namespace contract = qbp::contract;

namespace {

// The status follows from the error text: no text gives 0, any text gives 1. Both output slots are
// overwritten whatever the client sent in them. A result and an error may go out together, as
// simular does.
Variant answer(QVector<Variant> &args, const Variant &out, const QString &error = {})
{
    args[1] = out;
    args[2] = Variant::fromString(error);
    return Variant::fromInt32(error.isEmpty() ? 0 : 1);
}

// The empty Variant clears args[1], so a value the client sent there does not come back looking
// like a result.
Variant refused(QVector<Variant> &args, const QString &error)
{
    return answer(args, Variant(), error);
}

// The request array's elements, checked: `count` of them.
const Variant &element(const QString &method, const QVector<Variant> &args, int count, int i)
{
    // A value that is not an array is refused like an array of the wrong length, before at(i) is
    // reached. With count 2, arrays of one or three elements raise BadArguments.
    const Variant &in = args[0];
    if (!in.isArray() || in.arraySize() != count)
        throw ERemoteError(FaultKind::BadArguments,
                           QStringLiteral("Argumentos no válidos para %1: se esperaban %2 elementos").arg(method).arg(count));
    return in.at(i);
}

// Who may see and reverse the runs of `company`: the session's company.
QString companyRefusal(const CallContext &ctx, qint16 company)
{
    // An empty text means the company is allowed. Methods hand a refusal to refused(), while
    // providerCompany throws it, since a provider has no argument to carry it back.
    if (company == ctx.instance.company)
        return {};
    return QStringLiteral("La empresa %1 no es la de la sesión (%2): sus procesos no se pueden consultar ni reversar desde"
                          " ella.")
        .arg(company)
        .arg(ctx.instance.company);
}

// The request goes on to simulateDoubtfulCollection as it came; this method only lays the outcome
// out in the positions the contract fixes. A client reads the array by those positions, so a value
// moved to another index would be misread.
Variant simular(CallContext &ctx, QVector<Variant> &args)
{
    const Simulation s = simulateDoubtfulCollection(ctx, args[0]);
    rtl::VariantArray out(contract::SimulacionCampos);
    out[contract::SimulacionSeleccionados] = Variant::fromInt32(s.selected);
    out[contract::SimulacionTratados] = Variant::fromInt32(s.selected);
    out[contract::SimulacionRegistrados] = Variant::fromInt32(s.recorded);
    out[contract::SimulacionConError] = Variant::fromInt32(s.errors);
    // The balance is counted in cents and leaves as a double in whole units: 123456 becomes
    // 1234.56.
    out[contract::SimulacionSaldo] = Variant::fromDouble(double(s.balanceCents) / 100.0);
    out[contract::SimulacionLineas] = Variant::fromString(s.lines.join(QStringLiteral("\r\n")));
    out[contract::SimulacionLimite] = Variant::fromDate(s.limit);
    config::logLine(config::LogLevel::Info,
                    QStringLiteral("Simulación del proceso: usuario %1, sesión %2: %3 seleccionados, %4 a registrar por %5,"
                                   " %6 con error")
                        .arg(ctx.instance.user)
                        .arg(ctx.instance.session)
                        .arg(s.selected)
                        .arg(s.recorded)
                        .arg(moneyText(double(s.balanceCents) / 100.0))
                        .arg(s.errors));
    // Credits with errors do not discard the simulation. With 2 errors the client gets the full
    // array in args[1], this text in args[2] and status 1; with none, the text is empty and the
    // status 0.
    const QString error =
        s.errors > 0 ? QStringLiteral("Simulación: %1 créditos con error; ver el detalle del log de errores").arg(s.errors)
                     : QString();
    return answer(args, Variant::fromArray(std::move(out)), error);
}

Variant corridaEnCurso(CallContext &ctx, QVector<Variant> &args)
{
    const qint16 company = session::argument::int16(element(contract::MetodoCorridaEnCurso, args, 1, 0),
                                                    contract::MetodoCorridaEnCurso, QStringLiteral("la empresa (elemento 0)"));
    if (const QString refusal = companyRefusal(ctx, company); !refusal.isEmpty())
        return refused(args, refusal);
    // Finding no run is not an error: the client gets an empty result with status 0. The last
    // argument is true here and false in corrida, which is what sets the two lookups apart.
    const std::optional<RunRecord> run = latestRunOf(ctx.db.connection(), company, ctx.instance.user, true);
    return answer(args, run ? run->toVariant() : Variant());
}

// The request [company, run] of "Corrida" and "Reversar".
std::pair<qint16, qint32> companyAndRun(const QString &m, QVector<Variant> &args)
{
    // Braces evaluate left to right, so the company is checked before the run number, and a
    // request with both wrong complains of the company.
    return {session::argument::int16(element(m, args, 2, 0), m, QStringLiteral("la empresa (elemento 0)")),
            session::argument::int32(element(m, args, 2, 1), m, QStringLiteral("la corrida (elemento 1)"))};
}

Variant corrida(CallContext &ctx, QVector<Variant> &args)
{
    const auto [company, runNo] = companyAndRun(contract::MetodoCorrida, args);
    if (const QString refusal = companyRefusal(ctx, company); !refusal.isEmpty())
        return refused(args, refusal);
    QSqlDatabase db = ctx.db.connection();
    // Run number 0 asks for the session user's latest run in the company. Another number is read
    // by itself, without the company, which is why the company is compared afterwards.
    const std::optional<RunRecord> run = runNo == 0 ? latestRunOf(db, company, ctx.instance.user, false) : readRun(db, runNo);
    // A run that was not found skips this test and gives an empty result with status 0; a run of
    // another company is refused with status 1.
    if (run && run->company != company)
        return refused(args, QStringLiteral("La corrida %1 no es de la empresa %2").arg(runNo).arg(company));
    return answer(args, run ? run->toVariant() : Variant());
}

Variant reversar(CallContext &ctx, QVector<Variant> &args)
{
    const auto [company, runNo] = companyAndRun(contract::MetodoReversar, args);
    if (const QString refusal = companyRefusal(ctx, company); !refusal.isEmpty())
        return refused(args, refusal);
    const Reversal r = reverseRun(ctx, company, runNo);
    // Logged before the outcome is tested, so a rejected reversal leaves a line too. The rejection
    // passes both texts to one arg call, which fills them in a single pass: a "%1" inside the
    // first is not replaced by the second.
    config::logLine(config::LogLevel::Info,
                    r.done ? QStringLiteral("Corrida %1 de la empresa %2 reversada por %3: %4 créditos, %5")
                                 .arg(runNo)
                                 .arg(company)
                                 .arg(ctx.instance.user)
                                 .arg(r.loans)
                                 .arg(moneyText(r.balance))
                           : QStringLiteral("Reversión rechazada (usuario %1): %2").arg(ctx.instance.user, r.refusal));
    if (!r.done)
        return refused(args, r.refusal);
    // The result is a two-element array, loans first and balance second.
    return answer(args, rtl::VarArrayOf({Variant::fromInt32(r.loans), Variant::fromDouble(r.balance)}));
}

// Size stays 0 for the fields declared below without a length; the string and fixed-character
// fields pass theirs, such as 8 for COD_USUA.
FieldDef def(const char *name, FieldType type, int size = 0)
{
    FieldDef d;
    d.name = QString::fromLatin1(name);
    d.type = type;
    d.size = size;
    return d;
}

// Reads one named parameter and converts it with check, whose return type also fixes the type of
// the default. An empty or null value raises BadArguments when required and otherwise gives the
// default, without calling check. For PIN_NUM_FILA, null gives 50, but a sent 0 goes through check
// and is left for the caller's range test.
template <typename Check>
auto param(const QString &provider, const QVector<ProviderParam> &params, const char *name, bool required, Check check,
           decltype(check(Variant(), QString(), QString())) otherwise)
{
    const Variant v = paramValue(params, name);
    if (v.isEmptyOrNull()) {
        if (required)
            throw ERemoteError(
                FaultKind::BadArguments,
                QStringLiteral("Proveedor %1: falta el valor del parámetro %2").arg(provider, QLatin1String(name)));
        return otherwise;
    }
    return check(v, QStringLiteral("Proveedor ") + provider, QStringLiteral("el parámetro ") + QLatin1String(name));
}

// Blank lines are tolerated: a list of "" and "  " passes, while one line with visible text raises
// StatementRefused.
void requireNoCommandText(const QString &provider, const QStringList &commandText)
{
    for (const QString &line : commandText)
        if (!line.trimmed().isEmpty())
            throw ERemoteError(FaultKind::StatementRefused,
                               QStringLiteral("Proveedor %1: no acepta texto de sentencia del cliente").arg(provider));
}

qint16 providerCompany(const CallContext &ctx, const QString &name, const QVector<ProviderParam> &params)
{
    // The qint16(0) is never returned, because the parameter is required; it is there to complete
    // the call.
    const qint16 company = param(name, params, "PSM_COD_EMPR", true, session::argument::int16, qint16(0));
    if (const QString refusal = companyRefusal(ctx, company); !refusal.isEmpty())
        throw ERemoteError(FaultKind::BadArguments, QStringLiteral("Proveedor %1: %2").arg(name, refusal));
    return company;
}

void history(CallContext &ctx, const QString &name, const QStringList &commandText, const QVector<ProviderParam> &params,
             PacketSink &out)
{
    // The checks and the query all come before the single write, so bad input raises while the
    // sink is still empty.
    requireNoCommandText(name, commandText);
    const qint16 company = providerCompany(ctx, name, params);
    const qint32 before = param(name, params, "PIN_RMT_CORR", false, session::argument::int32, 0);
    const qint32 rows = param(name, params, "PIN_NUM_FILA", false, session::argument::int32, 50);
    // Tested after the default is applied. 1 and 500 are accepted, 0 and 501 raise, and so the
    // number asked of runHistory stays bounded.
    if (rows < 1 || rows > 500)
        throw ERemoteError(FaultKind::BadArguments,
                           QStringLiteral("Proveedor %1: PIN_NUM_FILA va de 1 a 500 filas por página").arg(name));
    // The order must match the positions of RunRecord::toVariant, whose array becomes the row as
    // it stands. A column added to one needs its place in the other. The list is built once, on
    // the first call, and reused.
    static const QVector<FieldDef> fields = {
        def("RMT_CORR", FieldType::Integer),   def("COD_EMPR", FieldType::SmallInt),     def("RMT_LOGP", FieldType::Integer),
        def("COD_USUA", FieldType::String, 8), def("IND_ESTA", FieldType::FixedChar, 1), def("NOM_ESTA", FieldType::String, 20),
        def("FEC_PROC", FieldType::DateTime),  def("NUM_MESE", FieldType::SmallInt),     def("FEC_CAPI", FieldType::DateTime),
        def("FEC_INIC", FieldType::DateTime),  def("FEC_FINA", FieldType::DateTime),     def("NUM_REGI", FieldType::Integer),
        def("NRO_REGI", FieldType::Integer),   def("NRO_PROC", FieldType::Integer),      def("NRO_ERRO", FieldType::Integer),
        def("VAL_SALD", FieldType::Float),     def("SEG_DURA", FieldType::Integer),      def("USU_REVE", FieldType::String, 8),
        def("FEC_REVE", FieldType::DateTime),  def("VER_PROG", FieldType::String, 20),
    };
    std::vector<rtl::DataRow> data;
    for (const RunRecord &r : runHistory(ctx.db.connection(), company, before, rows)) {
        rtl::DataRow row = r.toVariant().array();
        // These two columns are declared SmallInt, so their values are replaced by 16-bit ones to
        // agree with the field list.
        row[contract::CorridaEmpresa] = Variant::fromInt16(r.company);
        row[contract::CorridaMeses] = Variant::fromInt16(qint16(r.months));
        data.push_back(std::move(row));
    }
    out.write(fields, data);
}

void runErrors(CallContext &ctx, const QString &name, const QStringList &commandText, const QVector<ProviderParam> &params,
               PacketSink &out)
{
    requireNoCommandText(name, commandText);
    const qint16 company = providerCompany(ctx, name, params);
    const qint32 runNo = param(name, params, "PIN_RMT_CORR", true, session::argument::int32, 0);
    static const QVector<FieldDef> fields = {def("COD_EMPR", FieldType::SmallInt),     def("RMT_LOGP", FieldType::Integer),
                                             def("COD_USUA", FieldType::FixedChar, 8), def("COD_PROG", FieldType::FixedChar, 8),
                                             def("FEC_PROC", FieldType::DateTime),     def("RMT_ERRO", FieldType::Integer),
                                             def("TXT_ERRO", FieldType::Memo)};
    QSqlDatabase db = ctx.db.connection();
    std::vector<rtl::DataRow> rows;
    // An unknown run and a run of another company look the same here: the fields are written with
    // no rows. corrida, by contrast, refuses the second case.
    if (const std::optional<RunRecord> run = readRun(db, runNo); run && run->company == company) {
        const QString lines = runLines(db, runNo);
        // The run's lines travel together in the memo of one row, with RMT_ERRO 0. A run without
        // lines gives no row, not a row with an empty memo.
        if (!lines.isEmpty())
            rows.push_back({Variant::fromInt16(run->company), Variant::fromInt32(run->session), Variant::fromString(run->user),
                            Variant::fromString(run->program), Variant::fromDate(run->procDate), Variant::fromInt32(0),
                            Variant::fromString(lines)});
    }
    out.write(fields, rows);
}

} // namespace

// The optional tells whether the name was handled, not whether it succeeded: a refusal is a
// present value of 1. Callers must test for presence and then read the status.
std::optional<Variant> callRunMethod(CallContext &ctx, const QString &name, QVector<Variant> &args)
{
    using Method = Variant (*)(CallContext &, QVector<Variant> &);
    // A new method needs an entry here and the same signature, with args changed in place.
    const struct
    {
        const QString &name;
        Method method;
    } methods[] = {
        {contract::MetodoSimular, simular},
        {contract::MetodoCorridaEnCurso, corridaEnCurso},
        {contract::MetodoCorrida, corrida},
        {contract::MetodoReversar, reversar},
    };
    for (const auto &m : methods) {
        if (name != m.name)
            continue;
        // The handlers index args[0] to args[2] without looking at the size, so the count is
        // settled here first. It is checked only once a name has matched; other names leave
        // whatever their count.
        if (args.size() != 3)
            throw ERemoteError(FaultKind::BadArguments,
                               QStringLiteral("Argumentos no válidos para %1: se esperaban tres argumentos y llegaron %2")
                                   .arg(name)
                                   .arg(args.size()));
        // Only a database error becomes a method answer, with the text from logDatabaseFailure in
        // args[2] and status 1. ERemoteError from the argument checks passes through to the
        // caller.
        try {
            return m.method(ctx, args);
        } catch (const rtl::EDatabaseError &e) {
            return refused(args, config::logDatabaseFailure(e.message()));
        }
    }
    return std::nullopt;
}

bool fetchRunProvider(CallContext &ctx, const QString &name, const QStringList &commandText, const QVector<ProviderParam> &params,
                      PacketSink &out)
{
    // An unknown name returns false with the sink untouched, so the caller can still offer the
    // request elsewhere. Failures inside a handler leave as exceptions, never as false.
    if (name == contract::ProveedorHistorial)
        history(ctx, name, commandText, params, out);
    else if (name == contract::ProveedorErroresCorrida)
        runErrors(ctx, name, commandText, params, out);
    else
        return false;
    return true;
}

} // namespace qbp::server::rpc
