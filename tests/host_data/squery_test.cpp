/*
 * Tests SQuery as an editable dataset and SClientDataSet as a reader through a local provider,
 * once per driver. SetUp opens the connection, creates GN_DLOGE, and then defines the shared query
 * and attaches it. The write-back case goes through binding, opening, editing and posting, and
 * then checks the table with raw(), which bypasses the dataset and so sees what really reached the
 * database. Dates get special care because they must survive storage and still compare correctly
 * in a WHERE clause.
 */
#include "support/testdb.h"

#include "host/data/sclientdataset.h"
#include "host/data/sprovider.h"
#include "host/data/squery.h"
#include "platform/data/dataerror.h"

#include <QSqlQuery>

#include <gtest/gtest.h>

using rtl::FieldType;
using rtl::Variant;
using testdb::TestDatabase;

namespace {

// The library's error-log query over GN_DLOGE, with its parameters, fields
// and key columns.
void defineInsGnDloge(SQuery &q)
{
    // The parameters are created from this text, so the SQL must be set before their types can be
    // assigned by position below.
    q.setObjectName(QStringLiteral("QryInsGnDloge"));
    q.setSQL({QStringLiteral("SELECT *"), QStringLiteral("FROM GN_DLOGE {IF MSSQL}WITH (NOLOCK){fi}"),
              QStringLiteral("WHERE COD_EMPR = :PSM_COD_EMPR"), QStringLiteral("  AND RMT_LOGP = :PIN_RMT_LOGP"),
              QStringLiteral("  AND UPPER(LTRIM(RTRIM(COD_USUA))) = UPPER(RTRIM(LTRIM(:PST_COD_USUA)))"),
              QStringLiteral("  AND UPPER(LTRIM(RTRIM(COD_PROG))) = UPPER(RTRIM(LTRIM(:PST_COD_PROG)))"),
              QStringLiteral("  AND RMT_THRD = :PIN_RMT_THRD")});
    // Listed in the order in which the parameters appear in the SQL: changing the order of the
    // conditions means changing this array and bindRun() too.
    const FieldType types[] = {FieldType::SmallInt, FieldType::Integer, FieldType::String, FieldType::String, FieldType::Integer};
    for (int i = 0; i < 5; ++i)
        q.params().at(i).setDataType(types[i]);
    // The key flag marks the columns that identify a row when it is written back. RMT_ERRO is a
    // key although the WHERE clause does not mention it: one search can return several errors of
    // the same run, and this number tells them apart.
    struct F
    {
        const char *name;
        FieldType type;
        int size;
        bool key;
    } fields[] = {
        {"ACT_USUA", FieldType::String, 8, false},    {"ACT_HORA", FieldType::DateTime, 0, false},
        {"ACT_ESTA", FieldType::FixedChar, 1, false}, {"COD_EMPR", FieldType::SmallInt, 0, true},
        {"RMT_LOGP", FieldType::Integer, 0, true},    {"COD_USUA", FieldType::FixedChar, 8, true},
        {"COD_PROG", FieldType::FixedChar, 8, true},  {"FEC_PROC", FieldType::DateTime, 0, false},
        {"RMT_ERRO", FieldType::Integer, 0, true},    {"RMT_THRD", FieldType::Integer, 0, true},
    };
    for (const F &f : fields)
        q.addField(QString::fromUtf8(f.name), f.type, f.size, true)->setKey(f.key);
    q.addField(QStringLiteral("TXT_ERRO"), FieldType::Memo);
}

void bindRun(SQuery &q, qint16 empr, qint32 logp, const QString &usua, const QString &prog, qint32 thrd)
{
    // Binds by position, so the indexes rely on the parameter order of defineInsGnDloge().
    q.params().at(0).setAsSmallInt(empr);
    q.params().at(1).setAsInteger(logp);
    q.params().at(2).setAsString(usua);
    q.params().at(3).setAsString(prog);
    q.params().at(4).setAsInteger(thrd);
}

} // namespace

class QueryOnEachDriver : public ::testing::TestWithParam<std::string>
{
protected:
    void SetUp() override
    {
        QBP_SKIP_WITHOUT_PG(GetParam());
        db = std::make_unique<TestDatabase>(QString::fromStdString(GetParam()));
        conn.setSettings(db->settings());
        conn.open();
        conn.execSQL(TestDatabase::createGnDloge(db->isSqlite()));
        defineInsGnDloge(qry);
        // qry keeps a pointer to conn. The member order below makes this work at teardown: qry is
        // destroyed first, then conn, then the database.
        qry.setDatabase(&conn);
    }

