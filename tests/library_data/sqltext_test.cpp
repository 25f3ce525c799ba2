/*
 * Checks the module's helpers that take SQL and phrases apart, and VerOrden, which changes the
 * ordering of a query and opens it. SentenciaWhere and SepararPalabras run over tables of inputs
 * without a database. VerOrden works on a query over a small gn_paise table, where the tests
 * compare both the SQL list and the rows returned. An order that is refused must leave the SQL and
 * the open query as they were.
 */
#include "support/testdb.h"

#include "host/data/sclientdataset.h"
#include "host/data/squery.h"
#include "library/ugnlibre.h"

#include <gtest/gtest.h>

// The clause starts at the first "where" in the text, even inside a word: nowhere_flag gives
// "where_flag FROM T". It ends before ORDER BY if there is one, otherwise before GROUP BY, so a
// GROUP BY stays in when an ORDER BY follows. An ORDER BY ahead of the "where" gives an empty
// result, and "GROUP  BY" with two blanks is not recognised.
TEST(SentenciaWhere, ClauseOfTheCommandText)
{
    struct Case
    {
        const char *command;
        const char *where;
    } cases[] = {
        {"select * from gn_paise where cod_pais = 1", "where cod_pais = 1"},
        {"SELECT A FROM T WHERE A > 1 GROUP BY A ORDER BY A", "WHERE A > 1 GROUP BY A "},
        {"SELECT A FROM T WHERE A > 1\r\nGROUP BY A", "WHERE A > 1\r\n"},
        {"SELECT A FROM T WHERE A > 1 ORDER BY A\r\n", "WHERE A > 1 "},
        {"SELECT nowhere_flag FROM T", "where_flag FROM T"},
        {"SELECT A FROM T ORDER BY A, (SELECT 1 WHERE 1=1)", ""},
        {"SELECT A FROM T", ""},
        {"SELECT A FROM T WHERE A = 'ñandú' GROUP  BY A", "WHERE A = 'ñandú' GROUP  BY A"},
        {"", ""},
    };
    TDtmGnLibre lib;
    SClientDataSet cds;
    for (const Case &c : cases) {
        cds.setCommandText(QString::fromUtf8(c.command));
        EXPECT_EQ(lib.SentenciaWhere(&cds), QString::fromUtf8(c.where)) << c.command;
    }
}

// Only the space separates. A tab inside or beside a word stays part of it, but a piece made of
// nothing except a tab is dropped, so "a \t b" gives two words and not three.
TEST(SepararPalabras, SplitsAtBlanksOnly)
{
    struct Case
    {
        QString phrase;
        QStringList words;
    } cases[] = {
        {QStringLiteral("  uno   dos "), {QStringLiteral("uno"), QStringLiteral("dos")}},
        {QStringLiteral("\t"), {}},
        {QStringLiteral("uno\tdos"), {QStringLiteral("uno\tdos")}},
        {QStringLiteral("a \t b"), {QStringLiteral("a"), QStringLiteral("b")}},
        {QStringLiteral(" \tx\t "), {QStringLiteral("\tx\t")}}, // kept as it was, not trimmed
        {QString(), {}},
    };
    TDtmGnLibre lib;
    for (const Case &c : cases)
        EXPECT_EQ(lib.SepararPalabras(c.phrase), c.words) << c.phrase.toStdString();
}

// Uses its own connection, not the module's: VerOrden works on the query it is given. The query is
// declared after the connection and so is destroyed before it.
class VerOrdenTest : public ::testing::TestWithParam<std::string>
{
protected:
    void SetUp() override
    {
        QBP_SKIP_WITHOUT_PG(GetParam());
        db = std::make_unique<testdb::TestDatabase>(QString::fromStdString(GetParam()));
        conn.setSettings(db->settings());
        conn.open();
        conn.execSQL(QStringLiteral("CREATE TABLE gn_paise (cod_pais SMALLINT, nom_pais VARCHAR(40))"));
        // By code the names run COLOMBIA, ARGENTINA, BRASIL, which is not alphabetical, so the row
        // order shows which column was used.
        conn.execSQL(QStringLiteral("INSERT INTO gn_paise VALUES (57, 'COLOMBIA'), (58, 'ARGENTINA'), (59, 'BRASIL')"));
        qry.setObjectName(QStringLiteral("QryPais"));
        qry.setDatabase(&conn);
    }

