/*
 * Calls the server's methods and providers with one unusable argument at a time and checks that
 * the refusal names that argument and leaves the compared tables as they were. The parameterized
 * fixture supplies the server and the connection; refusal() and fetchRefusal() turn a method call
 * or a dataset opening into the refusal's text, which is empty when the call goes through. The
 * tables' contents are taken after the login, compared once all the refusals are done, and then
 * expected to change after a sound call. A separate test needs no server and calls the range
 * checks directly, at the edges of what they accept.
 */
#include "server/serverfixture.h"

#include "host/data/sclientdataset.h"
#include "platform/data/datapacket.h"
#include "server/db/statements.h"
#include "server/session/arguments.h"

#include <QSqlRecord>
#include <cmath>
#include <limits>

using namespace qbptest;
using rtl::Variant;

namespace {

// NaN compares false with any bound, so a check written as "below the minimum or above the
// maximum" would let it through.
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

// A packet whose FEC_PROC field has `type` and holds `value`.
Variant datePacket(rtl::FieldType type, const Variant &value)
{
    // One field and one row. The size matters for text: 20 leaves room for the ten characters of
    // "2022-08-31", the one string date sent.
    rtl::FieldDef def;
    def.name = QStringLiteral("FEC_PROC");
    def.type = type;
    def.size = type == rtl::FieldType::String ? 20 : 0;
    return Variant(QString::fromUtf8(rtl::writeDataPacket({def}, {rtl::DataRow{value}})));
}

// A packet the server accepts, for requests whose bad argument is another one, so that the date
// cannot be what gets refused.
Variant goodPacket()
{
    return datePacket(rtl::FieldType::DateTime, Variant::fromDate(rtl::EncodeDate(2022, 8, 31)));
}

} // namespace

class Arguments : public ServerTest
{
protected:
    int loans() const override { return 120; }

    // Everything a call could change.
    QString fingerprint()
    {
        QString out;
        // Rows are sorted before they are joined, so the order in which a backend returns them
        // does not show up as a change.
        for (const char *table : {"BP_EMPRE", "BP_DICOB", "GN_DLOGE", "GN_LOGPR", "GN_RGPRO", "GN_SESIO"}) {
            QSqlQuery q = sql(QStringLiteral("SELECT * FROM %1").arg(QLatin1String(table)));
            out += sortedRows(q) + QLatin1Char('\n');
        }
        return out;
    }

    // The refusal's text: the raised error's or the error text a method returned.
    static QString refusal(SDCOMConnection &c, const QString &method, QVector<Variant> args)
    {
        // Three arguments are the input, the output and the error text: such a method can refuse
        // by a nonzero result with its text in args[2], or by raising. With two arguments the
        // exception is the one sign of refusal. The list is taken by value because the call writes
        // into its elements, while the rows of the table stay const.
        try {
            Variant result;
            if (args.size() == 3)
                result = c.appServer().call(method, args[0], args[1], args[2]);
            else
                result = c.appServer().call(method, args[0], args[1]);
            if (args.size() == 3 && result.toInt32() != 0)
                return args[2].toStringOrEmpty();
        } catch (const rtl::Exception &e) {
            return e.message();
        }
        return QString();
    }

    static QString fetchRefusal(SDCOMConnection &c, const QString &provider, const QVector<rtl::Param> &params,
                                const QString &commandText = {})
    {
        SClientDataSet ds;
        ds.setRemoteServer(&c);
        ds.setProviderName(provider);
        ds.setCommandText(commandText);
        for (const rtl::Param &p : params)
            ds.params().add(p);
        // The parameters must be in place before open(), which is the call that makes the server
        // check them. An empty answer means the dataset opened.
        try {
            ds.open();
        } catch (const rtl::Exception &e) {
            return e.message();
        }
        return QString();
    }
};

