// The demo data a new database is filled with: places, companies and their
// parameters, loan types, third parties, employees with contracts and loans.
#include "server/db/schema.h"

#include "platform/core/datetime.h"
#include "server/db/grants.h"

#include <QBuffer>
#include <QImage>
#include <QStringList>
#include <cmath>
#include <exception>
#include <random>

namespace qbp::server::db {

using namespace qbp::server::config;

namespace {

// Inserts rows of `columns` values in multi-row statements.
class BulkInsert
{
public:
    // The INSERT names no columns, so each row must hold exactly `columns` values in the order of
    // the table's own columns.
    BulkInsert(QSqlDatabase db, QString table, int columns) : m_db(std::move(db)), m_table(std::move(table)), m_columns(columns)
    {
    }
    // Writes the rows still waiting, so they reach the table only when the object's scope closes;
    // that is why the fill functions wrap their inserts in blocks. The flush may throw, hence
    // noexcept(false), and it is skipped while another exception is unwinding, because a second
    // one would end the program.
    ~BulkInsert() noexcept(false)
    {
        if (std::uncaught_exceptions() == 0)
            flush();
    }
    void add(QVariantList row)
    {
        m_rows.push_back(std::move(row));
        // Bounds the size of one statement: with the 28 columns of a loan, 200 rows already make
        // 5600 bound values.
        if (m_rows.size() >= 200)
            flush();
    }
    void flush()
    {
        if (m_rows.isEmpty())
            return;
        // For three columns and two rows this gives "(?,?,?),(?,?,?)", to be filled by position,
        // row after row.
        QString one = QStringLiteral("(") + QStringList(m_columns, QStringLiteral("?")).join(QLatin1Char(',')) + QLatin1Char(')');
        QString sql =
            QStringLiteral("INSERT INTO %1 VALUES ").arg(m_table) + QStringList(int(m_rows.size()), one).join(QLatin1Char(','));
        QSqlQuery q = prepare(m_db, sql);
        for (const QVariantList &row : std::as_const(m_rows))
            for (const QVariant &v : row)
                q.addBindValue(v);
        // The query holds its own copies of the values by now. Clearing before the execution means
        // that a failed batch is not sent a second time.
        m_rows.clear();
        execute(q);
    }

private:
    QSqlDatabase m_db;
    QString m_table;
    int m_columns;
    QList<QVariantList> m_rows;
};

QByteArray logoPng(QRgb a, QRgb b)
{
    QImage image(160, 100, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // Measured from the centre (80,50). The first test is an ellipse about 40 pixels wide
            // and 23 high to each side, as 3 * 23 * 23 = 1587 is still below 1600; it gets colour
            // `a`. Outside it, the rows above 12 and below 88 form bands in colour `b`, and the
            // rest is white.
            const int dx = x - 80, dy = y - 50;
            image.setPixel(x, y, dx * dx + dy * dy * 3 < 1600 ? a : (y < 12 || y > 88 ? b : qRgb(255, 255, 255)));
        }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// fillEmployees picks indexes 0 to 15 here and 0 to 14 in LastNames, so a change in the length of
// either list needs its pick changed too.
const char *const FirstNames[] = {"ANA",   "LUIS",   "CARLOS", "MARIA",     "JORGE", "SOFIA",   "ANDRES", "LAURA",
                                  "DIEGO", "CAMILA", "JUAN",   "VALENTINA", "PEDRO", "DANIELA", "MIGUEL", "PAULA"};
const char *const LastNames[] = {"GARCIA", "RODRIGUEZ", "MARTINEZ", "LOPEZ", "GONZALEZ", "PEREZ",   "SANCHEZ", "RAMIREZ",
                                 "TORRES", "FLOREZ",    "RIVERA",   "GOMEZ", "DIAZ",     "MORALES", "CASTRO"};

struct Company
{
    qint16 code;
    const char16_t *name;
    const char *nit;
    qint16 country;
    // The shares of the three companies add up to 100, so together they get about the number of
    // loans asked for.
    int share; // per cent of the loans
    QRgb colour;
};

const Company Companies[] = {
    {1, u"QUELVO DEMOSTRACIÓN S.A.S.", "900123456-1", 1, 60, qRgb(0, 90, 160)},
    {2, u"INDUSTRIAS ANDINAS LTDA.", "800987654-3", 1, 30, qRgb(200, 60, 20)},
    {3, u"COMERCIAL CARIBE C.A.", "J-30123456-7", 2, 10, qRgb(20, 140, 60)},
};

struct LoanType
{
    qint16 code;
    const char *name;
    // The 0 is not stored: fillCompanies writes an integer NULL in its place.
    int conceptCode; // 0: none
};

const LoanType LoanTypes[] = {
    {1, "LIBRE INVERSION", 501}, {2, "VIVIENDA", 502}, {3, "CALAMIDAD DOMESTICA", 0},
    {4, "EDUCACION", 504},       {5, "VEHICULO", 0},   {6, "ELECTRODOMESTICOS", 506},
};

// What every demo row carries, and the one random sequence that makes the
// same demo data on every start.
struct DemoRows
{
    // Only a reference, so the connection must outlive this object; fillDemoData declares it
    // first.
    QSqlDatabase &c;
    // Read once, so all rows of a run carry the same time stamp.
    QString now = sqlDateText(rtl::Now());
    QString by = QStringLiteral("QBP");
    // With a fixed seed, each value depends on how many picks came before it: adding, removing or
    // moving a pick changes the data generated after it.
    std::mt19937 rng{20240601u};
    // Runs on from one company to the next, so a loan number is not repeated between companies.
    int loanNo = 0;

    // Both bounds are included.
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
};

void fillPlaces(DemoRows &d)
{
    {
        BulkInsert paises(d.c, QStringLiteral("gn_paise"), 8);
        paises.add({0, QStringLiteral("NO DEFINIDO"), QStringLiteral("ND"), 0, 0, d.by, d.now, QStringLiteral("A")});
        paises.add({1, QStringLiteral("COLOMBIA"), QStringLiteral("COL"), 57, 1, d.by, d.now, QStringLiteral("A")});
        paises.add({2, QStringLiteral("VENEZUELA"), QStringLiteral("VEN"), 58, 2, d.by, d.now, QStringLiteral("A")});
        paises.add({3, QStringLiteral("ECUADOR"), QStringLiteral("ECU"), 593, 3, d.by, d.now, QStringLiteral("A")});
        paises.add({4, QStringLiteral("PERÚ"), QStringLiteral("PER"), 51, 4, d.by, d.now, QStringLiteral("A")});
    }
    {
        BulkInsert divip(d.c, QStringLiteral("gn_divip"), 5);
        // The four codes go from the widest area to the narrowest, with 0 for the levels below the
        // place: 1,5,0,0 is Antioquia, 1,5,1,0 is Medellín inside it and 1,5,1,14 is El Poblado
        // inside that.
        const struct
        {
            int p, d, m, l;
            const char16_t *n;
        } rows[] = {
            {1, 0, 0, 0, u"COLOMBIA"},        {1, 5, 0, 0, u"ANTIOQUIA"},
            {1, 11, 0, 0, u"BOGOTÁ D.C."},    {1, 76, 0, 0, u"VALLE DEL CAUCA"},
            {1, 5, 1, 0, u"MEDELLÍN"},        {1, 5, 88, 0, u"BELLO"},
            {1, 11, 1, 0, u"BOGOTÁ"},         {1, 76, 1, 0, u"CALI"},
            {1, 76, 109, 0, u"BUENAVENTURA"}, {1, 11, 1, 1, u"USAQUÉN"},
            {1, 11, 1, 2, u"CHAPINERO"},      {1, 5, 1, 14, u"EL POBLADO"},
            {1, 76, 1, 3, u"SAN ANTONIO"},    {2, 1, 0, 0, u"DISTRITO CAPITAL"},
            {2, 1, 1, 0, u"CARACAS"},         {2, 1, 1, 5, u"EL RECREO"},
            {2, 13, 0, 0, u"MIRANDA"},        {2, 13, 4, 0, u"LOS TEQUES"},
            {3, 17, 0, 0, u"PICHINCHA"},      {3, 17, 1, 0, u"QUITO"},
        };
        for (const auto &r : rows)
            divip.add({r.p, r.d, r.m, r.l, QString::fromUtf16(r.n)});
    }
}

// The companies, their parameters, the program, loan types and third parties.
void fillCompanies(DemoRows &d)
{
    {
        BulkInsert empresas(d.c, QStringLiteral("GN_EMPRE"), 8);
        for (const Company &co : Companies)
            empresas.add({co.code, QString::fromUtf16(co.name), QString::fromLatin1(co.nit), logoPng(co.colour, qRgb(90, 90, 90)),
                          co.country, d.by, d.now, QStringLiteral("A")});
    }
    {
        BulkInsert digif(d.c, QStringLiteral("GN_DIGIF"), 9);
        const QString name = QStringLiteral("Meses de antigüedad para difícil cobro");
        // The value is stored as text with its blanks, so company 1 holds " 6 " and company 3
        // holds "12".
        digif.add({1, 1, QStringLiteral("Q0000134"), name, QStringLiteral(" 6 "), QStringLiteral("N"), d.by, d.now,
                   QStringLiteral("A")});
        digif.add({2, 3, QStringLiteral("Q0000134"), name, QStringLiteral("12"), QStringLiteral("N"), d.by, d.now,
                   QStringLiteral("A")});
        // Company 2 has no value of its own.
    }
    {
        BulkInsert progr(d.c, QStringLiteral("GN_PROGR"), 5);
        progr.add(
            {QStringLiteral("QBPPDICO"), QStringLiteral("Proceso Créditos Difícil Cobro"), d.by, d.now, QStringLiteral("A")});
    }
    {
        BulkInsert tipos(d.c, QStringLiteral("BP_MAPRE"), 7);
        BulkInsert terceros(d.c, QStringLiteral("GN_TERCE"), 6);
        const char *const thirds[] = {"BANCO DE LA CIUDAD", "COOPERATIVA EMPLEADOS", "FONDO DE AHORRO", "CAJA DE COMPENSACION",
                                      "FINANCIERA DEL SUR"};
        for (const Company &co : Companies) {
            for (const LoanType &t : LoanTypes)
                tipos.add({co.code, t.code, QString::fromLatin1(t.name),
                           t.conceptCode ? QVariant(t.conceptCode) : QVariant(QMetaType::fromType<int>()), d.by, d.now,
                           QStringLiteral("A")});
            // The codes are 1111 apart, so the third one is 860002222. fillLoans computes the same
            // codes from a pick of 0 to 4, so the count and the formula must agree in both places.
            for (int i = 0; i < 5; ++i)
                terceros.add({co.code, 860000000.0 + i * 1111, QString::fromLatin1(thirds[i]), d.by, d.now, QStringLiteral("A")});
        }
    }
}

void fillEmployees(DemoRows &d, const Company &co, int employees)
{
    {
        BulkInsert emple(d.c, QStringLiteral("BI_EMPLE"), 7);
        BulkInsert contr(d.c, QStringLiteral("NM_CONTR"), 9);
        for (int e = 0; e < employees; ++e) {
            // Company 2 and e = 3 give 12000021. The ranges of two companies stay apart as long as
            // e * 7 is below 1,000,000, that is, up to 142,858 employees each. fillLoans repeats
            // this formula to find the employee, so the two must change together.
            const double code = 10'000'000.0 + co.code * 1'000'000 + e * 7;
            emple.add(
                {co.code, code,
                 QStringLiteral("%1 %2").arg(QLatin1String(LastNames[d.pick(0, 14)]), QLatin1String(LastNames[d.pick(0, 14)])),
                 QStringLiteral("%1").arg(QLatin1String(FirstNames[d.pick(0, 15)])), d.by, d.now, QStringLiteral("A")});
            // The contract number comes from the same index, "C000004" for e = 3, and is rebuilt
            // in fillLoans as well. About nine in ten contracts get "S", since a pick of 0 to 8
            // out of 0 to 9 passes.
            contr.add({co.code, code, QStringLiteral("C%1").arg(e + 1, 6, 10, QLatin1Char('0')),
                       d.pick(0, 9) < 9 ? QStringLiteral("S") : QStringLiteral("N"),
                       QStringLiteral("CAR%1").arg(d.pick(1, 20), 2, 10, QLatin1Char('0')), d.pick(100, 120), d.by, d.now,
                       QStringLiteral("A")});
        }
    }
}

void fillLoans(DemoRows &d, const Company &co, int employees, int loans)
{
    const rtl::TDateTime firstDay = rtl::EncodeDate(2016, 1, 1);
    // The difference of two dates is in days, here 3652; as pick includes both bounds, the first
    // and the last day can both occur.
    const int daySpan = int(rtl::EncodeDate(2025, 12, 31) - firstDay);
    // Repeated letters act as weights for a pick of 0 to 9: half of the loans get A, a fifth R,
    // and a tenth each C, S and P.
    const char states[] = {'A', 'A', 'A', 'A', 'A', 'R', 'R', 'C', 'S', 'P'};
    {
        BulkInsert loansIns(d.c, QStringLiteral("BP_EMPRE"), 28);
        for (int i = 0; i < loans; ++i) {
            // Stays within the employees just inserted for this company, and needs at least one of
            // them, which fillDemoData ensures.
            const int e = d.pick(0, employees - 1);
            const double empl = 10'000'000.0 + co.code * 1'000'000 + e * 7;
            const rtl::TDateTime capi = firstDay + d.pick(0, daySpan);
            // Falls 0 to 60 days before the other date, never after it.
            const rtl::TDateTime dese = capi - d.pick(0, 60);
            // From 500,000 to 50,000,000 in steps of 10,000.
            const double value = d.pick(50, 5000) * 10'000.0;
            const int term = d.pick(12, 120);
            // At most one less than the term, so no loan has all its quotas paid.
            const int paidQuotas = d.pick(0, term - 1);
            // The part of the value that matches the paid quotas: 6,000,000 over 24 quotas with 6
            // paid gives 1,500,000. About one loan in a hundred then gets an amount 10,000 above
            // its own value.
            double capital = std::floor(value * paidQuotas / term);
            if (d.pick(0, 99) == 0)
                capital = value + 10'000.0; // inconsistent figures
            QVariantList row{co.code,
                             ++d.loanNo,
                             empl,
                             QStringLiteral("C%1").arg(e + 1, 6, 10, QLatin1Char('0')),
                             LoanTypes[d.pick(0, 5)].code,
                             860000000.0 + d.pick(0, 4) * 1111,
                             sqlDateText(dese),
                             sqlDateText(capi),
                             value,
                             term,
                             paidQuotas,
                             std::round(value / term * 100) / 100,
                             capital,
                             std::floor(capital * 0.12),
                             d.pick(1, 3),
                             QStringLiteral("A%1").arg(d.pick(1, 9))};
            for (int n = 0; n < 7; ++n)
                row << d.pick(1, 50);
            row << d.pick(1, 999) << QString(QLatin1Char(states[d.pick(0, 9)])) << d.by << d.now << QStringLiteral("A");
            loansIns.add(std::move(row));
        }
    }
}

} // namespace

void fillDemoData(Database &db, const DemoSettings &demo, const DemoSize &size)
{
    QSqlDatabase c = db.connection();
    DemoRows d{c};
    {
        // The inserts inside the fill functions have flushed by the time these return, so the
        // commit covers all their rows. An exception before it makes the Transaction roll back.
        Transaction tx(c);
        fillPlaces(d);
        fillCompanies(d);
        tx.commit();
    }
    // Employees, contracts and loans, company by company.
    for (const Company &co : Companies) {
        // Integer shares with a floor of 1: 1000 loans give 600, 300 and 100, with 200, 100 and 33
        // employees. With 5 loans the last share works out as 0 and is raised to 1, so the picks
        // in fillLoans have a valid range.
        const int loans = qMax(1, size.loans * co.share / 100);
        const int employees = qMax(1, loans / 3);
        // One transaction per company: a failure undoes the company being filled and leaves those
        // committed before it.
        Transaction tx(c);
        fillEmployees(d, co, employees);
        fillLoans(d, co, employees, loans);
        tx.commit();
    }
    // Without both a name and a password no user is set up, and the data is left in place with no
    // grants made here.
    if (!demo.user.trimmed().isEmpty() && !demo.password.isEmpty()) {
        setUser(db, demo.user, QStringLiteral("Usuario de demostración"), demo.password, size.passwordRounds);
        for (const Company &co : Companies)
            grantCompany(db, demo.user, co.code);
    }
    // The server's own tables only: ANALYZE of the whole database warns
    // about every catalogue that the role does not own.
    if (db.dialect() == Dialect::PostgreSQL)
        execute(c, QStringLiteral("ANALYZE ") + c.tables(QSql::Tables).join(QStringLiteral(", ")));
}

} // namespace qbp::server::db
