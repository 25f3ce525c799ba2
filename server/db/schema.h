#pragma once

#include "server/config/serverconfig.h"
#include "server/db/sqlsupport.h"

namespace qbp::server::db {

// True when the database already holds the server's tables.
bool hasSchema(Database &db);
// Creates every table the system reads or writes.
void createSchema(Database &db);

// Adds to a database made by an earlier version what this one needs: the
// run and journal tables, the run column of the records, PostgreSQL's
// statistics of the selection's join (gathered again when they change).
void upgradeSchema(Database &db);

// What the demo data makes.
struct DemoSize
{
    int loans = 6000;
    int passwordRounds = 20000;
};

// Fills an empty schema with the demo data: companies with logos, their
// parameter variables ("Q0000134" set for some, not for others), loan types
// (some without a doubtful-collection concept), third parties, employees
// with contracts, loans in states 'A', 'R' and others with capitalisation
// dates over several years, countries and political divisions, the program
// catalogue and the demo user (when the settings name one). On PostgreSQL
// the statistics are gathered afterwards.
void fillDemoData(Database &db, const config::DemoSettings &demo, const DemoSize &size);

// On first start: schema and demo data when the database has no schema.
// Returns true when it created them.
bool prepareDatabase(Database &db, const config::DemoSettings &demo, int passwordRounds);

// Adds or replaces a user with a salted hash of `password`.
void setUser(Database &db, const QString &user, const QString &name, const QString &password, int rounds);

} // namespace qbp::server::db
