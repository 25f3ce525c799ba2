/*
 * Checks the in-memory data set from its fields up to the objects that watch it. The fixture fills
 * a small country table before every test, and the tests move through it, edit it, filter it and
 * search it by column name. Edits follow one path: append, insert or edit opens a row, field
 * setters change it, and post stores it or cancel drops it. The remaining tests build their own
 * objects to cover data source signals, field conversions and named parameters.
 */
#include "platform/core/locale.h"
#include "platform/data/dataset.h"
#include "platform/data/datasource.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace rtl;

namespace {

// A country list like the library's cached lookups.
class CountryList : public ::testing::Test
{
protected:
    // Fields are declared before createDataSet opens the set, and rows go in last. Five rows
    // result, numbered from 1 by recNo; 57 appears twice so that one key can match two rows, and
    // the last row holds the only null.
    void SetUp() override
    {
        ds.setObjectName(QStringLiteral("QryPais"));
        ds.addField(QStringLiteral("cod_pais"), FieldType::SmallInt, 0, true)->setDisplayLabel(QStringLiteral("Pais"));
        ds.addField(QStringLiteral("nom_pais"), FieldType::String, 40)->setDisplayLabel(QStringLiteral("Nombre Pais"));
        ds.addField(QStringLiteral("cod_dpto"), FieldType::Integer);
        ds.createDataSet();
        add(0, "NINGUNO", 0);
        add(57, "COLOMBIA", 5);
        add(57, "COLOMBIA", 11);
        add(58, "VENEZUELA", 1);
        add(593, "ECUADOR", Variant::null());
    }

    // Values are matched to fields by position, so their order must follow the addField calls in
    // SetUp. Changing these rows shifts the counts and row numbers expected throughout the
    // fixture's tests.
    void add(qint16 pais, const char *nombre, const Variant &dpto)
    {
        ds.appendRecord({Variant::fromInt16(pais), QString::fromUtf8(nombre), dpto});
    }

    DataSet ds;
};

} // namespace

TEST_F(CountryList, NavigationAndCounts)
{
    EXPECT_EQ(ds.recordCount(), 5);
    ds.first();
    EXPECT_TRUE(ds.bof());
    EXPECT_FALSE(ds.eof());
    EXPECT_EQ(ds.fieldByName(QStringLiteral("NOM_PAIS"))->asString(), QStringLiteral("NINGUNO"));
    int seen = 0;
    // eof turns true only when next() tries to go past the last row, not on reaching it, so the
    // body runs for row 5 too and the count is 5.
    for (ds.first(); !ds.eof(); ds.next())
        ++seen;
    EXPECT_EQ(seen, 5);
    EXPECT_EQ(ds.fieldByName(QStringLiteral("cod_pais"))->asInteger(), 593); // stays on the last row
    // At eof the cursor still stands on row 5, so one step back gives row 4.
    ds.prior();
    EXPECT_EQ(ds.recNo(), 4);

    // Emptying removes the rows but leaves the set open: it is at both ends at once and its fields
    // can still be read, giving null. Closing, below, is what makes append raise.
    ds.emptyDataSet();
    EXPECT_TRUE(ds.isEmpty());
    EXPECT_TRUE(ds.bof() && ds.eof());
    EXPECT_TRUE(ds.fieldByName(QStringLiteral("cod_pais"))->isNull());

    ds.close();
    EXPECT_EQ(ds.recordCount(), 0);
    EXPECT_THROW(ds.append(), EDatabaseError);
    EXPECT_THROW(ds.fieldByName(QStringLiteral("missing")), EDatabaseError);
}

