/*
 * Creates users from the command line and tells whether the demo login still works. The command
 * normalises the name, loads the settings, reads the password, prepares the database and then
 * inserts the user, so a bad name or two differing passwords fail before the database is opened.
 * Terminal input goes through a prompt without echo, piped input through a single line. An
 * rtl::Exception raised on the way becomes a message on stderr and exit code 1.
 */
#include "server/admin/users.h"

#include "server/db/grants.h"

#include "platform/core/error.h"
#include "server/db/passwords.h"
#include "server/db/schema.h"
#include "server/db/sqlsupport.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <termios.h>
#include <unistd.h>

namespace qbp::server::admin {

using namespace config;
using namespace db;

namespace {

constexpr int MinimumPasswordLength = 8;

// One line from `in`, without its line end; false at the end of input.
bool readLine(std::FILE *in, QByteArray &line)
{
    line.clear();
    int c = 0;
    // Tells an empty line from the end of input: a lone line end gives an empty line and true, no
    // bytes at all give false. A last line without a line end still counts.
    bool any = false;
    while ((c = std::fgetc(in)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        line.append(char(c));
    }
    // Input with CRLF line ends leaves the CR behind, which would otherwise become part of the
    // password.
    if (line.endsWith('\r'))
        line.chop(1);
    return any;
}

// Echo off on the terminal for as long as it lives.
class NoEcho
{
public:
    explicit NoEcho(int fd) : m_fd(fd)
    {
        if (::tcgetattr(fd, &m_saved) != 0)
            return;
        termios quiet = m_saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // TCSAFLUSH also discards input typed but not yet read, so keys pressed while echo was on
        // stay out of the password. On failure m_active is false and the destructor leaves the
        // terminal alone.
        m_active = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    }
    ~NoEcho()
    {
        if (m_active)
            ::tcsetattr(m_fd, TCSAFLUSH, &m_saved);
    }
    NoEcho(const NoEcho &) = delete;
    NoEcho &operator=(const NoEcho &) = delete;

private:
    int m_fd;
    termios m_saved{};
    bool m_active = false;
};

QString askHidden(const QString &prompt, std::FILE *in)
{
    std::fputs(prompt.toUtf8().constData(), stderr);
    std::fflush(stderr);
    QByteArray line;
    bool read = false;
    {
        // The inner scope restores echo as soon as the line is read, before the exception below
        // can leave the function.
        NoEcho quiet(::fileno(in));
        read = readLine(in, line);
    }
    // The user's Enter was not echoed, so the cursor is still on the prompt's line.
    std::fputc('\n', stderr);
    if (!read)
        throw rtl::Exception(QStringLiteral("No se leyó ninguna clave"));
    const QString text = QString::fromUtf8(line);
    line.fill('\0');
    return text;
}

} // namespace

QString userCode(const QString &text, QString *why)
{
    // Trimming and upper case come before the match: " ana " gives "ANA", while "peña" becomes
    // "PEÑA" and fails because Ñ is outside A-Z.
    const QString code = text.trimmed().toUpper();
    static const QRegularExpression valid(QStringLiteral("^[A-Z0-9_.-]{1,8}$"));
    if (valid.match(code).hasMatch())
        return code;
    if (why)
        *why = QStringLiteral("El nombre de usuario \"%1\" no es válido: use de 1 a 8 letras sin tilde, dígitos, "
                              "'_', '-' o '.'")
                   .arg(text.left(40));
    return {};
}

void createUser(Database &db, const NewUser &user, int rounds)
{
    QString why;
    const QString code = userCode(user.code, &why);
    if (code.isEmpty())
        throw rtl::Exception(why);
    if (user.password.size() < MinimumPasswordLength)
        throw rtl::Exception(QStringLiteral("La clave debe tener al menos %1 caracteres").arg(MinimumPasswordLength));
    QSqlDatabase c = db.connection();
    Transaction tx(c);
    QSqlQuery existing = prepare(c, QStringLiteral("SELECT COUNT(*) FROM GN_USUAR WHERE COD_USUA = ?"));
    existing.addBindValue(code);
    execute(existing);
    if (existing.next() && existing.value(0).toInt() > 0)
        throw rtl::Exception(QStringLiteral("El usuario %1 ya existe").arg(code));
    existing.finish();
    QSqlQuery ins = prepare(c, QStringLiteral("INSERT INTO GN_USUAR (COD_USUA, NOM_USUA, CLV_USUA, TIP_USUA, IND_ACTI,"
                                              " ACT_USUA, ACT_HORA, ACT_ESTA) VALUES (?, ?, ?, 'U', 'S', 'QBP', ?, 'A')"));
    ins.addBindValue(code);
    // A blank name falls back to the code; a longer one is trimmed first and then cut to 60
    // characters.
    ins.addBindValue(user.name.trimmed().isEmpty() ? code : user.name.trimmed().left(60));
    ins.addBindValue(hashPassword(user.password, rounds));
    ins.addBindValue(sqlNowText());
    execute(ins);
    tx.commit();
    // Every company, as users had before grants; --retirar-empresa narrows it.
    // (SQLite reads an ON CONFLICT after a bare SELECT's FROM as a join's
    // ON: the WHERE ends the SELECT.)
    upgradeGrants(db);
    // The SELECT yields one row per company with the bound code repeated, so three companies give
    // three grants; a grant already there is left as it is.
    QSqlQuery grant = prepare(c, QStringLiteral("INSERT INTO GN_USEMP (COD_USUA, COD_EMPR) SELECT ?, COD_EMPR FROM GN_EMPRE"
                                                " WHERE COD_EMPR IS NOT NULL ON CONFLICT DO NOTHING"));
    grant.addBindValue(code);
    execute(grant);
}

bool holdsDemoPassword(Database &db)
{
    QSqlQuery q = prepare(db.connection(), QStringLiteral("SELECT CLV_USUA FROM GN_USUAR WHERE COD_USUA = ? AND IND_ACTI = 'S'"));
    q.addBindValue(DemoUserCode);
    // The stored value is a salted hash, so it cannot be compared in the SQL. An inactive or
    // absent demo user gives no row and therefore false.
    execute(q);
    return q.next() && verifyPassword(DemoUserPassword, q.value(0).toString());
}

QString demoPasswordWarning()
{
    return QStringLiteral("La base de datos tiene el usuario de demostración %1 con su clave publicada y la "
                          "configuración no es de demostración (no tiene sección [Demo]): cualquiera puede entrar "
                          "con él; desactívelo (UPDATE GN_USUAR SET IND_ACTI='N' WHERE COD_USUA='%1') o use una "
                          "base nueva")
        .arg(DemoUserCode);
}

QString readPassword(const QString &prompt, std::FILE *in)
{
    // Piped input cannot be retyped, so one line is enough and an empty one is refused here.
    if (!::isatty(::fileno(in))) {
        QByteArray line;
        if (!readLine(in, line) || line.isEmpty())
            throw rtl::Exception(QStringLiteral("No se leyó ninguna clave de la entrada estándar"));
        const QString text = QString::fromUtf8(line);
        line.fill('\0');
        return text;
    }
    const QString first = askHidden(prompt, in);
    const QString second = askHidden(QStringLiteral("Repita la clave: "), in);
    if (first != second)
        throw rtl::Exception(QStringLiteral("Las dos claves no coinciden"));
    return first;
}

int mandatoCrearUsuario(const QString &settingsPath, const QString &name)
{
    try {
        QString why;
        const QString code = userCode(name, &why);
        if (code.isEmpty())
            throw rtl::Exception(why);
        const QString path = settingsPath.isEmpty() ? ServerSettings::defaultPath() : settingsPath;
        if (!QFileInfo::exists(path))
            throw rtl::Exception(QStringLiteral("No existe el archivo de configuración %1").arg(path));
        const ServerSettings settings = ServerSettings::load(path);
        NewUser user{code, code, readPassword(QStringLiteral("Clave del usuario %1: ").arg(code))};
        Database db(settings.database);
        // Must run before createUser, which needs GN_USUAR and the company tables to exist.
        prepareDatabase(db, settings.demo, settings.passwordIterations);
        createUser(db, user, settings.passwordIterations);
        std::printf("Usuario %s creado.\n", qPrintable(code));
        return 0;
    } catch (const rtl::Exception &e) {
        std::fprintf(stderr, "qbp-server: %s\n", qPrintable(e.message()));
        return 1;
    }
}

} // namespace qbp::server::admin
