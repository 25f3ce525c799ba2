/*
 * Writes a run's log lines into the text of one GN_DLOGE row, and gathers them in the journal
 * table GN_JLOGE once that text is large. append finds or creates the row, then extends it
 * directly or journals the line. fold moves journalled lines into the row; it is set off by their
 * size, by a timer, by a change of run or connection, or by flush. m_run, m_db and m_rmtErro
 * identify the current row, m_stored tracks its length, and m_journalLines counts this writer's
 * lines still waiting. The free functions format lines and prefix exceptions.
 */
#include "library/log/errorlog.h"

#include "host/data/sdatabase.h"
#include "host/data/squery.h"
#include "library/data/requery.h"
#include "library/util/formatting.h"
#include "platform/core/error.h"
#include "platform/core/format.h"
#include "platform/data/dataerror.h"

#include <QCoreApplication>
#include <QThread>
#include <exception>

namespace gnlibre::log {

namespace {

// Tags that database drivers put into their error texts, removed in this order.
const char *const DriverTags[] = {
    "[Phys]",
    "[ODBC]",
    "[Microsoft]",
    "[SQL Server Native Client 10.0]",
    "[SQL Server Native Client 11.0]",
    "[SQL Server Native Client 12.0]",
    "[SQL Server]",
    "dbo.",
    "[Firedac]",
};

// Two characters long; the mid(2) calls and the "- 2" in fold rely on that length to strip a
// leading break.
const QString LineBreak = QStringLiteral("\r\n");

const char *const SqlInsertDloge =
    "INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC,"
    " RMT_ERRO, RMT_THRD, TXT_ERRO)"
    " VALUES (:PST_ACT_USUA, :PDT_ACT_HORA, :PST_ACT_ESTA, :PSM_COD_EMPR, :PIN_RMT_LOGP, :PST_COD_USUA,"
    " :PST_COD_PROG, :PDT_FEC_PROC, :PIN_RMT_ERRO, :PIN_RMT_THRD, :PST_TXT_ERRO)";

// The text is appended by the database; the row is the one the lookup found
// (same search as the lookup, and its RMT_ERRO).
const char *const SqlAppendDlogeWhere = " WHERE COD_EMPR = :PSM_COD_EMPR"
                                        "   AND RMT_LOGP = :PIN_RMT_LOGP"
                                        "   AND UPPER(LTRIM(RTRIM(COD_USUA))) = UPPER(RTRIM(LTRIM(:PST_COD_USUA)))"
                                        "   AND UPPER(LTRIM(RTRIM(COD_PROG))) = UPPER(RTRIM(LTRIM(:PST_COD_PROG)))"
                                        "   AND RMT_THRD = :PIN_RMT_THRD"
                                        "   AND RMT_ERRO = :PIN_RMT_ERRO";
// COALESCE is needed because joining text to a null gives null on most databases, which would lose
// the new line.
const char *const SqlAppendDloge = "UPDATE GN_DLOGE SET TXT_ERRO = COALESCE(TXT_ERRO, '') || :PST_TXT_ERRO";
// SQL Server joins strings with +, and without the cast to NVARCHAR(MAX) the joined text could be
// cut at 4000 characters.
const char *const SqlAppendDlogeMssql =
    "UPDATE GN_DLOGE SET TXT_ERRO = CAST(COALESCE(TXT_ERRO, N'') AS NVARCHAR(MAX)) + :PST_TXT_ERRO";

const char *const SqlCommit = "COMMIT";

// The journal of a row's lines not yet in its text (the library's have run 0).
const char *const SqlJournalWhere = " WHERE COD_EMPR = :PSM_COD_EMPR"
                                    "   AND RMT_LOGP = :PIN_RMT_LOGP"
                                    "   AND UPPER(LTRIM(RTRIM(COD_USUA))) = UPPER(RTRIM(LTRIM(:PST_COD_USUA)))"
                                    "   AND UPPER(LTRIM(RTRIM(COD_PROG))) = UPPER(RTRIM(LTRIM(:PST_COD_PROG)))"
                                    "   AND RMT_THRD = :PIN_RMT_THRD"
                                    "   AND RMT_CORR = 0";
const QString SqlJournalNextText = QStringLiteral("SELECT MAX(RMT_LINE) FROM GN_JLOGE") + QLatin1String(SqlJournalWhere);
const QString SqlJournalTouchText = QStringLiteral("UPDATE GN_JLOGE SET RMT_CORR = RMT_CORR") + QLatin1String(SqlJournalWhere);
const QString SqlJournalLinesText = QStringLiteral("SELECT RMT_LINE, TXT_LINE FROM GN_JLOGE") + QLatin1String(SqlJournalWhere)
                                    + QStringLiteral(" ORDER BY RMT_LINE");
const QString SqlJournalDropText =
    QStringLiteral("DELETE FROM GN_JLOGE") + QLatin1String(SqlJournalWhere) + QStringLiteral(" AND RMT_LINE <= :PIN_RMT_LINE");
const char *const SqlJournalInsert =
    "INSERT INTO GN_JLOGE (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, RMT_THRD, RMT_LINE, RMT_CORR, FEC_PROC, TXT_LINE)"
    " VALUES (:PSM_COD_EMPR, :PIN_RMT_LOGP, :PST_COD_USUA, :PST_COD_PROG, :PIN_RMT_THRD, :PIN_RMT_LINE, 0, :PDT_FEC_PROC,"
    " :PST_TXT_LINE)";

rtl::Param param(const char *name, rtl::FieldType type, const rtl::Variant &value)
{
    rtl::Param p(QString::fromLatin1(name), type);
    p.setValue(value);
    return p;
}

// Brings a code to the form the SQL conditions compare, so " abc " and "ABC" count as the same
// user or program.
QString key(const QString &code)
{
    return code.trimmed().toUpper();
}

// Tests whether the stored error is an E by rethrowing it. On a match it throws a new E with the
// prefix added; otherwise it returns false and the caller tries the next class. An object of a
// class derived from E also matches and comes out as a plain E, hence the order of the calls in
// raisePrefixed.
template <class E>
bool rethrowAs(const std::exception_ptr &error, const QString &prefix)
{
    try {
        std::rethrow_exception(error);
    } catch (const E &e) {
        throw E(prefix + e.message());
    } catch (...) {
        return false;
    }
}

QVector<rtl::Param> rowParams(const RunIdentity &run, qint32 rmtErro)
{
    return {
        param("PSM_COD_EMPR", rtl::FieldType::SmallInt, rtl::Variant::fromInt16(run.empresa)),
        param("PIN_RMT_LOGP", rtl::FieldType::Integer, rtl::Variant::fromInt32(run.logP)),
        param("PST_COD_USUA", rtl::FieldType::String, key(run.usuario)),
        param("PST_COD_PROG", rtl::FieldType::String, key(run.programa)),
        param("PIN_RMT_THRD", rtl::FieldType::Integer, rtl::Variant::fromInt32(run.hilo)),
        param("PIN_RMT_ERRO", rtl::FieldType::Integer, rtl::Variant::fromInt32(rmtErro)),
    };
}

// Stores RMT_ERRO as 0, so m_rmtErro must be 0 after an insert or later updates would miss the
// row. It does not commit; insertRow adds that step.
void insertRowText(SDatabase &db, const RunIdentity &run, const QString &text)
{
    db.execSQL(QString::fromLatin1(SqlInsertDloge),
               {
                   param("PST_ACT_USUA", rtl::FieldType::String, run.usuario.left(8)),
                   param("PDT_ACT_HORA", rtl::FieldType::DateTime, rtl::Variant::fromDate(rtl::Now())),
                   param("PST_ACT_ESTA", rtl::FieldType::FixedChar, QStringLiteral("A")),
                   param("PSM_COD_EMPR", rtl::FieldType::SmallInt, rtl::Variant::fromInt16(run.empresa)),
                   param("PIN_RMT_LOGP", rtl::FieldType::Integer, rtl::Variant::fromInt32(run.logP)),
                   param("PST_COD_USUA", rtl::FieldType::FixedChar, run.usuario.left(8)),
                   param("PST_COD_PROG", rtl::FieldType::FixedChar, run.programa.left(8)),
                   param("PDT_FEC_PROC", rtl::FieldType::DateTime, rtl::Variant::fromDate(run.fecProc)),
                   param("PIN_RMT_ERRO", rtl::FieldType::Integer, rtl::Variant::fromInt32(0)),
                   param("PIN_RMT_THRD", rtl::FieldType::Integer, rtl::Variant::fromInt32(run.hilo)),
                   param("PST_TXT_ERRO", rtl::FieldType::Memo, text),
               });
}

} // namespace

QString depurarMensaje(const QString &message)
{
    QString text = message;
    // Tags are removed wherever they occur and in any case: "[ODBC]DBO.GN_DLOGE" becomes
    // "GN_DLOGE".
    for (const char *tag : DriverTags)
        text.remove(QLatin1String(tag), Qt::CaseInsensitive);
    return text;
}

QString textoCodigo(const rtl::Variant &code)
{
    // A numeric code goes through the format "0", so 7 and 7.0 both give "7".
    if (gnlibre::util::EsNumero(code))
        return rtl::FormatFloat(QStringLiteral("0"), code.toExtended());
    return code.toString();
}

QString lineaCodificada(const QString &codeText, const QString &message)
{
    // The cut applies to the finished line, so the markup and the code use up part of the limit:
    // code 12 with message "abc" takes 14 characters.
    return (QStringLiteral("<b>") + codeText + QStringLiteral("</b>  ") + message).left(MaxLineaLog);
}

void raisePrefixed(const QString &prefix)
{
    // Must be called from inside a catch block; elsewhere there is no current exception, and
    // rethrowing a null pointer is undefined.
    const std::exception_ptr error = std::current_exception();
    // Most derived first, so the error keeps its class.
    rethrowAs<rtl::EVariantTypeCastError>(error, prefix);
    rethrowAs<rtl::EVariantInvalidOpError>(error, prefix);
    rethrowAs<rtl::EVariantError>(error, prefix);
    rethrowAs<rtl::EConvertError>(error, prefix);
    rethrowAs<rtl::EZeroDivide>(error, prefix);
    rethrowAs<rtl::EInvalidOp>(error, prefix);
    rethrowAs<rtl::EMathError>(error, prefix);
    rethrowAs<rtl::EInOutError>(error, prefix);
    rethrowAs<rtl::EListError>(error, prefix);
    rethrowAs<rtl::EInvalidCast>(error, prefix);
    rethrowAs<rtl::EDatabaseError>(error, prefix);
    rethrowAs<rtl::Exception>(error, prefix);
    try {
        // Reached when no rtl class matched. A standard exception becomes an rtl::Exception with
        // the prefix; anything else leaves here unchanged and without it.
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        throw rtl::Exception(prefix + QString::fromLocal8Bit(e.what()));
    }
}

// The order must match the parameters of the lookup query: company, log, user, program, thread.
rtl::VariantArray RunIdentity::searchValues() const
{
    return {rtl::Variant::fromInt16(empresa), rtl::Variant::fromInt32(logP), rtl::Variant(key(usuario)),
            rtl::Variant(key(programa)), rtl::Variant::fromInt32(hilo)};
}

// The process date is not compared, so lines that differ only in fecProc go to the same row.
bool RunIdentity::sameRow(const RunIdentity &other) const
{
    return empresa == other.empresa && logP == other.logP && hilo == other.hilo && key(usuario) == key(other.usuario)
           && key(programa) == key(other.programa);
}

DlogeWriter::DlogeWriter(QObject *owner) : QObject(owner)
{
    // Starting a running timer begins its wait again, so the delay counts from the last journalled
    // line, not from the first.
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &DlogeWriter::flushFromTimer);
}

