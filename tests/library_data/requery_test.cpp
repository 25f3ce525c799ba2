/*
 * Runs the two ReConsultar overloads, one for an SQuery and one for a client dataset, once for
 * each driver that testdb::drivers() lists. The fixture fills GN_DLOGE through the module's own
 * connection, and the tests then pass value lists and check whether the dataset was read again,
 * only rewound, or refused. Rows inserted behind an open query reveal a re-read through the record
 * count, while the client dataset test counts provider fetches instead. Parameters keep their
 * values from one call to the next, so the calls inside a test depend on their order.
 */
#include "support/testdb.h"

#include "host/data/sclientdataset.h"
#include "host/data/sprovider.h"
#include "host/data/squery.h"
#include "library/ugnlibre.h"
#include "platform/data/dataerror.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using rtl::Variant;
using rtl::VariantArray;
using testdb::TestDatabase;

namespace {

// arg() fills the lowest-numbered markers left, so the chain must follow %1 to %6. Marker %5
// occurs twice: erro 3 gives both the number 3 and the text 'texto 3'. The texts are quoted but
// not escaped, so usua and prog must not contain an apostrophe.
QString insertRow(int empr, int logp, const char *usua, const char *prog, int erro, int thrd)
{
    return QStringLiteral("INSERT INTO GN_DLOGE VALUES ('ADMIN', '2024-03-05 10:00:00.000', 'A', %1, %2, '%3', '%4', "
                          "'2024-03-31 00:00:00.000', %5, %6, 'texto %5')")
        .arg(empr)
        .arg(logp)
        .arg(QLatin1String(usua), QLatin1String(prog))
        .arg(erro)
        .arg(thrd);
}

// The five values GrabarLog passes.
VariantArray run(const Variant &empr, const Variant &logp, const Variant &usua = QStringLiteral("ADMIN"),
                 const Variant &prog = QStringLiteral("BPPDICO"), const Variant &thrd = 0)
{
    // Position alone ties a value to a parameter: 0 is empr, 1 logp, 2 usua, 3 prog and 4 thrd.
    // The checks on params().at(n) rely on this order.
    return {empr, logp, usua, prog, thrd};
}

// Counts the fetches that reach the provider.
class CountingSource : public ProviderSource
{
public:
    // Keeps a reference only, so the inner source must outlive this object.
    explicit CountingSource(ProviderSource &inner) : m_inner(inner) {}
    QByteArray fetchPacket(const QString &name, const QString &command, const QVector<rtl::Param> &params) override
    {
        // Counted before forwarding, so a fetch that fails in the inner source is counted too.
        ++fetches;
        return m_inner.fetchPacket(name, command, params);
    }
    int fetches = 0;

private:
    ProviderSource &m_inner;
};

} // namespace

// The test parameter is the driver name. Each test gets a new database and a new module, so bound
// values and added rows do not carry over to the next test.
class ReQuery : public ::testing::TestWithParam<std::string>
{
protected:
    void SetUp() override
    {
        QBP_SKIP_WITHOUT_PG(GetParam());
        db = std::make_unique<TestDatabase>(QString::fromStdString(GetParam()));
        lib = std::make_unique<TDtmGnLibre>();
        // Settings must be in place before open(); the module's connection has none of its own
        // here.
        lib->DBGnLibre->setSettings(db->settings());
        lib->DBGnLibre->open();
        lib->DBGnLibre->execSQL(TestDatabase::createGnDloge(db->isSqlite()));
        // The codes are stored with trailing blanks, while the tests pass " admin " and "bppdico",
        // so a match needs case and outer blanks to be ignored. Company 1 has two rows. Company
        // 4464 has one, and is the number that 70000 becomes in 16 bits (70000 - 65536).
        lib->DBGnLibre->execSQL(insertRow(1, 77, "ADMIN   ", "BPPDICO ", 1, 0));
        lib->DBGnLibre->execSQL(insertRow(1, 77, "ADMIN   ", "BPPDICO ", 2, 0));
        lib->DBGnLibre->execSQL(insertRow(4464, 77, "ADMIN   ", "BPPDICO ", 1, 0));
        qry = lib->QryInsGnDloge;
    }

