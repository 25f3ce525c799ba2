/*
 * Seals a run with a SHA-256 hash and later checks the stored hashes. sealRun and verifyRuns build
 * the hash along the same path, readSealed for the parameters and counts, recordedBy for the loans
 * and hashOf to join them, so both must see identical text. Each hash takes in the one before it
 * in the same company, which forms a chain. Sealing has to come after the final counts are written
 * to GN_CORRI, because they are part of the hashed text.
 */
#include "server/run/runaudit.h"

#include "platform/core/error.h"
#include "server/config/serverconfig.h"
#include "server/run/runhistory.h"

#include <QCryptographicHash>
#include <QSqlQuery>
#include <cstdio>
#include <vector>

namespace qbp::server::run {

using namespace qbp::server::db;

namespace {

// What the hash of a run covers, read from its GN_CORRI row and its records.
struct Sealed
{
    qint32 runNo = 0;
    qint16 company = 0;
    QString state;
    QString text; // parameters and counts
    qint32 previous = 0;
    QString previousHash, hash;
};

// readSealed reads these by position, so a column added or moved here changes the indexes there.
const QString SealedColumns =
    QStringLiteral("RMT_CORR, COD_EMPR, IND_ESTA, FEC_PROC, NUM_MESE, FEC_CAPI, VER_PROG, NUM_REGI, NRO_REGI, NRO_PROC, NRO_ERRO,"
                   " COD_USUA, RMT_LOGP, FEC_INIC, RMT_ANTE, HSH_ANTE, HSH_CORR");

Sealed readSealed(const QSqlQuery &q)
{
    Sealed s;
    s.runNo = q.value(0).toInt();
    s.company = qint16(q.value(1).toInt());
    // The state is kept apart from the hashed text, so marking a run reversed does not alter what
    // its hash covers.
    s.state = q.value(2).toString().trimmed();
    // This text is hash input byte for byte: changing a label, the order, the trimming or a date
    // format makes runs sealed earlier fail verification.
    s.text = QStringLiteral("corrida %1\nempresa %2\nfecha %3\nmeses %4\nlimite %5\nversion %6\nseleccionados %7\n"
                            "tratados %8\nregistrados %9\nerrores %10\nusuario %11\nsesion %12\ninicio %13\n")
                 .arg(s.runNo)
                 .arg(s.company)
                 .arg(sqlDateText(readSqlDate(q.value(3))))
                 .arg(q.value(4).toInt())
                 .arg(sqlDateText(readSqlDate(q.value(5))), q.value(6).toString().trimmed())
                 .arg(q.value(7).toInt())
                 .arg(q.value(8).toInt())
                 .arg(q.value(9).toInt())
                 .arg(q.value(10).toInt())
                 .arg(q.value(11).toString().trimmed())
                 .arg(q.value(12).toInt())
                 .arg(sqlDateText(readSqlDate(q.value(13))));
    s.previous = q.value(14).toInt();
    s.previousHash = q.value(15).toString().trimmed();
    s.hash = q.value(16).toString().trimmed();
    return s;
}

struct Recorded
{
    QByteArray loans; // "loan;cents" lines in key order
    qint64 total = 0;
};

Recorded recordedBy(QSqlDatabase db, qint16 company, qint32 runNo)
{
    // Without the ORDER BY the same loans could come in another order and give another hash.
    QSqlQuery q = prepare(db, QStringLiteral("SELECT RMT_PRES, VAL_SALD FROM BP_DICOB WHERE COD_EMPR = ? AND RMT_CORR = ?"
                                             " ORDER BY RMT_PRES"));
    q.addBindValue(company);
    q.addBindValue(runNo);
    execute(q);
    Recorded r;
    while (q.next()) {
        const qint64 c = cents(q.value(1).toDouble());
        r.total += c;
        r.loans += QByteArray::number(q.value(0).toInt()) + ';' + QByteArray::number(c) + '\n';
    }
    return r;
}

QString hashOf(const Sealed &s, const Recorded &r)
{
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(s.previousHash.toUtf8() + '\n');
    h.addData(s.text.toUtf8());
    h.addData("saldo " + QByteArray::number(r.total) + '\n');
    h.addData(r.loans);
    return QString::fromLatin1(h.result().toHex());
}

std::optional<Sealed> sealedRun(QSqlDatabase db, qint32 runNo)
{
    QSqlQuery q = prepare(db, QStringLiteral("SELECT %1 FROM GN_CORRI WHERE RMT_CORR = ?").arg(SealedColumns));
    q.addBindValue(runNo);
    execute(q);
    if (!q.next())
        return std::nullopt;
    return readSealed(q);
}

} // namespace

void sealRun(QSqlDatabase db, qint16 company, qint32 runNo)
{
    std::optional<Sealed> s = sealedRun(db, runNo);
    if (!s)
        return;
    // The company's latest closed run before this one.
    QSqlQuery prev = prepare(db, QStringLiteral("SELECT RMT_CORR, HSH_CORR FROM GN_CORRI WHERE COD_EMPR = ? AND RMT_CORR < ?"
                                                " AND HSH_CORR IS NOT NULL ORDER BY RMT_CORR DESC LIMIT 1"));
    prev.addBindValue(company);
    prev.addBindValue(runNo);
    execute(prev);
    // With no earlier sealed run the link read from the row stays, which for a NULL column is 0;
    // verifyRuns follows only links above 0.
    if (prev.next()) {
        s->previous = prev.value(0).toInt();
        s->previousHash = prev.value(1).toString().trimmed();
    }
    prev.finish();
    const Recorded r = recordedBy(db, company, runNo);
    QSqlQuery up = prepare(db, QStringLiteral("UPDATE GN_CORRI SET VAL_SALD = ?, RMT_ANTE = ?, HSH_ANTE = ?, HSH_CORR = ?"
                                              " WHERE RMT_CORR = ?"));
    // The hash uses the exact cents, while the column gets the amount: 123456 is stored as
    // 1234.56.
    up.addBindValue(double(r.total) / 100.0);
    up.addBindValue(s->previous);
    up.addBindValue(s->previousHash);
    up.addBindValue(hashOf(*s, r));
    up.addBindValue(runNo);
    execute(up);
}

std::vector<RunFinding> verifyRuns(QSqlDatabase db, std::optional<qint16> company, int *checked)
{
    QString text = QStringLiteral("SELECT %1 FROM GN_CORRI WHERE HSH_CORR IS NOT NULL").arg(SealedColumns);
    if (company)
        text += QStringLiteral(" AND COD_EMPR = ?");
    QSqlQuery q = prepare(db, text + QStringLiteral(" ORDER BY COD_EMPR, RMT_CORR"));
    if (company)
        q.addBindValue(*company);
    execute(q);
    std::vector<Sealed> runs;
    while (q.next())
        runs.push_back(readSealed(q));
    q.finish();
    std::vector<RunFinding> findings;
    auto find = [&](qint32 runNo) -> const Sealed * {
        for (const Sealed &s : runs)
            if (s.runNo == runNo)
                return &s;
        return nullptr;
    };
    for (const Sealed &s : runs) {
        const auto finding = [&](const QString &why) {
            findings.push_back({s.runNo, s.company,
                                QStringLiteral("La corrida %1 de la empresa %2 no coincide con su registro: %3")
                                    .arg(s.runNo)
                                    .arg(s.company)
                                    .arg(why)});
        };
        if (s.previous > 0) {
            const Sealed *p = find(s.previous);
            // The predecessor may be outside the list, for instance when its hash has been
            // cleared, so the table is asked before the run is called missing. `other` must
            // outlive `p`, which may point into it.
            const std::optional<Sealed> other = p ? std::nullopt : sealedRun(db, s.previous);
            if (!p && other)
                p = &*other;
            if (!p) {
                // A broken link ends the checks of this run, so a run gives at most one finding.
                finding(QStringLiteral("falta la corrida anterior %1 de la cadena").arg(s.previous));
                continue;
            }
            // Stored hashes are compared here, not recomputed ones, so a change stays local: if
            // the loans of run 8 in the chain 5, 8, 12 are edited after sealing, only 8 is
            // reported; if its stored hash is edited, 12 is reported as well.
            if (p->hash != s.previousHash) {
                finding(QStringLiteral("la huella de la corrida anterior %1 cambió").arg(s.previous));
                continue;
            }
        }
        // A reversed run's records were deleted with it: only its link is checked.
        if (s.state == QLatin1String("R"))
            continue;
        if (hashOf(s, recordedBy(db, s.company, s.runNo)) != s.hash)
            finding(QStringLiteral("sus parámetros, cuentas o créditos registrados (BP_DICOB) fueron modificados"));
    }
    // Counts reversed runs too, although only their link was checked.
    if (checked)
        *checked = int(runs.size());
    return findings;
}

int runVerifyRunsCommand(const QString &settingsPath, std::optional<qint16> company)
{
    try {
        const config::ServerSettings settings = config::ServerSettings::load(settingsPath);
        Database db(settings.database);
        int checked = 0;
        const std::vector<RunFinding> findings = verifyRuns(db.connection(), company, &checked);
        for (const RunFinding &f : findings)
            std::printf("%s\n", qPrintable(f.text));
        if (findings.empty())
            std::printf("%s\n",
                        qPrintable(QStringLiteral("Corridas verificadas: %1; todas coinciden con sus registros.").arg(checked)));
        else
            std::printf(
                "%s\n",
                qPrintable(
                    QStringLiteral("%1 de %2 corridas no coinciden con sus registros.").arg(findings.size()).arg(checked)));
        std::fflush(stdout);
        // A mismatch and an rtl::Exception both end in 1; the first is reported on standard output
        // and the second on standard error.
        return findings.empty() ? 0 : 1;
    } catch (const rtl::Exception &e) {
        std::fprintf(stderr, "qbp-server: %s\n", e.what());
        return 1;
    }
}

} // namespace qbp::server::run
