#include "server/core/procesar.h"

#include "platform/data/datapacket.h"
#include "platform/data/dataerror.h"
#include "platform/rpc/remote.h"
#include "server/core/arguments.h"
#include "server/core/checkpointer.h"
#include "server/core/pgpipeline.h"
#include "server/core/runlock.h"
#include "server/core/runwork.h"
#include "server/core/selection.h"
#include "server/core/statements.h"

#include <QElapsedTimer>
#include <QMutex>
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
    int index = -1;
    for (int i = 0; i < packet.fields.size(); ++i)
        if (packet.fields.at(i).name.compare(QLatin1String("FEC_PROC"), Qt::CaseInsensitive) == 0)
            index = i;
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
    const int total = int(y) * 12 + (int(m) - 1) - months;
    if (total < 12 || total >= 10000 * 12)
        argument::refuse(Where, QStringLiteral("el número de meses (elemento 4)"),
                     QStringLiteral("la fecha de proceso menos %1 meses queda fuera de los años 1 a 9999").arg(months));
    return rtl::IncMonth(procDate, -months);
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
    qint32 runNo = 0; // GN_CORRI.RMT_CORR
    int total = 0;    // loans selected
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
            " ACT_USUA, ACT_HORA, ACT_ESTA, RMT_CORR)"
            " SELECT COD_EMPR, RMT_PRES, COD_EMPL, COD_PRES, ?, ?, VAL_PRES - CAP_PAGA, ?, ?, ?, 'A', ? FROM BP_EMPRE"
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
            m_record.bindValue(i++, m_run.runNo);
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
        m_progress = prepare(m_db, QStringLiteral("UPDATE GN_RGPRO SET COD_EMPL = COALESCE(:C, COD_EMPL), NOM_EMPL = COALESCE(:N, NOM_EMPL), NUM_RGPR = :T,"
                                                  " DES_RGPR = :D, NRO_REGI = :R, ACT_HORA = :H"
                                                  " WHERE COD_EMPR = :E AND RMT_IPRO = :S AND COD_USUA = :U AND COD_PROG = :P"));
        m_counts = prepare(m_db, QStringLiteral("UPDATE GN_LOGPR SET NRO_REGI = :R, NRO_PROC = :O, NRO_ERRO = :X,"
                                                " IND_ESTA = :I, FEC_FINA = :F, ACT_HORA = :H"
                                                " WHERE COD_EMPR = :E AND RMT_LOGP = :S AND COD_USUA = :U AND COD_PROG = :P"));
        m_hasErrors = prepare(m_db, QStringLiteral(
            "SELECT COUNT(*) FROM GN_DLOGE WHERE COD_EMPR = :E AND RMT_LOGP = :S AND COD_USUA = :U AND COD_PROG = :P"
            " AND RMT_ERRO = 0 AND RMT_THRD = 0"));
        // The lines are sent once (an empty or null text takes them alone):
        // they can be megabytes.
        m_appendErrors = prepare(m_db, QStringLiteral(
            "UPDATE GN_DLOGE SET TXT_ERRO = COALESCE(NULLIF(TXT_ERRO, '') || :B, '') || :T,"
            " ACT_HORA = :H WHERE COD_EMPR = :E AND RMT_LOGP = :S AND COD_USUA = :U AND COD_PROG = :P"
            " AND RMT_ERRO = 0 AND RMT_THRD = 0"));
        m_insertErrors = prepare(m_db, QStringLiteral(
            "INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC,"
            " RMT_ERRO, RMT_THRD, TXT_ERRO) VALUES (:U2, :H, 'A', :E, :S, :U, :P, :F, 0, 0, :T)"));
    }

    QSqlDatabase &db() { return m_db; }

    // Creates the run's rows; returns its number.
    qint32 begin(int total)
    {
        const QString now = sqlNowText();
        Transaction tx(m_db);
        const qint32 runNo = nextRunNumber();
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
        QSqlQuery corr = prepare(m_db, QStringLiteral("INSERT INTO GN_CORRI (RMT_CORR, COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG,"
                                                      " FEC_PROC, FEC_INIC, FEC_FINA, NUM_REGI, NRO_REGI, NRO_PROC, NRO_ERRO,"
                                                      " IND_ESTA) VALUES (:R, :E, :S, :U, :P, :F, :H, NULL, :T, 0, 0, 0, 'P')"));
        bindRun(corr);
        corr.bindValue(QStringLiteral(":R"), runNo);
        corr.bindValue(QStringLiteral(":F"), m_run.procDate);
        corr.bindValue(QStringLiteral(":H"), now);
        corr.bindValue(QStringLiteral(":T"), total);
        execute(corr);
        tx.commit();
        return runNo;
    }

    // In one transaction: the registry and the process log take the counts
    // (a picture of the run as it goes; the durable counts of a run under
    // way are read by runningProgress()).
    void write(const Loan *last, const RunOutcome &o, const QString &description)
    {
        Transaction tx(m_db);
        writeRows(last, o, description, QStringLiteral("P"), false, sqlNowText());
        tx.commit();
    }

    // Ends the run, in one transaction: counts what is durable, folds its
    // journal lines into its GN_DLOGE row in selection order, and gives the
    // registry, the process log and GN_CORRI the final counts and state.
    RunOutcome close(bool interrupted, const Loan *last)
    {
        const QString now = sqlNowText();
        Transaction tx(m_db);
        // A write first: on SQLite it takes the lock before the counts are
        // read, so no writer's commit can come between them and the updates.
        QSqlQuery lock = prepare(m_db, QStringLiteral("UPDATE GN_CORRI SET IND_ESTA = IND_ESTA WHERE RMT_CORR = ?"));
        lock.addBindValue(m_run.runNo);
        execute(lock);
        RunOutcome o = durableCounts(m_db, m_run.company, m_run.runNo);
        o.total = m_run.total;
        QSqlQuery lines = prepare(m_db, QStringLiteral("SELECT TXT_LINE FROM GN_JLOGE WHERE RMT_CORR = ? AND TXT_LINE IS NOT NULL"
                                                       " ORDER BY RMT_LINE"));
        lines.addBindValue(m_run.runNo);
        execute(lines);
        QStringList text;
        while (lines.next())
            text << lines.value(0).toString();
        appendErrors(text, now);
        QSqlQuery drop = prepare(m_db, QStringLiteral("DELETE FROM GN_JLOGE WHERE RMT_CORR = ?"));
        drop.addBindValue(m_run.runNo);
        execute(drop);
        const QString state = interrupted ? QStringLiteral("I") : (o.errors > 0 ? QStringLiteral("E") : QStringLiteral("T"));
        const QString description =
            interrupted ? QStringLiteral("Proceso interrumpido: %1 de %2 créditos tratados (%3 registrados, %4 con error)")
                              .arg(o.treated)
                              .arg(o.total)
                              .arg(o.processed)
                              .arg(o.errors)
                        : (o.errors > 0 ? QStringLiteral("Proceso terminado con errores") : QStringLiteral("Proceso terminado"));
        o.interrupted = interrupted;
        o.description = description;
        writeRows(last, o, description, state, true, now);
        QSqlQuery corr = prepare(m_db, QStringLiteral("UPDATE GN_CORRI SET NRO_REGI = ?, NRO_PROC = ?, NRO_ERRO = ?, IND_ESTA = ?,"
                                                      " FEC_FINA = ? WHERE RMT_CORR = ?"));
        corr.addBindValue(o.treated);
        corr.addBindValue(o.processed);
        corr.addBindValue(o.errors);
        corr.addBindValue(state);
        corr.addBindValue(now);
        corr.addBindValue(m_run.runNo);
        execute(corr);
        tx.commit();
        return o;
    }

    // What is durable of run `runNo`: its records and its journal.
    // A run's records are its company's: the key's first column narrows the scan.
    static RunOutcome durableCounts(QSqlDatabase db, qint16 company, qint32 runNo)
    {
        RunOutcome o;
        QSqlQuery recorded = prepare(db, QStringLiteral("SELECT COUNT(*) FROM BP_DICOB WHERE COD_EMPR = ? AND RMT_CORR = ?"));
        recorded.addBindValue(company);
        recorded.addBindValue(runNo);
        execute(recorded);
        o.processed = recorded.next() ? recorded.value(0).toInt() : 0;
        QSqlQuery journal = prepare(db, QStringLiteral("SELECT COUNT(TXT_LINE), COUNT(*) FROM GN_JLOGE WHERE RMT_CORR = ?"));
        journal.addBindValue(runNo);
        execute(journal);
        if (journal.next()) {
            o.errors = journal.value(0).toInt();
            o.treated = journal.value(1).toInt();
        }
        o.treated += o.processed;
        return o;
    }

    // The database appends the lines; the row is created by the first ones.
    void appendErrors(const QStringList &lines, const QString &now)
    {
        if (lines.isEmpty())
            return;
        const QString text = lines.join(QStringLiteral("\r\n"));
        bindRun(m_hasErrors);
        execute(m_hasErrors);
        const bool exists = m_hasErrors.next() && m_hasErrors.value(0).toInt() > 0;
        m_hasErrors.finish();
        if (exists) {
            m_appendErrors.bindValue(QStringLiteral(":B"), QStringLiteral("\r\n"));
            m_appendErrors.bindValue(QStringLiteral(":T"), text);
            m_appendErrors.bindValue(QStringLiteral(":H"), now);
            bindRun(m_appendErrors);
            execute(m_appendErrors);
            return;
        }
        m_insertErrors.bindValue(QStringLiteral(":U2"), m_run.user);
        m_insertErrors.bindValue(QStringLiteral(":H"), now);
        m_insertErrors.bindValue(QStringLiteral(":F"), m_run.procDate);
        m_insertErrors.bindValue(QStringLiteral(":T"), text);
        bindRun(m_insertErrors);
        execute(m_insertErrors);
    }

