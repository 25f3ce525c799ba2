#pragma once

#include <QString>

namespace qbp::server::db {

// Salted password hashes: "pbkdf2-sha256$<rounds>$<salt base64>$<hash base64>".
QString hashPassword(const QString &password, int rounds);
// Compares in constant time; a record of another form never matches.
bool verifyPassword(const QString &password, const QString &record);

} // namespace qbp::server::db
