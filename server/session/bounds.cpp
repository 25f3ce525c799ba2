/*
 * Decides whether a logged-in instance may reach a company or a session, answering with the
 * refusal text or with an empty string. The caller's own values are compared in memory; only the
 * owner of another session is looked up in the database.
 */
#include "server/session/bounds.h"

#include "server/db/sqlsupport.h"

namespace qbp::server::session {

QString foreignCompany(const Instance &instance, qint64 company)
{
    if (instance.loggedIn && company == instance.company)
        return {};
    return QStringLiteral("La empresa %1 no es la de la sesión (empresa %2); inicie sesión en la empresa %1 para trabajar"
                          " en ella")
        .arg(company)
        .arg(instance.company);
}

QString foreignSession(QSqlDatabase db, const Instance &instance, qint64 session)
{
    if (instance.loggedIn && session == instance.session)
        return {};
    // The range check keeps the cast to qint32 from wrapping: 4294967297 would otherwise become
    // session 1.
    if (instance.loggedIn && session > 0 && session <= 0x7fffffff) {
        QSqlQuery q = db::prepare(db, QStringLiteral("SELECT COD_USUA FROM GN_SESIO WHERE RMT_SESI = ?"));
        q.addBindValue(qint32(session));
        db::execute(q);
        if (q.next() && q.value(0).toString().trimmed().toUpper() == instance.user)
            return {};
    }
    return QStringLiteral("La sesión %1 no es del usuario %2").arg(session).arg(instance.user);
}

} // namespace qbp::server::session
