#include "server/core/procesar.h"

#include "platform/data/datapacket.h"
#include "platform/rpc/remote.h"
#include "server/core/selection.h"
#include "server/core/statements.h"

#include <QElapsedTimer>
#include <QSqlQuery>
#include <QThread>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace qbp::server {

using rtl::Variant;
using rtl::rpc::ERemoteError;
using rtl::rpc::FaultKind;

rtl::TDateTime incMonths(rtl::TDateTime date, int months)
{
    quint16 y, m, d;
    rtl::DecodeDate(date, y, m, d);
    const int total = int(y) * 12 + (int(m) - 1) + months;
    const int year = total / 12;
    const int month = total % 12 + 1;
    const int day = qMin<int>(d, rtl::DaysInMonth(year, month));
    return rtl::ComposeDateTime(rtl::EncodeDate(year, month, day), rtl::TimeOf(date));
}

namespace {

[[noreturn]] void badRequest(const QString &message)
{
    throw ERemoteError(FaultKind::BadArguments, message);
}

qint32 requestInt(const Variant &request, int index, const QString &what)
{
    try {
        return request.at(index).toInt32();
    } catch (const rtl::Exception &e) {
        badRequest(QStringLiteral("Solicitud del proceso no válida: %1 (%2)").arg(what, e.message()));
    }
}

rtl::TDateTime processDate(const Variant &packetText)
{
    rtl::DataPacket packet;
    try {
        packet = rtl::readDataPacket(packetText.toStringOrEmpty().toUtf8());
    } catch (const rtl::Exception &e) {
        badRequest(QStringLiteral("Solicitud del proceso no válida: la fecha de proceso no se pudo leer (%1)").arg(e.message()));
    }
    int index = -1;
    for (int i = 0; i < packet.fields.size(); ++i)
        if (packet.fields.at(i).name.compare(QLatin1String("FEC_PROC"), Qt::CaseInsensitive) == 0)
            index = i;
    if (index < 0 || packet.rows.empty() || packet.rows.front().size() <= index || packet.rows.front().at(index).isEmptyOrNull())
        badRequest(QStringLiteral("Solicitud del proceso no válida: falta la fecha de proceso FEC_PROC"));
    return packet.rows.front().at(index).toDateTime();
}

struct Loan
{
    qint16 company;
    qint32 id;
    double employee;
    QString employeeName;
    qint16 type;
    double value;
    double paid;
    Variant conceptCode;
};

// Who runs: the columns every row of the run carries.
struct RunIds
{
    qint16 company;
    qint32 session;
    QString user;
    QString program;
    QString procDate; // as bound
};

QString money(double v)
{
    return QString::number(v, 'f', 2);
}

QString errorLine(int code, const QString &message)
{
    return QStringLiteral("<b>%1</b>  %2").arg(code).arg(message).left(1024);
}

QString loanText(const Loan &loan)
{
    return QStringLiteral("Préstamo %1 de %2 (%3)")
        .arg(loan.id)
        .arg(QString::number(loan.employee, 'f', 0), loan.employeeName);
}

// The line of a loan that the run leaves unchanged for what it holds; empty
// when the loan can be recorded.
QString checkLoan(const Loan &loan)
{
    if (loan.conceptCode.isNull() || loan.conceptCode.toInt32() == 0)
        return errorLine(ErrSinConcepto, QStringLiteral("%1: el tipo de préstamo %2 no tiene concepto de difícil cobro")
                                             .arg(loanText(loan))
                                             .arg(loan.type));
    if (loan.value <= 0 || loan.paid < 0 || loan.paid >= loan.value)
        return errorLine(ErrCifras, QStringLiteral("%1: cifras inconsistentes, valor %2 y capital pagado %3")
                                        .arg(loanText(loan), money(loan.value), money(loan.paid)));
    return {};
}

// Records loans on one connection, each in its own transaction. The update
// that marks a loan checks its state, so a loan that another run took first
// is left alone; the record takes the balance from the row it marks. On
// PostgreSQL both go in one statement (one round trip, atomic on its own);
// on SQLite they go between BEGIN IMMEDIATE and COMMIT. Statements are
// prepared once and bound by position for every loan.
class LoanWriter
{
public:
    LoanWriter(Database &db, const RunIds &run)
        : m_db(db.connection()), m_pg(db.dialect() == Dialect::PostgreSQL), m_run(run)
    {
        if (m_pg) {
            // Commits do not wait for the WAL flush: each stays atomic, and a
            // database crash loses at most the last few, which then read as
            // untouched loans.
            execute(m_db, QStringLiteral("SET synchronous_commit = off"));
            m_asyncCommit = true;
            m_both = prepare(m_db, QStringLiteral(
                "WITH M AS (UPDATE BP_EMPRE SET EST_PRES = 'D', ACT_USUA = ?, ACT_HORA = CAST(? AS TIMESTAMP)"
                " WHERE COD_EMPR = ? AND RMT_PRES = ? AND EST_PRES IN ('A', 'R')"
                " RETURNING COD_EMPR, RMT_PRES, COD_EMPL, COD_PRES, VAL_PRES - CAP_PAGA AS VAL_SALD)"
                " INSERT INTO BP_DICOB (COD_EMPR, RMT_PRES, COD_EMPL, COD_PRES, CON_DICO, FEC_PROC, VAL_SALD, RMT_LOGP,"
                " ACT_USUA, ACT_HORA, ACT_ESTA)"
                " SELECT COD_EMPR, RMT_PRES, COD_EMPL, COD_PRES, CAST(? AS SMALLINT), CAST(? AS TIMESTAMP), VAL_SALD,"
                " CAST(? AS INTEGER), CAST(? AS VARCHAR(8)), CAST(? AS TIMESTAMP), 'A' FROM M"));
        } else {
            m_begin = prepare(m_db, QStringLiteral("BEGIN IMMEDIATE"));
            m_commit = prepare(m_db, QStringLiteral("COMMIT"));
            m_rollback = prepare(m_db, QStringLiteral("ROLLBACK"));
            m_mark = prepare(m_db, QStringLiteral("UPDATE BP_EMPRE SET EST_PRES = 'D', ACT_USUA = ?, ACT_HORA = ?"
                                                  " WHERE COD_EMPR = ? AND RMT_PRES = ? AND EST_PRES IN ('A', 'R')"));
            m_record = prepare(m_db, QStringLiteral(
                "INSERT INTO BP_DICOB (COD_EMPR, RMT_PRES, COD_EMPL, COD_PRES, CON_DICO, FEC_PROC, VAL_SALD, RMT_LOGP,"
                " ACT_USUA, ACT_HORA, ACT_ESTA)"
                " SELECT COD_EMPR, RMT_PRES, COD_EMPL, COD_PRES, ?, ?, VAL_PRES - CAP_PAGA, ?, ?, ?, 'A' FROM BP_EMPRE"
                " WHERE COD_EMPR = ? AND RMT_PRES = ?"));
        }
    }

