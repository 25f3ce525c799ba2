#include "server/core/procesar.h"

#include "platform/data/datapacket.h"
#include "platform/rpc/remote.h"
#include "server/core/selection.h"
#include "server/core/statements.h"

#include <QElapsedTimer>
#include <QSqlQuery>
#include <QThread>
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

QString money(double v)
{
    return QString::number(v, 'f', 2);
}

// The statements of a run, prepared once.
class RunWriter
{
public:
    RunWriter(CallContext &ctx, qint16 company, qint32 session, rtl::TDateTime procDate)
        : m_db(ctx.db.connection()), m_user(ctx.instance.user), m_program(ctx.instance.program), m_company(company),
          m_session(session), m_procDate(sqlDateText(procDate))
    {
        m_mark = prepare(m_db, QStringLiteral("UPDATE BP_EMPRE SET EST_PRES = 'D', ACT_USUA = :U, ACT_HORA = :H"
                                              " WHERE COD_EMPR = :E AND RMT_PRES = :R AND EST_PRES IN ('A', 'R')"));
        m_record = prepare(m_db, QStringLiteral("INSERT INTO BP_DICOB (COD_EMPR, RMT_PRES, COD_EMPL, COD_PRES, CON_DICO,"
                                                " FEC_PROC, VAL_SALD, RMT_LOGP, ACT_USUA, ACT_HORA, ACT_ESTA)"
                                                " VALUES (:E, :R, :C, :T, :K, :F, :V, :L, :U, :H, 'A')"));
        m_progress = prepare(m_db, QStringLiteral("UPDATE GN_RGPRO SET COD_EMPL = :C, NOM_EMPL = :N, NUM_RGPR = :T,"
                                                  " DES_RGPR = :D, NRO_REGI = :R, ACT_HORA = :H"
                                                  " WHERE COD_EMPR = :E AND RMT_IPRO = :S AND COD_USUA = :U AND COD_PROG = :P"));
        m_counts = prepare(m_db, QStringLiteral("UPDATE GN_LOGPR SET NRO_REGI = :R, NRO_PROC = :O, NRO_ERRO = :X,"
                                                " IND_ESTA = :I, FEC_FINA = :F, ACT_HORA = :H"
                                                " WHERE COD_EMPR = :E AND RMT_LOGP = :S AND COD_USUA = :U AND COD_PROG = :P"));
    }

    QSqlDatabase &db() { return m_db; }

    void begin(int total)
    {
        const QString now = sqlDateText(rtl::Now());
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
        reg.bindValue(QStringLiteral(":U2"), m_user);
        reg.bindValue(QStringLiteral(":H"), now);
        execute(reg);
        QSqlQuery log = prepare(m_db, QStringLiteral("INSERT INTO GN_LOGPR (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC,"
                                                     " FEC_INIC, FEC_FINA, NUM_REGI, NRO_REGI, NRO_PROC, NRO_ERRO, IND_ESTA,"
                                                     " ACT_USUA, ACT_HORA, ACT_ESTA)"
                                                     " VALUES (:E, :S, :U, :P, :F, :H, NULL, :T, 0, 0, 0, 'P', :U2, :H2, 'A')"));
        bindRun(log);
        log.bindValue(QStringLiteral(":F"), m_procDate);
        log.bindValue(QStringLiteral(":H"), now);
        log.bindValue(QStringLiteral(":T"), total);
        log.bindValue(QStringLiteral(":U2"), m_user);
        log.bindValue(QStringLiteral(":H2"), now);
        execute(log);
        tx.commit();
    }

    // Marks the loan and records it; false when another run got it first.
    bool record(const Loan &loan, const QString &now)
    {
        m_mark.bindValue(QStringLiteral(":U"), m_user);
        m_mark.bindValue(QStringLiteral(":H"), now);
        m_mark.bindValue(QStringLiteral(":E"), loan.company);
        m_mark.bindValue(QStringLiteral(":R"), loan.id);
        execute(m_mark);
        if (m_mark.numRowsAffected() != 1)
            return false;
        m_record.bindValue(QStringLiteral(":E"), loan.company);
        m_record.bindValue(QStringLiteral(":R"), loan.id);
        m_record.bindValue(QStringLiteral(":C"), loan.employee);
        m_record.bindValue(QStringLiteral(":T"), loan.type);
        m_record.bindValue(QStringLiteral(":K"), loan.conceptCode.toInt32());
        m_record.bindValue(QStringLiteral(":F"), m_procDate);
        m_record.bindValue(QStringLiteral(":V"), loan.value - loan.paid);
        m_record.bindValue(QStringLiteral(":L"), m_session);
        m_record.bindValue(QStringLiteral(":U"), m_user);
        m_record.bindValue(QStringLiteral(":H"), now);
        execute(m_record);
        return true;
    }

    void progress(const Loan *last, const RunOutcome &o, const QString &description, const QString &state,
                  const QString &now, bool finished)
    {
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
    }