TEST_P(Arguments, EveryBadArgumentIsRefusedByNameAndChangesNothing)
{
    auto c = connection();
    const qint32 session = login(*c);
    // Taken after the login, so whatever the login itself writes is on both sides of the
    // comparison.
    const QString before = fingerprint();

    // Starts from a sound request and replaces one element: 0 is the statement, 1 the company, 2
    // the session, 3 the date packet and 4 the number of months. With the other four sound, the
    // message can only be about the replaced one.
    auto run = [&](int index, const Variant &bad) {
        rtl::VariantArray request{Variant(qbp::server::db::sql::selectionText()), Variant::fromInt32(1),
                                  Variant::fromInt32(session), goodPacket(), Variant::fromInt32(6)};
        request[index] = bad;
        return QVector<Variant>{Variant::fromArray(request), rtl::VarArrayEmpty(), Variant(QString())};
    };
    // Input for Progreso, company first and session second; the caller makes one of them bad.
    auto pair = [](const Variant &a, const Variant &b) {
        return QVector<Variant>{rtl::VarArrayOf({a, b}), rtl::VarArrayEmpty(), Variant(QString())};
    };
    // The same idea as run() for the cleanup statement: 1 is the company, 2 the log number, 3 the
    // user and 4 the program.
    auto cleanup = [](int index, const Variant &bad) {
        rtl::VariantArray in{Variant(qbp::server::db::sql::DeleteGnLogpr), Variant::fromInt32(1), Variant::fromInt32(1),
                             Variant(QStringLiteral("PRUEBA")), Variant(QStringLiteral("QBPPDICO"))};
        in[index] = bad;
        return QVector<Variant>{Variant::fromArray(in), rtl::VarArrayEmpty(), Variant(QString())};
    };
    // The first code is sound and the second bad, so the message has to say "el código 2" and not
    // merely that some code was wrong.
    auto codes = [](const Variant &bad) {
        return QVector<Variant>{rtl::VarArrayOf({Variant::fromInt32(1), bad}), rtl::VarArrayEmpty(), Variant(QString())};
    };

    struct Row
    {
        const char *method;
        QVector<Variant> args;
        const char *names; // what the message must name
    };
    // The values fail for different reasons. 40000 is an integer but above the 32767 of 16 bits; 2
    // to the 40th overflows 32 bits; 1.5 is not whole; "1" is text, which is not converted even
    // when it reads as a number. Dates of -1e6 and 3e6 days fall outside the years 1 to 9999.
    // 32767 months fits in 16 bits, but it is 2730 years and 7 months, more than there are before
    // August 2022.
    const Row rows[] = {
        {"Procesar", run(0, Variant::fromInt32(5)), "la sentencia de selección"},
        {"Procesar", run(1, Variant::fromInt32(40000)), "el código de empresa"},
        {"Procesar", run(1, Variant::fromDouble(NaN)), "el código de empresa"},
        {"Procesar", run(1, Variant::fromDouble(1e308)), "el código de empresa"},
        {"Procesar", run(1, Variant(QStringLiteral("1"))), "el código de empresa"},
        {"Procesar", run(1, Variant::fromInt32(std::numeric_limits<qint32>::min())), "el código de empresa"},
        {"Procesar", run(2, Variant::fromInt64(qint64(1) << 40)), "el número de sesión"},
        {"Procesar", run(2, Variant::fromDouble(1.5)), "el número de sesión"},
        {"Procesar", run(2, Variant::fromUInt64(std::numeric_limits<quint64>::max())), "el número de sesión"},
        {"Procesar", run(3, Variant::fromInt32(44800)), "el paquete de la fecha de proceso"},
        {"Procesar", run(3, datePacket(rtl::FieldType::Float, Variant::fromDouble(1e308))), "la fecha de proceso FEC_PROC"},
        {"Procesar", run(3, datePacket(rtl::FieldType::Float, Variant::fromDouble(-1e6))), "la fecha de proceso FEC_PROC"},
        {"Procesar", run(3, datePacket(rtl::FieldType::Float, Variant::fromDouble(3e6))), "la fecha de proceso FEC_PROC"},
        {"Procesar", run(3, datePacket(rtl::FieldType::LargeInt, Variant::fromInt64(qint64(1) << 60))),
         "la fecha de proceso FEC_PROC"},
        {"Procesar", run(3, datePacket(rtl::FieldType::String, Variant(QStringLiteral("2022-08-31")))),
         "la fecha de proceso FEC_PROC"},
        {"Procesar", run(4, Variant::fromInt32(std::numeric_limits<qint32>::min())), "el número de meses"},
        {"Procesar", run(4, Variant::fromInt32(40000)), "el número de meses"},
        {"Procesar", run(4, Variant::fromDouble(Inf)), "el número de meses"},
        {"Procesar", run(4, Variant(QStringLiteral("6"))), "el número de meses"},
        {"Procesar", run(4, Variant::fromInt32(32767)), "el número de meses"}, // before the year 1
        {"Progreso", pair(Variant::fromDouble(NaN), Variant::fromInt32(session)), "el código de empresa"},
        {"Progreso", pair(Variant(QStringLiteral("uno")), Variant::fromInt32(session)), "el código de empresa"},
        {"Progreso", pair(Variant::fromInt16(1), Variant::fromDouble(1e308)), "el número de sesión"},
        {"Progreso", pair(Variant::fromInt16(1), Variant::fromDate(45000)), "el número de sesión"},
        {"EjecutarSQL", cleanup(1, Variant::fromInt32(std::numeric_limits<qint32>::min())), "el código de empresa"},
        {"EjecutarSQL", cleanup(2, Variant::fromDouble(NaN)), "el número de log"},
        {"EjecutarSQL", cleanup(3, Variant::fromInt32(7)), "el código de usuario"},
        {"EjecutarSQL", cleanup(3, Variant(QString(300, QLatin1Char('U')))), "el código de usuario"},
        {"EjecutarSQL", cleanup(4, Variant::fromBool(true)), "el código de programa"},
        {"DiviPol", codes(Variant::fromDouble(1e308)), "el código 2"},
        {"DiviPol", codes(Variant::fromDouble(NaN)), "el código 2"},
        {"DiviPol", codes(Variant(QStringLiteral("11"))), "el código 2"},
        {"Set_Appserver", {Variant::fromInt32(3), Variant(QStringLiteral("host"))}, "el protocolo"},
        {"Set_Appserver", {Variant(QStringLiteral("TCP")), Variant(QString(300, QLatin1Char('x')))}, "el nombre del servidor"},
    };
    // Both the argument's name and the fixed wording must appear. A call that was accepted gives
    // an empty message and fails here too, as does an error of another sort raised further on.
    for (const Row &r : rows) {
        const QString message = refusal(*c, QString::fromLatin1(r.method), r.args);
        EXPECT_TRUE(message.contains(QString::fromUtf8(r.names)) && message.contains(QString::fromUtf8("valor no válido para")))
            << r.method << " / " << r.names << ": " << message.toStdString();
    }

    using T = rtl::FieldType;
    auto param = [](const char *name, T type, const Variant &value) {
        rtl::Param p(QString::fromLatin1(name), type);
        p.setValue(value);
        return p;
    };
    // A sound date, for the rows where the company is the bad parameter, and for the fetch at the
    // end that must succeed.
    const rtl::Param date = param("P_FEC_CAPI", T::DateTime, Variant::fromDate(rtl::EncodeDate(2022, 1, 1)));
    struct FetchRow
    {
        const char *provider;
        QVector<rtl::Param> params;
        const char *names;
    };
    // Parameters beside the bad one are sound, so the name in the message is not a matter of which
    // is checked first. The types vary as well as the values: 70000 is a proper integer but too
    // large for a company, and 134 is a proper number where text is expected.
    const FetchRow fetches[] = {
        {"DtsPBpPdico", {param("P_FEC_CAPI", T::Float, Variant::fromDouble(NaN))}, "el parámetro P_FEC_CAPI"},
        {"DtsPBpPdico", {param("P_FEC_CAPI", T::Float, Variant::fromDouble(Inf))}, "el parámetro P_FEC_CAPI"},
        {"DtsPBpPdico", {param("P_FEC_CAPI", T::Float, Variant::fromDouble(1e308))}, "el parámetro P_FEC_CAPI"},
        {"DtsPBpPdico", {param("P_FEC_CAPI", T::LargeInt, Variant::fromInt64(qint64(1) << 62))}, "el parámetro P_FEC_CAPI"},
        {"DtsPBpPdico", {param("P_FEC_CAPI", T::String, Variant(QStringLiteral("2022-01-01")))}, "el parámetro P_FEC_CAPI"},
        {"DtsPBpPdico", {date, param("PSM_COD_EMPR", T::Integer, Variant::fromInt32(70000))}, "el parámetro PSM_COD_EMPR"},
        {"DtsPBpPdico", {date, param("PSM_COD_EMPR", T::Float, Variant::fromDouble(NaN))}, "el parámetro PSM_COD_EMPR"},
        {"DtsPGnDigif",
         {param("PCODVARI", T::String, Variant(QStringLiteral("Q0000134"))),
          param("PCODPAIS", T::Float, Variant::fromDouble(1e308)), param("PCODEMPR", T::SmallInt, Variant::fromInt16(1))},
         "el parámetro PCODPAIS"},
        {"DtsPGnDigif",
         {param("PCODVARI", T::String, Variant(QStringLiteral("Q0000134"))),
          param("PCODPAIS", T::SmallInt, Variant::fromInt16(1)), param("PCODEMPR", T::Float, Variant::fromDouble(NaN))},
         "el parámetro PCODEMPR"},
        {"DtsPGnDigif",
         {param("PCODVARI", T::Integer, Variant::fromInt32(134)), param("PCODPAIS", T::SmallInt, Variant::fromInt16(1)),
          param("PCODEMPR", T::SmallInt, Variant::fromInt16(1))},
         "el parámetro PCODVARI"},
        {"DtsPGnRgpro",
         {param("PSM_COD_EMPR", T::Float, Variant::fromDouble(-Inf)), param("PIN_RMT_IPRO", T::Integer, Variant::fromInt32(1))},
         "el parámetro PSM_COD_EMPR"},
        {"DtsPGnRgpro",
         {param("PSM_COD_EMPR", T::SmallInt, Variant::fromInt16(1)), param("PIN_RMT_IPRO", T::Float, Variant::fromDouble(1e20))},
         "el parámetro PIN_RMT_IPRO"},
        {"DtsPGnRgpro",
         {param("PSM_COD_EMPR", T::SmallInt, Variant::fromInt16(1)), param("PIN_RMT_IPRO", T::Integer, Variant::fromInt32(1)),
          param("PST_COD_USUA", T::Integer, Variant::fromInt32(9))},
         "el parámetro PST_COD_USUA"},
        {"DtsPGnDloge",
         {param("PSM_COD_EMPR", T::SmallInt, Variant::fromInt16(1)),
          param("PIN_RMT_LOGP", T::String, Variant(QStringLiteral("7")))},
         "el parámetro PIN_RMT_LOGP"},
        {"DtsPGnDloge",
         {param("PSM_COD_EMPR", T::SmallInt, Variant::fromInt16(1)), param("PIN_RMT_LOGP", T::Integer, Variant::fromInt32(1)),
          param("PST_COD_PROG", T::String, Variant(QString(256, QLatin1Char('P'))))},
         "el parámetro PST_COD_PROG"},
    };
    for (const FetchRow &f : fetches) {
        // Only this provider is sent a statement with the fetch; the others get an empty command
        // text.
        const QString text =
            QString::fromLatin1(f.provider) == QLatin1String("DtsPBpPdico") ? qbp::server::db::sql::selectionText() : QString();
        const QString message = fetchRefusal(*c, QString::fromLatin1(f.provider), f.params, text);
        EXPECT_TRUE(message.contains(QString::fromUtf8(f.names)) && message.contains(QString::fromUtf8("valor no válido para")))
            << f.provider << " / " << f.names << ": " << message.toStdString();
    }
    // One comparison covers all the calls and fetches above. If it fails, the refusal that changed
    // something has to be found by moving the comparison into the loops.
    EXPECT_EQ(fingerprint(), before);

    // The same shapes with sound values go through.
    QVector<Variant> good = run(4, Variant::fromInt16(6));
    EXPECT_NO_THROW(c->appServer().call(QStringLiteral("Procesar"), good[0], good[1], good[2]));
    // Shows that the fingerprint does notice a run; without this, the equality above could hold
    // because it looked at the wrong tables.
    EXPECT_NE(fingerprint(), before);
    EXPECT_TRUE(fetchRefusal(*c, QStringLiteral("DtsPBpPdico"), {date}, qbp::server::db::sql::selectionText()).isEmpty());
}