    ~LoanWriter()
    {
        // The connection outlives the run when it is the caller's.
        if (m_asyncCommit) {
            QSqlQuery reset(m_db);
            reset.exec(QStringLiteral("RESET synchronous_commit"));
        }
    }

    LoanWriter(const LoanWriter &) = delete;
    LoanWriter &operator=(const LoanWriter &) = delete;

    // Marks the loan and records it; false when it was no longer 'A' or 'R'.
    bool record(const Loan &loan, const QString &now)
    {
        return m_pg ? recordInOneStatement(loan, now) : recordInTransaction(loan, now);
    }

private:
    bool recordInOneStatement(const Loan &loan, const QString &now)
    {
        int i = 0;
        m_both.bindValue(i++, m_run.user);
        m_both.bindValue(i++, now);
        m_both.bindValue(i++, loan.company);
        m_both.bindValue(i++, loan.id);
        bindRecord(m_both, i, loan, now);
        execute(m_both);
        return m_both.numRowsAffected() == 1;
    }

    bool recordInTransaction(const Loan &loan, const QString &now)
    {
        execute(m_begin);
        try {
            int i = 0;
            m_mark.bindValue(i++, m_run.user);
            m_mark.bindValue(i++, now);
            m_mark.bindValue(i++, loan.company);
            m_mark.bindValue(i++, loan.id);
            execute(m_mark);
            if (m_mark.numRowsAffected() != 1) {
                execute(m_rollback);
                return false;
            }
            i = 0;
            bindRecord(m_record, i, loan, now);
            m_record.bindValue(i++, loan.company);
            m_record.bindValue(i++, loan.id);
            execute(m_record);
            execute(m_commit);
            return true;
        } catch (...) {
            m_rollback.exec(); // the transaction goes whatever failed in it
            throw;
        }
    }