    // Turns the expected exception into its text so that it can be compared. A call that does not
    // throw returns "<sin error>", which matches no expected message; exceptions not derived from
    // rtl::Exception pass through and fail the test.
    QString failure(const std::function<void()> &f)
    {
        try {
            f();
        } catch (const rtl::Exception &e) {
            return e.message();
        }
        return QStringLiteral("<sin error>");
    }

    // Members are destroyed in reverse order, so the module and its connection go before the
    // database they use.
    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<TDtmGnLibre> lib;
    // Borrowed from lib and valid only while lib lives; the fixture does not delete it.
    SQuery *qry = nullptr;
};

// The record count tells whether the query really ran. It starts at 2 and each insert adds one
// matching row: it stays 2 after the unforced repeat, then goes to 3 when forced, 4 with an empty
// list, 5 with a null, and 1 after the switch to company 4464.
TEST_P(ReQuery, SameValuesOnlyRewindUnlessForced)
{
    lib->ReConsultar(qry, run(Variant::fromInt16(1), 77, QStringLiteral(" admin "), QStringLiteral("bppdico")), true);
    ASSERT_TRUE(qry->active());
    ASSERT_EQ(qry->recordCount(), 2);
    // Leaves the first row, so that recNo() 1 further down proves a rewind. The spy is created
    // after the opening, so it records only later state changes.
    qry->next();
    QSignalSpy states(qry, &rtl::DataSet::stateChange);

    // A row added meanwhile is not seen: the query is not read again.
    lib->DBGnLibre->execSQL(insertRow(1, 77, "ADMIN", "BPPDICO", 3, 0));
    // The company was first passed as a 16-bit value and is now a plain int: a different integer
    // type with the same number still counts as the same value.
    lib->ReConsultar(qry, run(1, 77, QStringLiteral(" admin "), QStringLiteral("bppdico")));
    EXPECT_EQ(states.count(), 0);
    EXPECT_EQ(qry->recordCount(), 2);
    EXPECT_EQ(qry->recNo(), 1); // back on the first row

    lib->ReConsultar(qry, run(1, 77, QStringLiteral(" admin "), QStringLiteral("bppdico")), true);
    EXPECT_GT(states.count(), 0);
    EXPECT_EQ(qry->recordCount(), 3);

    // An empty list always re-queries, with the values already bound.
    lib->DBGnLibre->execSQL(insertRow(1, 77, "ADMIN", "BPPDICO", 4, 0));
    lib->ReConsultar(qry, {});
    EXPECT_EQ(qry->recordCount(), 4);

    // A null never matches: re-queried, and the earlier value is kept.
    lib->DBGnLibre->execSQL(insertRow(1, 77, "ADMIN", "BPPDICO", 5, 0));
    // The null stands in the place of logp. Were it bound, no row would match; the 5 rows and the
    // kept 77 show that it was skipped.
    lib->ReConsultar(qry, run(1, Variant::null()));
    EXPECT_EQ(qry->recordCount(), 5);
    EXPECT_EQ(qry->params().at(1).asInteger(), 77);

    // A shorter list: the rest keep their values.
    lib->ReConsultar(qry, {Variant::fromInt16(4464)}, true);
    // Only the company changed; log 77, the user and the program are still bound and find the
    // single row of 4464.
    EXPECT_EQ(qry->recordCount(), 1);
}

