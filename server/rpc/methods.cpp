/*
 * Answers remote methods by name: callMethod picks the handler, and a name it does not hold goes
 * to callRunMethod before being refused as unknown. Most handlers read their request from args[0],
 * put the result in args[1] and end through ok() or fail(), which set the text in args[2] and
 * return 0 or 1. ProgramLogin fills the instance's user, company and session, and Procesar,
 * Progreso and EjecutarSQL check what a request names against that instance before they touch
 * data. A wrong number of arguments is raised as a fault instead, since there may be no place for
 * the text.
 */
#include "server/rpc/methods.h"
#include "server/rpc/runmethods.h"

#include "platform/core/secret.h"
#include "platform/data/dataerror.h"
#include "platform/wire/fault.h"
#include "server/config/serverlog.h"
#include "server/db/grants.h"
#include "server/db/passwords.h"
#include "server/db/statements.h"
#include "server/run/doubtfulcollection.h"
#include "server/run/recovery.h"
#include "server/run/runcleanup.h"
#include "server/session/arguments.h"
#include "server/session/bounds.h"
#include "server/session/loginguard.h"
#include "server/session/sessions.h"

#include <optional>

#include <QMutex>
#include <QSqlQuery>
#include <map>

namespace qbp::server::rpc {

using namespace qbp::server::config;
using namespace qbp::server::db;
using namespace qbp::server::session;
using namespace qbp::server::run;

using rtl::Variant;
using rtl::wire::ERemoteError;
using rtl::wire::FaultKind;

namespace {

// Compared exactly, case included, both in callMethod and in allowedBeforeLogin.
const QString BuscarFechaServidor = QStringLiteral("BuscarFechaServidor");
const QString SetAppserver = QStringLiteral("Set_Appserver");
const QString ProgramLogin = QStringLiteral("ProgramLogin");

// Raises instead of returning a code, because a call of the wrong shape may have no args[2] to
// carry the message.
[[noreturn]] void badArguments(const QString &method, const QString &what)
{
    throw ERemoteError(FaultKind::BadArguments, QStringLiteral("Argumentos no válidos para %1: %2").arg(method, what));
}

// The three by-reference arguments of most methods: data in, data out, error text.
void requireThree(const QString &method, const QVector<Variant> &args)
{
    if (args.size() != 3)
        badArguments(method, QStringLiteral("se esperaban tres argumentos y llegaron %1").arg(args.size()));
}

// Writes args[2], so requireThree must have passed first. args[1] stays as it was.
Variant fail(QVector<Variant> &args, const QString &message)
{
    args[2] = Variant::fromString(message);
    return Variant::fromInt32(1);
}

Variant ok(QVector<Variant> &args)
{
    args[2] = Variant::fromString(QString());
    return Variant::fromInt32(0);
}

// Takes the next RMT_SESI and writes the GN_SESIO row that uses it. openSession calls it inside
// its transaction, so the row is committed together with the rest of the login.
qint32 nextSession(QSqlDatabase db, const QString &user, const QString &program, const QString &address)
{
    const qint32 session = nextServerNumber(db, QStringLiteral("GN_SESIO"), QStringLiteral("RMT_SESI"));
    QSqlQuery log = prepare(db, QStringLiteral("INSERT INTO GN_SESIO (RMT_SESI, COD_USUA, COD_PROG, DIR_IPCL, FEC_INIC)"
                                               " VALUES (?, ?, ?, ?, ?)"));
    log.addBindValue(session);
    log.addBindValue(user);
    log.addBindValue(program);
    // readLogin puts no limit on the address, so it is cut to 60 characters for the row.
    log.addBindValue(address.left(60));
    log.addBindValue(sqlDateText(rtl::Now()));
    execute(log);
    return session;
}

// A hash of the server's own form for a user that does not exist, so that
// an unknown user costs what a wrong password costs.
QString decoyRecord(int rounds)
{
    // Kept by round count, because a record made with other rounds would take a different time to
    // verify. The lock is held while hashing, so two threads that need the same record at once do
    // not both compute it.
    static QMutex lock;
    static std::map<int, QString> records;
    QMutexLocker locker(&lock);
    auto it = records.find(rounds);
    if (it == records.end())
        it = records.emplace(rounds, hashPassword(QStringLiteral("sin usuario"), rounds)).first;
    return it->second;
}

// Covers the C0 controls, DEL and the C1 controls: a tab (0x09) and 0x85 count, while a space
// (0x20) and 0xa0 do not.
bool hasControlCharacter(const QString &text)
{
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || (c.unicode() >= 0x80 && c.unicode() < 0xa0))
            return true;
    return false;
}

// The login array goes back to the client with its password element blanked.
void blankPassword(Variant &request)
{
    // A value without an element 2 is left alone; readLogin refuses it later for not having nine
    // elements.
    if (!request.isArray() || request.arraySize() < 3)
        return;
    rtl::VariantArray items = request.array();
    items[2] = Variant::fromString(QString());
    request = Variant::fromArray(std::move(items));
}

// The user and program come from the client and are logged even when readLogin refused them, so
// each text is clipped before it enters the line.
void logLogin(const CallContext &ctx, const QString &user, const QString &program, const QString &result)
{
    logLine(LogLevel::Info, QStringLiteral("inicio de sesión: usuario \"%1\", programa \"%2\", desde %3: %4")
                                .arg(clip(user, 40), clip(program, 40), clip(ctx.peer, 80), result));
}

// A login refused: the log's words and the client's.
struct Refusal
{
    // Kept apart because the log names the exact cause, while the client reads the same text for a
    // malformed user as for a wrong password.
    QString log, client;
};

// What readLogin takes from the request. When a conversion fails, the fields read before it keep
// their values and the others their defaults, and the refusal's log line uses them as they are.
struct LoginRequest
{
    QString user, password, program, address;
    qint32 company = 0;
};

const QString RefusedCredentials = QStringLiteral("Usuario o clave no válidos");

// The nine-element login request into `r` (as far as it could be read
// when refused).
std::optional<Refusal> readLogin(const Variant &in, LoginRequest &r)
{
    const QString invalid = QStringLiteral("rechazado, solicitud no válida");
    // Elements 0, 3, 7 and 8 count towards the nine but are not read.
    if (!in.isArray() || in.arraySize() != 9)
        return Refusal{invalid, QStringLiteral("Solicitud de inicio de sesión no válida: se esperaban nueve elementos")};
    try {
        // The user is normalized, so " ana " becomes "ANA", while the password is taken exactly as
        // sent, spaces included. A program longer than 8 characters is cut, but a user longer than
        // 8 is refused below.
        r.user = in.at(1).toStringOrEmpty().trimmed().toUpper();
        r.password = in.at(2).toStringOrEmpty();
        r.company = in.at(4).toInt32();
        r.program = in.at(5).toStringOrEmpty().trimmed().toUpper().left(8);
        r.address = in.at(6).toStringOrEmpty().trimmed();
    } catch (const rtl::Exception &e) {
        return Refusal{invalid, QStringLiteral("Solicitud de inicio de sesión no válida: %1").arg(clip(e.message()))};
    }
    if (r.user.isEmpty() || r.user.size() > 8 || hasControlCharacter(r.user) || hasControlCharacter(r.program))
        return Refusal{QStringLiteral("rechazado, usuario no válido"), RefusedCredentials};
    // Refused before any hashing: HMAC would read a NUL-padded key as the
    // key without its padding.
    if (hasControlCharacter(r.password) || r.password.size() > 256)
        return Refusal{QStringLiteral("rechazado, la clave tiene caracteres de control o es demasiado larga"),
                       QStringLiteral("La clave no puede tener caracteres de control ni más de 256 caracteres")};
    return std::nullopt;
}

// The guard counts the attempt (or answers its wait), then the password is
// checked against the user's record (a decoy's for an unknown user, so both
// take as long); `name` is the user's name.
std::optional<Refusal> checkCredentials(CallContext &ctx, const LoginGuard &guard, QSqlDatabase &db, const LoginRequest &r,
                                        QString &name)
{
    // A result of 0 opens a try in the guard, which has to be closed by failed, succeeded or
    // abandoned. This function closes it on a wrong password or an exception; after a right
    // password it stays open for programLogin to close. A wait above 0 returns before any user
    // query or hash.
    if (const int wait = guard.attempt(db, r.user, ctx.peer); wait > 0)
        return Refusal{QStringLiteral("rechazado, en espera por intentos fallidos (%1 s)").arg(wait),
                       QStringLiteral("Demasiados intentos fallidos de inicio de sesión; espere %1 antes de volver a"
                                      " intentarlo")
                           .arg(wait == 1 ? QStringLiteral("1 segundo") : QStringLiteral("%1 segundos").arg(wait))};
    bool good = false;
    try {
        // A user whose IND_ACTI is not 'S' gives no row, and so is treated just like one that does
        // not exist.
        QSqlQuery q =
            prepare(db, QStringLiteral("SELECT CLV_USUA, NOM_USUA FROM GN_USUAR WHERE COD_USUA = ? AND IND_ACTI = 'S'"));
        q.addBindValue(r.user);
        execute(q);
        const bool known = q.next();
        const QString record = known ? q.value(0).toString() : decoyRecord(ctx.settings.passwordIterations);
        name = known ? q.value(1).toString().trimmed() : QString();
        // Ends the read before the guard writes through the same connection.
        q.finish();
        // verifyPassword comes first on purpose: with `known` in front, the short circuit would
        // skip the hash for an unknown user and the answer would come sooner. `known` is still
        // needed, because the decoy's own password would verify against its record.
        good = verifyPassword(r.password, record) && known;
        if (!good)
            guard.failed(db, r.user, ctx.peer);
    } catch (...) {
        // No outcome was reached, so the try is given back as neither a failure nor a success, and
        // the error goes on to the caller.
        guard.abandoned(r.user, ctx.peer);
        throw;
    }
    if (!good)
        return Refusal{QStringLiteral("rechazado, usuario o clave no válidos"), RefusedCredentials};
    return std::nullopt;
}

// The instance logs in: a new session number, kept with the instance.
qint32 openSession(CallContext &ctx, const LoginGuard &guard, QSqlDatabase &db, const LoginRequest &r)
{
    // The session row, the binding and the guard's success share one transaction. The instance is
    // filled before bindSession because that call receives it; without a session store the binding
    // is skipped and the login still goes through.
    Instance &inst = ctx.instance;
    Transaction tx(db);
    const qint32 session = nextSession(db, r.user, r.program, r.address);
    inst.loggedIn = true;
    inst.user = r.user;
    inst.program = r.program;
    inst.company = r.company;
    inst.session = session;
    inst.clientAddress = r.address;
    if (ctx.sessions)
        ctx.sessions->bindSession(db, inst);
    guard.succeeded(db, r.user, ctx.peer);
    tx.commit();
    return session;
}

Variant programLogin(CallContext &ctx, QVector<Variant> &args)
{
    requireThree(ProgramLogin, args);
    // The request is copied before it is blanked: args[0] travels back to the client, so it has to
    // be blank on every way out from here, refusals and exceptions included.
    Variant in = args[0];
    blankPassword(args[0]);
    LoginRequest r;
    // The password's last copy here is overwritten once checked.
    const rtl::WipedOnExit wiped(r.password);
    // Captures r by reference, so the log line shows whatever readLogin had filled in by the time
    // of the refusal.
    const auto refuse = [&](const Refusal &refusal) {
        logLogin(ctx, r.user, r.program, refusal.log);
        return fail(args, refusal.client);
    };
    const std::optional<Refusal> unreadable = readLogin(in, r);
    in = Variant();
    if (unreadable)
        return refuse(*unreadable);
    QSqlDatabase db = ctx.db.connection();
    const LoginGuard guard(ctx.settings.security);
    QString name;
    if (const std::optional<Refusal> refusal = checkCredentials(ctx, guard, db, r, name))
        return refuse(*refusal);
    // The attempt holds its try until its outcome is written.
    struct Pending
    {
        const LoginGuard &guard;
        const QString &user, &peer;
        // Stays true until the guard has been told of the success. Until then, leaving the
        // function by an exception, for instance from isGranted or openSession, abandons the try.
        bool open = true;
        ~Pending()
        {
            if (open)
                guard.abandoned(user, peer);
        }
    } pending{guard, r.user, ctx.peer};
    // Company 0 is a login without a company yet (to list the user's
    // companies); it reaches no company's data.
    if (r.company != 0 && !isGranted(db, r.user, r.company)) {
        // The right password: no guess to count.
        Transaction tx(db);
        // Closes the try as a success although the login is refused, so that a wrong company does
        // not add to the user's failed attempts.
        guard.succeeded(db, r.user, ctx.peer);
        pending.open = false;
        tx.commit();
        return refuse({QStringLiteral("rechazado, la empresa %1 no está asignada al usuario").arg(r.company),
                       QStringLiteral("La empresa %1 no está asignada al usuario %2").arg(r.company).arg(r.user)});
    }
    const qint32 session = openSession(ctx, guard, db, r);
    pending.open = false;
    logLogin(ctx, r.user, r.program, QStringLiteral("aceptado, sesión %1").arg(session));
    // The user goes back in its normalized form, which is also the one the instance keeps and
    // EjecutarSQL later compares with.
    args[1] = rtl::VarArrayOf({Variant::fromInt32(session), Variant::fromString(r.user), Variant::fromString(name)});
    return ok(args);
}

// Checks that the request belongs to the caller, runs the collection and turns its outcome into a
// code: 0 for a run without errors, 1 for one that ended with errors, ProcesarInterrumpido for one
// that was cut.
Variant procesar(CallContext &ctx, QVector<Variant> &args)
{
    requireThree(QStringLiteral("Procesar"), args);
    // The run's company and session must be the caller's own; what is not
    // a number is left to the request's own checks.
    if (args[0].isArray() && args[0].arraySize() == 5) {
        try {
            const qint16 company = argument::int16(args[0].at(1), QStringLiteral("Procesar"), QStringLiteral("la empresa"));
            const qint32 session = argument::int32(args[0].at(2), QStringLiteral("Procesar"), QStringLiteral("la sesión"));
            if (QString refusal = foreignCompany(ctx.instance, company); !refusal.isEmpty())
                return fail(args, refusal);
            // The form's session: the run's connection logs in on its own.
            if (QString refusal = foreignSession(ctx.db.connection(), ctx.instance, session); !refusal.isEmpty())
                return fail(args, refusal);
        } catch (const rtl::Exception &) {
        }
    }
    // Filled by the run through the pointer. It tells the handlers below whether there is a run to
    // close: 0 means the error came before one began.
    qint32 begun = 0;
    RunOutcome o;
    QString cause;
    try {
        o = runDoubtfulCollection(ctx, args[0], &begun);
    } catch (const ERemoteError &) {
        // A remote fault already carries its kind, so it goes to the client unchanged and skips
        // the closing below.
        throw;
    } catch (const rtl::Exception &e) {
        if (begun == 0)
            throw; // nothing of a run yet
        // The database failed under the run (a full disk, a lost server):
        // the run is cut, as by a stop, and closed from what is durable.
        cause = logDatabaseFailure(e.message());
        // Read again because the values from the ownership check are local to its block.
        const qint16 company = argument::int16(args[0].at(1), QStringLiteral("Procesar"), QStringLiteral("la empresa"));
        const qint32 session = argument::int32(args[0].at(2), QStringLiteral("Procesar"), QStringLiteral("la sesión"));
        o = closeCutRun(ctx.db, company, session, begun);
    }
    // The four counts are set before the outcome is judged, so an interrupted run or one with
    // errors reports them too.
    args[1] = rtl::VarArrayOf({Variant::fromInt32(o.total), Variant::fromInt32(o.treated), Variant::fromInt32(o.processed),
                               Variant::fromInt32(o.errors)});
    // Tested before the errors: a run cut after 2 errors answers ProcesarInterrumpido, not 1.
    if (o.interrupted) {
        // Stopped before its end (the server is stopping, the database
        // failed): never a success.
        args[2] = Variant::fromString(cause.isEmpty() ? o.description : cause + QStringLiteral(". ") + o.description);
        return Variant::fromInt32(qbp::contract::ProcesarInterrumpido);
    }
    if (o.errors > 0) {
        args[2] = Variant::fromString(
            QStringLiteral("Proceso terminado con %1 errores; ver el detalle del log de errores").arg(o.errors));
        return Variant::fromInt32(1);
    }
    return ok(args);
}

// Answers four counts (total, treated, processed, errors) for a company and session. A run under
// way supplies them through runningProgress; otherwise they come from the newest GN_LOGPR row. The
// caller's company and session are checked before either source is read.
Variant progreso(CallContext &ctx, QVector<Variant> &args)
{
    requireThree(QStringLiteral("Progreso"), args);
    const Variant &in = args[0];
    qint32 company = 0, session = 0;
    try {
        // Thrown inside the try so that a wrong shape gets the same opening words as a wrong
        // value.
        if (!in.isArray() || in.arraySize() != 2)
            throw rtl::Exception(QStringLiteral("se esperaban dos elementos"));
        company = argument::int16(in.at(0), QStringLiteral("Progreso"), QStringLiteral("el código de empresa (elemento 0)"));
        session = argument::int32(in.at(1), QStringLiteral("Progreso"), QStringLiteral("el número de sesión (elemento 1)"));
    } catch (const rtl::Exception &e) {
        return fail(args, QStringLiteral("Solicitud de progreso no válida: %1").arg(e.message()));
    }
    if (QString refusal = foreignCompany(ctx.instance, company); !refusal.isEmpty())
        return fail(args, refusal);
    if (QString refusal = foreignSession(ctx.db.connection(), ctx.instance, session); !refusal.isEmpty())
        return fail(args, refusal);
    // A run under way answers what is durable of it.
    if (const std::optional<RunOutcome> live = runningProgress(ctx.db, qint16(company), session)) {
        args[1] = rtl::VarArrayOf({Variant::fromInt32(live->total), Variant::fromInt32(live->treated),
                                   Variant::fromInt32(live->processed), Variant::fromInt32(live->errors)});
        return ok(args);
    }
    // Several rows can share a session number; the descending start date puts the latest first,
    // and only that one is read.
    QSqlQuery q = prepare(ctx.db.connection(), QStringLiteral("SELECT NUM_REGI, NRO_REGI, NRO_PROC, NRO_ERRO FROM GN_LOGPR"
                                                              " WHERE COD_EMPR = ? AND RMT_LOGP = ? ORDER BY FEC_INIC DESC"));
    q.addBindValue(company);
    q.addBindValue(session);
    execute(q);
    // With no row the zeros remain and the call still succeeds, so a session that has run nothing
    // answers 0, 0, 0, 0.
    rtl::VariantArray out(4, Variant::fromInt32(0));
    if (q.next())
        for (int i = 0; i < 4; ++i)
            out[i] = Variant::fromInt32(q.value(i).toInt());
    args[1] = Variant::fromArray(out);
    return ok(args);
}

// Runs one of three fixed cleanup statements for the caller's own runs. The checks go in order:
// the statement, the types of its values, the company, the user; a failure in any of them returns
// before something is deleted.
Variant ejecutarSql(CallContext &ctx, QVector<Variant> &args)
{
    requireThree(QStringLiteral("EjecutarSQL"), args);
    const Variant &in = args[0];
    if (!in.isArray() || in.arraySize() != 5)
        return fail(args, QStringLiteral("Solicitud no válida: se esperaban la sentencia y sus cuatro valores"));
    // The client's text must equal a known statement character for character, so even one extra
    // space is refused. That comparison is what allows the same text to be prepared below, with
    // the values bound apart.
    const QString statement = in.at(0).toStringOrEmpty();
    // The name under which the statement takes the log number: two of them call it :PIN_RMT_LOGP
    // and the third :PIN_RMT_IPRO.
    QString second;
    if (statement == sql::DeleteGnDloge || statement == sql::DeleteGnLogpr)
        second = QStringLiteral(":PIN_RMT_LOGP");
    else if (statement == sql::DeleteGnRgpro)
        second = QStringLiteral(":PIN_RMT_IPRO");
    else
        return fail(args, QStringLiteral("Sentencia no permitida: el servidor solo ejecuta las sentencias de limpieza"
                                         " del registro y del log de errores de un proceso"));
    qint32 company = 0, log = 0;
    QString user, program;
    try {
        const QString where = QStringLiteral("EjecutarSQL");
        // Read as 16 bits but held in 32, so the later casts back to qint16 lose nothing.
        company = argument::int16(in.at(1), where, QStringLiteral("el código de empresa (elemento 1)"));
        log = argument::int32(in.at(2), where, QStringLiteral("el número de log (elemento 2)"));
        user = argument::code(in.at(3), where, QStringLiteral("el código de usuario (elemento 3)"));
        program = argument::code(in.at(4), where, QStringLiteral("el código de programa (elemento 4)"));
    } catch (const rtl::Exception &e) {
        return fail(args, QStringLiteral("Valores no válidos para la sentencia: %1").arg(clip(e.message())));
    }
    if (QString refusal = foreignCompany(ctx.instance, company); !refusal.isEmpty())
        return fail(args, refusal);
    // A user clears the logs of their own runs only.
    if (user.trimmed().toUpper() != ctx.instance.user)
        return fail(args, QStringLiteral("El usuario \"%1\" de la sentencia no es el de la sesión (%2)")
                              .arg(clip(user.trimmed(), 40), ctx.instance.user));
    try {
        // Never under a live run, and only once the session's runs are closed.
        cleanUpClosedRuns(ctx.db, qint16(company), log, [&](QSqlDatabase db) {
            // Works on the connection it is handed, not on one taken from ctx.db, so that the
            // deletes go through the connection cleanUpClosedRuns is using.
            QSqlQuery q = prepare(db, statement);
            q.bindValue(QStringLiteral(":PSM_COD_EMPR"), company);
            q.bindValue(second, log);
            q.bindValue(QStringLiteral(":PST_COD_USUA"), user);
            q.bindValue(QStringLiteral(":PST_COD_PROG"), program);
            execute(q);
            if (statement == sql::DeleteGnDloge)
                deleteLibraryJournalLines(db, qint16(company), log, user, program); // not yet in the rows' text
        });
    } catch (const rtl::EDatabaseError &e) {
        // A database error goes through logDatabaseFailure, whose text the client receives; the
        // handler below passes other messages on, clipped.
        return fail(args, logDatabaseFailure(e.message()));
    } catch (const rtl::Exception &e) {
        return fail(args, clip(e.message()));
    }
    // A cleanup has no result to give, so whatever the client sent here is emptied.
    args[1] = Variant();
    return ok(args);
}

// Finds the name for codes[level]. The level picks the query and the number of codes bound, level
// + 1: with codes {1, 5, 20}, level 1 binds 1 and 5, and level 2 binds all three. It must be from
// 0 to 3 and below the number of codes.
QString divisionName(QSqlDatabase db, const QVector<qint32> &codes, int level)
{
    // gn_divip holds three levels in one table, told apart by zeros in the lower codes. The "> 0"
    // conditions keep a zero code from matching the level above: without them {1, 5, 0} at level 2
    // could return the name of department 5.
    static const char *const lookups[] = {
        "SELECT nom_pais FROM gn_paise WHERE cod_pais = ? AND cod_pais > 0",
        "SELECT nom_mpio FROM gn_divip WHERE cod_pais = ? AND cod_dpto = ? AND cod_mpio = 0 AND cod_dpto > 0",
        "SELECT nom_mpio FROM gn_divip WHERE cod_pais = ? AND cod_dpto = ? AND cod_mpio = ? AND cod_loca = 0"
        " AND cod_mpio > 0",
        "SELECT nom_mpio FROM gn_divip WHERE cod_pais = ? AND cod_dpto = ? AND cod_mpio = ? AND cod_loca = ?"
        " AND cod_loca > 0",
    };
    QSqlQuery q = prepare(db, QString::fromLatin1(lookups[level]));
    for (int i = 0; i <= level; ++i)
        q.addBindValue(codes.at(i));
    execute(q);
    // A code without a row still yields a text, which keeps the names lined up with the codes.
    return q.next() ? q.value(0).toString().trimmed() : QStringLiteral("NO EXISTE");
}

// The names of a political division: codes (country[, department[,
// municipality[, locality]]]) give one name per code, in the same order.
Variant diviPol(CallContext &ctx, QVector<Variant> &args)
{
    requireThree(QStringLiteral("DiviPol"), args);
    const Variant &in = args[0];
    if (!in.isArray() || in.arraySize() < 1 || in.arraySize() > 4)
        return fail(args, QStringLiteral("Códigos de división política no válidos: se esperaban de uno a cuatro códigos"));
    // An empty or null code becomes 0, which no query accepts as its last code, so its name is "NO
    // EXISTE". Error messages number the codes from 1: a bad second element is reported as code 2.
    QVector<qint32> codes;
    try {
        for (const Variant &code : in.array())
            codes.push_back(code.isEmptyOrNull() ? 0
                                                 : argument::int32(code, QStringLiteral("DiviPol"),
                                                                   QStringLiteral("el código %1").arg(codes.size() + 1)));
    } catch (const rtl::Exception &e) {
        return fail(args, QStringLiteral("Códigos de división política no válidos: %1").arg(e.message()));
    }
    QSqlDatabase db = ctx.db.connection();
    rtl::VariantArray out;
    // One query per level, each using the codes before it as well, so a wrong country also leaves
    // its department unfound.
    for (int level = 0; level < codes.size(); ++level)
        out.push_back(Variant::fromString(divisionName(db, codes, level)));
    args[1] = Variant::fromArray(out);
    return ok(args);
}

} // namespace