    void bindRecord(QSqlQuery &q, int &i, const Loan &loan, const QString &now)
    {
        q.bindValue(i++, loan.conceptCode.toInt32());
        q.bindValue(i++, m_run.procDate);
        q.bindValue(i++, m_run.session);
        q.bindValue(i++, m_run.user);
        q.bindValue(i++, now);
    }

    QSqlDatabase m_db;
    bool m_pg;
    bool m_asyncCommit = false;
    const RunIds &m_run;
    QSqlQuery m_both, m_begin, m_commit, m_rollback, m_mark, m_record;
};

// The run's own rows: the registry GN_RGPRO and the process log GN_LOGPR
// (created at the start, updated as the run goes) and the run's GN_DLOGE
// row, to which the database appends error lines.
class RunLog
{
public:
    RunLog(Database &db, const RunIds &run)
        : m_db(db.connection()), m_run(run)
    {
        m_progress = prepare(m_db, QStringLiteral("UPDATE GN_RGPRO SET COD_EMPL = :C, NOM_EMPL = :N, NUM_RGPR = :T,"
                                                  " DES_RGPR = :D, NRO_REGI = :R, ACT_HORA = :H"
                                                  " WHERE COD_EMPR = :E AND RMT_IPRO = :S AND COD_USUA = :U AND COD_PROG = :P"));
        m_counts = prepare(m_db, QStringLiteral("UPDATE GN_LOGPR SET NRO_REGI = :R, NRO_PROC = :O, NRO_ERRO = :X,"
                                                " IND_ESTA = :I, FEC_FINA = :F, ACT_HORA = :H"
                                                " WHERE COD_EMPR = :E AND RMT_LOGP = :S AND COD_USUA = :U AND COD_PROG = :P"));
        m_appendErrors = prepare(m_db, QStringLiteral(
            "UPDATE GN_DLOGE SET TXT_ERRO = CASE WHEN TXT_ERRO IS NULL OR TXT_ERRO = '' THEN :T1 ELSE TXT_ERRO || :T2 END,"
            " ACT_HORA = :H WHERE COD_EMPR = :E AND RMT_LOGP = :S AND COD_USUA = :U AND COD_PROG = :P"
            " AND RMT_ERRO = 0 AND RMT_THRD = 0"));
        m_insertErrors = prepare(m_db, QStringLiteral(
            "INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC,"
            " RMT_ERRO, RMT_THRD, TXT_ERRO) VALUES (:U2, :H, 'A', :E, :S, :U, :P, :F, 0, 0, :T)"));
    }

    QSqlDatabase &db() { return m_db; }

