#pragma once

#include "server/db/sqlsupport.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <optional>

namespace qbp::server::run {

// Closes the run's record, inside the caller's transaction: the total
// balance it recorded and a hash of what it recorded (its parameters and
// counts, and its loans in key order with their balances) chained to the
// hash of the company's closed run before it.
void sealRun(QSqlDatabase db, qint16 company, qint32 runNo);

// One run whose record no longer matches, said in Spanish.
struct RunFinding
{
    qint32 runNo = 0;
    qint16 company = 0;
    QString text;
};

// Recomputes the hashes of the closed runs (of one company, or all) from
// their records and says which no longer match.
std::vector<RunFinding> verifyRuns(QSqlDatabase db, std::optional<qint16> company, int *checked = nullptr);

// `qbp-server --verificar-corridas [--empresa N]`: prints what it found;
// 0 when every run matches.
int runVerifyRunsCommand(const QString &settingsPath, std::optional<qint16> company);

} // namespace qbp::server::run