private:
    qint32 nextRunNumber()
    {
        return nextServerNumber(m_db, QStringLiteral("GN_CORRI"), QStringLiteral("RMT_CORR"));
    }

    void writeRows(const Loan *last, const RunOutcome &o, const QString &description, const QString &state, bool finished,
                   const QString &now)
    {
        const QVariant noNumber(QMetaType::fromType<double>()), noText(QMetaType::fromType<QString>());
        m_progress.bindValue(QStringLiteral(":C"), last ? QVariant(last->employee) : noNumber);
        m_progress.bindValue(QStringLiteral(":N"), last ? QVariant(last->employeeName.left(81)) : noText);
        m_progress.bindValue(QStringLiteral(":T"), o.total);
        m_progress.bindValue(QStringLiteral(":D"), description.left(200));
        m_progress.bindValue(QStringLiteral(":R"), o.treated);
        m_progress.bindValue(QStringLiteral(":H"), now);
        bindRun(m_progress);
        execute(m_progress);
        m_counts.bindValue(QStringLiteral(":R"), o.treated);
        m_counts.bindValue(QStringLiteral(":O"), o.processed);
        m_counts.bindValue(QStringLiteral(":X"), o.errors);
        m_counts.bindValue(QStringLiteral(":I"), state);
        m_counts.bindValue(QStringLiteral(":F"), finished ? QVariant(now) : noText);
        m_counts.bindValue(QStringLiteral(":H"), now);
        bindRun(m_counts);
        execute(m_counts);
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
    QSqlQuery m_progress, m_counts, m_hasErrors, m_appendErrors, m_insertErrors;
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
    // PostgreSQL misjudges the five-table join at one row and nests loops
    // over it, as in the fetch: nested loops are off for this transaction.
    std::optional<Transaction> tx;
    if (db.driverName() == QLatin1String("QPSQL")) {
        tx.emplace(db);
        execute(db, QStringLiteral("SET LOCAL enable_nestloop = off"));
    }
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
    q.finish();
    if (tx)
        tx->commit();
    return loans;
}

