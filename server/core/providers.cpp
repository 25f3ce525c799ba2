/*
 * Answers a client's request for a named data set by running a fixed or server-assembled SQL
 * statement and returning its rows as one data packet. Control enters at fetchProvider, which
 * picks a function by provider name; that function checks the client's text and parameters,
 * prepares and binds a query, and hands it to rowsOf with the field definitions of its columns.
 * Requests that do not fit are answered by throwing ERemoteError with a FaultKind that tells a
 * refused statement, bad arguments and an unknown provider apart. No state is kept here between
 * calls: connection, dialect and user come in through CallContext.
 */
#include "server/core/providers.h"

#include "platform/data/datapacket.h"
#include "server/core/selection.h"
#include "server/core/statements.h"

#include <QSqlQuery>
#include <optional>

namespace qbp::server {

using rtl::FieldDef;
using rtl::FieldType;
using rtl::Variant;
using rtl::rpc::ERemoteError;
using rtl::rpc::FaultKind;
using rtl::rpc::ProviderParam;

namespace {

// Size stays 0 for numbers, dates, memos and blobs; the String and FixedChar definitions below
// pass their length.
FieldDef def(const char *name, FieldType type, int size = 0, bool required = false)
{
    FieldDef d;
    d.name = QString::fromLatin1(name);
    d.type = type;
    d.size = size;
    d.required = required;
    return d;
}

[[noreturn]] void refuse(const QString &provider, const QString &why)
{
    // The two-argument arg() fills both places in one pass, so a "%1" inside the provider name or
    // the reason is left as it is.
    throw ERemoteError(FaultKind::StatementRefused, QStringLiteral("Proveedor %1: %2").arg(provider, why));
}

// Blank lines pass, so a client may send an empty or whitespace-only text: {"", "  "} is accepted,
// {"", "SELECT 1"} is refused.
void requireNoCommandText(const QString &provider, const QStringList &commandText)
{
    for (const QString &line : commandText)
        if (!line.trimmed().isEmpty())
            refuse(provider, QStringLiteral("no acepta texto de sentencia del cliente"));
}

// The parameter's value; empty when it was not sent or has none.
Variant paramValue(const QVector<ProviderParam> &params, const char *name)
{
    // Parameter names match whatever their case, and the first match wins if a name was sent
    // twice.
    for (const ProviderParam &p : params)
        if (p.name.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return p.value;
    return Variant();
}

// The caller chooses the conversion by passing a Variant member function, and T must be its return
// type. A missing value and one that does not convert both end as BadArguments, with the parameter
// named in the message.
template <typename T>
T requiredParam(const QString &provider, const QVector<ProviderParam> &params, const char *name, T (Variant::*convert)() const)
{
    const Variant v = paramValue(params, name);
    if (v.isEmptyOrNull())
        throw ERemoteError(FaultKind::BadArguments,
                           QStringLiteral("Proveedor %1: falta el valor del parámetro %2").arg(provider, QLatin1String(name)));
    // Conversion errors are rethrown as ERemoteError so that the client learns which parameter was
    // wrong, not just that a conversion failed.
    try {
        return (v.*convert)();
    } catch (const rtl::Exception &e) {
        throw ERemoteError(FaultKind::BadArguments, QStringLiteral("Proveedor %1: valor no válido del parámetro %2: %3")
                                                        .arg(provider, QLatin1String(name), e.message()));
    }
}

// Expects a query that is prepared and fully bound but not yet executed. Columns are matched to
// fields by position, not by name, so the list in fields must follow the order of the SELECT; each
// field's type also decides how its column is read.
QByteArray rowsOf(QSqlQuery &q, const QVector<FieldDef> &fields)
{
    execute(q);
    if (!rtl::DataPacketWriter::needsAllRows(fields)) {
        // Each row goes into the packet as it is read: the server holds the
        // packet, not the rows as values as well.
        rtl::DataPacketWriter writer(fields);
        // One row object serves the whole loop; each position is assigned again on every pass, so
        // nothing of the previous row remains.
        rtl::DataRow row(fields.size());
        while (q.next()) {
            for (int i = 0; i < fields.size(); ++i)
                row[i] = readColumn(q.value(i), fields.at(i).type);
            writer.addRow(row);
        }
        return writer.finish();
    }
    // Here the writer has to see all rows before it can start, so they are collected first and
    // memory grows with the result.
    std::vector<rtl::DataRow> rows;
    while (q.next()) {
        rtl::DataRow row(fields.size());
        for (int i = 0; i < fields.size(); ++i)
            row[i] = readColumn(q.value(i), fields.at(i).type);
        rows.push_back(std::move(row));
    }
    return rtl::writeDataPacket(fields, rows);
}

// The client's text is never run as sent: it is parsed into conditions, and the statement is built
// from the server's own selection lines plus the SQL of each condition. Condition values travel as
// bound parameters under each condition's placeholder.
QByteArray loans(CallContext &ctx, const QString &name, const QStringList &commandText, const QVector<ProviderParam> &params)
{
    const QVector<SearchCondition> conditions = parseSelection(commandText);
    const double limit = requiredParam<double>(name, params, "P_FEC_CAPI", &Variant::toDateTime);
    QString text = sql::selectionLines().join(QStringLiteral("\r\n"));
    for (const SearchCondition &c : conditions)
        text += QStringLiteral("\r\n") + c.sql;
    // PostgreSQL estimates the five-table join at one row (the contract keys
    // of a loan are correlated, and it multiplies their selectivities), so it
    // nests loops that scan the loan types and third parties once per loan:
    // 1.4 to 2 s at 70,000 loans against 0.3 s with hash joins. Nested loops
    // are turned off for this statement's transaction only.
    std::optional<Transaction> tx;
    // SET LOCAL lasts until the transaction ends and has no effect outside one, so the transaction
    // must be open before it runs and stay open until the query has been executed. Other dialects
    // skip this block and leave tx empty.
    if (ctx.db.dialect() == Dialect::PostgreSQL) {
        tx.emplace(ctx.db.connection());
        execute(ctx.db.connection(), QStringLiteral("SET LOCAL enable_nestloop = off"));
    }
    QSqlQuery q = prepare(ctx.db.connection(), text);
    q.bindValue(QStringLiteral(":P_FEC_CAPI"), sqlDateText(limit));
    for (const SearchCondition &c : conditions)
        q.bindValue(c.placeholder, bindValue(c.value, c.type));
    QByteArray packet = rowsOf(q, selectionFieldDefs());
    // The packet is already complete, so the result set can be released; this comes before the
    // commit because some database drivers cannot commit while a query is still active.
    q.finish();
    if (tx)
        tx->commit();
    return packet;
}

QByteArray parameterVariable(CallContext &ctx, const QString &name, const QStringList &commandText,
                             const QVector<ProviderParam> &params)
{
    requireNoCommandText(name, commandText);
    const QString code = requiredParam<QString>(name, params, "PCODVARI", &Variant::toString);
    const qint32 country = requiredParam<qint32>(name, params, "PCODPAIS", &Variant::toInt32);
    const qint32 company = requiredParam<qint32>(name, params, "PCODEMPR", &Variant::toInt32);
    // The placeholders are positional, so the binds below must keep the order code, country,
    // company.
    QSqlQuery q = prepare(ctx.db.connection(), QStringLiteral("SELECT VAL_VARI, TIP_DATO FROM GN_DIGIF"
                                                              " WHERE COD_VARI = ? AND COD_PAIS = ? AND COD_EMPR = ?"));
    q.addBindValue(code.trimmed());
    q.addBindValue(country);
    q.addBindValue(company);
    return rowsOf(q, {def("VAL_VARI", FieldType::String, 20, true), def("TIP_DATO", FieldType::FixedChar, 1, true)});
}

// Optional filters on program and user: a parameter sent without a value
// does not filter.
void optionalFilters(QString &text, const QVector<ProviderParam> &params, QStringList &binds)
{
    // Column names cannot be bound, so they come from this fixed table and only the client's value
    // goes into a bind.
    const struct { const char *param; const char *column; } filters[] = {{"PST_COD_PROG", "COD_PROG"},
                                                                         {"PST_COD_USUA", "COD_USUA"}};
    for (const auto &f : filters) {
        const Variant v = paramValue(params, f.param);
        if (v.isEmptyOrNull())
            continue;
        // Text and binds grow together, one placeholder for one value, which keeps them in step.
        // If only PST_COD_USUA is sent, as "ana", one condition on COD_USUA is added and binds
        // gains "ana", which also matches a stored "ANA  ".
        text += QStringLiteral(" AND UPPER(TRIM(%1)) = UPPER(TRIM(?))").arg(QLatin1String(f.column));
        binds << v.toString();
    }
}

QByteArray registry(CallContext &ctx, const QString &name, const QStringList &commandText,
                    const QVector<ProviderParam> &params)
{
    requireNoCommandText(name, commandText);
    const qint32 company = requiredParam<qint32>(name, params, "PSM_COD_EMPR", &Variant::toInt32);
    const qint32 run = requiredParam<qint32>(name, params, "PIN_RMT_IPRO", &Variant::toInt32);
    QString text = QStringLiteral("SELECT COD_EMPL, NOM_EMPL, NUM_RGPR, DES_RGPR, NRO_REGI FROM GN_RGPRO"
                                  " WHERE COD_EMPR = ? AND RMT_IPRO = ?");
    QStringList binds;
    optionalFilters(text, params, binds);
    // The sort is added last because the optional filters extend the WHERE clause.
    text += QStringLiteral(" ORDER BY ACT_HORA DESC");
    QSqlQuery q = prepare(ctx.db.connection(), text);
    q.addBindValue(company);
    q.addBindValue(run);
    for (const QString &b : binds)
        q.addBindValue(b);
    return rowsOf(q, {def("COD_EMPL", FieldType::Float), def("NOM_EMPL", FieldType::String, 81),
                      def("NUM_RGPR", FieldType::Integer), def("DES_RGPR", FieldType::String, 200),
                      def("NRO_REGI", FieldType::Integer)});
}

// Works like registry, but with a fixed condition on the calling user ahead of the optional
// filters. Since those are joined with AND, a PST_COD_USUA naming someone else yields no rows
// rather than that user's log.
QByteArray errorLog(CallContext &ctx, const QString &name, const QStringList &commandText,
                    const QVector<ProviderParam> &params)
{
    requireNoCommandText(name, commandText);
    const qint32 company = requiredParam<qint32>(name, params, "PSM_COD_EMPR", &Variant::toInt32);
    const qint32 log = requiredParam<qint32>(name, params, "PIN_RMT_LOGP", &Variant::toInt32);
    // A user reads the run logs of their own user code only.
    QString text = QStringLiteral("SELECT COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC, RMT_ERRO, TXT_ERRO FROM GN_DLOGE"
                                  " WHERE COD_EMPR = ? AND RMT_LOGP = ? AND UPPER(TRIM(COD_USUA)) = ?");
    // The user takes the third placeholder, so it must be first in this list, after company and
    // log and before any optional filter. Only the column side is trimmed and upper-cased, so the
    // value is compared as it stands.
    QStringList binds{ctx.instance.user};
    optionalFilters(text, params, binds);
    text += QStringLiteral(" ORDER BY RMT_THRD, RMT_ERRO, COD_USUA, COD_PROG");
    QSqlQuery q = prepare(ctx.db.connection(), text);
    q.addBindValue(company);
    q.addBindValue(log);
    for (const QString &b : binds)
        q.addBindValue(b);
    return rowsOf(q, {def("COD_EMPR", FieldType::SmallInt, 0, true), def("RMT_LOGP", FieldType::Integer, 0, true),
                      def("COD_USUA", FieldType::FixedChar, 8, true), def("COD_PROG", FieldType::FixedChar, 8, true),
                      def("FEC_PROC", FieldType::DateTime, 0, true), def("RMT_ERRO", FieldType::Integer, 0, true),
                      def("TXT_ERRO", FieldType::Memo)});
}

// The client does send a statement here, but it serves only to choose one of four known ones; the
// text that runs is the server's copy.
QByteArray geography(CallContext &ctx, const QString &name, const QStringList &commandText,
                     const QVector<ProviderParam> &)
{
    const FieldDef pais = def("cod_pais", FieldType::SmallInt), dpto = def("cod_dpto", FieldType::SmallInt),
                   mpio = def("cod_mpio", FieldType::SmallInt), loca = def("cod_loca", FieldType::Integer),
                   nombre = def("nom_mpio", FieldType::String, 30);
    // Each statement is paired with the fields of its own columns, in SELECT order; changing one
    // of the statements means changing its list here too.
    const struct { const QString &text; QVector<FieldDef> fields; } known[] = {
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
        return rowsOf(q, k.fields);
    }
    // refuse() does not return, so no return value is needed after it.
    refuse(name, QStringLiteral("sentencia no permitida; solo se aceptan las consultas de países y divisiones políticas"));
}

QByteArray companies(CallContext &ctx, const QString &name, const QStringList &commandText,
                     const QVector<ProviderParam> &)
{
    requireNoCommandText(name, commandText);
    QSqlQuery q = prepare(ctx.db.connection(),
                          QStringLiteral("SELECT COD_EMPR, NOM_EMPR, NIT_EMPR, BMP_REPO, PAI_EMPR FROM GN_EMPRE ORDER BY COD_EMPR"));
    return rowsOf(q, {def("COD_EMPR", FieldType::SmallInt, 0, true), def("NOM_EMPR", FieldType::String, 60, true),
                      def("NIT_EMPR", FieldType::String, 20, true), def("BMP_REPO", FieldType::Blob),
                      def("PAI_EMPR", FieldType::SmallInt, 0, true)});
}

} // namespace

// The provider name must match exactly, including case, unlike parameter names. A new provider
// needs a function with the Fetch signature and an entry in this table.
QByteArray fetchProvider(CallContext &ctx, const QString &name, const QStringList &commandText,
                         const QVector<ProviderParam> &params)
{
    using Fetch = QByteArray (*)(CallContext &, const QString &, const QStringList &, const QVector<ProviderParam> &);
    const struct { const char *name; Fetch fetch; } providers[] = {
        {"DtsPBpPdico", loans},    {"DtsPGnDigif", parameterVariable}, {"DtsPGnRgpro", registry},
        {"DtsPGnDloge", errorLog}, {"DtsPTemporal", geography},        {"DtsPGnEmpre", companies},
    };
    for (const auto &p : providers)
        if (name == QLatin1String(p.name))
            return p.fetch(ctx, name, commandText, params);
    throw ERemoteError(FaultKind::UnknownProvider,
                       QStringLiteral("El servidor de aplicaciones no tiene el proveedor \"%1\"").arg(name));
}

} // namespace qbp::server
