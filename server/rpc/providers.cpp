/*
 * Answers data requests by provider name: each name leads to a function that checks what the
 * client sent, builds its query and writes the rows into the caller's PacketSink. Control enters
 * at fetchProvider, which first offers the request to the run providers and then looks the name up
 * in a fixed table. The handlers share no state of their own; the connection, the SQL dialect and
 * the identity of the session come from the CallContext. Arguments are checked before the main
 * query is prepared, and a refusal leaves as an ERemoteError. Handlers whose rows need amending
 * read them into memory first, the others let the sink run the query.
 */
#include "server/rpc/providers.h"

#include "server/rpc/runmethods.h"
#include "server/session/bounds.h"

#include "platform/data/datapacket.h"
#include "server/db/statements.h"
#include "server/run/doubtfulcollection.h"
#include "server/run/selection.h"
#include "server/session/arguments.h"

#include <QSqlQuery>
#include <optional>
#include <tuple>

namespace qbp::server::rpc {

using namespace qbp::server::config;
using namespace qbp::server::db;
using namespace qbp::server::session;
using namespace qbp::server::run;

using rtl::FieldDef;
using rtl::FieldType;
using rtl::Variant;
using rtl::wire::ERemoteError;
using rtl::wire::FaultKind;
using rtl::wire::paramValue;
using rtl::wire::ProviderParam;

namespace {

// The field order in a handler must follow its SELECT list, because readRows and PacketSink pair
// column i with field i and never look at the names.
FieldDef def(const char *name, FieldType type, int size = 0, bool required = false)
{
    FieldDef d;
    d.name = QString::fromLatin1(name);
    d.type = type;
    d.size = size;
    d.required = required;
    return d;
}

// Being [[noreturn]], it can end a function such as geography without a return after it.
[[noreturn]] void refuse(const QString &provider, const QString &why)
{
    throw ERemoteError(FaultKind::StatementRefused, QStringLiteral("Proveedor %1: %2").arg(provider, why));
}

// Blank lines pass: {"", "  "} is accepted, while a single line with visible text refuses the
// request.
void requireNoCommandText(const QString &provider, const QStringList &commandText)
{
    for (const QString &line : commandText)
        if (!line.trimmed().isEmpty())
            refuse(provider, QStringLiteral("no acepta texto de sentencia del cliente"));
}

// A parameter that must have a value, checked by `check` (one of argument::).
template <typename Check>
auto requiredParam(const QString &provider, const QVector<ProviderParam> &params, const char *name, Check &&check)
{
    // Empty and null are turned away here, so `check` only ever sees a value. Its result type
    // becomes the type of the whole call, and the two texts passed to it name the provider and the
    // parameter for its messages.
    const Variant v = paramValue(params, name);
    if (v.isEmptyOrNull())
        throw ERemoteError(FaultKind::BadArguments,
                           QStringLiteral("Proveedor %1: falta el valor del parámetro %2").arg(provider, QLatin1String(name)));
    return check(v, QStringLiteral("Proveedor ") + provider, QStringLiteral("el parámetro ") + QLatin1String(name));
}

// Raises the refusal of a company or run the session may not reach.
void requireReach(const QString &provider, const QString &refusal)
{
    // An empty `refusal` means the access is allowed; other text becomes the message of the fault.
    if (!refusal.isEmpty())
        throw ERemoteError(FaultKind::BadArguments, QStringLiteral("Proveedor %1: %2").arg(provider, refusal));
}

// The company whose loans a fetch may reach: the request's PSM_COD_EMPR,
// else the company the session logged in with. The server adds the
// restriction itself, whatever the client's conditions say.
qint16 loanCompany(CallContext &ctx, const QString &provider, const QVector<ProviderParam> &params)
{
    // A parameter sent empty counts as not sent, so the session's company applies rather than a
    // fault for a missing value.
    if (!paramValue(params, "PSM_COD_EMPR").isEmptyOrNull()) {
        const qint16 company = requiredParam(provider, params, "PSM_COD_EMPR", argument::int16);
        // Only a company named by the client needs this check; the fallback below is the session's
        // own.
        requireReach(provider, foreignCompany(ctx.instance, company));
        return company;
    }
    // The session holds the company as 32 bits, so it goes through the same 16-bit check as the
    // parameter instead of a plain cast.
    return argument::int16(Variant::fromInt32(ctx.instance.company), QStringLiteral("Proveedor ") + provider,
                           QStringLiteral("la empresa de la sesión"));
}

// The statement is put together from the fixed selection lines, the conditions parsed out of the
// client's text and the company condition. Values travel as named placeholders, so each
// placeholder in the joined text needs its bindValue before the sink executes the query.
void loans(CallContext &ctx, const QString &name, const QStringList &commandText, const QVector<ProviderParam> &params,
           PacketSink &out)
{
    const QVector<SearchCondition> conditions = parseSelection(commandText);
    const double limit = requiredParam(name, params, "P_FEC_CAPI", argument::date);
    const qint16 company = loanCompany(ctx, name, params);
    QString text = sql::selectionLines().join(QStringLiteral("\r\n"));
    for (const SearchCondition &c : conditions)
        text += QStringLiteral("\r\n") + c.sql;
    // Added after the client's conditions and on every call, so a request without conditions is
    // still held to one company.
    text += QStringLiteral("\r\n") + companyCondition();
    QSqlQuery q = prepare(ctx.db.connection(), text);
    q.bindValue(QStringLiteral(":P_FEC_CAPI"), sqlDateText(limit));
    q.bindValue(companyPlaceholder(), company);
    // Each condition carries its own placeholder and type, which makes the binding independent of
    // the order of the conditions.
    for (const SearchCondition &c : conditions)
        q.bindValue(c.placeholder, rtl::sql::toSqlValue(c.value, c.type, ctx.db.dialect()));
    out.write(q, selectionFieldDefs());
    // The sink has read all rows by now; finishing releases the statement's hold on the
    // connection's resources.
    q.finish();
}

// Looks up one variable by code, country and company. The three placeholders are positional, so
// the addBindValue calls must keep the order of the WHERE clause.
void parameterVariable(CallContext &ctx, const QString &name, const QStringList &commandText,
                       const QVector<ProviderParam> &params, PacketSink &out)
{
    requireNoCommandText(name, commandText);
    const QString code = requiredParam(
        name, params, "PCODVARI", [](const Variant &v, const QString &w, const QString &a) { return argument::code(v, w, a); });
    const qint32 country = requiredParam(name, params, "PCODPAIS", argument::int16);
    const qint32 company = requiredParam(name, params, "PCODEMPR", argument::int16);
    requireReach(name, foreignCompany(ctx.instance, company));
    QSqlQuery q = prepare(ctx.db.connection(), QStringLiteral("SELECT VAL_VARI, TIP_DATO FROM GN_DIGIF"
                                                              " WHERE COD_VARI = ? AND COD_PAIS = ? AND COD_EMPR = ?"));
    q.addBindValue(code.trimmed());
    q.addBindValue(country);
    q.addBindValue(company);
    out.write(q, {def("VAL_VARI", FieldType::String, 20, true), def("TIP_DATO", FieldType::FixedChar, 1, true)});
}

// Optional filters on program and user: a parameter sent without a value
// does not filter.
void optionalFilters(const QString &provider, QString &text, const QVector<ProviderParam> &params, QStringList &binds)
{
    const struct
    {
        const char *param;
        const char *column;
    } filters[] = {{"PST_COD_PROG", "COD_PROG"}, {"PST_COD_USUA", "COD_USUA"}};
    // The fixed order of the table keeps text and `binds` in step: each filter in use adds one "?"
    // and one value. With only PST_COD_USUA filled, the text gains the COD_USUA condition alone
    // and `binds` grows by one.
    for (const auto &f : filters) {
        const Variant v = paramValue(params, f.param);
        if (v.isEmptyOrNull())
            continue;
        // Only the column name, taken from the table above, is written into the SQL; the client's
        // value is bound. Trimming and upper-casing both sides makes " abc" match "ABC".
        text += QStringLiteral(" AND UPPER(TRIM(%1)) = UPPER(TRIM(?))").arg(QLatin1String(f.column));
        binds << argument::code(v, QStringLiteral("Proveedor ") + provider,
                                QStringLiteral("el parámetro ") + QLatin1String(f.param));
    }
}

// Lists the registry entries of one run. Both the company and the run must be within the session's
// reach before anything is read from GN_RGPRO.
void registry(CallContext &ctx, const QString &name, const QStringList &commandText, const QVector<ProviderParam> &params,
              PacketSink &out)
{
    requireNoCommandText(name, commandText);
    const qint32 company = requiredParam(name, params, "PSM_COD_EMPR", argument::int16);
    const qint32 run = requiredParam(name, params, "PIN_RMT_IPRO", argument::int32);
    requireReach(name, foreignCompany(ctx.instance, company));
    requireReach(name, foreignSession(ctx.db.connection(), ctx.instance, run));
    QString text = QStringLiteral("SELECT COD_EMPL, NOM_EMPL, NUM_RGPR, DES_RGPR, NRO_REGI FROM GN_RGPRO"
                                  " WHERE COD_EMPR = ? AND RMT_IPRO = ?");
    QStringList binds;
    optionalFilters(name, text, params, binds);
    // Has to follow optionalFilters, which appends AND conditions that belong to the WHERE clause.
    text += QStringLiteral(" ORDER BY ACT_HORA DESC");
    // A run under way counts what is durable, not the registry's last picture.
    const std::optional<RunOutcome> live = runningProgress(ctx.db, company, run);
    QSqlQuery q = prepare(ctx.db.connection(), text);
    q.addBindValue(company);
    q.addBindValue(run);
    // The filters' placeholders stand after the two fixed ones in the text, so their values are
    // bound last.
    for (const QString &b : binds)
        q.addBindValue(b);
    const QVector<FieldDef> fields = {def("COD_EMPL", FieldType::Float), def("NOM_EMPL", FieldType::String, 81),
                                      def("NUM_RGPR", FieldType::Integer), def("DES_RGPR", FieldType::String, 200),
                                      def("NRO_REGI", FieldType::Integer)};
    // Read into memory rather than streamed, because the count may have to be replaced before the
    // rows are written.
    std::vector<rtl::DataRow> rows = readRows(q, fields);
    if (live)
        for (rtl::DataRow &row : rows)
            row[4] = Variant::fromInt32(live->treated);
    out.write(fields, rows);
}

// Adds each journal line (in order) after the text of its row (RMT_ERRO 0,
// same company, log, thread, and user and program once trimmed and
// upper-cased); a line without a row gives a row of its own.
void appendJournal(std::vector<rtl::DataRow> &rows, const std::vector<rtl::DataRow> &lines)
{
    const auto same = [](const rtl::DataRow &a, const rtl::DataRow &b) {
        const auto code = [](const Variant &v) { return v.toStringOrEmpty().trimmed().toUpper(); };
        // Indexes 7, 2 and 3 are RMT_THRD, COD_USUA and COD_PROG. Company and log need no
        // comparison, since both queries of errorLog are bound to the same pair.
        return a[7].toInt32() == b[7].toInt32() && code(a[2]) == code(b[2]) && code(a[3]) == code(b[3]);
    };
    for (const rtl::DataRow &line : lines) {
        // Found afresh for each line, because push_back below may move the rows and leave an older
        // pointer dangling. The loop does not stop at a match, so the last matching row wins.
        rtl::DataRow *target = nullptr;
        for (rtl::DataRow &row : rows)
            if (row[5].toInt32() == 0 && same(row, line))
                target = &row;
        if (!target) {
            // The new row carries RMT_ERRO 0 from the journal query, so later lines of the same
            // thread, user and program are appended to it.
            rows.push_back(line);
            continue;
        }
        // A row with text "A" followed by lines "B" and "C" ends as three lines, A, B and C; a row
        // without text starts directly with "B".
        const QString before = (*target)[6].toStringOrEmpty();
        const QString added = line[6].toStringOrEmpty();
        (*target)[6] = Variant::fromString(before.isEmpty() ? added : before + QStringLiteral("\r\n") + added);
    }
}

// Builds a run's log from two tables: the rows of GN_DLOGE and the journal lines of GN_JLOGE. Both
// are read with the same eight-field layout, merged in memory, sorted, and sent without the last
// field.
void errorLog(CallContext &ctx, const QString &name, const QStringList &commandText, const QVector<ProviderParam> &params,
              PacketSink &out)
{
    requireNoCommandText(name, commandText);
    const qint32 company = requiredParam(name, params, "PSM_COD_EMPR", argument::int16);
    const qint32 log = requiredParam(name, params, "PIN_RMT_LOGP", argument::int32);
    requireReach(name, foreignCompany(ctx.instance, company));
    QString text = QStringLiteral("SELECT COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC, RMT_ERRO, TXT_ERRO, RMT_THRD"
                                  " FROM GN_DLOGE WHERE COD_EMPR = ? AND RMT_LOGP = ? AND UPPER(TRIM(COD_USUA)) = ?");
    QString journal = QStringLiteral("SELECT COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC, 0, TXT_LINE, RMT_THRD"
                                     " FROM GN_JLOGE WHERE COD_EMPR = ? AND RMT_LOGP = ? AND UPPER(TRIM(COD_USUA)) = ?"
                                     " AND TXT_LINE IS NOT NULL");
    // A user reads the run logs of their own user code only.
    QStringList binds{ctx.instance.user};
    // The client's filters are joined with AND to the condition on the session's user, so
    // PST_COD_USUA can narrow the result but not open another user's log.
    optionalFilters(name, text, params, binds);
    QStringList journalBinds{ctx.instance.user};
    optionalFilters(name, journal, params, journalBinds);
    // RMT_LINE comes last so that, within one thread, user and program, appendJournal receives the
    // lines in their numbered order.
    journal += QStringLiteral(" ORDER BY RMT_THRD, COD_USUA, COD_PROG, RMT_LINE");
    // Serves both queries: the journal's constant 0 and TXT_LINE sit where RMT_ERRO and TXT_ERRO
    // are.
    const QVector<FieldDef> fields = {def("COD_EMPR", FieldType::SmallInt, 0, true),
                                      def("RMT_LOGP", FieldType::Integer, 0, true),
                                      def("COD_USUA", FieldType::FixedChar, 8, true),
                                      def("COD_PROG", FieldType::FixedChar, 8, true),
                                      def("FEC_PROC", FieldType::DateTime, 0, true),
                                      def("RMT_ERRO", FieldType::Integer, 0, true),
                                      def("TXT_ERRO", FieldType::Memo),
                                      def("RMT_THRD", FieldType::Integer)};
    auto rowsFor = [&](const QString &sqlText, const QStringList &extra) {
        QSqlDatabase c = ctx.db.connection();
        QSqlQuery q = prepare(c, sqlText);
        q.addBindValue(company);
        q.addBindValue(log);
        for (const QString &b : extra)
            q.addBindValue(b);
        return readRows(q, fields);
    };
    // One snapshot: the folded rows and the lines not yet folded into them
    // (those of a writer that died, or of a run under way), read together.
    QSqlDatabase c = ctx.db.connection();
    Transaction tx(c);
    // PostgreSQL's default level gives each statement its own snapshot: lines folded between the
    // two reads would be missing from the rows and already gone from the journal. The level must
    // be set before the first query of the transaction.
    if (ctx.db.dialect() == Dialect::PostgreSQL)
        execute(c, QStringLiteral("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ"));
    std::vector<rtl::DataRow> rows = rowsFor(text, binds);
    const std::vector<rtl::DataRow> lines = rowsFor(journal, journalBinds);
    tx.commit();
    appendJournal(rows, lines);
    // Runs after the merge because rows made from journal lines were added at the end. The order
    // is thread, error number, user, program.
    std::stable_sort(rows.begin(), rows.end(), [](const rtl::DataRow &a, const rtl::DataRow &b) {
        const auto key = [](const rtl::DataRow &r) {
            return std::tuple(r[7].toInt32(), r[5].toInt32(), r[2].toString(), r[3].toString());
        };
        return key(a) < key(b);
    });
    // RMT_THRD was needed only for matching and sorting; rows and field list are both cut to seven
    // so that they still agree.
    for (rtl::DataRow &row : rows)
        row.resize(7);
    out.write(fields.mid(0, 7), rows);
}

// Here the client does send statement text, but it only selects an entry of the table below: the
// server's own copy is what gets prepared. The request's parameters are ignored.
void geography(CallContext &ctx, const QString &name, const QStringList &commandText, const QVector<ProviderParam> &,
               PacketSink &out)
{
    const FieldDef pais = def("cod_pais", FieldType::SmallInt), dpto = def("cod_dpto", FieldType::SmallInt),
                   mpio = def("cod_mpio", FieldType::SmallInt), loca = def("cod_loca", FieldType::Integer),
                   nombre = def("nom_mpio", FieldType::String, 30);
    const struct
    {
        const QString &text;
        QVector<FieldDef> fields;
    } known[] = {
        {sql::TemporalPais,
         {pais, def("nom_pais", FieldType::String, 40), def("abr_pais", FieldType::String, 8),
          def("ind_pais", FieldType::Integer), def("cod_mone", FieldType::SmallInt), def("act_usua", FieldType::String, 8),
          def("act_hora", FieldType::DateTime), def("act_esta", FieldType::String, 1)}},
        {sql::TemporalDpto, {pais, dpto, nombre}},
        {sql::TemporalMpio, {pais, dpto, mpio, nombre}},
        {sql::TemporalLoca, {pais, dpto, mpio, loca, nombre}},
    };
    for (const auto &k : known) {
        if (!sameStatement(commandText, k.text))
            continue;
        QSqlQuery q = prepare(ctx.db.connection(), k.text);
        out.write(q, k.fields);
        return;
    }
    // Reached when no known statement matched, which includes a request without any text unless
    // sameStatement accepts it.
    refuse(name, QStringLiteral("sentencia no permitida; solo se aceptan las consultas de países y divisiones políticas"));
}

void companies(CallContext &ctx, const QString &name, const QStringList &commandText, const QVector<ProviderParam> &,
               PacketSink &out)
{
    requireNoCommandText(name, commandText);
    // The companies granted to the session's user.
    QSqlQuery q = prepare(ctx.db.connection(),
                          QStringLiteral("SELECT E.COD_EMPR, E.NOM_EMPR, E.NIT_EMPR, E.BMP_REPO, E.PAI_EMPR FROM GN_EMPRE E"
                                         " JOIN GN_USEMP G ON G.COD_EMPR = E.COD_EMPR WHERE G.COD_USUA = ? ORDER BY E.COD_EMPR"));
    q.addBindValue(ctx.instance.user);
    out.write(q, {def("COD_EMPR", FieldType::SmallInt, 0, true), def("NOM_EMPR", FieldType::String, 60, true),
                  def("NIT_EMPR", FieldType::String, 20, true), def("BMP_REPO", FieldType::Blob),
                  def("PAI_EMPR", FieldType::SmallInt, 0, true)});
}

} // namespace

// Finds the handler by exact, case-sensitive name and runs it against `out`; a name that nobody
// claims raises UnknownProvider.
void fetchProvider(CallContext &ctx, const QString &name, const QStringList &commandText, const QVector<ProviderParam> &params,
                   PacketSink &out)
{
    using Fetch = void (*)(CallContext &, const QString &, const QStringList &, const QVector<ProviderParam> &, PacketSink &);
    const struct
    {
        const char *name;
        Fetch fetch;
    } providers[] = {
        {"DtsPBpPdico", loans},    {"DtsPGnDigif", parameterVariable}, {"DtsPGnRgpro", registry},
        {"DtsPGnDloge", errorLog}, {"DtsPTemporal", geography},        {"DtsPGnEmpre", companies},
    };
    // Asked first, so a name it handles never reaches the table; true means the request has been
    // dealt with.
    if (fetchRunProvider(ctx, name, commandText, params, out))
        return;
    for (const auto &p : providers)
        if (name == QLatin1String(p.name)) {
            p.fetch(ctx, name, commandText, params, out);
            return;
        }
    throw ERemoteError(FaultKind::UnknownProvider,
                       QStringLiteral("El servidor de aplicaciones no tiene el proveedor \"%1\"").arg(name));
}

// For callers that want a single packet: a default PacketSink has no part handler, so it keeps the
// whole result until take() moves it out.
QByteArray fetchProvider(CallContext &ctx, const QString &name, const QStringList &commandText,
                         const QVector<ProviderParam> &params)
{
    PacketSink whole;
    fetchProvider(ctx, name, commandText, params, whole);
    return whole.take();
}

} // namespace qbp::server::rpc