// A method added to callMethod counts as needing a login unless it is named here too.
bool allowedBeforeLogin(const QString &method)
{
    // "Set_Appserver" precedes the login on the alternative server and only
    // records where the client says the server is.
    return method == BuscarFechaServidor || method == ProgramLogin || method == SetAppserver;
}

// The returned value is the method's own result, while by-reference results are left in args for
// the caller to send back. The names handled here are tried before callRunMethod, so one repeated
// there would not be reached.
Variant callMethod(CallContext &ctx, const QString &name, QVector<Variant> &args)
{
    if (name == BuscarFechaServidor)
        return Variant::fromDate(rtl::Now());
    if (name == SetAppserver) {
        if (args.size() != 2)
            badArguments(name, QStringLiteral("se esperaban el protocolo y el nombre del servidor"));
        ctx.instance.protocol = argument::text(args[0], name, QStringLiteral("el protocolo"), 255, true);
        ctx.instance.serverComputer = argument::text(args[1], name, QStringLiteral("el nombre del servidor"), 255, true);
        // This method has no result of its own, and it takes two arguments, so ok() with its
        // args[2] cannot be used.
        return Variant();
    }
    if (name == ProgramLogin)
        return programLogin(ctx, args);
    if (name == QLatin1String("Procesar"))
        return procesar(ctx, args);
    if (name == QLatin1String("Progreso"))
        return progreso(ctx, args);
    if (name == QLatin1String("EjecutarSQL"))
        return ejecutarSql(ctx, args);
    if (name == QLatin1String("DiviPol"))
        return diviPol(ctx, args);
    // No value means the name is not a run method. An empty Variant inside the optional is still
    // an answer and is returned as one.
    if (std::optional<Variant> result = callRunMethod(ctx, name, args))
        return *result;
    throw ERemoteError(FaultKind::UnknownMethod,
                       QStringLiteral("El servidor de aplicaciones no tiene el método remoto \"%1\"").arg(clip(name)));
}

} // namespace qbp::server::rpc
