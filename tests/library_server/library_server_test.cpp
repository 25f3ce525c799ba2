/*
 * Checks how TDtmGnLibre and the gnlibre functions delete the log and registry rows of a run and
 * look up the names behind geographic codes. The LibraryOverServer tests work through connections
 * to a server with a database, log in first, and look at the rows left or the names returned. The
 * plain tests put a FakeServer in its place: its call() gives the function a scripted RemoteCall,
 * and the test then reads the recorded arguments, the exception text or the filled fields. A call
 * carries the request in args[0], the output in args[1] and the error text in args[2], and returns
 * a result code.
 */
#include "server/serverfixture.h"

#include "host/data/sclientdataset.h"
#include "library/data/divipol.h"
#include "library/log/cleanup.h"
#include "library/ugnlibre.h"
#include "platform/rpc/remote.h"

using namespace qbptest;
using rtl::Variant;

namespace {

// A server object that answers from a script and records what it got.
struct FakeServer
{
    // Result codes by call number, starting at 0. A call past the end gets Int32 0, which the
    // callers tested here take as success, so an empty script lets every call pass.
    QVector<Variant> results;
    // Texts for args[2] by call number, written whatever the result code is. Past the end the
    // caller's own text stays as it was sent; returnedOut does the same for args[1].
    QVector<QString> errorTexts;
    QVector<Variant> returnedOut;
    // Indexed by call, then by argument: calls.at(1).at(0) is the request of the second call.
    QVector<QVector<Variant>> calls;

    // The lambda keeps a pointer to this object, so the FakeServer has to outlive the RemoteCall
    // and stay where it is while calls are made.
    RemoteCall call()
    {
        return [this](const QString &method, QVector<Variant> &args) {
            // Recorded before the script writes into args; after those writes the tests would find
            // the scripted answer instead of what the caller sent.
            calls.push_back(args);
            const int i = int(calls.size()) - 1;
            if (i < errorTexts.size())
                args[2] = Variant(errorTexts.at(i));
            if (i < returnedOut.size())
                args[1] = returnedOut.at(i);
            return i < results.size() ? results.at(i) : Variant::fromInt32(0);
        };
    }
};

} // namespace

class LibraryOverServer : public ServerTest
{
protected:
    // Plants one row in each of the three tables for the same company, session, user and program,
    // so that a cleanup can be checked table by table.
    void insertRun(qint16 company, qint32 session, const QString &user, const QString &program)
    {
        const QString now = qbp::server::db::sqlDateText(rtl::Now());
        // None of the inserts names its columns, so the values must follow the column order of the
        // tables.
        sql(QStringLiteral("INSERT INTO GN_DLOGE VALUES ('X', ?, 'A', ?, ?, ?, ?, ?, 0, 0, 'linea')"),
            {now, company, session, user, program, now});
        sql(QStringLiteral("INSERT INTO GN_LOGPR VALUES (?, ?, ?, ?, ?, ?, NULL, 1, 1, 1, 0, 'T', 'X', ?, 'A')"),
            {company, session, user, program, now, now, now});
        sql(QStringLiteral("INSERT INTO GN_RGPRO VALUES (?, ?, ?, ?, 0, '', 1, '', 1, 'X', ?, 'A')"),
            {company, session, user, program, now});
    }
    // Counts by session alone, across companies, users and programs. That is how a row of another
    // company with the same session shows up as one that must survive.
    qint64 rows(const char *table, qint32 session)
    {
        const QString key =
            QString::fromLatin1(table) == QLatin1String("GN_RGPRO") ? QStringLiteral("RMT_IPRO") : QStringLiteral("RMT_LOGP");
        // Table and column go into the text because a placeholder can bind only a value; the
        // session is bound.
        return scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 = ?").arg(QLatin1String(table), key), {session});
    }
};