TEST_F(CountryList, RequiredFieldFailsNamingItsLabelAndKeepsTheEdit)
{
    ds.append();
    ds.fieldByName(QStringLiteral("nom_pais"))->setAsString(QStringLiteral("PERU"));
    // The message itself is inspected, which EXPECT_THROW cannot do. It must carry the display
    // label 'Pais' and not the column name cod_pais; FAIL ends the test if post lets the row
    // through.
    try {
        ds.post();
        FAIL() << "post without cod_pais";
    } catch (const EDatabaseError &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("'Pais'"))) << e.message().toStdString();
    }
    // A refused post leaves the row open with what was typed, and it is not counted among the
    // records yet. That is why filling in the missing code and posting again is enough, with no
    // second append.
    EXPECT_EQ(ds.state(), DataSetState::Insert);
    EXPECT_EQ(ds.fieldByName(QStringLiteral("nom_pais"))->asString(), QStringLiteral("PERU"));
    EXPECT_EQ(ds.recordCount(), 5);

    ds.fieldByName(QStringLiteral("cod_pais"))->setAsInteger(51);
    ds.post();
    EXPECT_EQ(ds.state(), DataSetState::Browse);
    EXPECT_EQ(ds.recordCount(), 6);
    EXPECT_EQ(ds.fieldByName(QStringLiteral("cod_pais"))->asInteger(), 51);

    // Clearing a required field in an edit fails the same way; cancel restores.
    ds.edit();
    ds.fieldByName(QStringLiteral("cod_pais"))->clear();
    EXPECT_THROW(ds.post(), EDatabaseError);
    EXPECT_EQ(ds.state(), DataSetState::Edit);
    // The cleared value was never stored, so cancel goes back to the posted 51.
    ds.cancel();
    EXPECT_EQ(ds.fieldByName(QStringLiteral("cod_pais"))->asInteger(), 51);
}

TEST_F(CountryList, WritingOutsideEditStateFails)
{
    // SetUp leaves the set browsing with a current row, so the refusal comes from the state and
    // not from a lack of data.
    EXPECT_THROW(ds.fieldByName(QStringLiteral("nom_pais"))->setAsString(QStringLiteral("x")), EDatabaseError);
}

TEST_F(CountryList, FiltersHideRowsWhileFiltered)
{
    struct Case
    {
        const char *filter;
        // Rows of the fixture that pass. For example, "cod_pais = 57 and cod_dpto > 5" matches
        // departments 5 and 11 on the first part and keeps only 11. A trailing * in a text makes
        // it a prefix, so 'COL*' finds both COLOMBIA rows.
        int count;
    } cases[] = {
        {"cod_pais > 0", 4},
        {"cod_pais = 57", 2},
        {"cod_pais = 57 and cod_dpto > 5", 1},
        {"cod_pais = 0 OR cod_pais >= 593", 2},
        {"not (cod_pais <> 58)", 1},
        {"nom_pais = 'COLOMBIA'", 2},
        {"nom_pais = 'COL*'", 2},
        {"nom_pais < 'D'", 2},
        {"cod_dpto is null", 1},
        {"cod_dpto IS NOT NULL and cod_pais <= 57", 3},
        {"[cod_pais] > 57", 2},
        {"cod_dpto > 0", 3}, // a null never passes a comparison
    };
    // Filtering is on before there is a filter text, so each setFilter below takes effect at once.
    ds.setFiltered(true);
    for (const Case &c : cases) {
        ds.setFilter(QString::fromUtf8(c.filter));
        EXPECT_EQ(ds.recordCount(), c.count) << c.filter;
    }
    // The last filter text stays set; switching filtering off is enough to bring back the five
    // rows.
    ds.setFiltered(false);
    EXPECT_EQ(ds.recordCount(), 5);
}

TEST_F(CountryList, FilterStaysOnAcrossEditsAndReopen)
{
    ds.setFilter(QStringLiteral("cod_pais > 0"));
    ds.setFiltered(true);
    // first() goes to the first visible row: the row with code 0 is hidden, so the cursor lands on
    // 57.
    ds.first();
    EXPECT_EQ(ds.fieldByName(QStringLiteral("cod_pais"))->asInteger(), 57);
    // A new row that fails the filter is stored but not visible.
    ds.appendRecord({Variant::fromInt16(-1), QStringLiteral("OTRO"), Variant()});
    // Six rows are stored, but those with codes 0 and -1 fail the filter, which leaves four in
    // recordCount.
    EXPECT_EQ(ds.recordCount(), 4);
    EXPECT_EQ(ds.storedRowCount(), 6);
    ds.appendRecord({Variant::fromInt16(1), QStringLiteral("USA"), Variant()});
    EXPECT_EQ(ds.recordCount(), 5);
    // When the new row passes the filter, the cursor stays on it after the append.
    EXPECT_EQ(ds.fieldByName(QStringLiteral("nom_pais"))->asString(), QStringLiteral("USA"));
}