    QStringList names()
    {
        QStringList out;
        // Starts from the first row wherever the cursor was, and leaves it at the end.
        for (qry.first(); !qry.eof(); qry.next())
            out.append(qry.fieldByName(QStringLiteral("nom_pais"))->asString());
        return out;
    }

    std::unique_ptr<testdb::TestDatabase> db;
    SDatabase conn;
    SQuery qry;
    TDtmGnLibre lib;
};

TEST_P(VerOrdenTest, ReplacesOrAppendsTheOrdering)
{
    qry.setSQL({QStringLiteral("select cod_pais, nom_pais"), QStringLiteral("from gn_paise where cod_pais > :P")});
    // Set before VerOrden, which opens the query itself. All three codes are above 0, so no row is
    // filtered out.
    qry.params().at(0).setAsInteger(0);
    lib.VerOrden(&qry, QStringLiteral("nom_pais"));
    EXPECT_EQ(qry.sql(),
              (QStringList{QStringLiteral("select cod_pais, nom_pais"), QStringLiteral("from gn_paise where cod_pais > :P"),
                           QStringLiteral(" ORDER BY nom_pais")}));
    ASSERT_TRUE(qry.active());
    EXPECT_EQ(names(), (QStringList{QStringLiteral("ARGENTINA"), QStringLiteral("BRASIL"), QStringLiteral("COLOMBIA")}));

    // An existing ORDER BY and all after it go; the kept text is one line.
    lib.VerOrden(&qry, QStringLiteral("cod_pais DESC, 2 asc"));
    // The old lines are joined, each with its line break, and cut where ORDER BY began. The blank
    // that stood before ORDER BY is kept, hence the "\n " at the end.
    EXPECT_EQ(qry.sql(), (QStringList{QStringLiteral("select cod_pais, nom_pais\nfrom gn_paise where cod_pais > :P\n "),
                                      QStringLiteral(" ORDER BY cod_pais DESC, 2 asc")}));
    EXPECT_EQ(names(), (QStringList{QStringLiteral("BRASIL"), QStringLiteral("ARGENTINA"), QStringLiteral("COLOMBIA")}));
    EXPECT_EQ(qry.params().at(0).asInteger(), 0); // the parameter kept its value

    qry.close();
    // The text begins with ORDER BY, so nothing is left in front of it and the first line becomes
    // empty. The error comes only on opening, after the new SQL is in place.
    qry.setSQL({QStringLiteral("order by x"), QStringLiteral("garbage")});
    EXPECT_THROW(lib.VerOrden(&qry, QStringLiteral("cod_pais")), rtl::EDatabaseError);
    EXPECT_EQ(qry.sql(), (QStringList{QString(), QStringLiteral(" ORDER BY cod_pais")}));
}

// The lists accepted in these tests hold column names, with or without the table, or column
// numbers, each with at most one ASC or DESC. Blank lists, a trailing comma, a repeated direction,
// expressions and further SQL are refused with a message.
TEST_P(VerOrdenTest, RefusesAnythingButAnOrderList)
{
    const QStringList sql = {QStringLiteral("select * from gn_paise"), QStringLiteral("order by cod_pais")};
    qry.setSQL(sql);
    qry.open();
    for (const char *bad : {"", "   ", "nom_pais; DROP TABLE gn_paise", "nom_pais -- x", "1=1", "nom_pais,", "(select 1)",
                            "nom_pais DESC DESC", "nom_pais' or '1", "cod_pais ASC, nom_pais LIMIT 1"}) {
        try {
            lib.VerOrden(&qry, QString::fromUtf8(bad));
            ADD_FAILURE() << "accepted: " << bad;
        } catch (const rtl::Exception &e) {
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("Orden no válido"))) << e.message().toStdString();
        }
        // Checked after every refusal, because the same open query serves the whole loop.
        EXPECT_EQ(qry.sql(), sql) << bad;
        EXPECT_TRUE(qry.active()) << bad;
    }
    lib.VerOrden(&qry, QStringLiteral("gn_paise.nom_pais Desc"));
    EXPECT_EQ(qry.recordCount(), 3);
}

INSTANTIATE_TEST_SUITE_P(Drivers, VerOrdenTest, ::testing::ValuesIn(testdb::drivers()));