TEST_P(LibraryOverServer, CleanupDeletesOnlyTheRunsRows)
{
    auto c = connection();
    const qint32 session = login(*c);
    TDtmGnLibre lib;
    insertRun(1, session, QStringLiteral("PRUEBA"), QStringLiteral("QBPPDICO"));
    insertRun(2, session, QStringLiteral("PRUEBA"), QStringLiteral("QBPPDICO"));        // another company
    insertRun(1, session + 1000, QStringLiteral("PRUEBA"), QStringLiteral("QBPPDICO")); // another run

    // The registry compares the codes as given: blanks around them miss.
    lib.LimpiarRegistroProc(c.get(), 1, session, QStringLiteral(" prueba "), QStringLiteral("qbppdico"));
    // Both rows of this session, companies 1 and 2, are still there, and the call that matched
    // nothing raised no error.
    EXPECT_EQ(rows("GN_RGPRO", session), 2);
    lib.LimpiarRegistroProc(c.get(), 1, session, QStringLiteral("prueba"), QStringLiteral("qbppdico"));
    // Lower-case codes do match the upper-case row once the blanks are gone. The count falls from
    // 2 to 1, and the row left belongs to company 2.
    EXPECT_EQ(rows("GN_RGPRO", session), 1);

    // The logs are sent trimmed and upper-cased.
    lib.LimpiarLogErrores(c.get(), 1, session, QStringLiteral(" prueba "), QStringLiteral(" QbpPdico "));
    // One call clears both log tables for company 1; the remaining row in each is again that of
    // company 2.
    EXPECT_EQ(rows("GN_DLOGE", session), 1);
    EXPECT_EQ(rows("GN_LOGPR", session), 1);
    EXPECT_EQ(rows("GN_DLOGE", session + 1000), 1);
    EXPECT_EQ(rows("GN_RGPRO", session + 1000), 1);

    // A run that left nothing: no error.
    EXPECT_NO_THROW(lib.LimpiarLogErrores(c.get(), 1, 99999, QStringLiteral("PRUEBA"), QStringLiteral("QBPPDICO")));
    EXPECT_NO_THROW(lib.LimpiarRegistroProc(c.get(), 1, 99999, QStringLiteral("PRUEBA"), QStringLiteral("QBPPDICO")));

    // Without a login the server refuses, and the platform's error passes unchanged.
    auto fresh = connection();
    // Catching ERemoteError itself shows that the refusal is not wrapped in one of the "Error al
    // Borrar" messages, so a caller can still tell it by its kind.
    try {
        lib.LimpiarLogErrores(fresh.get(), 1, session, QStringLiteral("PRUEBA"), QStringLiteral("QBPPDICO"));
        FAIL() << "cleanup ran without a login";
    } catch (const rtl::rpc::ERemoteError &e) {
        EXPECT_EQ(e.kind(), rtl::rpc::FaultKind::NotLoggedIn);
    }
}

TEST_P(LibraryOverServer, GeographicLookupsOverTheServer)
{
    auto c = connection();
    login(*c);
    TDtmGnLibre lib;
    const Variant null = Variant::null();
    // A department counts only within its country: code 5 is ANTIOQUIA under country 1 but NO
    // EXISTE under country 2. A locality that is null or 0 gives an empty name, while an unknown
    // one such as 7 gives NO EXISTE. For the three upper levels 0 is just an unknown code. Int16
    // and Int32 codes must find the same entries.
    const struct
    {
        Variant pais, dpto, mpio, loca;
        const char16_t *nomPais, *nomDpto, *nomMpio, *nomLoca;
    } cases[] = {
        {Variant::fromInt16(1), Variant::fromInt16(5), Variant::fromInt16(1), null, u"COLOMBIA", u"ANTIOQUIA", u"MEDELLÍN", u""},
        {Variant::fromInt32(1), Variant::fromInt32(11), Variant::fromInt32(1), Variant::fromInt32(2), u"COLOMBIA", u"BOGOTÁ D.C.",
         u"BOGOTÁ", u"CHAPINERO"},
        {Variant::fromInt32(1), Variant::fromInt32(11), Variant::fromInt32(1), Variant::fromInt32(0), u"COLOMBIA", u"BOGOTÁ D.C.",
         u"BOGOTÁ", u""},
        {Variant::fromInt32(1), Variant::fromInt32(11), Variant::fromInt32(1), Variant::fromInt32(7), u"COLOMBIA", u"BOGOTÁ D.C.",
         u"BOGOTÁ", u"NO EXISTE"},
        {Variant::fromInt32(0), Variant::fromInt32(0), Variant::fromInt32(0), null, u"NO EXISTE", u"NO EXISTE", u"NO EXISTE",
         u""},
        {Variant::fromInt32(2), Variant::fromInt32(5), Variant::fromInt32(1), null, u"VENEZUELA", u"NO EXISTE", u"NO EXISTE",
         u""},
    };
    for (const auto &k : cases) {
        // The question marks make an output that was never written fail the comparison, above all
        // the locality, whose expected name is often empty.
        QString p = QStringLiteral("?"), d = p, m = p, l = p;
        lib.LocalQuerys(c.get(), k.pais, k.dpto, k.mpio, k.loca, p, d, m, l);
        EXPECT_EQ(p, QString::fromUtf16(k.nomPais));
        EXPECT_EQ(d, QString::fromUtf16(k.nomDpto));
        EXPECT_EQ(m, QString::fromUtf16(k.nomMpio));
        EXPECT_EQ(l, QString::fromUtf16(k.nomLoca)) << p.toStdString() << " " << d.toStdString();
    }
    // The lists are a cache: a later call with another connection keeps the first.
    auto other = connection();
    login(*other);
    // Changes the name behind the cache, so the next lookup tells the kept list (COLOMBIA) from a
    // fresh read (OTRO).
    sql(QStringLiteral("UPDATE gn_paise SET nom_pais = 'OTRO' WHERE cod_pais = 1"));
    QString p, d, m, l;
    lib.LocalQuerys(other.get(), Variant::fromInt32(1), Variant::fromInt32(5), Variant::fromInt32(1), null, p, d, m, l);
    EXPECT_EQ(p, QStringLiteral("COLOMBIA"));
    // The list also stays bound to the first connection, not to the one passed last.
    EXPECT_EQ(lib.QryPais->remoteServer(), c.get());

    // "DiviPol": one name per code, into the named fields.
    SClientDataSet dest;
    dest.addField(QStringLiteral("PAIS"), rtl::FieldType::String, 40);
    dest.addField(QStringLiteral("DPTO"), rtl::FieldType::String, 40);
    dest.addField(QStringLiteral("MPIO"), rtl::FieldType::String, 40);
    dest.createDataSet();
    dest.append();
    lib.DiviPol(c.get(), &dest, {Variant::fromInt32(1), Variant::fromInt32(76), Variant::fromInt32(1)},
                {QStringLiteral("PAIS"), QStringLiteral("DPTO"), QStringLiteral("MPIO")});
    EXPECT_EQ(dest.fieldByName(QStringLiteral("PAIS"))->asString(), QStringLiteral("OTRO")); // the server reads afresh
    EXPECT_EQ(dest.fieldByName(QStringLiteral("DPTO"))->asString(), QStringLiteral("VALLE DEL CAUCA"));
    EXPECT_EQ(dest.fieldByName(QStringLiteral("MPIO"))->asString(), QStringLiteral("CALI"));
    // A refusal of the server reaches the caller with its text.
    try {
        lib.DiviPol(c.get(), &dest, {Variant(QStringLiteral("x"))}, {QStringLiteral("PAIS")});
        FAIL() << "a code that is not a number was accepted";
    } catch (const rtl::Exception &e) {
        // Only the start is compared, so the test does not depend on whatever follows it in the
        // message.
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Códigos de división política no válidos")))
            << e.message().toStdString();
    }
}

