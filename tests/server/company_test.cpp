#include "server/serverfixture.h"

#include "host/data/sclientdataset.h"
#include "platform/data/datapacket.h"
#include "server/db/statements.h"
#include "server/run/doubtfulcollection.h"

#include <QSqlRecord>
#include <set>

using namespace qbptest;
using rtl::Variant;

// The loans a fetch or a run reaches belong to the request's company only,
// whatever conditions the client adds.
class CompanyScope : public ServerTest
{
protected:
    // Every column of every row of `company` in the tables a run writes,
    // in key order: equal texts mean byte-for-byte equal rows.
    QString rowsOf(int company)
    {
        QString out;
        for (const char *table : {"BP_EMPRE", "BP_DICOB", "GN_DLOGE", "GN_LOGPR", "GN_RGPRO"}) {
            QSqlQuery q = sql(QStringLiteral("SELECT * FROM %1 WHERE COD_EMPR = ?").arg(QLatin1String(table)), {company});
            out += QLatin1String(table) + QLatin1Char('\n') + sortedRows(q) + QLatin1Char('\n');
        }
        return out;
    }

    std::set<int> loansOf(int company, rtl::TDateTime limit)
    {
        std::set<int> ids;
        QSqlQuery q = sql(QStringLiteral("SELECT RMT_PRES FROM BP_EMPRE WHERE COD_EMPR = ? AND EST_PRES IN ('A', 'R')"
                                         " AND FEC_CAPI <= ?"),
                          {company, qbp::server::db::sqlDateText(limit)});
        while (q.next())
            ids.insert(q.value(0).toInt());
        return ids;
    }

    // The loans a fetch returns, by number (a loan number may repeat across
    // companies, so the numbers are kept with their repetitions).
    std::multiset<int> fetch(SDCOMConnection &c, rtl::TDateTime limit, const QString &extra, const Variant &company)
    {
        SClientDataSet ds;
        ds.setRemoteServer(&c);
        ds.setProviderName(QStringLiteral("DtsPBpPdico"));
        ds.setCommandText(qbp::server::db::sql::selectionText() + extra);
        ds.params().createParam(rtl::FieldType::DateTime, QStringLiteral("P_FEC_CAPI")).setAsDateTime(limit);
        if (!company.isEmpty())
            ds.params().createParam(rtl::FieldType::Integer, QStringLiteral("PSM_COD_EMPR")).setValue(company);
        ds.open();
        std::multiset<int> ids;
        for (ds.first(); !ds.eof(); ds.next())
            ids.insert(ds.fieldByName(QStringLiteral("RMT_PRES"))->asInteger());
        return ids;
    }
    std::multiset<int> expected(int company, rtl::TDateTime limit)
    {
        const std::set<int> ids = loansOf(company, limit);
        return {ids.begin(), ids.end()};
    }
};

TEST_P(CompanyScope, TheFetchListsOnlyTheSessionsCompany)
{
    const rtl::TDateTime limit = rtl::EncodeDate(2030, 1, 1);
    for (int company : {1, 2, 3})
        ASSERT_FALSE(loansOf(company, limit).empty()) << company;
    // Each session reaches the company it logged in for, and only that one.
    for (int session : {1, 2, 3}) {
        SCOPED_TRACE(session);
        auto c = connection();
        login(*c, QStringLiteral("QBPPDICO"), session);
        EXPECT_EQ(fetch(*c, limit, {}, Variant::fromInt16(qint16(session))), expected(session, limit));
        EXPECT_EQ(fetch(*c, limit, {}, Variant()), expected(session, limit)) << "no company: the session's";
        EXPECT_EQ(fetch(*c, limit, QStringLiteral("  AND PR.COD_EMPL > 0\r\n"), Variant::fromInt16(qint16(session))),
                  expected(session, limit))
            << "with a condition";
        for (int other : {1, 2, 3, 9}) {
            if (other != session) {
                EXPECT_THROW(fetch(*c, limit, {}, Variant::fromInt16(qint16(other))), rtl::Exception) << other;
            }
        }
    }
    auto c = connection();
    login(*c); // logged in for company 1
    // The company is the server's to add: a condition on it is refused, and
    // so is a company code that is not one.
    for (const auto &[extra, company] :
         {std::pair{QStringLiteral("  AND PR.COD_EMPR = 1\r\n"), Variant::fromInt16(1)},
          std::pair{QStringLiteral("  AND PR.COD_EMPR >= 0\r\n"), Variant()}, std::pair{QString(), Variant::fromInt32(70000)},
          std::pair{QString(), Variant(QStringLiteral("tres"))}})
        EXPECT_THROW(fetch(*c, limit, extra, company), rtl::Exception) << extra.toStdString();
}

TEST_P(CompanyScope, ARunForOneCompanyLeavesTheOthersByteForByte)
{
    auto c = connection();
    const qint32 session = login(*c);
    const QString before2 = rowsOf(2), before3 = rowsOf(3);
    const rtl::TDateTime date = rtl::EncodeDate(2030, 1, 1);
    ASSERT_FALSE(loansOf(2, date).empty());
    ASSERT_FALSE(loansOf(3, date).empty());
    const size_t eligible1 = loansOf(1, date).size();
    ASSERT_GT(eligible1, 20u);

    // Conditions that try to reach the other companies change nothing about that.
    for (const QString &extra :
         {QStringLiteral("  AND PR.COD_EMPR >= 2\r\n"), QStringLiteral("  AND PR.COD_EMPL > 0\r\n"), QString()}) {
        Variant request = rtl::VarArrayOf({Variant(qbp::server::db::sql::selectionText() + extra), Variant::fromInt32(1),
                                           Variant::fromInt32(session), Variant(processDatePacket(date)), Variant::fromInt32(0)});
        Variant out = rtl::VarArrayEmpty();
        QString error;
        if (extra.contains(QLatin1String("COD_EMPR")))
            EXPECT_THROW(c->appServer().call(QStringLiteral("Procesar"), request, out, error), rtl::Exception);
        else
            c->appServer().call(QStringLiteral("Procesar"), request, out, error);
        EXPECT_EQ(rowsOf(2), before2) << extra.toStdString();
        EXPECT_EQ(rowsOf(3), before3) << extra.toStdString();
    }
    // Company 1's loans were all treated: none is left to select.
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM BP_DICOB WHERE COD_EMPR = 1")) + 0,
              qint64(eligible1)
                  - scalar(QStringLiteral("SELECT COUNT(*) FROM BP_EMPRE PR JOIN BP_MAPRE MA ON MA.COD_EMPR ="
                                          " PR.COD_EMPR AND MA.COD_PRES = PR.COD_PRES WHERE PR.COD_EMPR = 1"
                                          " AND PR.EST_PRES IN ('A', 'R') AND PR.FEC_CAPI <= ?"),
                           {qbp::server::db::sqlDateText(date)}));
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM BP_DICOB WHERE COD_EMPR <> 1")), 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, CompanyScope, ::testing::Values(Backend::SQLite, Backend::PostgreSQL), backendName);