using Work = RunWork<Loan>;

void pauseFor(int pauseMs)
{
    if (pauseMs > 0)
        QThread::msleep(static_cast<unsigned long>(pauseMs));
}

// SQLite: the loans one by one on the caller's connection; `between` runs
// after each.
template <typename Between>
void recordOneByOne(LoanWriter &writer, Work &work, int pauseMs, Between &&between)
{
    Work::Share share;
    for (size_t i = work.claim(share, 1); i != Work::None; i = work.claim(share, 1)) {
        pauseFor(pauseMs);
        const Loan &loan = work.loan(i);
        QString failure = checkLoan(loan);
        Work::State state = Work::Failed;
        if (failure.isEmpty()) {
            try {
                state = writer.record(loan, sqlNowText()) ? Work::Recorded : Work::Taken;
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
    " ACT_USUA, ACT_HORA, ACT_ESTA, RMT_CORR)"
    " SELECT COD_EMPR, RMT_PRES, COD_EMPL, COD_PRES, CAST($5 AS SMALLINT), CAST($6 AS TIMESTAMP), VAL_SALD,"
    " CAST($7 AS INTEGER), CAST($1 AS VARCHAR(8)), CAST($2 AS TIMESTAMP), 'A', CAST($8 AS INTEGER) FROM M");

// Loans on the PostgreSQL connection of this thread, sent ahead without
// waiting for each answer: every loan is still its own transaction.
// Commits do not wait for the WAL flush: each stays atomic, and a database
// crash loses at most the last few, which then read as untouched loans.
void recordPipelined(Database &db, const RunIds &run, Work &work, int pauseMs)
{
    QSqlDatabase c = db.connection();
    execute(c, QStringLiteral("SET synchronous_commit = off"));
    struct Reset
    {
        QSqlDatabase &c;
        ~Reset() { QSqlQuery(c).exec(QStringLiteral("RESET synchronous_commit")); }
    } reset{c};
    const QByteArray user = run.user.toUtf8(), procDate = run.procDate.toUtf8(), session = QByteArray::number(run.session),
                     runNo = QByteArray::number(run.runNo);
    // Slowed down for watching, each loan is answered before the next goes,
    // and taken one at a time.
    PgPipeline pipe(c, PgRecordLoan, pauseMs > 0 ? 1 : 32);
    Work::Share share;
    struct GiveBack
    {
        Work &work;
        Work::Share &share;
        ~GiveBack() { work.giveBack(share); }
    } giveBack{work, share};
    // Shares of up to 256 loans, at least 64 of them in a run.
    const size_t block = pauseMs > 0 ? 1 : qBound<size_t>(1, work.size() / 64, 256);
    for (;;) {
        while (!pipe.full() && !pipe.broken()) {
            const size_t i = work.claim(share, block);
            if (i == Work::None)
                break;
            pauseFor(pauseMs);
            const Loan &loan = work.loan(i);
            const QString failure = checkLoan(loan);
            if (!failure.isEmpty()) {
                work.finish(i, Work::Failed, failure);
                continue;
            }
            const QByteArray now = sqlNowText().toUtf8();
            if (!pipe.send({user, now, QByteArray::number(loan.company), QByteArray::number(loan.id),
                            QByteArray::number(loan.conceptCode.toInt32()), procDate, session, runNo},
                           qint64(i)))
                work.finish(i, Work::Failed, databaseLine(loan, QStringLiteral("Error de base de datos: %1").arg(pipe.error())));
        }
        if (pipe.idle())
            break;
        const PgPipeline::Answer a = pipe.receive();
        const size_t i = size_t(a.tag);
        if (a.ok)
            work.finish(i, a.rows == 1 ? Work::Recorded : Work::Taken);
        else if (pipe.broken())
            work.finish(i, Work::Unknown, databaseLine(work.loan(i), QStringLiteral("Error de base de datos: %1").arg(a.error)));
        else
            work.finish(i, Work::Failed, databaseLine(work.loan(i), QStringLiteral("Error de base de datos: %1").arg(a.error)));
    }
}

// Threads that record loans beside the caller, each on a connection of its
// own.
class Helpers
{
public:
    Helpers(int count, Database &db, const RunIds &run, Work &work, int pauseMs)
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

// The outcomes of a run that are not records, each committed as soon as the
// run's thread takes it: a failed loan's error line, a loan already taken
// (no line). A loan whose connection broke before its answer is looked up:
// recorded by this run, or failed.
class Journal
{
public:
    // Lines go in by statements of this many rows (one round trip each on
    // PostgreSQL), the rest one by one.
    static constexpr int Rows = 16;

    Journal(QSqlDatabase db, const RunIds &run)
        : m_db(db), m_run(run)
    {
        m_insert = prepare(m_db, insertText(1));
        m_insertRows = prepare(m_db, insertText(Rows));
        m_recorded = prepare(m_db, QStringLiteral("SELECT COUNT(*) FROM BP_DICOB WHERE COD_EMPR = ? AND RMT_PRES = ? AND RMT_CORR = ?"));
    }

    void drain(Work &work)
    {
        const std::vector<size_t> finished = work.takeOutcomes();
        if (finished.empty())
            return;
        std::vector<std::pair<size_t, Work::State>> settled, lines;
        lines.reserve(finished.size());
        Transaction tx(m_db);
        for (size_t i : finished) {
            Work::State state = work.state(i);
            if (state == Work::Unknown) {
                const Loan &loan = work.loan(i);
                m_recorded.bindValue(0, loan.company);
                m_recorded.bindValue(1, loan.id);
                m_recorded.bindValue(2, m_run.runNo);
                execute(m_recorded);
                const bool recorded = m_recorded.next() && m_recorded.value(0).toInt() > 0;
                m_recorded.finish();
                state = recorded ? Work::Recorded : Work::Failed;
                settled.emplace_back(i, state);
                if (recorded)
                    continue;
            }
            lines.emplace_back(i, state);
        }
        size_t next = 0;
        for (; lines.size() - next >= size_t(Rows); next += Rows)
            insert(m_insertRows, work, lines, next, Rows);
        for (; next < lines.size(); ++next)
            insert(m_insert, work, lines, next, 1);
        tx.commit();
        for (const auto &[i, state] : settled)
            work.settle(i, state, state == Work::Failed ? work.failure(i) : QString());
    }

private:
    static QString insertText(int rows)
    {
        QString text = QStringLiteral("INSERT INTO GN_JLOGE (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, RMT_THRD, RMT_LINE,"
                                      " RMT_CORR, FEC_PROC, TXT_LINE) VALUES ");
        for (int r = 0; r < rows; ++r)
            text += r ? QStringLiteral(", (?, ?, ?, ?, 0, ?, ?, ?, ?)") : QStringLiteral("(?, ?, ?, ?, 0, ?, ?, ?, ?)");
        return text;
    }

    // A journal row per loan of lines[from, from + rows): its position in
    // the selection, and its error line (none for a loan already taken).
    void insert(QSqlQuery &q, const Work &work, const std::vector<std::pair<size_t, Work::State>> &lines, size_t from,
                int rows)
    {
        int k = 0;
        for (size_t r = from; r < from + size_t(rows); ++r) {
            const auto &[i, state] = lines[r];
            q.bindValue(k++, m_run.company);
            q.bindValue(k++, m_run.session);
            q.bindValue(k++, m_run.user);
            q.bindValue(k++, m_run.program);
            q.bindValue(k++, qint32(i + 1));
            q.bindValue(k++, m_run.runNo);
            q.bindValue(k++, m_run.procDate);
            q.bindValue(k++, state == Work::Taken ? QVariant(QMetaType::fromType<QString>()) : QVariant(work.failure(i)));
        }
        execute(q);
    }

    QSqlDatabase m_db;
    const RunIds &m_run;
    QSqlQuery m_insert, m_insertRows, m_recorded;
};

// Closes, as interrupted, the runs left in 'P' whose lock nobody holds (their
// server is gone); `onlyCompany` and `onlySession` limit it to one
// company and session whose lock the caller holds.
void recoverRuns(Database &db, std::optional<std::pair<qint16, qint32>> only)
{
    QSqlDatabase c = db.connection();
    QString text = QStringLiteral("SELECT RMT_CORR, COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC, NUM_REGI FROM GN_CORRI"
                                  " WHERE IND_ESTA = 'P'");
    if (only)
        text += QStringLiteral(" AND COD_EMPR = ? AND RMT_LOGP = ?");
    QSqlQuery q = prepare(c, text + QStringLiteral(" ORDER BY RMT_CORR"));
    if (only) {
        q.addBindValue(only->first);
        q.addBindValue(only->second);
    }
    execute(q);
    std::vector<RunIds> left;
    while (q.next()) {
        RunIds r{qint16(q.value(1).toInt()), q.value(2).toInt(), q.value(3).toString().trimmed(),
                 q.value(4).toString().trimmed(), sqlDateText(readSqlDate(q.value(5))), q.value(0).toInt(), q.value(6).toInt()};
        left.push_back(std::move(r));
    }
    q.finish();
    for (const RunIds &r : left) {
        RunLock lock(db, r.company, r.session);
        if (!only && !lock.tryLock())
            continue; // a run of another server process, still working
        RunLog(db, r).close(true, nullptr);
    }
}

} // namespace

void deleteJournalLines(QSqlDatabase db, qint16 company, qint32 log, const QString &user, const QString &program)
{
    QSqlQuery q = prepare(db, QStringLiteral("DELETE FROM GN_JLOGE WHERE COD_EMPR = ? AND RMT_LOGP = ?"
                                             " AND UPPER(LTRIM(RTRIM(COD_USUA))) = UPPER(LTRIM(RTRIM(?)))"
                                             " AND UPPER(LTRIM(RTRIM(COD_PROG))) = UPPER(LTRIM(RTRIM(?)))"));
    q.addBindValue(company);
    q.addBindValue(log);
    q.addBindValue(user);
    q.addBindValue(program);
    execute(q);
}

void recoverInterruptedRuns(Database &db)
{
    recoverRuns(db, std::nullopt);
}

std::optional<RunOutcome> runningProgress(Database &db, qint16 company, qint32 session)
{
    QSqlDatabase c = db.connection();
    QSqlQuery q = prepare(c, QStringLiteral("SELECT RMT_CORR, NUM_REGI FROM GN_CORRI WHERE COD_EMPR = ? AND RMT_LOGP = ?"
                                            " AND IND_ESTA = 'P' ORDER BY RMT_CORR DESC"));
    q.addBindValue(company);
    q.addBindValue(session);
    execute(q);
    if (!q.next())
        return std::nullopt;
    const qint32 runNo = q.value(0).toInt();
    const int total = q.value(1).toInt();
    q.finish();
    RunOutcome o = RunLog::durableCounts(c, company, runNo);
    o.total = total;
    return o;
}

RunOutcome runDoubtfulCollection(CallContext &ctx, const Variant &request)
{
    if (!request.isArray() || request.arraySize() != 5)
        badRequest(QStringLiteral("Solicitud del proceso no válida: se esperaban cinco elementos"));
    const QString statement = argument::text(request.at(0), Where, QStringLiteral("la sentencia de selección (elemento 0)"), -1);
    const qint16 company = argument::int16(request.at(1), Where, QStringLiteral("el código de empresa (elemento 1)"));
    const qint32 session = argument::int32(request.at(2), Where, QStringLiteral("el número de sesión (elemento 2)"));
    const rtl::TDateTime procDate = processDate(request.at(3));
    const qint16 months = argument::int16(request.at(4), Where, QStringLiteral("el número de meses (elemento 4)"));
    const rtl::TDateTime limit = capitalisationLimit(procDate, months);
    const QVector<SearchCondition> conditions = parseSelection(statementLines(statement));

    // One run at a time per company and session, across server processes.
    RunLock lock(ctx.db, company, session);
    if (!lock.tryLock())
        throw ERemoteError(FaultKind::BadArguments,
                           QStringLiteral("Ya hay un proceso en ejecución para la empresa %1 y la sesión %2: espere a que"
                                          " termine antes de iniciar otro.")
                               .arg(company)
                               .arg(session));
    recoverRuns(ctx.db, std::pair{company, session});

    RunIds run{company, session, ctx.instance.user, ctx.instance.program, sqlDateText(procDate)};
    RunLog log(ctx.db, run);
    const std::vector<Loan> loans = selectLoans(log.db(), conditions, run.company, limit);
    run.total = int(loans.size());
    run.runNo = log.begin(run.total);
    Journal journal(log.db(), run);

    RunOutcome outcome;
    outcome.total = run.total;
    const int pause = ctx.settings.pauseMsPerLoan;
    const QString running = QStringLiteral("Procesando créditos de difícil cobro");
    Work work(loans, ctx.stopping);
    QStringList unused;
    const Loan *last = nullptr;
    QElapsedTimer sinceProgress, sinceDrain;
    sinceProgress.start();
    sinceDrain.start();
    // Outcomes to the journal every 20 ms, a few hundred loans' lines in one
    // commit rather than one commit each; the registry's picture every
    // 250 ms; both as each loan finishes while the run is slowed down.
    auto progress = [&] {
        if (pause <= 0 && sinceDrain.elapsed() < 20)
            return;
        sinceDrain.restart();
        journal.drain(work);
        const Loan *l = work.advance(outcome, unused);
        unused.clear();
        if (l)
            last = l;
        if (((pause > 0 && l) || sinceProgress.elapsed() >= 250) && !work.complete()) {
            log.write(last, outcome, running);
            sinceProgress.restart();
        }
    };

    try {
        if (ctx.db.dialect() == Dialect::SQLite) {
            // SQLite takes one writer at a time: more connections would only queue.
            LoanWriter writer(ctx.db, run);
            Checkpointer checkpointer(ctx.db);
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
                    Work::Share share;
                    for (size_t i = work.claim(share, 1); i != Work::None; i = work.claim(share, 1))
                        work.finish(i, Work::Failed, databaseLine(work.loan(i), e.message()));
                }
            }
        }
        journal.drain(work);
        if (const Loan *l = work.advance(outcome, unused))
            last = l;
    } catch (...) {
        // Close what can be closed; if the database is gone the run stays
        // 'P' and is closed as interrupted by the next start or run.
        try {
            journal.drain(work);
            log.close(true, last);
        } catch (...) {
        }
        throw;
    }
    return log.close(!work.complete(), last);
}

} // namespace qbp::server