// Runs the TEST_P cases above once per backend. The TEST cases below use no server and run once.
INSTANTIATE_TEST_SUITE_P(Backends, LibraryOverServer, ::testing::Values(Backend::SQLite, Backend::PostgreSQL), backendName);

TEST(Cleanup, OnlyAResultOfOneFailsAndTheFirstFailureStops)
{
    // Failure means a result equal to 1 in any of these numeric types. A 2, an empty or null
    // Variant and a text all pass as success.
    const struct
    {
        Variant result;
        bool fails;
    } results[] = {{Variant::fromInt32(1), true},  {Variant::fromInt16(1), true},         {Variant::fromDouble(1.0), true},
                   {Variant::fromInt32(0), false}, {Variant::fromInt32(2), false},        {Variant(), false},
                   {Variant::null(), false},       {Variant(QStringLiteral("no")), false}};
    for (const auto &r : results) {
        FakeServer server;
        server.results = {r.result, r.result};
        // The texts are scripted for the successful rows too, which shows that the result code
        // alone decides and a filled error text does not.
        server.errorTexts = {QStringLiteral("sin permiso"), QStringLiteral("otra")};
        try {
            gnlibre::log::limpiarLogErrores(server.call(), 7, 42, QStringLiteral(" ana "), QStringLiteral(" Prog "));
            // Reached only when nothing was thrown; both deletes must then have run.
            EXPECT_FALSE(r.fails) << r.result.typeName().toStdString();
            EXPECT_EQ(server.calls.size(), 2);
        } catch (const rtl::Exception &e) {
            EXPECT_TRUE(r.fails);
            EXPECT_EQ(e.message(), QStringLiteral("Error al Borrar el Detalle del Log de Errores: sin permiso"));
            EXPECT_EQ(server.calls.size(), 1) << "GN_LOGPR must not be touched";
        }
    }
    // The request: statement, 16-bit company, 32-bit log, codes trimmed and upper-cased.
    FakeServer server;
    gnlibre::log::limpiarLogErrores(server.call(), 7, 42, QStringLiteral(" ana "), QStringLiteral(" Prog "));
    ASSERT_EQ(server.calls.size(), 2);
    // First call, first argument: the whole request array. The comparison covers the element types
    // too, so a company sent as 32 bits would fail.
    const Variant &req = server.calls.at(0).at(0);
    EXPECT_TRUE(
        req.identical(rtl::VarArrayOf({Variant(gnlibre::log::SqlBorrarGnDloge), Variant::fromInt16(7), Variant::fromInt32(42),
                                       Variant(QStringLiteral("ANA")), Variant(QStringLiteral("PROG"))})));
    // Element 0 is the statement. The detail rows in GN_DLOGE go first and GN_LOGPR second, which
    // is why a failure of the first leaves GN_LOGPR alone.
    EXPECT_EQ(server.calls.at(1).at(0).at(0).toString(), gnlibre::log::SqlBorrarGnLogpr);
    EXPECT_TRUE(server.calls.at(0).at(1).isEmpty());
    EXPECT_EQ(server.calls.at(0).at(2).type(), Variant::Type::UString);

    // The second delete fails; the registry keeps the codes unchanged; an empty text leaves ": ".
    FakeServer second;
    // The first delete passes and the second fails, so the message must be the one for the log,
    // not the one for its detail.
    second.results = {Variant::fromInt32(0), Variant::fromInt32(1)};
    try {
        gnlibre::log::limpiarLogErrores(second.call(), 1, 1, QStringLiteral("a"), QStringLiteral("b"));
        FAIL();
    } catch (const rtl::Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Error al Borrar el Log de Errores: "));
    }
    FakeServer reg;
    reg.results = {Variant::fromInt32(1)};
    reg.errorTexts = {QStringLiteral("bloqueado")};
    try {
        gnlibre::log::limpiarRegistroProc(reg.call(), 1, 5, QStringLiteral(" ana "), QStringLiteral("p"));
        FAIL();
    } catch (const rtl::Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Error al Borrar el Registro del Proceso: bloqueado"));
    }
    EXPECT_EQ(reg.calls.at(0).at(0).at(0).toString(), gnlibre::log::SqlBorrarGnRgpro);
    // Element 3 is the user, still with its blanks, unlike the trimmed "ANA" in the log request.
    EXPECT_EQ(reg.calls.at(0).at(0).at(3).toString(), QStringLiteral(" ana "));
}

