#pragma once

#include "server/config/serverconfig.h"

#include <QString>
#include <cstdio>

namespace qbp::server::db {
class Database;
}

namespace qbp::server::admin {

using db::Database;

// The user that the demo data makes, and its password, which the README and
// the demo's settings publish: a database that still lets it in is not fit
// for real users.
inline const QString DemoUserCode = QStringLiteral("DEMO");
inline const QString DemoUserPassword = QStringLiteral("demo2024");

// A user that the administrator creates (what else a user is given, such
// as the companies it may work on, belongs here too).
struct NewUser
{
    QString code;
    QString name;
    QString password;
};

// The user code as GN_USUAR keeps it (trimmed, upper case), or an empty
// string with `why` set when it cannot be one: 1 to 8 letters, digits, '_',
// '-' or '.'.
QString userCode(const QString &text, QString *why = nullptr);

// Adds the user with a salted hash of its password (as the logins check),
// in one transaction. Raises rtl::Exception when the user already exists or
// the password is shorter than 8 characters.
void createUser(Database &db, const NewUser &user, int rounds);

// Whether the database has an active demo user that the published password
// opens.
bool holdsDemoPassword(Database &db);
// The text for the log and --verificar, naming the user and what to do.
QString demoPasswordWarning();

// A password typed at the terminal without echo (asked twice, both must
// match), or the first line of standard input when it is not a terminal.
// Raises rtl::Exception when nothing was read or the two differ.
QString readPassword(const QString &prompt, std::FILE *in = stdin);

// `qbp-server --crear-usuario NAME`: creates the database first when it is
// new; 0 on success.
int mandatoCrearUsuario(const QString &settingsPath, const QString &name);

} // namespace qbp::server::admin
