/*
 * Turns a password into a text record and checks a password against such a record. Both directions
 * run the same pbkdf2; verifyPassword takes the rounds and salt from the record itself, so records
 * made with different round counts work side by side.
 */
#include "server/db/passwords.h"

#include "platform/core/secret.h"

#include <QByteArray>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QStringList>

namespace qbp::server::db {

namespace {

// PBKDF2 with HMAC-SHA256, one block of 32 bytes.
QByteArray pbkdf2(const QByteArray &password, const QByteArray &salt, int rounds)
{
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, password);
    mac.addData(salt);
    // The number of the block, 1, in big-endian order; the length is given because the literal
    // begins with a zero byte.
    mac.addData(QByteArray("\x00\x00\x00\x01", 4));
    QByteArray u = mac.result();
    QByteArray out = u;
    // The HMAC above counts as the first round, so rounds = 1 returns it unchanged.
    for (int i = 1; i < rounds; ++i) {
        mac.reset();
        mac.addData(u);
        u = mac.result();
        for (qsizetype j = 0; j < out.size(); ++j)
            out[j] = char(out[j] ^ u[j]);
    }
    return out;
}

} // namespace

QString hashPassword(const QString &password, int rounds)
{
    QByteArray salt(16, '\0');
    for (char &c : salt)
        c = char(QRandomGenerator::system()->bounded(256));
    QByteArray utf8 = password.toUtf8();
    const rtl::WipedOnExit wiped(utf8);
    const QByteArray hash = pbkdf2(utf8, salt, rounds);
    // Base64 has no "$", so splitting the record at that sign gives exactly four parts.
    return QStringLiteral("pbkdf2-sha256$%1$%2$%3")
        .arg(rounds)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(hash.toBase64()));
}

bool verifyPassword(const QString &password, const QString &record)
{
    const QStringList parts = record.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts.at(0) != QLatin1String("pbkdf2-sha256"))
        return false;
    bool ok = false;
    const int rounds = parts.at(1).toInt(&ok);
    // The upper limit bounds the time one damaged record can cost.
    if (!ok || rounds < 1 || rounds > 10'000'000)
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts.at(2).toLatin1());
    const QByteArray expected = QByteArray::fromBase64(parts.at(3).toLatin1());
    QByteArray utf8 = password.toUtf8();
    const rtl::WipedOnExit wiped(utf8);
    const QByteArray actual = pbkdf2(utf8, salt, rounds);
    // Equal sizes are needed before the loop below indexes both arrays.
    if (expected.size() != actual.size() || expected.isEmpty())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < actual.size(); ++i)
        diff |= static_cast<unsigned char>(actual[i] ^ expected[i]);
    return diff == 0;
}

} // namespace qbp::server::db
