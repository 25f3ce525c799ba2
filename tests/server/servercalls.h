#pragma once

// The server's calls against a server of the test's own, with what the tests
// of its calls share: the run's request and what an attempt could change.

#include "server/serverfixture.h"

#include "server/db/statements.h"

#include <QSqlRecord>

namespace qbptest {

inline QString selection(const QStringList &conditions = {})
{
    QString text = qbp::server::db::sql::selectionText();
    for (const QString &c : conditions)
        text += c + QStringLiteral("\r\n");
    return text;
}

inline rtl::Variant runRequest(const QString &statement, qint32 company, qint32 session, rtl::TDateTime date, qint32 months)
{
    using rtl::Variant;
    return rtl::VarArrayOf({Variant(statement), Variant::fromInt32(company), Variant::fromInt32(session),
                            Variant(processDatePacket(date, true)), Variant::fromInt32(months)});
}

} // namespace qbptest

class Server : public qbptest::ServerTest
{
protected:
    // Everything an attempt could change, in one text.
    QString fingerprint()
    {
        QString out;
        for (const char *q :
             {"SELECT EST_PRES, COUNT(*), SUM(VAL_PRES), SUM(CAP_PAGA) FROM BP_EMPRE GROUP BY EST_PRES ORDER BY EST_PRES",
              "SELECT COUNT(*) FROM BP_DICOB", "SELECT COUNT(*) FROM GN_DLOGE", "SELECT COUNT(*) FROM GN_LOGPR",
              "SELECT COUNT(*) FROM GN_RGPRO", "SELECT COUNT(*), MAX(CLV_USUA) FROM GN_USUAR", "SELECT COUNT(*) FROM gn_paise",
              "SELECT COUNT(*) FROM GN_EMPRE", "SELECT COUNT(*) FROM BP_MAPRE"}) {
            QSqlQuery r = sql(QString::fromLatin1(q));
            while (r.next())
                for (int i = 0; i < r.record().count(); ++i)
                    out += r.value(i).toString() + QLatin1Char('|');
            out += QLatin1Char('\n');
        }
        return out;
    }

    // The loans of `company` (the session's, 1, by default) that a selection up to `limit` picks.
    qint64 eligible(rtl::TDateTime limit, const QString &extra = {}, int company = 1)
    {
        return scalar(QStringLiteral("SELECT COUNT(*) FROM BP_EMPRE PR WHERE PR.COD_EMPR = ? AND PR.EST_PRES IN ('A', 'R')"
                                     " AND PR.FEC_CAPI <= ?")
                          + extra,
                      {company, qbp::server::db::sqlDateText(limit)});
    }
};