TEST(ArgumentChecks, RangesOfIntegersAndDates)
{
    namespace a = qbp::server::session::argument;
    // The checks put the first text at the head of their message and the second where the value is
    // named, as the full message at the end of this test shows.
    const QString w = QStringLiteral("Prueba"), n = QStringLiteral("el valor");
    struct Case
    {
        Variant value;
        bool int16ok;
        bool dateok;
    };
    // Dates are days counted from 30 December 1899, so 1 January 0001 is -693593 and half a day
    // less is already out, while the whole of 31 December 9999 is in. 12.25 is a date with a time
    // but not an integer, and 32768 is one too many for 16 bits but a day in 1989. A boolean and a
    // numeric text are refused by both checks.
    const Case cases[] = {
        {Variant::fromInt16(-32768), true, true},       {Variant::fromInt32(32768), false, true},
        {Variant::fromDouble(-693593.0), false, true},  // 1 January 0001
        {Variant::fromDouble(-693593.5), false, false}, // before it
        {Variant::fromDouble(2958465.99), false, true}, // 31 December 9999, late
        {Variant::fromDouble(2958466.0), false, false}, // 1 January 10000
        {Variant::fromDouble(12.0), true, true},        {Variant::fromDouble(12.25), false, true},
        {Variant::fromDouble(NaN), false, false},       {Variant::fromCurrency(7), true, true},
        {Variant::fromBool(true), false, false},        {Variant::null(), false, false},
        {Variant(QStringLiteral("12")), false, false},  {Variant::fromDate(45000.5), false, true},
    };
    for (const Case &k : cases) {
        // Each flag starts true and is cleared by its own catch, so a value refused as an integer
        // is still tried as a date.
        bool ok16 = true, okDate = true;
        try {
            a::int16(k.value, w, n);
        } catch (const rtl::Exception &) {
            ok16 = false;
        }
        try {
            a::date(k.value, w, n);
        } catch (const rtl::Exception &) {
            okDate = false;
        }
        EXPECT_EQ(ok16, k.int16ok) << k.value.toString().toStdString();
        EXPECT_EQ(okDate, k.dateok) << k.value.toString().toStdString();
    }
    // A whole number held as a double is accepted, and keeps its sign.
    EXPECT_EQ(a::int16(Variant::fromDouble(-5.0), w, n), -5);
    // Pins the entire message, including the limits and the value written out as 10000000000
    // instead of in exponent form. ADD_FAILURE is reached only if nothing was thrown.
    try {
        a::int32(Variant::fromDouble(1e10), w, QStringLiteral("el número de sesión"));
        ADD_FAILURE() << "1e10 accepted";
    } catch (const rtl::Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Prueba: valor no válido para el número de sesión: debe ser un número entero entre "
                                              "-2147483648 y 2147483647 (llegó 10000000000)"));
    }
}

// Runs the fixture's test once on each backend. ArgumentChecks is a plain TEST and stays out of
// this.
INSTANTIATE_TEST_SUITE_P(Backends, Arguments, ::testing::Values(Backend::SQLite, Backend::PostgreSQL), backendName);