DlogeWriter::~DlogeWriter()
{
    // An exception leaving a destructor would end the program, so a failed last fold is dropped
    // here.
    try {
        flush();
    } catch (...) {
        // The lines stay in the journal, where readers find them.
    }
}

// Adds one line to the run's row. The row is looked up when the run or the connection changes;
// otherwise the remembered state is used without asking the database again.
void DlogeWriter::append(SQuery &lookup, const RunIdentity &run, const QString &line, bool forceLookup)
{
    if (m_timerError) {
        // A fold the timer could not do: try again, and report it if it fails.
        m_timerError.reset();
        // If this fails again, the exception leaves before the new line is stored, and the stored
        // message is already cleared.
        flush();
    }
    if (!m_run || !m_run->sameRow(run) || lookup.database() != m_db) {
        // The old row's lines are folded while m_run and m_db still point to it; clearing them
        // first would leave the fold without a target.
        flush();
        m_run.reset();
        m_db = nullptr;
        // Whether the journal table exists is remembered per connection, so the answer is dropped
        // along with it.
        m_journal.reset();
        lookUp(lookup, run, forceLookup);
        if (lookup.isEmpty()) {
            SDatabase &db = *lookup.database();
            m_run = run;
            m_db = &db;
            m_rmtErro = 0;
            try {
                // What an earlier writer of the run left comes first.
                if (hasJournal(db) && fold(db) > 0) {
                    // With no row to update, fold has inserted one holding the earlier lines, so
                    // the new line goes after them.
                    appendDirect(db, LineBreak + line);
                    return;
                }
                insertRow(db, line);
            } catch (...) {
                // Forgetting the run makes the next append look the row up again instead of
                // extending one that may not exist.
                m_run.reset();
                throw;
            }
            return;
        }
    }

    SDatabase &db = *m_db;
    // Once a line waits in the journal, later ones must go there too, even if the row is small, or
    // they would reach the text ahead of it.
    if (m_journalLines == 0 && (m_stored < DirectLimit || !hasJournal(db))) {
        appendDirect(db, LineBreak + line);
        return;
    }
    journalLine(db, line);
    // The fold waits until the journal is a set share of the stored text, so the larger the row,
    // the less often it is rewritten. If FlushFraction were 4, a text of 80000 characters would be
    // folded at 20000 journalled ones.
    if (m_journalChars * FlushFraction >= m_stored) {
        fold(db);
        return;
    }
    // The timer needs the event loop of the writer's thread.
    if (QCoreApplication::instance() && QThread::currentThread() == thread())
        m_timer.start(MaxDelayMs);
}