TEST_F(CountryList, BadFiltersAreReported)
{
    // Broken syntax is reported by setFilter itself, even while filtering is off.
    for (const char *bad : {"cod_pais >", "cod_pais 5", "(cod_pais > 0", "nom_pais = 'abc", "cod_pais > 0 and", "cod_pais ! 3"})
        EXPECT_THROW(ds.setFilter(QString::fromUtf8(bad)), EDatabaseError) << bad;
    // This text parses, so setFilter takes it. The unknown column comes to light only when
    // filtering is switched on and the name has to be found among the fields.
    ds.setFilter(QStringLiteral("nadie > 0"));
    EXPECT_THROW(ds.setFiltered(true), EDatabaseError);
}

TEST_F(CountryList, LocateOnOneOrSeveralKeys)
{
    EXPECT_TRUE(ds.locate(QStringLiteral("cod_pais"), Variant::fromInt32(58)));
    EXPECT_EQ(ds.fieldByName(QStringLiteral("nom_pais"))->asString(), QStringLiteral("VENEZUELA"));
    // Column names are separated by semicolons and the values come as an array in the same order.
    // Row 2 matches 57 but has department 5, so the search goes on to row 3.
    EXPECT_TRUE(ds.locate(QStringLiteral("cod_pais;cod_dpto"), VarArrayOf({57, 11})));
    EXPECT_EQ(ds.recNo(), 3);
    // Not found: the cursor stays.
    EXPECT_FALSE(ds.locate(QStringLiteral("cod_pais;cod_dpto"), VarArrayOf({57, 12})));
    EXPECT_EQ(ds.recNo(), 3);
    // Keys convert to the field's type; a null key finds a null field.
    EXPECT_TRUE(ds.locate(QStringLiteral("cod_pais; cod_dpto"), VarArrayOf({"593", Variant::null()})));
    EXPECT_EQ(ds.recNo(), 5);
    // Text: exact and case-sensitive unless asked otherwise.
    EXPECT_FALSE(ds.locate(QStringLiteral("nom_pais"), QStringLiteral("colombia")));
    EXPECT_FALSE(ds.locate(QStringLiteral("nom_pais"), QStringLiteral("COL")));
    EXPECT_TRUE(ds.locate(QStringLiteral("nom_pais"), QStringLiteral("colombia"), LocateOption::CaseInsensitive));
    EXPECT_TRUE(ds.locate(QStringLiteral("nom_pais"), QStringLiteral("ECU"), LocateOption::PartialKey));
    EXPECT_EQ(ds.recNo(), 5);
    // Filtered rows are invisible to locate.
    ds.setFilter(QStringLiteral("cod_pais > 0"));
    ds.setFiltered(true);
    // A row with code 0 is stored, and only the filter keeps it from being found.
    EXPECT_FALSE(ds.locate(QStringLiteral("cod_pais"), 0));
    // Two columns with a single value is a wrong call, so it raises instead of returning false as
    // a failed search does.
    EXPECT_THROW(ds.locate(QStringLiteral("cod_pais;cod_dpto"), 57), EDatabaseError);
}

