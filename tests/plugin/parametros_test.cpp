// The intake of the start-up parameters: the parameter-text reader, the
// client version split and the globals the load entry stores.

#include "plugin/ucrearproceso.h"

#include "platform/core/error.h"

#include <gtest/gtest.h>

namespace {

// One text and its two results: the entries left in gSlParams and the condition left in the text
// variable itself.
struct ReaderCase
{
    const char16_t *text;
    QStringList list;
    const char16_t *condition;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ReaderCase. A failing case then prints its text and not raw bytes.
void PrintTo(const ReaderCase &c, std::ostream *os)
{
    *os << QString::fromUtf16(c.text).toStdString();
}

class Reader : public ::testing::TestWithParam<ReaderCase>
{};

TEST_P(Reader, SplitsTheTextIntoTheListAndKeepsTheFirstCondition)
{
    const ReaderCase &c = GetParam();
    // An old entry is put in first, to show that the reader replaces the list and does not add to
    // it.
    gSlParams = QStringList{QStringLiteral("left over")};
    // The argument works both ways: it goes in as the whole text and comes back as the condition,
    // or empty when there is none.
    QString p = QString::fromUtf16(c.text);
    CargarParametros(p);
    EXPECT_EQ(gSlParams, c.list);
    EXPECT_EQ(p, QString::fromUtf16(c.condition));
}

// Blanks separate entries and quotes hold one together. An entry beginning with "and", in either
// case, is a condition: the first is kept, later ones are dropped, and none enters the list. No
// blank is needed after those letters, so "Andrade" counts as one. A blank at the start yields an
// empty first entry, while a run of blanks between words does not: "a   b" gives two entries.
INSTANTIATE_TEST_SUITE_P(
    Cases, Reader,
    ::testing::Values(ReaderCase{u"a b c", {"a", "b", "c"}, u""},
                      ReaderCase{u"12 \"Juan Perez\" \"AND COD_EMPR = 1\"", {"12", "Juan Perez"}, u"AND COD_EMPR = 1"},
                      ReaderCase{u"\"AND A=1\" \"and B=2\"", {}, u"AND A=1"},
                      ReaderCase{u"x \"and B=2\" y \"AND A=1\"", {"x", "y"}, u"and B=2"}, ReaderCase{u"Andrade", {}, u"Andrade"},
                      ReaderCase{u" abc", {"", "abc"}, u""}, ReaderCase{u"\"abc", {"", "abc"}, u""},
                      ReaderCase{u"single", {"single"}, u""}, ReaderCase{u"a   b", {"a", "b"}, u""},
                      // A quote inside a word: the first character of the text goes, and
                      // the entry runs from there up to the quote.
                      ReaderCase{u"ab\"cd\" e", {"b", "d", "e"}, u""}, ReaderCase{u"\"\" x", {"", "x"}, u""},
                      ReaderCase{u" \"uno dos\"\r\n", {"", "uno dos"}, u""},
                      ReaderCase{u"Árbol ñandú", {"Árbol", "ñandú"}, u""}));

TEST(ReaderLimits, TakesTheLongestTextAndRefusesALongerOneChangingNothing)
{
    // Exactly at the limit and without a blank, so it comes back as a single entry with no
    // condition.
    QString longest(MaxLongitudParametros, QLatin1Char('x'));
    CargarParametros(longest);
    ASSERT_EQ(gSlParams.size(), 1);
    EXPECT_EQ(gSlParams[0].size(), MaxLongitudParametros);
    EXPECT_TRUE(longest.isEmpty());

    gSlParams = QStringList{QStringLiteral("kept")};
    // One character over the limit. The extra one is a trailing blank, so the length is judged
    // before trimming.
    QString tooLong = QString(MaxLongitudParametros, QLatin1Char('y')) + QLatin1Char(' ');
    const QString before = tooLong;
    // Caught by hand, since EXPECT_THROW would not let the message be compared.
    try {
        CargarParametros(tooLong);
        FAIL() << "a text over the limit was read";
    } catch (const rtl::Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("El texto de parámetros tiene 32768 caracteres; el máximo es 32767."));
    }
    // Neither the caller's text nor the list may have been touched when the error is raised.
    EXPECT_EQ(tooLong, before);
    EXPECT_EQ(gSlParams, QStringList{QStringLiteral("kept")});
}

TEST(ClientVersion, SplitsAtTheFirstTwoSemicolons)
{
    struct Case
    {
        // What follows a second semicolon is dropped, and a missing part comes out empty.
        QString text, version, date;
    } cases[] = {
        {"1.2.0;2018-01-04", "1.2.0", "2018-01-04"},
        {"1.2.0;2018-01-04;x", "1.2.0", "2018-01-04"},
        {";2018-01-04", "", "2018-01-04"},
        {"1.2.0", "1.2.0", ""},
        {"1.2.0;", "1.2.0", ""},
        {"", "", ""},
    };
    for (const Case &c : cases) {
        // Both start with a value, so a split that leaves an output unwritten is noticed.
        QString version = "old", date = "old";
        DividirVersionCliente(c.text, version, date);
        EXPECT_EQ(version, c.version) << c.text.toStdString();
        EXPECT_EQ(date, c.date) << c.text.toStdString();
    }
}

// Builds a full set of parameters in which just the text varies; the tests below compare the
// globals with these values.
TParametrosCarga parametros(const QString &texto)
{
    return {4711, "DCOM", "QUELVO", "servidor1", "admin", "secreta", "3", texto, "2.0.1;2024-06-30"};
}

TEST(StoreParameters, CopiesEveryParameterAndTheServerIdentity)
{
    // The globals live as long as the process, so what an earlier test stored is cleared first.
    LimpiarGlobalesSesion();
    GuardarParametros(parametros("12 \"AND COD_EMPR = 3\""));
    EXPECT_EQ(gHandleTareas, THandle(4711));
    EXPECT_EQ(gStProtocolo, "DCOM");
    EXPECT_EQ(gStAliasCnx, "QUELVO");
    EXPECT_EQ(gStParSrv, "servidor1");
    EXPECT_EQ(gStParUsu, "admin");
    EXPECT_EQ(gStParPas, "secreta");
    EXPECT_EQ(gStParEmp, "3");
    // The one parameter text feeds two globals: its plain entry goes to the list and its condition
    // to gStParHpv.
    EXPECT_EQ(gSlParams, QStringList{"12"});
    EXPECT_EQ(gStParHpv, "AND COD_EMPR = 3");
    EXPECT_EQ(gStVersionCliente, "2.0.1");
    EXPECT_EQ(gStFechaCliente, "2024-06-30");
    // This and the four below are not among the parameters passed; the store fills them in itself.
    EXPECT_EQ(gStServerGUID, "{17CD3402-04B1-4A80-95DB-9BACBBD51556}");
    EXPECT_EQ(gStServerName, "QBpPdico.QBpPdicoDmr");
    EXPECT_EQ(gStServerGUIDNet, "{0D2717E8-CE87-4A23-9749-19D335E621CF}");
    EXPECT_EQ(gStServerNameNet, "QBpPdicoBD.QBpPdico");
    EXPECT_EQ(gStPublicKeyToken, "3b9e07c4d1a6f825");
}

TEST(StoreParameters, BlankTextSkipsTheReader)
{
    // Stays as it is, which shows that the reader was not called: it would have replaced the list.
    gSlParams = QStringList{"from before"};
    GuardarParametros(parametros("  \t "));
    EXPECT_EQ(gSlParams, QStringList{"from before"});
    EXPECT_EQ(gStParHpv, "  \t ");

    // A long text of blanks is not the reader's business either.
    GuardarParametros(parametros(QString(40000, QLatin1Char(' '))));
    EXPECT_EQ(gSlParams, QStringList{"from before"});
    // Longer than the 32767 accepted for other text, and still stored whole, because the limit is
    // not applied to a text of blanks.
    EXPECT_EQ(gStParHpv.size(), 40000);
}

TEST(StoreParameters, TooLongATextIsRefusedBeforeAnythingIsStored)
{
    LimpiarGlobalesSesion();
    GuardarParametros(parametros("a b"));
    TParametrosCarga other = parametros(QString(MaxLongitudParametros + 1, QLatin1Char('z')));
    // Server and handle differ from those already stored, so a store made before the length check
    // would show in the globals.
    other.Servidor = "otro";
    other.Tareas = 1;
    EXPECT_THROW(GuardarParametros(other), rtl::Exception);
    EXPECT_EQ(gStParSrv, "servidor1");
    EXPECT_EQ(gHandleTareas, THandle(4711));
    // Empty since the first call: "a b" has no condition.
    EXPECT_EQ(gStParHpv, "");
    EXPECT_EQ(gSlParams, (QStringList{"a", "b"}));
}

TEST(Trim, RemovesBlanksAndControlCharactersOnly)
{
    // Control characters go from both ends along with the blanks, while the blank between the
    // letters stays.
    EXPECT_EQ(RecortarTexto(QString::fromUtf16(u"\x01\t a b \r\n\x1f")), "a b");
    // A no-break space is not a blank of the platform's trim.
    EXPECT_EQ(RecortarTexto(QString::fromUtf16(u"\u00a0x\u00a0")), QString::fromUtf16(u"\u00a0x\u00a0"));
}

} // namespace