// Sets the current row when the query finds one; when it finds none, m_run stays empty and append
// creates the row.
void DlogeWriter::lookUp(SQuery &lookup, const RunIdentity &run, bool force)
{
    // A pending edit is discarded before the query runs again.
    if (lookup.isEditing())
        lookup.cancel();
    gnlibre::data::reConsultar(lookup, run.searchValues(), force);
    if (!lookup.isEmpty()) {
        m_run = run;
        m_db = lookup.database();
        m_rmtErro = lookup.fieldByName(QStringLiteral("RMT_ERRO"))->asInteger();
        // Counted in characters once, and from then on kept up to date by the writes without
        // reading the text back.
        m_stored = lookup.fieldByName(QStringLiteral("TXT_ERRO"))->asString().size();
        SDatabase &db = *m_db;
        if (hasJournal(db)) {
            try {
                fold(db); // lines of a writer that died before folding them
            } catch (...) {
                // Without this, the next append would take the row as current and skip the
                // leftover lines that could not be folded.
                m_run.reset();
                m_db = nullptr;
                throw;
            }
        }
    }
}

bool DlogeWriter::hasJournal(SDatabase &db)
{
    if (!m_journal) {
        bool found = false;
        // Drivers may list a table with its schema, so the part after the last dot is compared:
        // "dbo.gn_jloge" counts as a match.
        for (const QString &t : db.connection().tables())
            found = found || t.section(QLatin1Char('.'), -1).compare(QLatin1String("GN_JLOGE"), Qt::CaseInsensitive) == 0;
        m_journal = found;
    }
    return *m_journal;
}

