#pragma once

// The error log: cleaning driver tags out of messages, forming coded lines,
// and writing a run's lines to its GN_DLOGE row.

#include "platform/core/datetime.h"
#include "platform/core/variant.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <optional>

class SDatabase;
class SQuery;

namespace gnlog {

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
// DirectLimit characters the lines are gathered and appended together when
// they reach 1/FlushFraction of the row, when the oldest has waited
// MaxDelayMs (at the next line, or by a timer when the event loop runs),
// and at every flush(). Rows below the limit get each line at once. The
// row's text is always the lines in order, each after "\r\n".
class DlogeWriter : public QObject
{
    Q_OBJECT

public:
    static constexpr int DirectLimit = 32 * 1024;
    static constexpr int FlushFraction = 8;
    static constexpr int MaxDelayMs = 100;

    explicit DlogeWriter(QObject *owner = nullptr);
    ~DlogeWriter() override; // writes what is pending, quietly

    // Adds `line` to the row of `run`, on lookup's connection. A new run (or
    // connection) writes the previous run's pending lines first and looks
    // its row up with `lookup`, re-queried (forced or not). A row not found
    // is inserted with the line. Errors reach the caller unchanged; a line
    // that raised is not stored.
    void append(SQuery &lookup, const RunIdentity &run, const QString &line, bool forceLookup);

    // Writes the pending lines now. On an error they stay pending and the
    // error reaches the caller.
    void flush();
    // Lines written by no statement yet.
    bool hasPending() const noexcept { return !m_pending.isEmpty(); }
    qsizetype pendingLength() const noexcept { return m_pending.size(); }

private:
    void flushFromTimer();
    void lookUp(SQuery &lookup, const RunIdentity &run, bool force);
    void insertRow(SDatabase &db, const QString &text);
    void commitIfOracle(SDatabase &db);
    bool dueNow() const;

    std::optional<RunIdentity> m_run; // the row being extended
    QPointer<SDatabase> m_db;
    qint32 m_rmtErro = 0;   // RMT_ERRO of that row
    qsizetype m_stored = 0; // characters the row holds, as far as we wrote them
    QString m_pending;      // "\r\n" line "\r\n" line ...
    QElapsedTimer m_pendingSince;
    QTimer m_timer;
    std::optional<QString> m_timerError;
};

} // namespace gnlog
