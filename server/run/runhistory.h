#pragma once

#include "platform/core/variant.h"
#include "server/db/sqlsupport.h"
#include "server/run/runrequest.h"

#include <QSqlDatabase>
#include <QString>
#include <optional>
#include <vector>

namespace qbp::server::run {

// A run as GN_CORRI keeps it, with its durable counts while it runs.
struct RunRecord
{
    qint32 runNo = 0;
    qint16 company = 0;
    qint32 session = 0;
    QString user;
    QString program;
    QString state; // P, T, E, I, R
    rtl::TDateTime procDate = 0;
    int months = 0;
    rtl::TDateTime limit = 0;
    rtl::TDateTime started = 0;
    rtl::TDateTime ended = 0; // 0 while it runs
    int selected = 0, treated = 0, recorded = 0, errors = 0;
    double balance = 0;
    QString reversedBy;
    rtl::TDateTime reversedAt = 0;
    QString version;

    int seconds() const; // start to end, or to now while it runs
    // The answer of "Corrida": the elements of contract::CorridaCampo.
    rtl::Variant toVariant() const;
};

// The program version that runs record.
QString programVersion();

// The run `runNo`; none when there is no such run.
std::optional<RunRecord> readRun(QSqlDatabase db, qint32 runNo);
// The latest run of `company` by `user` (trimmed, case ignored); with
// `runningOnly`, the one still in state 'P'.
std::optional<RunRecord> latestRunOf(QSqlDatabase db, qint16 company, const QString &user, bool runningOnly);
// The company's runs numbered below `before` (0: all), newest first, at
// most `rows`.
std::vector<RunRecord> runHistory(QSqlDatabase db, qint16 company, qint32 before, int rows);
// The company's run in state 'P', if any (the newest).
std::optional<RunRecord> runningRunOf(QSqlDatabase db, qint16 company);

// The run's parameters and the program version, once it has its number.
void recordRunParameters(QSqlDatabase db, qint32 runNo, const RunRequest &request);

// The run's error lines: kept with the run when it closes, copied by the
// database from the run's journal; for a run under way, the lines
// journalled so far.
void keepRunLines(QSqlDatabase db, qint16 company, qint32 runNo);
// An expression of the run's journal lines, in the selection's order and
// joined by CR LF (null when there are none), for the database to build
// without the server holding them; the run's number is bound as `runNo`.
QString journalLinesExpression(QSqlDatabase db, const QString &runNo);
QString runLines(QSqlDatabase db, qint32 runNo);

// A money amount as the product's users read it: "$ 2.310.000,00".
QString moneyText(double amount);
// An amount in whole cents, as the totals add them.
qint64 cents(double amount);

} // namespace qbp::server::run

namespace qbp::server::run {

// The key of the lock that one run or reversal of a company holds while it
// works (a RunLock of the company and this session number, never a real
// session's).
inline constexpr qint32 CompanyLockSession = 0;

// Why a run or a reversal of `company` cannot start now: the run under way
// with its user and start time.
QString companyBusyText(QSqlDatabase db, qint16 company);
// "iniciado por el usuario U el dd/mm/aaaa hh:nn:ss" of the company's run
// under way; empty when none is recorded.
QString runningRunText(QSqlDatabase db, qint16 company);

} // namespace qbp::server::run