    void begin(int total)
    {
        const QString now = sqlNowText();
        Transaction tx(m_db);
        for (const char *table : {"GN_RGPRO", "GN_LOGPR"}) {
            const QString key = QString::fromLatin1(table) == QLatin1String("GN_RGPRO") ? QStringLiteral("RMT_IPRO")
                                                                                         : QStringLiteral("RMT_LOGP");
            QSqlQuery del = prepare(m_db, QStringLiteral("DELETE FROM %1 WHERE COD_EMPR = :E AND %2 = :S AND COD_USUA = :U"
                                                         " AND COD_PROG = :P")
                                              .arg(QLatin1String(table), key));
            bindRun(del);
            execute(del);
        }
        QSqlQuery reg = prepare(m_db, QStringLiteral("INSERT INTO GN_RGPRO (COD_EMPR, RMT_IPRO, COD_USUA, COD_PROG, COD_EMPL,"
                                                     " NOM_EMPL, NUM_RGPR, DES_RGPR, NRO_REGI, ACT_USUA, ACT_HORA, ACT_ESTA)"
                                                     " VALUES (:E, :S, :U, :P, 0, '', :T, :D, 0, :U2, :H, 'A')"));
        bindRun(reg);
        reg.bindValue(QStringLiteral(":T"), total);
        reg.bindValue(QStringLiteral(":D"), QStringLiteral("Procesando créditos de difícil cobro"));
        reg.bindValue(QStringLiteral(":U2"), m_run.user);
        reg.bindValue(QStringLiteral(":H"), now);
        execute(reg);
        QSqlQuery log = prepare(m_db, QStringLiteral("INSERT INTO GN_LOGPR (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC,"
                                                     " FEC_INIC, FEC_FINA, NUM_REGI, NRO_REGI, NRO_PROC, NRO_ERRO, IND_ESTA,"
                                                     " ACT_USUA, ACT_HORA, ACT_ESTA)"
                                                     " VALUES (:E, :S, :U, :P, :F, :H, NULL, :T, 0, 0, 0, 'P', :U2, :H2, 'A')"));
        bindRun(log);
        log.bindValue(QStringLiteral(":F"), m_run.procDate);
        log.bindValue(QStringLiteral(":H"), now);
        log.bindValue(QStringLiteral(":T"), total);
        log.bindValue(QStringLiteral(":U2"), m_run.user);
        log.bindValue(QStringLiteral(":H2"), now);
        execute(log);
        tx.commit();
    }

    // In one transaction: the error lines gathered since the last write go
    // to the end of the run's GN_DLOGE row, and the registry and the process
    // log take the counts.
    void write(const QStringList &lines, const Loan *last, const RunOutcome &o, const QString &description,
               const QString &state, bool finished)
    {
        const QString now = sqlNowText();
        Transaction tx(m_db);
        appendErrors(lines, now);
        m_progress.bindValue(QStringLiteral(":C"), last ? last->employee : 0.0);
        m_progress.bindValue(QStringLiteral(":N"), last ? last->employeeName.left(81) : QString());
        m_progress.bindValue(QStringLiteral(":T"), o.total);
        m_progress.bindValue(QStringLiteral(":D"), description);
        m_progress.bindValue(QStringLiteral(":R"), o.treated);
        m_progress.bindValue(QStringLiteral(":H"), now);
        bindRun(m_progress);
        execute(m_progress);
        m_counts.bindValue(QStringLiteral(":R"), o.treated);
        m_counts.bindValue(QStringLiteral(":O"), o.processed);
        m_counts.bindValue(QStringLiteral(":X"), o.errors);
        m_counts.bindValue(QStringLiteral(":I"), state);
        m_counts.bindValue(QStringLiteral(":F"), finished ? QVariant(now) : QVariant(QMetaType::fromType<QString>()));
        m_counts.bindValue(QStringLiteral(":H"), now);
        bindRun(m_counts);
        execute(m_counts);
        tx.commit();
    }

private:
    // The database appends the lines; the row is created by the first ones.
    void appendErrors(const QStringList &lines, const QString &now)
    {
        if (lines.isEmpty())
            return;
        const QString text = lines.join(QStringLiteral("\r\n"));
        m_appendErrors.bindValue(QStringLiteral(":T1"), text);
        m_appendErrors.bindValue(QStringLiteral(":T2"), QStringLiteral("\r\n") + text);
        m_appendErrors.bindValue(QStringLiteral(":H"), now);
        bindRun(m_appendErrors);
        execute(m_appendErrors);
        if (m_appendErrors.numRowsAffected() > 0)
            return;
        m_insertErrors.bindValue(QStringLiteral(":U2"), m_run.user);
        m_insertErrors.bindValue(QStringLiteral(":H"), now);
        m_insertErrors.bindValue(QStringLiteral(":F"), m_run.procDate);
        m_insertErrors.bindValue(QStringLiteral(":T"), text);
        bindRun(m_insertErrors);
        execute(m_insertErrors);
    }

    void bindRun(QSqlQuery &q)
    {
        q.bindValue(QStringLiteral(":E"), m_run.company);
        q.bindValue(QStringLiteral(":S"), m_run.session);
        q.bindValue(QStringLiteral(":U"), m_run.user);
        q.bindValue(QStringLiteral(":P"), m_run.program);
    }

