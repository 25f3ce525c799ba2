#include "server/db/schema.h"
#include "server/db/grants.h"

#include "platform/core/datetime.h"
#include "platform/data/dataerror.h"
#include "server/db/passwords.h"
#include "server/db/runschema.h"

#include <QSqlRecord>
#include <QStringList>
#include <iterator>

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
        QSqlQuery left =
            prepare(c, QStringLiteral("SELECT COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG FROM GN_LOGPR WHERE IND_ESTA = 'P'"));
        execute(left);
        QList<QVariantList> runs;
        while (left.next())
            runs.push_back(
                {left.value(0), left.value(1), left.value(2).toString().trimmed(), left.value(3).toString().trimmed()});
        left.finish();
        const QString now = sqlNowText();
        for (const QVariantList &r : std::as_const(runs)) {
            QSqlQuery log =
                prepare(c, QStringLiteral("UPDATE GN_LOGPR SET IND_ESTA = 'I', FEC_FINA = ?, ACT_HORA = ?"
                                          " WHERE COD_EMPR = ? AND RMT_LOGP = ? AND TRIM(COD_USUA) = ? AND TRIM(COD_PROG) = ?"));
            QSqlQuery reg =
                prepare(c, QStringLiteral("UPDATE GN_RGPRO SET DES_RGPR = 'Proceso interrumpido', ACT_HORA = ?"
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