TEST_F(CountryList, DeleteAndInsert)
{
    ds.locate(QStringLiteral("cod_pais"), 58);
    // Removing row 4 leaves the cursor on the row that moves up into its place, 593.
    ds.remove();
    EXPECT_EQ(ds.recordCount(), 4);
    EXPECT_EQ(ds.fieldByName(QStringLiteral("cod_pais"))->asInteger(), 593);
    ds.first();
    // insert places the new row before the current one. As first() was called just before, the new
    // row becomes the first; append would have put it last.
    ds.insert();
    ds.fieldByName(QStringLiteral("cod_pais"))->setAsInteger(1);
    ds.post();
    ds.first();
    EXPECT_EQ(ds.fieldByName(QStringLiteral("cod_pais"))->asInteger(), 1);
}

TEST(DataSource, PassesOnStateAndDataChanges)
{
    // Created with new so that it can be destroyed while the data source is still alive, which the
    // end of the test needs.
    auto *ds = new DataSet;
    ds->addField(QStringLiteral("FEC_PROC"), FieldType::DateTime, 0, true);
    DataSource src;
    src.setDataSet(ds);
    QSignalSpy states(&src, &DataSource::stateChange);
    QSignalSpy data(&src, &DataSource::dataChange);
    ds->createDataSet();
    ds->append();
    EXPECT_EQ(src.state(), DataSetState::Insert);
    // Drops the signals sent by opening and appending, so that the single field write is counted
    // alone.
    data.clear();
    Field *f = ds->fieldByName(QStringLiteral("FEC_PROC"));
    f->setAsDateTime(EncodeDate(2024, 3, 5));
    ASSERT_EQ(data.count(), 1);
    // A change to one field is announced with that field as the signal's argument.
    EXPECT_EQ(data.at(0).at(0).value<Field *>(), f);
    ds->post();
    EXPECT_GE(states.count(), 3); // browse, insert, browse
    EXPECT_EQ(src.state(), DataSetState::Browse);
    // Deleting the data set makes the source let go of it: its pointer becomes null and its state
    // inactive, so nothing dangling is left behind.
    delete ds;
    EXPECT_EQ(src.dataSet(), nullptr);
    EXPECT_EQ(src.state(), DataSetState::Inactive);
}