    QSqlDatabase m_db;
    const RunIds &m_run;
    QSqlQuery m_progress, m_counts, m_appendErrors, m_insertErrors;
};

std::vector<Loan> selectLoans(QSqlDatabase db, const QVector<SearchCondition> &conditions, rtl::TDateTime limit)
{
    const QStringList &stored = sql::selectionLines();
    QString text = QStringLiteral("SELECT PR.COD_EMPR, PR.RMT_PRES, PR.COD_EMPL, EM.APE_EMPL, EM.NOM_EMPL, PR.COD_PRES,"
                                  " PR.VAL_PRES, PR.CAP_PAGA, MA.CON_DICO\r\n");
    text += stored.mid(8).join(QStringLiteral("\r\n"));
    for (const SearchCondition &c : conditions)
        text += QStringLiteral("\r\n") + c.sql;
    text += QStringLiteral("\r\nORDER BY PR.COD_EMPR, PR.RMT_PRES");
    QSqlQuery q = prepare(db, text);
    q.bindValue(QStringLiteral(":P_FEC_CAPI"), sqlDateText(limit));
    for (const SearchCondition &c : conditions)
        q.bindValue(c.placeholder, bindValue(c.value, c.type));
    execute(q);
    std::vector<Loan> loans;
    while (q.next()) {
        Loan l;
        l.company = static_cast<qint16>(q.value(0).toInt());
        l.id = q.value(1).toInt();
        l.employee = q.value(2).toDouble();
        l.employeeName = (q.value(3).toString().trimmed() + QLatin1Char(' ') + q.value(4).toString().trimmed()).trimmed();
        l.type = static_cast<qint16>(q.value(5).toInt());
        l.value = q.value(6).toDouble();
        l.paid = q.value(7).toDouble();
        l.conceptCode = readColumn(q.value(8), rtl::FieldType::SmallInt);
        loans.push_back(std::move(l));
    }
    return loans;
}

// The loans of a run and what became of each. Connections take the next
// loan in order, so the loans before the first one not yet finished are all
// finished: the "frontier", up to which the registry and the error lines
// are written, in the order of the selection whatever the number of
// connections.
class RunWork
{
public:
    enum State : quint8 { Pending, Recorded, Taken, Failed };

    explicit RunWork(const std::vector<Loan> &loans)
        : m_loans(loans), m_states(loans.size()), m_failures(loans.size())
    {
    }

    // Works through loans with `writer` until none is left or the server
    // stops; `between` runs after each loan (on the connection that keeps
    // the run's rows).
    template <typename Between>
    void drain(LoanWriter &writer, const std::atomic<bool> &stopping, int pauseMs, Between &&between)
    {
        while (!stopping.load() && !m_halted.load()) {
            const size_t i = m_next.fetch_add(1);
            if (i >= m_loans.size())
                break;
            if (pauseMs > 0)
                QThread::msleep(static_cast<unsigned long>(pauseMs));
            const Loan &loan = m_loans[i];
            State state = Failed;
            m_failures[i] = checkLoan(loan);
            if (m_failures[i].isEmpty()) {
                try {
                    state = writer.record(loan, sqlNowText()) ? Recorded : Taken;
                } catch (const rtl::Exception &e) {
                    m_failures[i] = errorLine(ErrBaseDatos, QStringLiteral("%1: %2").arg(loanText(loan), e.message()));
                }
            }
            m_states[i].store(state, std::memory_order_release);
            between();
        }
    }

    // Moves the frontier over the loans finished since; their error lines
    // go to `lines`. Returns the last loan passed, or nullptr.
    const Loan *advance(RunOutcome &o, QStringList &lines)
    {
        const Loan *last = nullptr;
        while (m_frontier < m_loans.size()) {
            const State s = State(m_states[m_frontier].load(std::memory_order_acquire));
            if (s == Pending)
                break;
            ++o.treated;
            if (s == Recorded)
                ++o.processed;
            if (s == Failed) {
                ++o.errors;
                lines << m_failures[m_frontier];
            }
            last = &m_loans[m_frontier];
            ++m_frontier;
        }
        return last;
    }