TEST_P(ReQuery, ConvertsToTheDeclaredTypes)
{
    // 70000 into the 16-bit company: its low 16 bits, 4464.
    lib->ReConsultar(qry, run(70000, QStringLiteral("77"), QStringLiteral("ADMIN"), QStringLiteral("BPPDICO"), 0.0));
    EXPECT_TRUE(qry->params().at(0).value().identical(Variant::fromInt16(4464)));
    EXPECT_TRUE(qry->params().at(1).value().identical(Variant::fromInt32(77)));
    EXPECT_TRUE(qry->params().at(4).value().identical(Variant::fromInt32(0)));
    EXPECT_EQ(qry->recordCount(), 1);

    // Not a number for an integer parameter: the variant's error, left closed.
    EXPECT_THROW(lib->ReConsultar(qry, run(1, QStringLiteral("abc")), true), rtl::EVariantTypeCastError);
    // The previous call left the query open, so it was this failing call that closed it.
    EXPECT_FALSE(qry->active());

    // Where the declared type does not decide, the value's kind does.
    lib->DBGnLibre->execSQL(QStringLiteral("CREATE TABLE T_BOOL (ID INTEGER, ACTIVO BOOLEAN)"));
    lib->DBGnLibre->execSQL(QStringLiteral("INSERT INTO T_BOOL VALUES (1, TRUE), (2, FALSE)"));
    SQuery q;
    q.setObjectName(QStringLiteral("QryBool"));
    q.setDatabase(lib->DBGnLibre);
    q.setSQL({QStringLiteral("SELECT ID FROM T_BOOL WHERE ACTIVO = :PBO")});
    q.params().at(0).setDataType(rtl::FieldType::Boolean);
    lib->ReConsultar(&q, {1});
    // The Int32 is bound unchanged although the parameter is declared Boolean, and the declaration
    // stays as it was. It still selects the TRUE row, ID 1.
    EXPECT_EQ(q.params().at(0).value().type(), Variant::Type::Int32);
    EXPECT_EQ(q.params().at(0).dataType(), rtl::FieldType::Boolean);
    EXPECT_EQ(q.recordCount(), 1);
    EXPECT_EQ(q.fieldByName(QStringLiteral("ID"))->asInteger(), 1);
    q.setSQL({QStringLiteral("SELECT ID FROM T_BOOL WHERE ID = :PBO")});
    q.params().at(0).setDataType(rtl::FieldType::LargeInt);
    // Starts without the Int32 bound above, so the Int64 checked below can only come from this
    // call.
    q.params().at(0).clear();
    lib->ReConsultar(&q, {Variant::fromInt64(2)});
    EXPECT_EQ(q.params().at(0).value().type(), Variant::Type::Int64);
    EXPECT_EQ(q.recordCount(), 1);
}

TEST_P(ReQuery, InputParameterWithoutAValue)
{
    // Nothing is bound yet, so the first parameter is the one reported. The message counts from 1:
    // the missing user at index 2 below is "parámetro 3".
    EXPECT_EQ(failure([&] { lib->ReConsultar(qry, {}); }),
              QStringLiteral("No se ha asignado el parámetro 1 de la consulta QryInsGnDloge"));
    EXPECT_EQ(failure([&] { lib->ReConsultar(qry, run(1, 77, Variant())); }),
              QStringLiteral("No se ha asignado el parámetro 3 de la consulta QryInsGnDloge"));
    EXPECT_FALSE(qry->active());
    EXPECT_EQ(qry->params().at(1).asInteger(), 77); // bound values stay bound
    // Only input parameters must have a value.
    qry->params().at(2).setParamType(rtl::ParamType::InputOutput);
    EXPECT_NO_THROW(lib->ReConsultar(qry, run(1, 77, Variant())));
    // The query ran with the user unset, and a comparison with no value matches no row.
    EXPECT_TRUE(qry->isEmpty());
    qry->params().at(2).setParamType(rtl::ParamType::Input);

    // A value beyond the parameters: the list's error; an open query is left open.
    lib->ReConsultar(qry, run(1, 77));
    ASSERT_TRUE(qry->active());
    // Indexes 0 to 4 have a parameter and index 5 has none. The first five repeat the bound
    // values, so only the extra one can cause the error.
    VariantArray six = run(1, 77);
    six.append(1);
    EXPECT_THROW(lib->ReConsultar(qry, six), rtl::EListError);
    EXPECT_TRUE(qry->active());
    six[5] = Variant(); // an absent value there is ignored
    lib->ReConsultar(qry, six);
    EXPECT_TRUE(qry->active());
}

