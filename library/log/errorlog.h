#pragma once

// The error log: cleaning driver tags out of messages, forming coded lines,
// and writing a run's lines to its GN_DLOGE row.

#include "platform/core/datetime.h"
#include "platform/core/variant.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <optional>

class SDatabase;
class SQuery;

namespace gnlibre::log {

// A stored line is cut to this many characters.
inline constexpr int MaxLineaLog = 1024;
inline constexpr const char *PrefijoGrabarLog = "Error GrabarLog: ";

// Removes, in order and ignoring letter case, every occurrence of the tags
// that database drivers put into their messages ("[ODBC]", "dbo." ...).
QString depurarMensaje(const QString &message);
// The code as a whole number (picture "0", halves away from zero) when it
// reads as a number, else its text; a null code raises the variant error.
QString textoCodigo(const rtl::Variant &code);
// "<b>" code "</b>  " message, cut to MaxLineaLog.
QString lineaCodificada(const QString &codeText, const QString &message);

// Raises the exception being handled again, of the same class, with
// `prefix` before its message. Call only inside a catch block.
[[noreturn]] void raisePrefixed(const QString &prefix);

// The run and thread a line belongs to, and what a new row is written with.
struct RunIdentity
{
    qint16 empresa = 0;
    qint32 logP = 0;
    QString usuario; // as the run holds it; compared trimmed and upper-cased
    QString programa;
    qint32 hilo = 0;
    rtl::TDateTime fecProc = 0;

    // The five values the row is searched by, in the lookup's order.
    rtl::VariantArray searchValues() const;
    bool sameRow(const RunIdentity &other) const;
};

// Appends lines to the GN_DLOGE row of a run and thread.
//
// The row is looked up once per run (the lookup query, through the
// re-query routine) and then extended with an append done by the database,
// so the text is never read back. Appending to a text value still costs the
// database the size of the whole value, so once a row holds more than
// DirectLimit characters each line is inserted on its own into the journal
// GN_JLOGE (durable when the call returns, at the cost of one plain insert)
// and the journal is folded into the row, in one transaction, when it
// holds 1/FlushFraction of the row, MaxDelayMs after its last line (a
// timer, when the event loop runs), and at every flush(). Readers of
// GN_DLOGE add the lines still in the journal. On a connection without the
// journal table every line is appended at once. The row's text is always
// the lines in order, each after "\r\n".
class DlogeWriter : public QObject
{
    Q_OBJECT

public:
    static constexpr int DirectLimit = 32 * 1024;
    static constexpr int FlushFraction = 8;
    static constexpr int MaxDelayMs = 100;

    explicit DlogeWriter(QObject *owner = nullptr);
    ~DlogeWriter() override; // folds the journal, quietly

    // Adds `line` to the row of `run`, on lookup's connection. A new run (or
    // connection) folds the previous run's journal first, looks its row up
    // with `lookup`, re-queried (forced or not), and folds what an earlier
    // writer of that row left in the journal. A row not found is inserted
    // with the line. Errors reach the caller unchanged; a line that raised
    // is not stored.
    void append(SQuery &lookup, const RunIdentity &run, const QString &line, bool forceLookup);

    // Folds the journal into the row now. On an error the lines stay in the
    // journal and the error reaches the caller.
    void flush();
    // Lines in the journal, not yet in the row's text.
    bool hasPending() const noexcept { return m_journalLines > 0; }
    qsizetype pendingLength() const noexcept { return m_journalChars; }

private:
    void flushFromTimer();
    void lookUp(SQuery &lookup, const RunIdentity &run, bool force);
    void appendDirect(SDatabase &db, const QString &text);
    void journalLine(SDatabase &db, const QString &line);
    bool hasJournal(SDatabase &db);
    int fold(SDatabase &db); // lines folded
    void insertRow(SDatabase &db, const QString &text);
    void commitIfOracle(SDatabase &db);

    std::optional<RunIdentity> m_run; // the row being extended
    QPointer<SDatabase> m_db;
    qint32 m_rmtErro = 0;          // RMT_ERRO of that row
    qsizetype m_stored = 0;        // characters the row holds, as far as we wrote them
    std::optional<bool> m_journal; // the connection has GN_JLOGE
    qint32 m_nextLine = 1;         // RMT_LINE of the next journal line
    qsizetype m_journalChars = 0;  // "\r\n" line ... in the journal
    int m_journalLines = 0;
    QTimer m_timer;
    std::optional<QString> m_timerError;
};

} // namespace gnlibre::log