TEST(DiviPolCall, NullCodesGoAsZeroAndValuesFillTheFieldsInOrder)
{
    rtl::DataSet dest;
    dest.addField(QStringLiteral("A"), rtl::FieldType::String, 10);
    dest.addField(QStringLiteral("B"), rtl::FieldType::String, 10);
    dest.createDataSet();
    dest.append();

    FakeServer server;
    // Three values for two field names: "x" goes to A, the null leaves B empty, and the surplus
    // "z" is ignored.
    server.returnedOut = {rtl::VarArrayOf({Variant(QStringLiteral("x")), Variant::null(), Variant(QStringLiteral("z"))})};
    gnlibre::data::diviPol(server.call(), dest, {Variant::fromInt32(1), Variant::null(), Variant::fromInt32(5)},
                           {QStringLiteral("A"), QStringLiteral("B")});
    EXPECT_TRUE(server.calls.at(0).at(0).identical(
        rtl::VarArrayOf({Variant::fromInt32(1), Variant::fromInt32(0), Variant::fromInt32(5)})));
    EXPECT_TRUE(server.calls.at(0).at(1).identical(rtl::VarArrayEmpty()));
    EXPECT_EQ(dest.fieldByName(QStringLiteral("A"))->asString(), QStringLiteral("x"));
    EXPECT_EQ(dest.fieldByName(QStringLiteral("B"))->asString(), QString());

    // A non-zero result with an empty text: an empty message, no field set.
    dest.fieldByName(QStringLiteral("A"))->setAsString(QStringLiteral("antes"));
    FakeServer refusing;
    // Here any non-zero code is meant to be a refusal: 3 raises, whereas the cleanup functions let
    // a 2 pass. The scripted "nuevo" must not reach the field.
    refusing.results = {Variant::fromInt32(3)};
    refusing.returnedOut = {rtl::VarArrayOf({Variant(QStringLiteral("nuevo"))})};
    try {
        gnlibre::data::diviPol(refusing.call(), dest, {Variant::fromInt32(1)}, {QStringLiteral("A")});
        FAIL();
    } catch (const rtl::Exception &e) {
        EXPECT_TRUE(e.message().isEmpty());
    }
    EXPECT_EQ(dest.fieldByName(QStringLiteral("A"))->asString(), QStringLiteral("antes"));

    // Fewer values than field names: the array's index error, earlier fields set.
    FakeServer shortOut;
    shortOut.returnedOut = {rtl::VarArrayOf({Variant(QStringLiteral("uno"))})};
    EXPECT_THROW(
        gnlibre::data::diviPol(shortOut.call(), dest, {Variant::fromInt32(1)}, {QStringLiteral("A"), QStringLiteral("B")}),
        rtl::EVariantInvalidOpError);
    // The fields are written one by one, so A already holds "uno" when the missing second value
    // raises. A caller that catches the error has a partly filled record.
    EXPECT_EQ(dest.fieldByName(QStringLiteral("A"))->asString(), QStringLiteral("uno"));
}