TEST_P(ReQuery, EmptyResultStaysOpen)
{
    // No row has company 9 and log 9. Finding nothing is a normal result, not an error, and must
    // not close the query.
    lib->ReConsultar(qry, run(9, 9));
    EXPECT_TRUE(qry->active());
    EXPECT_TRUE(qry->isEmpty());
}

TEST_P(ReQuery, ClientDataSetOverloads)
{
    // The provider, the counter and the dataset are declared in this order so that each is
    // destroyed before the one it refers to.
    SLocalProviderSource local(lib->DBGnLibre);
    local.addProvider(QStringLiteral("DtsPGnDloge"),
                      {QStringLiteral("SELECT COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC, RMT_ERRO, TXT_ERRO"),
                       QStringLiteral("FROM GN_DLOGE"), QStringLiteral("WHERE COD_EMPR = :PSM_COD_EMPR"),
                       QStringLiteral("  AND RMT_LOGP = :PIN_RMT_LOGP"),
                       QStringLiteral("  AND UPPER(COD_PROG) LIKE UPPER(:PST_COD_PROG)"), QStringLiteral("ORDER BY RMT_ERRO")});
    CountingSource counting(local);
    SClientDataSet cds;
    cds.setObjectName(QStringLiteral("QryGnDloge"));
    cds.setRemoteServer(&counting);
    cds.setProviderName(QStringLiteral("DtsPGnDloge"));
    // The names repeat the markers in the provider's SQL, and the creation order gives the
    // positions that the value lists use.
    cds.params().createParam(rtl::FieldType::SmallInt, QStringLiteral("PSM_COD_EMPR"));
    cds.params().createParam(rtl::FieldType::Integer, QStringLiteral("PIN_RMT_LOGP"));
    cds.params().createParam(rtl::FieldType::String, QStringLiteral("PST_COD_PROG"));

    EXPECT_EQ(failure([&] {
                  lib->ReConsultar(&cds, {1, 77});
              }),
              QStringLiteral("No se ha asignado el parámetro 3 de la consulta QryGnDloge"));
    // The missing value is noticed before anything is asked of the provider.
    EXPECT_EQ(counting.fetches, 0);
    // The % also covers the trailing blank of the stored "BPPDICO ".
    lib->ReConsultar(&cds, {1, 77, QStringLiteral("BPPDICO%")});
    EXPECT_EQ(counting.fetches, 1);
    ASSERT_EQ(cds.recordCount(), 2);
    EXPECT_EQ(cds.fieldByName(QStringLiteral("RMT_ERRO"))->asInteger(), 1);
    cds.next();
    lib->ReConsultar(&cds, {Variant::fromInt16(1), 77, QStringLiteral("BPPDICO%")});
    EXPECT_EQ(counting.fetches, 1); // same values: no fetch, first row again
    EXPECT_EQ(cds.recNo(), 1);
    lib->ReConsultar(&cds, {1, 77, QStringLiteral("BPPDICO%")}, true);
    EXPECT_EQ(counting.fetches, 2);
    // Not forced, but the company differs from the bound one, and that alone causes the third
    // fetch.
    lib->ReConsultar(&cds, {4464, 77, QStringLiteral("BPPDICO%")}, false);
    EXPECT_EQ(counting.fetches, 3);
    EXPECT_EQ(cds.recordCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Drivers, ReQuery, ::testing::ValuesIn(testdb::drivers()));