    // Appends coded lines to the run's error-log row, creating it first.
    void appendErrors(const QStringList &lines, const QString &now)
    {
        if (lines.isEmpty())
            return;
        const QString text = lines.join(QStringLiteral("\r\n"));
        QSqlQuery upd = prepare(m_db, QStringLiteral("UPDATE GN_DLOGE SET TXT_ERRO = CASE WHEN TXT_ERRO IS NULL OR TXT_ERRO = ''"
                                                     " THEN :T1 ELSE TXT_ERRO || :T2 END, ACT_HORA = :H"
                                                     " WHERE COD_EMPR = :E AND RMT_LOGP = :S AND COD_USUA = :U AND COD_PROG = :P"
                                                     " AND RMT_ERRO = 0 AND RMT_THRD = 0"));
        upd.bindValue(QStringLiteral(":T1"), text);
        upd.bindValue(QStringLiteral(":T2"), QStringLiteral("\r\n") + text);
        upd.bindValue(QStringLiteral(":H"), now);
        bindRun(upd);
        execute(upd);
        if (upd.numRowsAffected() > 0)
            return;
        QSqlQuery ins = prepare(m_db, QStringLiteral("INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP,"
                                                     " COD_USUA, COD_PROG, FEC_PROC, RMT_ERRO, RMT_THRD, TXT_ERRO)"
                                                     " VALUES (:U2, :H, 'A', :E, :S, :U, :P, :F, 0, 0, :T)"));
        ins.bindValue(QStringLiteral(":U2"), m_user);
        ins.bindValue(QStringLiteral(":H"), now);
        ins.bindValue(QStringLiteral(":F"), m_procDate);
        ins.bindValue(QStringLiteral(":T"), text);
        bindRun(ins);
        execute(ins);
    }

private:
    void bindRun(QSqlQuery &q)
    {
        q.bindValue(QStringLiteral(":E"), m_company);
        q.bindValue(QStringLiteral(":S"), m_session);
        q.bindValue(QStringLiteral(":U"), m_user);
        q.bindValue(QStringLiteral(":P"), m_program);
    }

    QSqlDatabase m_db;
    QString m_user;
    QString m_program;
    qint16 m_company;
    qint32 m_session;
    QString m_procDate;
    QSqlQuery m_mark, m_record, m_progress, m_counts;
};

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

    RunWriter writer(ctx, static_cast<qint16>(company), session, procDate);
    const std::vector<Loan> loans = selectLoans(writer.db(), conditions, incMonths(procDate, -months));

    RunOutcome outcome;
    outcome.total = int(loans.size());
    writer.begin(outcome.total);

    const int pause = ctx.settings.pauseMsPerLoan;
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    QStringList pendingErrors;
    const Loan *last = nullptr;
    bool interrupted = false;
    const QString running = QStringLiteral("Procesando créditos de difícil cobro");

    for (size_t i = 0; i < loans.size(); ++i) {
        if (ctx.stopping.load()) {
            interrupted = true;
            break;
        }
        if (pause > 0)
            QThread::msleep(static_cast<unsigned long>(pause));
        const Loan &loan = loans[i];
        const QString now = sqlDateText(rtl::Now());
        const bool progressDue = pause > 0 || i + 1 == loans.size() || sinceProgress.elapsed() >= 250;

        QString problem;
        int code = 0;
        if (loan.conceptCode.isNull() || loan.conceptCode.toInt32() == 0) {
            code = ErrSinConcepto;
            problem = QStringLiteral("%1: el tipo de préstamo %2 no tiene concepto de difícil cobro")
                          .arg(loanText(loan))
                          .arg(loan.type);
        } else if (loan.value <= 0 || loan.paid < 0 || loan.paid >= loan.value) {
            code = ErrCifras;
            problem = QStringLiteral("%1: cifras inconsistentes, valor %2 y capital pagado %3")
                          .arg(loanText(loan), money(loan.value), money(loan.paid));
        }

        bool done = false;
        if (code == 0) {
            try {
                RunOutcome next = outcome;
                Transaction tx(writer.db());
                ++next.treated;
                if (writer.record(loan, now))
                    ++next.processed;
                if (progressDue) {
                    writer.appendErrors(pendingErrors, now);
                    writer.progress(&loan, next, running, QStringLiteral("P"), now, false);
                }
                tx.commit();
                outcome = next;
                last = &loan;
                done = true;
                if (progressDue) {
                    pendingErrors.clear();
                    sinceProgress.restart();
                }
            } catch (const rtl::Exception &e) {
                code = ErrBaseDatos;
                problem = QStringLiteral("%1: %2").arg(loanText(loan), e.message());
            }
        }
        if (!done) {
            // The loan stays as it was; its line goes to the run's log.
            ++outcome.treated;
            ++outcome.errors;
            last = &loan;
            pendingErrors << errorLine(code, problem);
            if (progressDue) {
                Transaction tx(writer.db());
                writer.appendErrors(pendingErrors, now);
                writer.progress(last, outcome, running, QStringLiteral("P"), now, false);
                tx.commit();
                pendingErrors.clear();
                sinceProgress.restart();
            }
        }
    }

    const QString now = sqlDateText(rtl::Now());
    Transaction tx(writer.db());
    writer.appendErrors(pendingErrors, now);
    const QString state = interrupted ? QStringLiteral("I") : (outcome.errors > 0 ? QStringLiteral("E") : QStringLiteral("T"));
    const QString description = interrupted ? QStringLiteral("Proceso interrumpido")
                                            : (outcome.errors > 0 ? QStringLiteral("Proceso terminado con errores")
                                                                  : QStringLiteral("Proceso terminado"));
    writer.progress(last, outcome, description, state, now, true);
    tx.commit();
    return outcome;
}

} // namespace qbp::server