    bool complete() const { return m_frontier == m_loans.size(); }
    // No connection takes another loan.
    void halt() { m_halted.store(true); }

private:
    const std::vector<Loan> &m_loans;
    std::vector<std::atomic<quint8>> m_states;
    std::vector<QString> m_failures; // each written by the connection that finished the loan
    std::atomic<size_t> m_next{0};
    std::atomic<bool> m_halted{false};
    size_t m_frontier = 0;           // the caller's thread only
};

// Connections that record loans beside the caller's, each on its own thread.
class Helpers
{
public:
    Helpers(int count, Database &db, const RunIds &run, RunWork &work, const std::atomic<bool> &stopping, int pauseMs)
    {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([&db, &run, &work, &stopping, pauseMs] {
                try {
                    LoanWriter writer(db, run);
                    work.drain(writer, stopping, pauseMs, [] {});
                } catch (const rtl::Exception &) {
                    // A connection that cannot open leaves its share to the others.
                }
            });
    }
    ~Helpers() { join(); }
    void join()
    {
        for (std::thread &t : m_threads)
            if (t.joinable())
                t.join();
    }

private:
    std::vector<std::thread> m_threads;
};

} // namespace

RunOutcome runDoubtfulCollection(CallContext &ctx, const Variant &request)
{
    if (!request.isArray() || request.arraySize() != 5)
        badRequest(QStringLiteral("Solicitud del proceso no válida: se esperaban cinco elementos"));
    const QVector<SearchCondition> conditions = parseSelection(statementLines(request.at(0).toStringOrEmpty()));
    const qint32 company = requestInt(request, 1, QStringLiteral("código de empresa"));
    const qint32 session = requestInt(request, 2, QStringLiteral("número de sesión"));
    const rtl::TDateTime procDate = processDate(request.at(3));
    const qint32 months = requestInt(request, 4, QStringLiteral("número de meses"));
    if (company < -32768 || company > 32767)
        badRequest(QStringLiteral("Solicitud del proceso no válida: código de empresa %1 fuera de rango").arg(company));

    const RunIds run{static_cast<qint16>(company), session, ctx.instance.user, ctx.instance.program, sqlDateText(procDate)};
    RunLog log(ctx.db, run);
    const std::vector<Loan> loans = selectLoans(log.db(), conditions, incMonths(procDate, -months));

    RunOutcome outcome;
    outcome.total = int(loans.size());
    log.begin(outcome.total);

    const int pause = ctx.settings.pauseMsPerLoan;
    const QString running = QStringLiteral("Procesando créditos de difícil cobro");
    RunWork work(loans);
    QStringList pendingErrors;
    const Loan *last = nullptr;
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    // Progress every 250 ms, or after every loan while the run is slowed
    // down for watching.
    auto between = [&] {
        if (const Loan *l = work.advance(outcome, pendingErrors))
            last = l;
        if ((pause > 0 || sinceProgress.elapsed() >= 250) && !work.complete()) {
            log.write(pendingErrors, last, outcome, running, QStringLiteral("P"), false);
            pendingErrors.clear();
            sinceProgress.restart();
        }
    };

    // SQLite takes one writer at a time: more connections would only queue.
    const int connections = ctx.db.dialect() == Dialect::PostgreSQL ? qMax(1, ctx.settings.runConnections) : 1;
    {
        LoanWriter writer(ctx.db, run);
        // A few loans do not pay for opening another connection.
        Helpers helpers(qMin<int>(connections - 1, int(loans.size() / 64)), ctx.db, run, work, ctx.stopping, pause);
        try {
            work.drain(writer, ctx.stopping, pause, between);
        } catch (...) {
            work.halt(); // the run's rows could not be written: stop here
            throw;
        }
        helpers.join();
    }
    if (const Loan *l = work.advance(outcome, pendingErrors))
        last = l;

    const bool interrupted = !work.complete();
    const QString state = interrupted ? QStringLiteral("I") : (outcome.errors > 0 ? QStringLiteral("E") : QStringLiteral("T"));
    const QString description = interrupted ? QStringLiteral("Proceso interrumpido")
                                            : (outcome.errors > 0 ? QStringLiteral("Proceso terminado con errores")
                                                                  : QStringLiteral("Proceso terminado"));
    log.write(pendingErrors, last, outcome, description, state, true);
    return outcome;
}

} // namespace qbp::server
