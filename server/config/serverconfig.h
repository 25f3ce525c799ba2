#pragma once

#include <QString>

namespace qbp::server::config {

// Where the database lives. SQLite is the default: a file in the
// installation folder, created and filled on first start.
struct DatabaseSettings
{
    enum class Kind { SQLite, PostgreSQL };
    Kind kind = Kind::SQLite;
    QString file; // SQLite: absolute path
    QString host = QStringLiteral("127.0.0.1");
    int port = 5432;
    QString name = QStringLiteral("qbp");
    QString user = QStringLiteral("qbp");
    QString password; // never logged
};

// The user that the demo data creates; its password comes from the
// settings file only and is stored as a salted hash.
struct DemoSettings
{
    QString user;
    QString password;
    int loans = 6000; // loans of the demo data
    bool data = true; // a new database gets the demo data (a settings file: when it has [Demo])
};

// The server identities it answers to, as the host's start-up fixes them.
struct Identity
{
    QString classId;
    QString programId;
    QString publicKeyToken; // empty: no token asked
};

// Limits that keep one client from taking the server from the others.
struct SecuritySettings
{
    int preLoginIdleSeconds = 60;      // an instance that has not logged in expires after this idle time
    int preLoginPerPeer = 256;         // instances without a login that one address may hold
    int sessionIdleMinutes = 720;      // a logged-in instance expires after this idle time
    int freeFailuresPerUser = 5;       // failed logins of one user before the waits begin
    int freeFailuresPerPeer = 20;      // failed logins from one address before the waits begin
    int maxWaitSeconds = 300;          // the longest wait after failed logins
    int triesPerUserHour = 100;        // login tries of one user per hour, from all addresses, before they are spaced
    int maxMessageBytes = 1024 * 1024; // largest request accepted (requests are small)
    int maxConcurrentCalls = 64;       // calls served at once, one worker (and database connection) each; more wait in line
    int queuedCalls = 256;             // calls that may wait in line for a worker, server-wide
    int queueWaitSeconds = 20;         // the longest a call waits in line before it is refused
    int callsPerUser = 32;             // calls of one user (all its sessions) under way at once
    int callsPerSession = 8;           // calls of one session under way at once
    int readsPerUser = 8;              // fetches in parts of one user open at once
    int readsPerSession = 4;           // fetches in parts of one session open at once
    int preLoginCallsPerSecond = 50;   // calls without a login from one address, per second (ten seconds' worth at once)
    int readerWaitSeconds = 60;        // the longest a reply or a part waits for a client that does not take it
    int callMaxMinutes = 30;           // the longest a call or a fetch may last ("Procesar" ends with its run)
};

// The transport's encryption. With a certificate and key the server speaks
// TLS; without them it speaks plaintext only on a loopback address or when
// `plaintext` says so explicitly.
struct TlsSettings
{
    QString certificate;          // PEM file of the certificate (chain)
    QString privateKey;           // PEM file of its key
    bool plaintext = false;       // explicit plaintext on any address
    bool makeCertificate = false; // make a self-signed certificate and key on first start
};

struct ServerSettings
{
    QString address = QStringLiteral("127.0.0.1");
    int port = 50051;               // 0: any free port (tests)
    int pauseMsPerLoan = 0;         // slows a run down for demonstrations
    int runConnections = 8;         // PostgreSQL connections that record the loans of a run
    int lostRunCheckMs = 10'000;    // how often runs whose server is gone are looked for
    int passwordIterations = 20000; // PBKDF2 rounds for new password hashes
    Identity classic{QStringLiteral("{17CD3402-04B1-4A80-95DB-9BACBBD51556}"), QStringLiteral("QBpPdico.QBpPdicoDmr"), {}};
    Identity alternative{QStringLiteral("{0D2717E8-CE87-4A23-9749-19D335E621CF}"), QStringLiteral("QBpPdicoBD.QBpPdico"),
                         QStringLiteral("3b9e07c4d1a6f825")};
    DatabaseSettings database;
    DemoSettings demo;
    SecuritySettings security;
    TlsSettings tls;

    // Reads the settings file ("servidor.ini" in the installation folder
    // unless a path is given); what it does not set keeps the defaults above.
    // A file that holds a password (any Clave or Password key) which the
    // group or others may access is refused with rtl::Exception.
    static ServerSettings load(const QString &path = {});
    static QString defaultPath();
};

} // namespace qbp::server::config