// The text must begin with LineBreak: it separates the new text from what is stored, and is cut
// off when the text has to start a new row.
void DlogeWriter::appendDirect(SDatabase &db, const QString &text)
{
    const QString update = QString::fromLatin1(db.driverIdUpper() == u"MSSQL" ? SqlAppendDlogeMssql : SqlAppendDloge)
                           + QString::fromLatin1(SqlAppendDlogeWhere);
    QVector<rtl::Param> params = rowParams(*m_run, m_rmtErro);
    params.push_back(param("PST_TXT_ERRO", rtl::FieldType::Memo, text));
    const int rows = db.execSQL(update, params);
    if (rows == 0) {
        // The row went away meanwhile (a cleanup): the lines start a new one.
        m_rmtErro = 0;
        insertRow(db, text.mid(2));
    } else {
        m_stored += text.size();
        commitIfOracle(db);
    }
}

void DlogeWriter::journalLine(SDatabase &db, const QString &line)
{
    const RunIdentity &run = *m_run;
    // The next number is read when this writer has no lines waiting; after that it is counted in
    // memory.
    if (m_journalLines == 0) {
        QSqlQuery next = db.execQuery(SqlJournalNextText, rowParams(run, 0));
        // MAX over no rows returns a single null, which reads as 0, so the first line gets number
        // 1.
        m_nextLine = next.next() ? next.value(0).toInt() + 1 : 1;
    }
    db.execSQL(QString::fromLatin1(SqlJournalInsert),
               {
                   param("PSM_COD_EMPR", rtl::FieldType::SmallInt, rtl::Variant::fromInt16(run.empresa)),
                   param("PIN_RMT_LOGP", rtl::FieldType::Integer, rtl::Variant::fromInt32(run.logP)),
                   param("PST_COD_USUA", rtl::FieldType::FixedChar, run.usuario.left(8)),
                   param("PST_COD_PROG", rtl::FieldType::FixedChar, run.programa.left(8)),
                   param("PIN_RMT_THRD", rtl::FieldType::Integer, rtl::Variant::fromInt32(run.hilo)),
                   param("PIN_RMT_LINE", rtl::FieldType::Integer, rtl::Variant::fromInt32(m_nextLine)),
                   param("PDT_FEC_PROC", rtl::FieldType::DateTime, rtl::Variant::fromDate(run.fecProc)),
                   param("PST_TXT_LINE", rtl::FieldType::Memo, line),
               });
    commitIfOracle(db);
    ++m_nextLine;
    ++m_journalLines;
    m_journalChars += LineBreak.size() + line.size();
}

