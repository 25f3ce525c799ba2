/*
 * Checks what text leaves the database layer and what the client and the log may show of it.
 * Statements that fail on purpose are run on each backend, and the resulting exception must keep
 * the database's explanation without the values in the statement. A failure's detail is then
 * exchanged for a numbered reference meant for the client. The remaining tests need no database:
 * they pass strings through the clipping and the control-character replacement and compare the
 * results exactly.
 */
#include "server/serverfixture.h"

#include "platform/data/dataerror.h"
#include "server/config/serverlog.h"

#include <QRegularExpression>

using namespace qbptest;

namespace {

class DatabaseErrors : public ::testing::TestWithParam<Backend>
{};

// The database's message keeps its kind and leaves the quoted fragments
// (values, statement text) out; the client gets a reference to it.
TEST_P(DatabaseErrors, MessagesLeaveValuesOutAndTheClientGetsAReference)
{
    if (GetParam() == Backend::PostgreSQL)
        QBP_SKIP_WITHOUT_POSTGRES();
    ServerEnv env(GetParam());
    qbp::server::db::Database db(env.settings.database);
    // SQLite accepts a string literal as a column alias, so two in a row would not fail there; the
    // third makes the statement invalid on both backends. The second statement fails on a missing
    // table instead.
    const QStringList failing = {
        QStringLiteral("SELECT 'valor-secreto' 'valor-secreto' 'valor-secreto'"),
        QStringLiteral("SELECT * FROM GN_NOEXI WHERE COD_USUA = 'valor-secreto'"),
        QStringLiteral("SELECT 1 FROM (SELECT 'valor-secreto') AS x WHERE 'valor-secreto' = 'valor-secreto' 'valor-secreto'"),
    };
    QStringList all = failing;
    // Only PostgreSQL gets this one: SQLite casts text that is not a number to 0 without an error.
    if (GetParam() == Backend::PostgreSQL)
        all << QStringLiteral("SELECT CAST('valor-secreto' AS INTEGER)");
    for (const QString &statement : all) {
        SCOPED_TRACE(statement.toStdString());
        try {
            // Preparing is inside the try as well, because a backend may reject a statement there,
            // before it is executed.
            QSqlQuery q = qbp::server::db::prepare(db.connection(), statement);
            qbp::server::db::execute(q);
            ADD_FAILURE() << "the statement did not fail";
        } catch (const rtl::EDatabaseError &e) {
            EXPECT_TRUE(e.message().startsWith(QLatin1String("Error de base de datos: "))) << e.message().toStdString();
            EXPECT_FALSE(e.message().contains(QLatin1String("valor-secreto"))) << e.message().toStdString();
            // The fixed prefix takes 24 characters, so more than 30 means that at least seven of
            // the database's own text remain after it.
            EXPECT_GT(e.message().size(), 30) << "the database's own words are gone";
        }
    }
    const QString toClient = qbp::server::config::logDatabaseFailure(QStringLiteral("Error de base de datos: detalle interno"));
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^Error de base de datos en el servidor de aplicaciones \\(referencia \\d{6}\\)"))
            .match(toClient)
            .hasMatch())
        << toClient.toStdString();
    EXPECT_FALSE(toClient.contains(QLatin1String("detalle interno")));
}

INSTANTIATE_TEST_SUITE_P(Backends, DatabaseErrors, ::testing::Values(Backend::SQLite, Backend::PostgreSQL), backendName);

// Client text inside a message: cut, and no control characters.
TEST(ClientText, IsCutAndShownPlain)
{
    // The limit is 200 characters, and the ellipsis comes on top of it. In the last case 198
    // letters and three controls make 201, so two controls survive as '?' and the third gives way
    // to the ellipsis. Carriage return and line feed count as two.
    const struct
    {
        QString in, out;
    } cases[] = {
        {QStringLiteral("corto"), QStringLiteral("corto")},
        {QString(250, QLatin1Char('a')), QString(200, QLatin1Char('a')) + QChar(0x2026)},
        {QStringLiteral("a") + QChar(0) + QStringLiteral("b\nc\x7f"), QStringLiteral("a?b?c?")},
        {QString(198, QLatin1Char('a')) + QStringLiteral("\r\n\t"),
         QString(198, QLatin1Char('a')) + QStringLiteral("??") + QChar(0x2026)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qbp::server::config::clip(c.in), c.out) << c.in.left(20).toStdString();
}

// One sanitiser for the log and for client text: every control character
// and every bidirectional control that could reorder what a reader sees
// becomes '?'; other text, marks and letters of any script stay.
TEST(ClientText, PlainTextNeutralisesControlsAndBidirectionalControls)
{
    // The kept values include the direct neighbours of the replaced ranges: 0x2027 before 0x2028,
    // and 0x2065 and 0x206A around 0x2066 to 0x2069. A range one too wide would fail here. The
    // Hebrew and Arabic letters stay although they are written right to left.
    const struct
    {
        char16_t in;
        bool kept;
    } cases[] = {
        {0x0000, false}, {0x0009, false}, {0x000A, false}, {0x000D, false}, {0x001B, false}, {0x007F, false}, {0x0085, false},
        {0x009F, false}, {0x2028, false}, {0x2029, false}, {0x202A, false}, {0x202B, false}, {0x202C, false}, {0x202D, false},
        {0x202E, false}, {0x2066, false}, {0x2067, false}, {0x2068, false}, {0x2069, false}, {0x0020, true},  {0x00F1, true},
        {0x2026, true},  {0x2027, true},  {0x2065, true},  {0x206A, true},  {0x05D0, true},  {0x0627, true},
    };
    for (const auto &c : cases) {
        // The letters on both sides show that a control is replaced in place, not dropped. Three
        // characters are far below the clipping limit, so both functions must return the same
        // text.
        const QString in = QStringLiteral("a") + QChar(c.in) + QStringLiteral("b");
        const QString expected = c.kept ? in : QStringLiteral("a?b");
        EXPECT_EQ(qbp::server::config::plainText(in), expected) << "U+" << QString::number(c.in, 16).toStdString();
        EXPECT_EQ(qbp::server::config::clip(in), expected) << "U+" << QString::number(c.in, 16).toStdString();
    }
}

} // namespace
