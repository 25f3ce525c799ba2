#include "server/core/procesar.h"

#include "platform/data/datapacket.h"
#include "platform/rpc/remote.h"
#include "server/core/pgpipeline.h"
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

QString databaseLine(const Loan &loan, const QString &message)
{
    return errorLine(ErrBaseDatos, QStringLiteral("%1: %2").arg(loanText(loan), message));
}

// Records loans on one SQLite connection, each in its own transaction: the
// update that marks the loan checks its state (a loan that another run took
// first is left alone), and the record takes its balance from the row it
// marks, between BEGIN IMMEDIATE and COMMIT. The statements are prepared
// once and bound by position for every loan.
class LoanWriter
{
public:
    LoanWriter(Database &db, const RunIds &run)
        : m_db(db.connection()), m_run(run)
    {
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

    // Marks the loan and records it; false when it was no longer 'A' or 'R'.
    bool record(const Loan &loan, const QString &now)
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
            m_record.bindValue(i++, loan.conceptCode.toInt32());
            m_record.bindValue(i++, m_run.procDate);
            m_record.bindValue(i++, m_run.session);
            m_record.bindValue(i++, m_run.user);
            m_record.bindValue(i++, now);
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

private:
    QSqlDatabase m_db;
    const RunIds &m_run;
    QSqlQuery m_begin, m_commit, m_rollback, m_mark, m_record;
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

std::vector<Loan> selectLoans(QSqlDatabase db, const QVector<SearchCondition> &conditions, qint16 company,
                              rtl::TDateTime limit)
{
    const QStringList &stored = sql::selectionLines();
    QString text = QStringLiteral("SELECT PR.COD_EMPR, PR.RMT_PRES, PR.COD_EMPL, EM.APE_EMPL, EM.NOM_EMPL, PR.COD_PRES,"
                                  " PR.VAL_PRES, PR.CAP_PAGA, MA.CON_DICO\r\n");
    text += stored.mid(8).join(QStringLiteral("\r\n"));
    for (const SearchCondition &c : conditions)
        text += QStringLiteral("\r\n") + c.sql;
    text += QStringLiteral("\r\n") + companyCondition();
    text += QStringLiteral("\r\nORDER BY PR.COD_EMPR, PR.RMT_PRES");
    QSqlQuery q = prepare(db, text);
    q.bindValue(QStringLiteral(":P_FEC_CAPI"), sqlDateText(limit));
    q.bindValue(companyPlaceholder(), company);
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
    static constexpr size_t None = size_t(-1);

    RunWork(const std::vector<Loan> &loans, const std::atomic<bool> &stopping)
        : m_loans(loans), m_states(loans.size()), m_failures(loans.size()), m_stopping(stopping)
    {
    }

    const Loan &loan(size_t i) const { return m_loans[i]; }

    // The next loan to work on, or None when there is none left or the run
    // stops. A loan taken is always finished.
    size_t claim()
    {
        if (m_stopping.load() || m_halted.load())
            return None;
        const size_t i = m_next.fetch_add(1);
        return i < m_loans.size() ? i : None;
    }

    // `failure`, the loan's error line, for Failed.
    void finish(size_t i, State state, const QString &failure = {})
    {
        m_failures[i] = failure;
        m_states[i].store(state, std::memory_order_release);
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
    bool allTaken() const { return m_next.load() >= m_loans.size(); }
    // No connection takes another loan.
    void halt() { m_halted.store(true); }

private:
    const std::vector<Loan> &m_loans;
    std::vector<std::atomic<quint8>> m_states;
    std::vector<QString> m_failures; // each written by the connection that finished the loan
    const std::atomic<bool> &m_stopping;
    std::atomic<size_t> m_next{0};
    std::atomic<bool> m_halted{false};
    size_t m_frontier = 0; // the caller's thread only
};

void pauseFor(int pauseMs)
{
    if (pauseMs > 0)
        QThread::msleep(static_cast<unsigned long>(pauseMs));
}

// SQLite: the loans one by one on the caller's connection; `between` runs
// after each.
template <typename Between>
void recordOneByOne(LoanWriter &writer, RunWork &work, int pauseMs, Between &&between)
{
    for (size_t i = work.claim(); i != RunWork::None; i = work.claim()) {
        pauseFor(pauseMs);
        const Loan &loan = work.loan(i);
        QString failure = checkLoan(loan);
        RunWork::State state = RunWork::Failed;
        if (failure.isEmpty()) {
            try {
                state = writer.record(loan, sqlNowText()) ? RunWork::Recorded : RunWork::Taken;
            } catch (const rtl::Exception &e) {
                failure = databaseLine(loan, e.message());
            }
        }
        work.finish(i, state, failure);
        between();
    }
}

// PostgreSQL marks and records a loan in one statement: atomic on its own.
const QString PgRecordLoan = QStringLiteral(
    "WITH M AS (UPDATE BP_EMPRE SET EST_PRES = 'D', ACT_USUA = $1, ACT_HORA = CAST($2 AS TIMESTAMP)"
    " WHERE COD_EMPR = $3 AND RMT_PRES = $4 AND EST_PRES IN ('A', 'R')"
    " RETURNING COD_EMPR, RMT_PRES, COD_EMPL, COD_PRES, VAL_PRES - CAP_PAGA AS VAL_SALD)"
    " INSERT INTO BP_DICOB (COD_EMPR, RMT_PRES, COD_EMPL, COD_PRES, CON_DICO, FEC_PROC, VAL_SALD, RMT_LOGP,"
    " ACT_USUA, ACT_HORA, ACT_ESTA)"
    " SELECT COD_EMPR, RMT_PRES, COD_EMPL, COD_PRES, CAST($5 AS SMALLINT), CAST($6 AS TIMESTAMP), VAL_SALD,"
    " CAST($7 AS INTEGER), CAST($1 AS VARCHAR(8)), CAST($2 AS TIMESTAMP), 'A' FROM M");

// Loans on the PostgreSQL connection of this thread, sent ahead without
// waiting for each answer: every loan is still its own transaction.
// Commits do not wait for the WAL flush: each stays atomic, and a database
// crash loses at most the last few, which then read as untouched loans.
void recordPipelined(Database &db, const RunIds &run, RunWork &work, int pauseMs)
{
    QSqlDatabase c = db.connection();
    execute(c, QStringLiteral("SET synchronous_commit = off"));
    struct Reset
    {
        QSqlDatabase &c;
        ~Reset() { QSqlQuery(c).exec(QStringLiteral("RESET synchronous_commit")); }
    } reset{c};
    const QByteArray user = run.user.toUtf8(), procDate = run.procDate.toUtf8(), session = QByteArray::number(run.session);
    // Slowed down for watching, each loan is answered before the next goes.
    PgPipeline pipe(c, PgRecordLoan, pauseMs > 0 ? 1 : 32);
    for (;;) {
        while (!pipe.full() && !pipe.broken()) {
            const size_t i = work.claim();
            if (i == RunWork::None)
                break;
            pauseFor(pauseMs);
            const Loan &loan = work.loan(i);
            const QString failure = checkLoan(loan);
            if (!failure.isEmpty()) {
                work.finish(i, RunWork::Failed, failure);
                continue;
            }
            const QByteArray now = sqlNowText().toUtf8();
            if (!pipe.send({user, now, QByteArray::number(loan.company), QByteArray::number(loan.id),
                            QByteArray::number(loan.conceptCode.toInt32()), procDate, session},
                           qint64(i)))
                work.finish(i, RunWork::Failed, databaseLine(loan, QStringLiteral("Error de base de datos: %1").arg(pipe.error())));
        }
        if (pipe.idle())
            break;
        const PgPipeline::Answer a = pipe.receive();
        const size_t i = size_t(a.tag);
        if (a.ok)
            work.finish(i, a.rows == 1 ? RunWork::Recorded : RunWork::Taken);
        else
            work.finish(i, RunWork::Failed, databaseLine(work.loan(i), QStringLiteral("Error de base de datos: %1").arg(a.error)));
    }
}

// Threads that record loans beside the caller, each on a connection of its
// own.
class Helpers
{
public:
    Helpers(int count, Database &db, const RunIds &run, RunWork &work, int pauseMs)
        : m_running(count)
    {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this, &db, &run, &work, pauseMs] {
                try {
                    recordPipelined(db, run, work, pauseMs);
                } catch (const rtl::Exception &) {
                    // A connection that cannot open leaves its share to the others.
                }
                --m_running;
            });
    }
    ~Helpers() { join(); }
    bool running() const { return m_running.load() > 0; }
    void join()
    {
        for (std::thread &t : m_threads)
            if (t.joinable())
                t.join();
    }

private:
    std::atomic<int> m_running;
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
    const std::vector<Loan> loans = selectLoans(log.db(), conditions, run.company, incMonths(procDate, -months));

    RunOutcome outcome;
    outcome.total = int(loans.size());
    log.begin(outcome.total);

    const int pause = ctx.settings.pauseMsPerLoan;
    const QString running = QStringLiteral("Procesando créditos de difícil cobro");
    RunWork work(loans, ctx.stopping);
    QStringList pendingErrors;
    const Loan *last = nullptr;
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    // Progress every 250 ms, or as each loan finishes while the run is slowed
    // down for watching.
    auto progress = [&] {
        const Loan *l = work.advance(outcome, pendingErrors);
        if (l)
            last = l;
        if (((pause > 0 && l) || sinceProgress.elapsed() >= 250) && !work.complete()) {
            log.write(pendingErrors, last, outcome, running, QStringLiteral("P"), false);
            pendingErrors.clear();
            sinceProgress.restart();
        }
    };

    if (ctx.db.dialect() == Dialect::SQLite) {
        // SQLite takes one writer at a time: more connections would only queue.
        LoanWriter writer(ctx.db, run);
        recordOneByOne(writer, work, pause, progress);
    } else {
        // Connections that record loans, a few loans not being worth one;
        // this thread follows them and keeps the run's rows.
        const int count = qBound(1, int(loans.size() / 64), qMax(1, ctx.settings.runConnections));
        Helpers helpers(loans.empty() ? 0 : count, ctx.db, run, work, pause);
        try {
            while (helpers.running()) {
                QThread::msleep(pause > 0 ? qBound(1, pause, 50) : 20);
                progress();
            }
        } catch (...) {
            work.halt(); // the run's rows could not be written: stop here
            throw;
        }
        helpers.join();
        // What no helper could take (their connections failed) goes here.
        if (!work.allTaken() && !ctx.stopping.load()) {
            try {
                recordPipelined(ctx.db, run, work, pause);
            } catch (const rtl::Exception &e) {
                for (size_t i = work.claim(); i != RunWork::None; i = work.claim())
                    work.finish(i, RunWork::Failed, databaseLine(work.loan(i), e.message()));
            }
        }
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
