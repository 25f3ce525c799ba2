#pragma once

// The fixture of the attacks on the real server process, on SQLite and
// PostgreSQL: a server on the test's own database, and a few wire steps.

#include "server_security/wire.h"

#include "server/childsettings.h"

#include "platform/data/datapacket.h"
#include "server/db/grants.h"
#include "server/db/schema.h"
#include "server/db/statements.h"

#include <QSqlQuery>

namespace qbptest {

using rtl::Variant;
using rtl::rpc::FaultKind;

inline QVector<Variant> loginArgs(const QString &user, const QString &password, qint32 company = 1)
{
    return {
        rtl::VarArrayOf({Variant(QStringLiteral("QUELVO")), Variant(user), Variant(password), Variant(QStringLiteral("U")),
                         Variant::fromInt32(company), Variant(QStringLiteral("QBPPDICO")), Variant(QStringLiteral("127.0.0.1")),
                         Variant(QStringLiteral("DCOM")), Variant(QStringLiteral("N"))}),
        rtl::VarArrayEmpty(), Variant(QString())};
}

inline QVector<Variant> runArgs(qint32 session, const QStringList &conditions = {}, qint32 company = 1)
{
    QString text = qbp::server::db::sql::selectionText();
    for (const QString &c : conditions)
        text += c + QStringLiteral("\r\n");
    return {rtl::VarArrayOf({Variant(text), Variant::fromInt32(company), Variant::fromInt32(session),
                             Variant(processDatePacket(rtl::EncodeDate(2026, 1, 31))), Variant::fromInt32(0)}),
            rtl::VarArrayEmpty(), Variant(QString())};
}

inline QString errorText(const Answer &a)
{
    return a.args.size() > 2 ? a.args[2].toStringOrEmpty() : QString();
}

// A logged-in instance seen from the wire.
struct Login
{
    QString instance;
    std::string credential;
    qint32 session = 0;
    Answer answer;
};

// A login; `mustOpen` false for a caller the server may turn away (a
// flood's), whose refused instance is then only an empty credential.
inline Login login(Wire &w, const QString &user, const QString &password, qint32 company = 1, bool mustOpen = true)
{
    Login l;
    const Answer opened = w.open(ClassicGuid, ClassicName);
    if (!mustOpen && !opened.ok()) {
        l.answer = opened;
        return l;
    }
    EXPECT_TRUE(opened.ok()) << opened.message.toStdString();
    l.instance = opened.instance;
    l.answer = w.call(l.instance, QStringLiteral("ProgramLogin"), loginArgs(user, password, company));
    if (l.answer.ok() && l.answer.result.toInt32() == 0) {
        l.credential = l.answer.credential;
        l.session = l.answer.args[1].at(0).toInt32();
    } else {
        w.close(l.instance);
    }
    return l;
}

// The settings of a server on the test's database, with `extra` on top.
inline QMap<QString, QVariant> settingsFor(const ServerEnv &env, const QMap<QString, QVariant> &extra = {})
{
    QMap<QString, QVariant> s = childSettings(env, {{QStringLiteral("Servidor/CertificadoAutomatico"), QStringLiteral("si")}});
    for (auto it = extra.begin(); it != extra.end(); ++it)
        s[it.key()] = it.value();
    return s;
}

class Security : public ::testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        if (GetParam() == Backend::PostgreSQL)
            QBP_SKIP_WITHOUT_POSTGRES();
        env = std::make_unique<ServerEnv>(GetParam(), 200);
    }
    void TearDown() override
    {
        server.reset();
        db.reset();
        env.reset();
    }
    void start(const QMap<QString, QVariant> &extra = {})
    {
        server = startServer(env->path(QString()), settingsFor(*env, extra));
        ASSERT_TRUE(server->waitListening()) << server->output().toStdString();
        db = std::make_unique<qbp::server::db::Database>(env->settings.database);
    }
    QString authority() const { return env->path(QStringLiteral("qbp-server.crt")); }
    Wire w() { return wire(); }
    Wire wire(const QString &host = QStringLiteral("127.0.0.1"), const QString &name = {})
    {
        return Wire(host, server->port(), authority(), name);
    }
    QSqlQuery sql(const QString &text)
    {
        QSqlQuery q(db->connection());
        EXPECT_TRUE(q.exec(text)) << text.toStdString();
        return q;
    }
    qint64 scalar(const QString &text)
    {
        QSqlQuery q = sql(text);
        return q.next() ? q.value(0).toLongLong() : -1;
    }
    // What the attacks must leave as it was.
    QString businessState()
    {
        QStringList parts;
        for (const char *q : {"SELECT COUNT(*) FROM BP_EMPRE WHERE EST_PRES = 'D'", "SELECT COUNT(*) FROM BP_DICOB",
                              "SELECT COUNT(*) FROM GN_DLOGE", "SELECT COUNT(*) FROM GN_LOGPR", "SELECT COUNT(*) FROM GN_RGPRO",
                              "SELECT COUNT(*) FROM GN_USUAR"})
            parts << QString::number(scalar(QLatin1String(q)));
        for (QSqlQuery q = sql(QStringLiteral("SELECT COD_USUA, CLV_USUA, IND_ACTI FROM GN_USUAR ORDER BY COD_USUA")); q.next();)
            parts << q.value(0).toString() + q.value(1).toString() + q.value(2).toString();
        return parts.join(QLatin1Char('|'));
    }

    std::unique_ptr<ServerEnv> env;
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<qbp::server::db::Database> db;
};

inline QVector<rtl::rpc::ProviderParam> runLogParams(qint32 log)
{
    return {{QStringLiteral("PSM_COD_EMPR"), int(rtl::FieldType::SmallInt), 1, Variant::fromInt16(1)},
            {QStringLiteral("PIN_RMT_LOGP"), int(rtl::FieldType::Integer), 1, Variant::fromInt32(log)}};
}

inline QVector<Variant> progressArgs(qint32 session)
{
    return {rtl::VarArrayOf({Variant::fromInt32(1), Variant::fromInt32(session)}), rtl::VarArrayEmpty(), Variant(QString())};
}

inline size_t rowsIn(const Answer &a)
{
    size_t rows = 0;
    for (const QByteArray &part : a.parts)
        rows += rtl::readDataPacket(part).rows.size();
    return rows;
}

} // namespace qbptest