// Moves the waiting lines of the run, including those of an earlier writer, into the row and
// removes them from the journal as one transaction, so a line is neither lost nor added twice.
// Returns how many were moved.
int DlogeWriter::fold(SDatabase &db)
{
    const RunIdentity &run = *m_run;
    // Inside a caller's transaction the fold is part of it.
    std::optional<STransaction> tx;
    if (!db.inTransaction())
        tx.emplace(db);
    // The journal statements do not name PIN_RMT_ERRO, so the 0 passed here selects nothing.
    const QVector<rtl::Param> key = rowParams(run, 0);
    // A write first: on SQLite it takes the lock before the lines are read,
    // so no other writer's commit can come between the read and the fold.
    db.execSQL(SqlJournalTouchText, key);
    QSqlQuery lines = db.execQuery(SqlJournalLinesText, key);
    QString text;
    int count = 0;
    qint32 last = 0;
    while (lines.next()) {
        last = lines.value(0).toInt();
        text += LineBreak + lines.value(1).toString();
        ++count;
    }
    // Closes the result before the writes below, since some drivers refuse other statements on a
    // connection with an open result.
    lines.finish();
    if (count > 0) {
        const QString update = QString::fromLatin1(db.driverIdUpper() == u"MSSQL" ? SqlAppendDlogeMssql : SqlAppendDloge)
                               + QString::fromLatin1(SqlAppendDlogeWhere);
        QVector<rtl::Param> params = rowParams(run, m_rmtErro);
        params.push_back(param("PST_TXT_ERRO", rtl::FieldType::Memo, text));
        if (db.execSQL(update, params) == 0) {
            m_rmtErro = 0;
            // insertRow would send a COMMIT on Oracle, splitting the new text from the deletion of
            // its journal lines. For lines "a" and "b" the gathered text has 6 characters; as a
            // new row it loses the leading break and m_stored becomes 4.
            insertRowText(db, run, text.mid(2));
            m_stored = text.size() - 2;
        } else {
            m_stored += text.size();
        }
        // Deletes no further than the last line read, so a line with a higher number that arrives
        // meanwhile stays for the next fold.
        QVector<rtl::Param> drop = key;
        drop.push_back(param("PIN_RMT_LINE", rtl::FieldType::Integer, rtl::Variant::fromInt32(last)));
        db.execSQL(SqlJournalDropText, drop);
    }
    if (tx)
        tx->commit();
    // Reached after the work succeeded; if a statement throws, the counts stay as they were and a
    // later flush tries again.
    m_timer.stop();
    m_journalLines = 0;
    m_journalChars = 0;
    return count;
}

void DlogeWriter::flush()
{
    // Looks at this writer's own count, so lines left by another writer do not make it fold;
    // lookUp and append take care of those.
    if (m_journalLines == 0)
        return;
    m_timer.stop();
    if (!m_db)
        throw rtl::EDatabaseError(
            QStringLiteral("La conexión del registro de errores ya no existe: %1 líneas del log quedan en el diario GN_JLOGE")
                .arg(m_journalLines));
    fold(*m_db);
}

void DlogeWriter::insertRow(SDatabase &db, const QString &text)
{
    insertRowText(db, *m_run, text);
    m_stored = text.size();
    commitIfOracle(db);
}

// Follows the direct writes and the journal inserts. fold does without it, as it either commits
// its own transaction or belongs to the caller's.
void DlogeWriter::commitIfOracle(SDatabase &db)
{
    // Failures of the commit are raised like any other: a row that may not
    // have been kept is never reported as written.
    if (db.driverIdUpper() == u"ORA")
        db.execSQL(QString::fromLatin1(SqlCommit));
}

void DlogeWriter::flushFromTimer()
{
    // Qt does not support exceptions leaving a slot, so the message is kept for the next append,
    // which retries the fold and lets a new failure reach its caller.
    try {
        flush();
    } catch (const rtl::Exception &e) {
        m_timerError = e.message();
    } catch (const std::exception &e) {
        m_timerError = QString::fromLocal8Bit(e.what());
    }
}

} // namespace gnlibre::log