TEST(Field, ConvertsByItsType)
{
    // Fixes the decimal and thousands separators, so that "1234.5" and "1,234.50" do not depend on
    // the machine's locale.
    ScopedFormatSettings fs(FormatSettings::invariant());
    DataSet ds;
    Field *sm = ds.addField(QStringLiteral("SM"), FieldType::SmallInt);
    Field *in = ds.addField(QStringLiteral("IN"), FieldType::Integer);
    Field *fl = ds.addField(QStringLiteral("FL"), FieldType::Float);
    Field *st = ds.addField(QStringLiteral("ST"), FieldType::String, 5);
    Field *fx = ds.addField(QStringLiteral("FX"), FieldType::FixedChar, 1);
    Field *dt = ds.addField(QStringLiteral("DT"), FieldType::DateTime);
    Field *da = ds.addField(QStringLiteral("DA"), FieldType::Date);
    Field *bo = ds.addField(QStringLiteral("BO"), FieldType::Boolean);
    Field *me = ds.addField(QStringLiteral("ME"), FieldType::Memo);
    ds.createDataSet();
    ds.append();

    sm->setAsString(QStringLiteral("-12"));
    EXPECT_EQ(sm->value().type(), Variant::Type::Int16);
    EXPECT_EQ(sm->asInteger(), -12);
    // 70000 is beyond the 32767 a 16-bit integer can hold. The setter raises before touching the
    // field, so -12 is still there.
    EXPECT_THROW(sm->setAsInteger(70000), EDatabaseError);
    EXPECT_EQ(sm->asInteger(), -12);
    in->setAsFloat(2.5); // banker's rounding, as the platform's variant
    EXPECT_EQ(in->asInteger(), 2);
    EXPECT_THROW(in->setAsString(QStringLiteral("abc")), EConvertError);
    in->setAsString(QString());
    EXPECT_TRUE(in->isNull());
    fl->setAsString(QStringLiteral("1234.5"));
    EXPECT_DOUBLE_EQ(fl->asFloat(), 1234.5);
    fl->setDisplayFormat(QStringLiteral("#,##0.00"));
    EXPECT_EQ(fl->displayText(), QStringLiteral("1,234.50"));
    {
        // Money without a picture: the locale's currency form; a picture
        // still wins.
        FormatSettings money = formatSettings();
        money.currencyString = QStringLiteral("$");
        money.currencyFormat = 2;
        // Nested inside the invariant settings, which come back when this block ends.
        const ScopedFormatSettings scope(money);
        EXPECT_EQ(fl->displayText(), QStringLiteral("1,234.50"));
        // With the picture gone, the currency flag decides the form: the symbol, a blank and two
        // decimals. Without either, the plain number 1234.5 is shown.
        fl->setDisplayFormat(QString());
        fl->setCurrency(true);
        EXPECT_EQ(fl->displayText(), QStringLiteral("$ 1,234.50"));
        fl->setCurrency(false);
        EXPECT_EQ(fl->displayText(), QStringLiteral("1234.5"));
        fl->setDisplayFormat(QStringLiteral("#,##0.00"));
    }
    // A text longer than the field's size of 5 is cut to fit and raises nothing.
    st->setAsString(QStringLiteral("abcdefgh"));
    EXPECT_EQ(st->asString(), QStringLiteral("abcde"));
    st->setAsInteger(42);
    EXPECT_EQ(st->asString(), QStringLiteral("42"));
    fx->setAsString(QStringLiteral("A"));
    EXPECT_EQ(fx->asString(), QStringLiteral("A"));
    const TDateTime when = EncodeDate(2018, 1, 5) + EncodeTime(13, 5, 3, 250);
    dt->setAsDateTime(when);
    EXPECT_DOUBLE_EQ(dt->asDateTime(), when);
    // The same moment is given to both fields, but a Date field keeps only the whole day, while
    // DateTime above keeps the time to the millisecond.
    da->setAsDateTime(when);
    EXPECT_DOUBLE_EQ(da->asDateTime(), EncodeDate(2018, 1, 5));
    bo->setAsString(QStringLiteral("true"));
    EXPECT_TRUE(bo->asBoolean());
    const QString longText(5000, u'x');
    me->setAsString(longText);
    EXPECT_EQ(me->asString().size(), 5000);
    ds.post();
    EXPECT_EQ(ds.fieldByName(QStringLiteral("ST"))->asString(), QStringLiteral("42"));
}

TEST(Params, ByNameAndPosition)
{
    Params ps;
    ps.assignNames({QStringLiteral("PSM_COD_EMPR"), QStringLiteral("PST_COD_USUA")});
    // Names are matched without regard to case.
    ps.paramByName(QStringLiteral("psm_cod_empr")).setDataType(FieldType::SmallInt);
    ps.at(0).setAsSmallInt(3);
    EXPECT_TRUE(ps.at(1).isNull());
    // Renaming the list keeps the values and types of names that stay.
    ps.assignNames({QStringLiteral("PST_COD_USUA"), QStringLiteral("PSM_COD_EMPR"), QStringLiteral("X")});
    // PSM_COD_EMPR moved from position 0 to 1, so its type and value are looked for by name when
    // the list is reassigned, not by position.
    EXPECT_EQ(ps.at(1).dataType(), FieldType::SmallInt);
    EXPECT_EQ(ps.at(1).asInteger(), 3);
    EXPECT_TRUE(ps.at(2).isNull());
    // With three names the last valid position is 2. A bad position and an unknown name raise
    // different exception types.
    EXPECT_THROW(ps.at(3), EListError);
    EXPECT_THROW(ps.paramByName(QStringLiteral("nada")), EDatabaseError);
    // An untyped parameter takes the setter's type; a typed one keeps its own.
    ps.at(2).setAsInteger(1);
    EXPECT_EQ(ps.at(2).dataType(), FieldType::Integer);
    ps.at(1).setAsInteger(5);
    EXPECT_EQ(ps.at(1).dataType(), FieldType::SmallInt);
}
