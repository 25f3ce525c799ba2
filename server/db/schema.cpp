#include "server/db/schema.h"
#include "server/db/grants.h"

#include "platform/core/datetime.h"
#include "platform/data/dataerror.h"
#include "server/db/passwords.h"
#include "server/db/runschema.h"

#include <QBuffer>
#include <QImage>
#include <QSqlRecord>
#include <QStringList>
#include <cmath>
#include <exception>
#include <iterator>
#include <random>

namespace qbp::server::db {

using namespace qbp::server::config;

namespace {

// %D a date-time column, %B a binary column, %K a table stored in the order
// of its primary key (SQLite); the rest is common SQL.
const char *const Tables[] = {
    "CREATE TABLE GN_EMPRE (COD_EMPR SMALLINT NOT NULL PRIMARY KEY, NOM_EMPR VARCHAR(60) NOT NULL,"
    " NIT_EMPR VARCHAR(20) NOT NULL, BMP_REPO %B, PAI_EMPR SMALLINT NOT NULL,"
    " ACT_USUA VARCHAR(8) NOT NULL, ACT_HORA %D NOT NULL, ACT_ESTA CHAR(1) NOT NULL)",
    "CREATE TABLE GN_DIGIF (COD_PAIS SMALLINT NOT NULL, COD_EMPR SMALLINT NOT NULL, COD_VARI VARCHAR(8) NOT NULL,"
    " NOM_VARI VARCHAR(60), VAL_VARI VARCHAR(20) NOT NULL, TIP_DATO CHAR(1) NOT NULL,"
    " ACT_USUA VARCHAR(8) NOT NULL, ACT_HORA %D NOT NULL, ACT_ESTA CHAR(1) NOT NULL,"
    " PRIMARY KEY (COD_PAIS, COD_EMPR, COD_VARI))",
    "CREATE TABLE GN_USUAR (COD_USUA VARCHAR(8) NOT NULL PRIMARY KEY, NOM_USUA VARCHAR(60) NOT NULL,"
    " CLV_USUA VARCHAR(200) NOT NULL, TIP_USUA CHAR(1) NOT NULL, IND_ACTI CHAR(1) NOT NULL,"
    " ACT_USUA VARCHAR(8) NOT NULL, ACT_HORA %D NOT NULL, ACT_ESTA CHAR(1) NOT NULL)",
    "CREATE TABLE GN_SESIO (RMT_SESI INTEGER NOT NULL PRIMARY KEY, COD_USUA VARCHAR(8) NOT NULL,"
    " COD_PROG VARCHAR(8), DIR_IPCL VARCHAR(60), FEC_INIC %D NOT NULL)",
    "CREATE TABLE GN_PROGR (COD_PROG CHAR(8) NOT NULL PRIMARY KEY, NOM_PROG VARCHAR(60) NOT NULL,"
    " ACT_USUA VARCHAR(8) NOT NULL, ACT_HORA %D NOT NULL, ACT_ESTA CHAR(1) NOT NULL)",
    "CREATE TABLE BI_EMPLE (COD_EMPR SMALLINT NOT NULL, COD_EMPL DOUBLE PRECISION NOT NULL,"
    " APE_EMPL VARCHAR(40), NOM_EMPL VARCHAR(40),"
    " ACT_USUA VARCHAR(8) NOT NULL, ACT_HORA %D NOT NULL, ACT_ESTA CHAR(1) NOT NULL,"
    " PRIMARY KEY (COD_EMPR, COD_EMPL))",
    "CREATE TABLE NM_CONTR (COD_EMPR SMALLINT NOT NULL, COD_EMPL DOUBLE PRECISION NOT NULL, NRO_CONT CHAR(12) NOT NULL,"
    " IND_ACTI CHAR(1), COD_CARG CHAR(6), COD_CCOS SMALLINT,"
    " ACT_USUA VARCHAR(8) NOT NULL, ACT_HORA %D NOT NULL, ACT_ESTA CHAR(1) NOT NULL,"
    " PRIMARY KEY (COD_EMPR, COD_EMPL, NRO_CONT))",
    "CREATE TABLE BP_MAPRE (COD_EMPR SMALLINT NOT NULL, COD_PRES SMALLINT NOT NULL, NOM_PRES CHAR(50),"
    " CON_DICO SMALLINT, ACT_USUA VARCHAR(8) NOT NULL, ACT_HORA %D NOT NULL, ACT_ESTA CHAR(1) NOT NULL,"
    " PRIMARY KEY (COD_EMPR, COD_PRES))",
    "CREATE TABLE GN_TERCE (COD_EMPR SMALLINT NOT NULL, COD_TERC DOUBLE PRECISION NOT NULL, NOM_TERC CHAR(40) NOT NULL,"
    " ACT_USUA VARCHAR(8) NOT NULL, ACT_HORA %D NOT NULL, ACT_ESTA CHAR(1) NOT NULL,"
    " PRIMARY KEY (COD_EMPR, COD_TERC))",
    "CREATE TABLE BP_EMPRE (COD_EMPR SMALLINT NOT NULL, RMT_PRES INTEGER NOT NULL, COD_EMPL DOUBLE PRECISION NOT NULL,"
    " NRO_CONT CHAR(12) NOT NULL, COD_PRES SMALLINT NOT NULL, COD_TERC DOUBLE PRECISION NOT NULL,"
    " FEC_DESE %D NOT NULL, FEC_CAPI %D NOT NULL, VAL_PRES DOUBLE PRECISION NOT NULL, PLZ_PRES SMALLINT NOT NULL,"
    " NUM_CUOT SMALLINT NOT NULL, VAL_CUOT DOUBLE PRECISION NOT NULL, CAP_PAGA DOUBLE PRECISION NOT NULL,"
    " INT_PAGA DOUBLE PRECISION NOT NULL, COD_ARBO SMALLINT, IDE_ARBO CHAR(2), COD_NIV1 INTEGER, COD_NIV2 INTEGER,"
    " COD_NIV3 INTEGER, COD_NIV4 INTEGER, COD_NIV5 INTEGER, COD_NIV6 INTEGER, COD_NIV7 INTEGER, RMT_NIVE INTEGER,"
    " EST_PRES CHAR(1) NOT NULL, ACT_USUA VARCHAR(8) NOT NULL, ACT_HORA %D NOT NULL, ACT_ESTA CHAR(1) NOT NULL,"
    " PRIMARY KEY (COD_EMPR, RMT_PRES))",
    // The loans a selection can pick, by capitalisation date. A loan that
    // leaves 'A' and 'R' leaves the index, so marking one writes one index
    // page, not two.
    "CREATE INDEX BP_EMPRE_EST ON BP_EMPRE (FEC_CAPI) WHERE EST_PRES IN ('A', 'R')",
    // The doubtful-collection record of a loan, one per loan; kept in key
    // order on SQLite, so a record is one page write.
    "CREATE TABLE BP_DICOB (COD_EMPR SMALLINT NOT NULL, RMT_PRES INTEGER NOT NULL, COD_EMPL DOUBLE PRECISION NOT NULL,"
    " COD_PRES SMALLINT NOT NULL, CON_DICO SMALLINT NOT NULL, FEC_PROC %D NOT NULL, VAL_SALD DOUBLE PRECISION NOT NULL,"
    " RMT_LOGP INTEGER NOT NULL, ACT_USUA VARCHAR(8) NOT NULL, ACT_HORA %D NOT NULL, ACT_ESTA CHAR(1) NOT NULL,"
    " RMT_CORR INTEGER, PRIMARY KEY (COD_EMPR, RMT_PRES))%K",
    "CREATE TABLE GN_RGPRO (COD_EMPR SMALLINT NOT NULL, RMT_IPRO INTEGER NOT NULL, COD_USUA VARCHAR(8) NOT NULL,"
    " COD_PROG VARCHAR(8) NOT NULL, COD_EMPL DOUBLE PRECISION NOT NULL, NOM_EMPL VARCHAR(81), NUM_RGPR INTEGER NOT NULL,"
    " DES_RGPR VARCHAR(200), NRO_REGI INTEGER NOT NULL,"
    " ACT_USUA VARCHAR(8) NOT NULL, ACT_HORA %D NOT NULL, ACT_ESTA CHAR(1) NOT NULL,"
    " PRIMARY KEY (COD_EMPR, RMT_IPRO, COD_USUA, COD_PROG))",
    "CREATE TABLE GN_DLOGE (ACT_USUA VARCHAR(8) NOT NULL, ACT_HORA %D NOT NULL, ACT_ESTA CHAR(1) NOT NULL,"
    " COD_EMPR SMALLINT NOT NULL, RMT_LOGP INTEGER NOT NULL, COD_USUA CHAR(8) NOT NULL, COD_PROG CHAR(8) NOT NULL,"
    " FEC_PROC %D NOT NULL, RMT_ERRO INTEGER NOT NULL, RMT_THRD INTEGER NOT NULL, TXT_ERRO TEXT,"
    " PRIMARY KEY (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, RMT_ERRO, RMT_THRD))",
    "CREATE TABLE GN_LOGPR (COD_EMPR SMALLINT NOT NULL, RMT_LOGP INTEGER NOT NULL, COD_USUA CHAR(8) NOT NULL,"
    " COD_PROG CHAR(8) NOT NULL, FEC_PROC %D NOT NULL, FEC_INIC %D NOT NULL, FEC_FINA %D, NUM_REGI INTEGER NOT NULL,"
    " NRO_REGI INTEGER NOT NULL, NRO_PROC INTEGER NOT NULL, NRO_ERRO INTEGER NOT NULL, IND_ESTA CHAR(1) NOT NULL,"
    " ACT_USUA VARCHAR(8) NOT NULL, ACT_HORA %D NOT NULL, ACT_ESTA CHAR(1) NOT NULL,"
    " PRIMARY KEY (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG))",
    "CREATE TABLE GN_DLOGF (ACT_USUA VARCHAR(8) NOT NULL, ACT_HORA %D NOT NULL, ACT_ESTA CHAR(1) NOT NULL,"
    " COD_EMPR SMALLINT NOT NULL, RMT_LOGP INTEGER NOT NULL, COD_USUA VARCHAR(8) NOT NULL, COD_PROG VARCHAR(8) NOT NULL,"
    " FEC_PROC %D NOT NULL, RMT_FLAG INTEGER NOT NULL, TXT_FLAG VARCHAR(1024),"
    " PRIMARY KEY (COD_EMPR, RMT_FLAG))",
    "CREATE TABLE GN_CORMT (COD_EMPR SMALLINT NOT NULL, NOM_TABL VARCHAR(30) NOT NULL, RMT_MAXI INTEGER NOT NULL,"
    " PRIMARY KEY (COD_EMPR, NOM_TABL))",
    // The runs of "Procesar": state 'P' while one runs, then 'T' (ended),
    // 'E' (ended with errors) or 'I' (interrupted), with its final counts.
    // BP_DICOB.RMT_CORR names the run that made a record, so the counts of a
    // run under way are read from what is durable.
    "CREATE TABLE GN_CORRI (RMT_CORR INTEGER NOT NULL PRIMARY KEY, COD_EMPR SMALLINT NOT NULL, RMT_LOGP INTEGER NOT NULL,"
    " COD_USUA VARCHAR(8) NOT NULL, COD_PROG VARCHAR(8) NOT NULL, FEC_PROC %D NOT NULL, FEC_INIC %D NOT NULL, FEC_FINA %D,"
    " NUM_REGI INTEGER NOT NULL, NRO_REGI INTEGER NOT NULL, NRO_PROC INTEGER NOT NULL, NRO_ERRO INTEGER NOT NULL,"
    " IND_ESTA CHAR(1) NOT NULL)",
    "CREATE INDEX GN_CORRI_SES ON GN_CORRI (COD_EMPR, RMT_LOGP, IND_ESTA)",
    // Lines of a GN_DLOGE row not yet folded into its text, each committed
    // on its own or with the work it reports: RMT_LINE orders them, RMT_CORR
    // is the run of "Procesar" they belong to (0 for the library's log), and
    // a NULL TXT_LINE marks a loan that a run found already taken.
    "CREATE TABLE GN_JLOGE (COD_EMPR SMALLINT NOT NULL, RMT_LOGP INTEGER NOT NULL, COD_USUA CHAR(8) NOT NULL,"
    " COD_PROG CHAR(8) NOT NULL, RMT_THRD INTEGER NOT NULL, RMT_LINE INTEGER NOT NULL, RMT_CORR INTEGER NOT NULL,"
    " FEC_PROC %D NOT NULL, TXT_LINE TEXT,"
    " PRIMARY KEY (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, RMT_THRD, RMT_LINE))%K",
    "CREATE INDEX GN_JLOGE_CORR ON GN_JLOGE (RMT_CORR)",
    "CREATE TABLE gn_paise (cod_pais SMALLINT NOT NULL PRIMARY KEY, nom_pais VARCHAR(40) NOT NULL, abr_pais VARCHAR(8),"
    " ind_pais INTEGER, cod_mone SMALLINT, act_usua VARCHAR(8), act_hora %D, act_esta VARCHAR(1))",
    "CREATE TABLE gn_divip (cod_pais SMALLINT NOT NULL, cod_dpto SMALLINT NOT NULL, cod_mpio SMALLINT NOT NULL,"
    " cod_loca INTEGER NOT NULL, nom_mpio VARCHAR(30) NOT NULL,"
    " PRIMARY KEY (cod_pais, cod_dpto, cod_mpio, cod_loca))",
};

// PostgreSQL multiplies the selectivities of a join's clauses. A contract
// number is one of its employee's, so beside the employee it selects
// nothing more: counted as one value, it lets the planner size the join of
// loans and contracts as it is (not at one row) and hash the small tables
// instead of nesting loops over the loans. Used from the next ANALYZE on;
// a table small enough to be read whole keeps its repeated numbers as
// common values, which the planner matches instead (a join of a few
// thousand rows, where the plan matters little).
const char *const PgJoinStatistics[] = {
    "ALTER TABLE NM_CONTR ALTER COLUMN NRO_CONT SET (n_distinct = 1)",
    "ALTER TABLE BP_EMPRE ALTER COLUMN NRO_CONT SET (n_distinct = 1)",
};

QString ddl(const char *text, Dialect dialect)
{
    QString sql = QString::fromLatin1(text);
    sql.replace(QStringLiteral("%D"), dialect == Dialect::SQLite ? QStringLiteral("TEXT") : QStringLiteral("TIMESTAMP"));
    sql.replace(QStringLiteral("%B"), dialect == Dialect::SQLite ? QStringLiteral("BLOB") : QStringLiteral("BYTEA"));
    sql.replace(QStringLiteral("%K"), dialect == Dialect::SQLite ? QStringLiteral(" WITHOUT ROWID") : QString());
    return sql;
}

// Inserts rows of `columns` values in multi-row statements.
class BulkInsert
{
public:
    BulkInsert(QSqlDatabase db, QString table, int columns)
        : m_db(std::move(db)), m_table(std::move(table)), m_columns(columns)
    {
    }
    ~BulkInsert() noexcept(false)
    {
        if (std::uncaught_exceptions() == 0)
            flush();
    }
    void add(QVariantList row)
    {
        m_rows.push_back(std::move(row));
        if (m_rows.size() >= 200)
            flush();
    }
    void flush()
    {
        if (m_rows.isEmpty())
            return;
        QString one = QStringLiteral("(") + QStringList(m_columns, QStringLiteral("?")).join(QLatin1Char(',')) + QLatin1Char(')');
        QString sql = QStringLiteral("INSERT INTO %1 VALUES ").arg(m_table)
                      + QStringList(int(m_rows.size()), one).join(QLatin1Char(','));
        QSqlQuery q = prepare(m_db, sql);
        for (const QVariantList &row : std::as_const(m_rows))
            for (const QVariant &v : row)
                q.addBindValue(v);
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
            const int dx = x - 80, dy = y - 50;
            image.setPixel(x, y, dx * dx + dy * dy * 3 < 1600 ? a : (y < 12 || y > 88 ? b : qRgb(255, 255, 255)));
        }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

const char *const FirstNames[] = {"ANA", "LUIS", "CARLOS", "MARIA", "JORGE", "SOFIA", "ANDRES", "LAURA", "DIEGO",
                                  "CAMILA", "JUAN", "VALENTINA", "PEDRO", "DANIELA", "MIGUEL", "PAULA"};
const char *const LastNames[] = {"GARCIA", "RODRIGUEZ", "MARTINEZ", "LOPEZ", "GONZALEZ", "PEREZ", "SANCHEZ",
                                 "RAMIREZ", "TORRES", "FLOREZ", "RIVERA", "GOMEZ", "DIAZ", "MORALES", "CASTRO"};

struct Company
{
    qint16 code;
    const char16_t *name;
    const char *nit;
    qint16 country;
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
    int conceptCode; // 0: none
};

const LoanType LoanTypes[] = {
    {1, "LIBRE INVERSION", 501}, {2, "VIVIENDA", 502},  {3, "CALAMIDAD DOMESTICA", 0},
    {4, "EDUCACION", 504},       {5, "VEHICULO", 0},   {6, "ELECTRODOMESTICOS", 506},
};

} // namespace

bool hasSchema(Database &db)
{
    const QStringList tables = db.connection().tables();
    for (const QString &t : tables)
        if (t.compare(QLatin1String("GN_EMPRE"), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

void createSchema(Database &db)
{
    QSqlDatabase c = db.connection();
    Transaction tx(c);
    for (const char *table : Tables)
        execute(c, ddl(table, db.dialect()));
    createGrantTable(c);
    if (db.dialect() == Dialect::PostgreSQL)
        for (const char *statement : PgJoinStatistics)
            execute(c, QString::fromLatin1(statement));
    tx.commit();
    addRunHistorySchema(db);
}

void setUser(Database &db, const QString &user, const QString &name, const QString &password, int rounds)
{
    QSqlDatabase c = db.connection();
    Transaction tx(c);
    QSqlQuery del = prepare(c, QStringLiteral("DELETE FROM GN_USUAR WHERE COD_USUA = ?"));
    del.addBindValue(user.trimmed().toUpper());
    execute(del);
    QSqlQuery ins = prepare(c, QStringLiteral("INSERT INTO GN_USUAR (COD_USUA, NOM_USUA, CLV_USUA, TIP_USUA, IND_ACTI,"
                                              " ACT_USUA, ACT_HORA, ACT_ESTA) VALUES (?, ?, ?, 'U', 'S', 'QBP', ?, 'A')"));
    ins.addBindValue(user.trimmed().toUpper());
    ins.addBindValue(name);
    ins.addBindValue(hashPassword(password, rounds));
    ins.addBindValue(sqlDateText(rtl::Now()));
    execute(ins);
    tx.commit();
}

namespace {

// What every demo row carries, and the one random sequence that makes the
// same demo data on every start.
struct DemoRows
{
    QSqlDatabase &c;
    QString now = sqlDateText(rtl::Now());
    QString by = QStringLiteral("QBP");
    std::mt19937 rng{20240601u};
    int loanNo = 0;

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
        const struct { int p, d, m, l; const char16_t *n; } rows[] = {
            {1, 0, 0, 0, u"COLOMBIA"},        {1, 5, 0, 0, u"ANTIOQUIA"},     {1, 11, 0, 0, u"BOGOTÁ D.C."},
            {1, 76, 0, 0, u"VALLE DEL CAUCA"}, {1, 5, 1, 0, u"MEDELLÍN"},      {1, 5, 88, 0, u"BELLO"},
            {1, 11, 1, 0, u"BOGOTÁ"},          {1, 76, 1, 0, u"CALI"},          {1, 76, 109, 0, u"BUENAVENTURA"},
            {1, 11, 1, 1, u"USAQUÉN"},         {1, 11, 1, 2, u"CHAPINERO"},     {1, 5, 1, 14, u"EL POBLADO"},
            {1, 76, 1, 3, u"SAN ANTONIO"},     {2, 1, 0, 0, u"DISTRITO CAPITAL"}, {2, 1, 1, 0, u"CARACAS"},
            {2, 1, 1, 5, u"EL RECREO"},        {2, 13, 0, 0, u"MIRANDA"},       {2, 13, 4, 0, u"LOS TEQUES"},
            {3, 17, 0, 0, u"PICHINCHA"},       {3, 17, 1, 0, u"QUITO"},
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
            empresas.add({co.code, QString::fromUtf16(co.name), QString::fromLatin1(co.nit),
                          logoPng(co.colour, qRgb(90, 90, 90)), co.country, d.by, d.now, QStringLiteral("A")});
    }
    {
        BulkInsert digif(d.c, QStringLiteral("GN_DIGIF"), 9);
        const QString name = QStringLiteral("Meses de antigüedad para difícil cobro");
        digif.add({1, 1, QStringLiteral("Q0000134"), name, QStringLiteral(" 6 "), QStringLiteral("N"), d.by, d.now,
                   QStringLiteral("A")});
        digif.add({2, 3, QStringLiteral("Q0000134"), name, QStringLiteral("12"), QStringLiteral("N"), d.by, d.now,
                   QStringLiteral("A")});
        // Company 2 has no value of its own.
    }
    {
        BulkInsert progr(d.c, QStringLiteral("GN_PROGR"), 5);
        progr.add({QStringLiteral("QBPPDICO"), QStringLiteral("Proceso Créditos Difícil Cobro"), d.by, d.now,
                   QStringLiteral("A")});
    }
    {
        BulkInsert tipos(d.c, QStringLiteral("BP_MAPRE"), 7);
        BulkInsert terceros(d.c, QStringLiteral("GN_TERCE"), 6);
        const char *const thirds[] = {"BANCO DE LA CIUDAD", "COOPERATIVA EMPLEADOS", "FONDO DE AHORRO",
                                      "CAJA DE COMPENSACION", "FINANCIERA DEL SUR"};
        for (const Company &co : Companies) {
            for (const LoanType &t : LoanTypes)
                tipos.add({co.code, t.code, QString::fromLatin1(t.name),
                           t.conceptCode ? QVariant(t.conceptCode) : QVariant(QMetaType::fromType<int>()), d.by, d.now,
                           QStringLiteral("A")});
            for (int i = 0; i < 5; ++i)
                terceros.add({co.code, 860000000.0 + i * 1111, QString::fromLatin1(thirds[i]), d.by, d.now,
                              QStringLiteral("A")});
        }
    }
}

void fillEmployees(DemoRows &d, const Company &co, int employees)
{
    {
        BulkInsert emple(d.c, QStringLiteral("BI_EMPLE"), 7);
        BulkInsert contr(d.c, QStringLiteral("NM_CONTR"), 9);
        for (int e = 0; e < employees; ++e) {
            const double code = 10'000'000.0 + co.code * 1'000'000 + e * 7;
            emple.add({co.code, code,
                       QStringLiteral("%1 %2").arg(QLatin1String(LastNames[d.pick(0, 14)]), QLatin1String(LastNames[d.pick(0, 14)])),
                       QStringLiteral("%1").arg(QLatin1String(FirstNames[d.pick(0, 15)])), d.by, d.now, QStringLiteral("A")});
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
    const int daySpan = int(rtl::EncodeDate(2025, 12, 31) - firstDay);
    const char states[] = {'A', 'A', 'A', 'A', 'A', 'R', 'R', 'C', 'S', 'P'};
    {
        BulkInsert loansIns(d.c, QStringLiteral("BP_EMPRE"), 28);
        for (int i = 0; i < loans; ++i) {
            const int e = d.pick(0, employees - 1);
            const double empl = 10'000'000.0 + co.code * 1'000'000 + e * 7;
            const rtl::TDateTime capi = firstDay + d.pick(0, daySpan);
            const rtl::TDateTime dese = capi - d.pick(0, 60);
            const double value = d.pick(50, 5000) * 10'000.0;
            const int term = d.pick(12, 120);
            const int paidQuotas = d.pick(0, term - 1);
            double capital = std::floor(value * paidQuotas / term);
            if (d.pick(0, 99) == 0)
                capital = value + 10'000.0; // inconsistent figures
            QVariantList row{co.code, ++d.loanNo, empl, QStringLiteral("C%1").arg(e + 1, 6, 10, QLatin1Char('0')),
                             LoanTypes[d.pick(0, 5)].code, 860000000.0 + d.pick(0, 4) * 1111, sqlDateText(dese),
                             sqlDateText(capi), value, term, paidQuotas, std::round(value / term * 100) / 100,
                             capital, std::floor(capital * 0.12), d.pick(1, 3), QStringLiteral("A%1").arg(d.pick(1, 9))};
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
        Transaction tx(c);
        fillPlaces(d);
        fillCompanies(d);
        tx.commit();
    }
    // Employees, contracts and loans, company by company.
    for (const Company &co : Companies) {
        const int loans = qMax(1, size.loans * co.share / 100);
        const int employees = qMax(1, loans / 3);
        Transaction tx(c);
        fillEmployees(d, co, employees);
        fillLoans(d, co, employees, loans);
        tx.commit();
    }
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

void upgradeSchema(Database &db)
{
    QSqlDatabase c = db.connection();
    const QStringList tables = c.tables();
    auto has = [&](const char *name) {
        for (const QString &t : tables)
            if (t.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return true;
        return false;
    };
    Transaction tx(c);
    if (c.record(QStringLiteral("BP_DICOB")).indexOf(QStringLiteral("RMT_CORR")) < 0
        && c.record(QStringLiteral("bp_dicob")).indexOf(QStringLiteral("rmt_corr")) < 0)
        execute(c, QStringLiteral("ALTER TABLE BP_DICOB ADD COLUMN RMT_CORR INTEGER"));
    if (!has("GN_CORRI")) {
        // Runs of the earlier version left in 'P' kept no durable count:
        // they are closed as interrupted, their registry saying only that.
        QSqlQuery left = prepare(c, QStringLiteral("SELECT COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG FROM GN_LOGPR WHERE IND_ESTA = 'P'"));
        execute(left);
        QList<QVariantList> runs;
        while (left.next())
            runs.push_back({left.value(0), left.value(1), left.value(2).toString().trimmed(), left.value(3).toString().trimmed()});
        left.finish();
        const QString now = sqlNowText();
        for (const QVariantList &r : std::as_const(runs)) {
            QSqlQuery log = prepare(c, QStringLiteral("UPDATE GN_LOGPR SET IND_ESTA = 'I', FEC_FINA = ?, ACT_HORA = ?"
                                                      " WHERE COD_EMPR = ? AND RMT_LOGP = ? AND TRIM(COD_USUA) = ? AND TRIM(COD_PROG) = ?"));
            QSqlQuery reg = prepare(c, QStringLiteral("UPDATE GN_RGPRO SET DES_RGPR = 'Proceso interrumpido', ACT_HORA = ?"
                                                      " WHERE COD_EMPR = ? AND RMT_IPRO = ? AND TRIM(COD_USUA) = ? AND TRIM(COD_PROG) = ?"));
            for (QSqlQuery *q : {&log, &reg}) {
                if (q == &log)
                    q->addBindValue(now);
                q->addBindValue(now);
                for (const QVariant &v : r)
                    q->addBindValue(v);
                execute(*q);
            }
        }
    }
    for (const char *table : Tables) {
        const QString sql = QString::fromLatin1(table);
        for (const char *name : {"GN_CORRI", "GN_JLOGE"}) {
            const bool creates = sql.startsWith(QStringLiteral("CREATE TABLE %1 ").arg(QLatin1String(name)))
                                 || sql.contains(QStringLiteral(" ON %1 ").arg(QLatin1String(name)));
            if (creates && !has(name))
                execute(c, ddl(table, db.dialect()));
        }
    }
    if (db.dialect() == Dialect::PostgreSQL) {
        QSqlQuery set = prepare(c, QStringLiteral("SELECT COUNT(*) FROM pg_attribute WHERE attname = 'nro_cont'"
                                                  " AND attrelid IN ('nm_contr'::regclass, 'bp_empre'::regclass)"
                                                  " AND 'n_distinct=1' = ANY (attoptions)"));
        execute(set);
        const bool done = set.next() && set.value(0).toInt() == int(std::size(PgJoinStatistics));
        set.finish();
        if (!done) {
            for (const char *statement : PgJoinStatistics)
                execute(c, QString::fromLatin1(statement));
            execute(c, QStringLiteral("ANALYZE NM_CONTR"));
            execute(c, QStringLiteral("ANALYZE BP_EMPRE"));
        }
    }
    tx.commit();
    addRunHistorySchema(db);
    upgradeGrants(db);
}

bool prepareDatabase(Database &db, const DemoSettings &demo, int passwordRounds)
{
    if (hasSchema(db)) {
        upgradeSchema(db);
        return false;
    }
    createSchema(db);
    if (demo.data) {
        fillDemoData(db, demo, DemoSize{demo.loans, passwordRounds});
        return true;
    }
    // A real installation: only the catalogue entry of the process.
    QSqlQuery progr = prepare(db.connection(), QStringLiteral("INSERT INTO GN_PROGR VALUES (?, ?, 'QBP', ?, 'A')"));
    for (const QVariant &v : {QVariant(QStringLiteral("QBPPDICO")), QVariant(QStringLiteral("Proceso Créditos Difícil Cobro")),
                              QVariant(sqlNowText())})
        progr.addBindValue(v);
    execute(progr);
    return true;
}

} // namespace qbp::server::db