    // Returns the first column of the first row as text. The marker for no rows keeps an empty
    // result distinct from an empty or null value.
    QString raw(const QString &sql)
    {
        QSqlQuery q = conn.execQuery(sql, {});
        return q.next() ? q.value(0).toString() : QStringLiteral("<sin filas>");
    }

    std::unique_ptr<TestDatabase> db;
    SDatabase conn;
    SQuery qry;
};

TEST_P(QueryOnEachDriver, ParametersInOrderKeepTheirValuesAcrossSqlChanges)
{
    const QStringList names = {QStringLiteral("PSM_COD_EMPR"), QStringLiteral("PIN_RMT_LOGP"), QStringLiteral("PST_COD_USUA"),
                               QStringLiteral("PST_COD_PROG"), QStringLiteral("PIN_RMT_THRD")};
    ASSERT_EQ(qry.params().count(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(qry.params().at(i).name(), names[i]);
    qry.params().at(0).setAsSmallInt(4);
    // Adding a line rebuilds the parameter list from the new text. Parameters that are still
    // present must keep value and type: index 0 stays 4 and SmallInt while the count grows from 5
    // to 6.
    qry.addSQL(QStringLiteral("  AND RMT_ERRO > :PIN_DESDE"));
    EXPECT_EQ(qry.params().count(), 6);
    EXPECT_EQ(qry.params().at(0).asInteger(), 4);
    EXPECT_EQ(qry.params().at(0).dataType(), FieldType::SmallInt);
    // The table for write-back is taken from the FROM clause, without the conditional block that
    // follows the name.
    EXPECT_EQ(qry.updateTableName(), QStringLiteral("GN_DLOGE"));
}

TEST_P(QueryOnEachDriver, WritesAppendedAndEditedRowsBackByTheirKeys)
{
    // The spaces and lower case are deliberate. The query trims and upper-cases both sides, so "
    // admin " must later find the row stored as "ADMIN".
    bindRun(qry, 1, 77, QStringLiteral(" admin "), QStringLiteral("bppdico"), 0);
    qry.open();
    EXPECT_TRUE(qry.isEmpty());

    // A TDateTime counts days, with the time as a fraction, so date and time are added. The 45
    // milliseconds check that the fraction is not cut to whole seconds.
    const rtl::TDateTime hora = rtl::EncodeDate(2024, 3, 5) + rtl::EncodeTime(14, 7, 9, 45);
    const rtl::TDateTime proc = rtl::EncodeDate(2024, 3, 31); // midnight
    // append() only prepares a row in the dataset; the INSERT happens in post(), so the key fields
    // must be filled before it.
    qry.append();
    qry.fieldByName(QStringLiteral("ACT_USUA"))->setAsString(QStringLiteral("ADMIN"));
    qry.fieldByName(QStringLiteral("ACT_HORA"))->setAsDateTime(hora);
    qry.fieldByName(QStringLiteral("ACT_ESTA"))->setAsString(QStringLiteral("A"));
    qry.fieldByName(QStringLiteral("COD_EMPR"))->setAsInteger(1);
    qry.fieldByName(QStringLiteral("RMT_LOGP"))->setAsInteger(77);
    qry.fieldByName(QStringLiteral("COD_USUA"))->setAsString(QStringLiteral("ADMIN"));
    qry.fieldByName(QStringLiteral("COD_PROG"))->setAsString(QStringLiteral("BPPDICO"));
    qry.fieldByName(QStringLiteral("FEC_PROC"))->setAsDateTime(proc);
    qry.fieldByName(QStringLiteral("RMT_ERRO"))->setAsInteger(1);
    qry.fieldByName(QStringLiteral("RMT_THRD"))->setAsInteger(0);
    qry.fieldByName(QStringLiteral("TXT_ERRO"))->setAsString(QStringLiteral("<b>1</b>  primera"));
    qry.post();
    EXPECT_EQ(raw(QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE")), QStringLiteral("1"));
    // SQLite has no date-time type of its own and keeps the text it is given, so the exact form
    // can be checked only there. A fixed form also makes text comparison agree with order in time.
    if (db->isSqlite()) {
        // One text form for every date-time, with its time part.
        EXPECT_EQ(raw(QStringLiteral("SELECT ACT_HORA FROM GN_DLOGE")), QStringLiteral("2024-03-05 14:07:09.045"));
        EXPECT_EQ(raw(QStringLiteral("SELECT FEC_PROC FROM GN_DLOGE")), QStringLiteral("2024-03-31 00:00:00.000"));
    }

    // Read back: the statement's search on trimmed, upper-cased codes finds it.
    qry.close();
    qry.open();
    ASSERT_EQ(qry.recordCount(), 1);
    EXPECT_DOUBLE_EQ(qry.fieldByName(QStringLiteral("ACT_HORA"))->asDateTime(), hora);
    EXPECT_DOUBLE_EQ(qry.fieldByName(QStringLiteral("FEC_PROC"))->asDateTime(), proc);
    // The declared field type decides the stored variant: COD_EMPR was set through setAsInteger()
    // but comes back as Int16.
    EXPECT_EQ(qry.fieldByName(QStringLiteral("COD_EMPR"))->value().type(), Variant::Type::Int16);

    qry.edit();
    // Extends the text the way a log grows. The double space, the markup and the CR LF pair must
    // all come back unchanged.
    qry.fieldByName(QStringLiteral("TXT_ERRO"))
        ->setAsString(qry.fieldByName(QStringLiteral("TXT_ERRO"))->asString() + QStringLiteral("\r\nsegunda"));
    qry.post();
    EXPECT_EQ(raw(QStringLiteral("SELECT TXT_ERRO FROM GN_DLOGE")), QStringLiteral("<b>1</b>  primera\r\nsegunda"));

    // The row changed under us (its key is gone): the update finds nothing.
    conn.execSQL(QStringLiteral("UPDATE GN_DLOGE SET RMT_ERRO = 9"));
    // The dataset still holds RMT_ERRO 1 while the table now has 9, so an update that looks for
    // the old key matches zero rows. post() must report that instead of losing the text silently.
    qry.edit();
    qry.fieldByName(QStringLiteral("TXT_ERRO"))->setAsString(QStringLiteral("perdida"));
    EXPECT_THROW(qry.post(), rtl::EDatabaseError);
    // A failed post leaves the row in edit state, so the caller can correct it or, as here, cancel
    // before refreshing.
    EXPECT_EQ(qry.state(), rtl::DataSetState::Edit);
    qry.cancel();
    qry.refresh();
    // refresh() still finds the row because RMT_ERRO is not part of the search. It also picks up
    // the new key, without which remove() would miss the row.
    EXPECT_EQ(qry.fieldByName(QStringLiteral("RMT_ERRO"))->asInteger(), 9);
    qry.remove();
    EXPECT_EQ(raw(QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE")), QStringLiteral("0"));
}

TEST_P(QueryOnEachDriver, MidnightDateFallsInsideAnUpperBound)
{
    // TIMESTAMP(3) keeps milliseconds. With less precision, the second row could be rounded to
    // midnight and would wrongly fall inside the bound.
    conn.execSQL(QStringLiteral("CREATE TABLE T_FEC (ID INTEGER, FEC_CAPI %1)")
                     .arg(db->isSqlite() ? QStringLiteral("DATETIME") : QStringLiteral("TIMESTAMP(3)")));
    SQuery ins;
    ins.setDatabase(&conn);
    ins.setSQL({QStringLiteral("INSERT INTO T_FEC VALUES (:ID, :FEC)")});
    ins.params().at(0).setAsInteger(1);
    ins.params().at(1).setAsDateTime(rtl::EncodeDate(2023, 12, 31));
    EXPECT_EQ(ins.execSQL(), 1);
    ins.params().at(0).setAsInteger(2);
    // One millisecond past midnight, the smallest step beyond the bound used below.
    ins.params().at(1).setAsDateTime(rtl::EncodeDate(2023, 12, 31) + rtl::EncodeTime(0, 0, 0, 1));
    ins.execSQL();

    SQuery sel;
    sel.setDatabase(&conn);
    sel.setSQL({QStringLiteral("SELECT ID, FEC_CAPI FROM T_FEC WHERE FEC_CAPI <= :P_FEC_CAPI ORDER BY ID")});
    sel.params().at(0).setDataType(FieldType::DateTime);
    // The bound must be written in the same form as the stored values. In SQLite a bare
    // "2023-12-31" sorts before "2023-12-31 00:00:00.000", and row 1 would be missed; with equal
    // forms row 1 matches and row 2 does not.
    sel.params().at(0).setAsDateTime(rtl::EncodeDate(2023, 12, 31));
    sel.open();
    ASSERT_EQ(sel.recordCount(), 1);
    EXPECT_EQ(sel.fieldByName(QStringLiteral("ID"))->asInteger(), 1);
    // Fields made from the result know the column is a date-time.
    EXPECT_EQ(sel.fieldByName(QStringLiteral("FEC_CAPI"))->dataType(), FieldType::DateTime);
    EXPECT_DOUBLE_EQ(sel.fieldByName(QStringLiteral("FEC_CAPI"))->asDateTime(), rtl::EncodeDate(2023, 12, 31));
}

TEST_P(QueryOnEachDriver, ClientDataSetOverALocalProvider)
{
    conn.execSQL(QStringLiteral("CREATE TABLE gn_paise (cod_pais SMALLINT, nom_pais VARCHAR(40))"));
    conn.execSQL(QStringLiteral("INSERT INTO gn_paise VALUES (0, 'NINGUNO'), (57, 'COLOMBIA'), (58, 'VENEZUELA')"));
    // Held by pointer so that the source can be destroyed while the dataset still refers to it, at
    // the end of the test.
    auto source = std::make_unique<SLocalProviderSource>(&conn);
    source->addProvider(QStringLiteral("DtsPGnPaise"),
                        {QStringLiteral("SELECT cod_pais, nom_pais FROM gn_paise"), QStringLiteral("WHERE cod_pais >= :PCODPAIS"),
                         QStringLiteral("ORDER BY cod_pais")});
    // Has no SQL of its own; the last argument lets clients send a command text, which the
    // provider above does not accept.
    source->addProvider(QStringLiteral("DtsPTemporal"), {}, true);

    SClientDataSet cds;
    cds.setObjectName(QStringLiteral("QryPais"));
    cds.setRemoteServer(source.get());
    cds.setProviderName(QStringLiteral("DtsPGnPaise"));
    // The client creates the parameter itself, before opening, under the name used in the
    // provider's SQL. The value 57 keeps rows 57 and 58 and leaves out 0.
    cds.params().createParam(FieldType::SmallInt, QStringLiteral("PCODPAIS")).setAsSmallInt(57);
    cds.open();
    ASSERT_EQ(cds.recordCount(), 2);
    EXPECT_EQ(cds.fieldByName(QStringLiteral("nom_pais"))->asString(), QStringLiteral("COLOMBIA"));
    // The structure travels with the packet: column types and sizes.
    EXPECT_EQ(cds.fieldByName(QStringLiteral("cod_pais"))->dataType(), FieldType::SmallInt);
    EXPECT_EQ(cds.fieldByName(QStringLiteral("nom_pais"))->dataType(), FieldType::String);
    EXPECT_EQ(cds.fieldByName(QStringLiteral("nom_pais"))->size(), 40);
    cds.close();
    EXPECT_EQ(cds.recordCount(), 0);

    // A command text only where the provider allows it.
    cds.setCommandText(QStringList{QStringLiteral("select * from gn_paise")});
    // Each line of the list ends in CR LF, the last one included.
    EXPECT_EQ(cds.commandText(), QStringLiteral("select * from gn_paise\r\n"));
    EXPECT_THROW(cds.open(), rtl::EDatabaseError);
    cds.setProviderName(QStringLiteral("DtsPTemporal"));
    // The command text returns three rows, and the filter on the client side hides the one with
    // code 0, leaving two.
    cds.setFilter(QStringLiteral("cod_pais > 0"));
    cds.setFiltered(true);
    cds.open();
    EXPECT_EQ(cds.recordCount(), 2);
    EXPECT_TRUE(cds.locate(QStringLiteral("cod_pais"), 58));

    cds.close();
    cds.setProviderName(QStringLiteral("NoExiste"));
    EXPECT_THROW(cds.open(), rtl::EDatabaseError);
    // A source that is destroyed is forgotten.
    cds.setProviderName(QStringLiteral("DtsPTemporal"));
    // A valid provider name was restored just before, so the failing open() can only come from the
    // lost source. The dataset must see a null pointer here, not a dangling one.
    source.reset();
    EXPECT_EQ(cds.remoteServer(), nullptr);
    EXPECT_THROW(cds.open(), rtl::EDatabaseError);
}

INSTANTIATE_TEST_SUITE_P(Drivers, QueryOnEachDriver, ::testing::ValuesIn(testdb::drivers()));
