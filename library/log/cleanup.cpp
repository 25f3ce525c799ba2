/*
 * Deletes the rows a run left in the database by sending statements through the server call it is
 * given. Both public functions go through runStatement, which packs the values, makes the call and
 * lets isFailure judge the reply. A reported failure becomes an rtl::Exception made of a fixed
 * prefix and the server's text. No state is kept between calls and no transaction is opened here.
 */
#include "library/log/cleanup.h"

#include "platform/core/error.h"

namespace gnlibre::log {

namespace {

// Only a result equal to 1 is a failure; anything else (0, 2, empty, a
// text that is not a number) is success.
bool isFailure(const rtl::Variant &result)
{
    if (result.isEmptyOrNull() || result.isArray())
        return false;
    try {
        return result.equals(rtl::Variant::fromInt32(1));
    } catch (const rtl::Exception &) {
        return false;
    }
}

// Sends one statement with its four values; false, with the server's error
// text, when the server reports failure.
bool runStatement(const RemoteCall &call, const QString &statement, qint16 company, qint32 log, const QString &user,
                  const QString &program, QString &errorText)
{
    // The third slot starts as an empty string and is the one read back as the server's error
    // text.
    QVector<rtl::Variant> args{rtl::VarArrayOf({rtl::Variant(statement), rtl::Variant::fromInt16(company),
                                                rtl::Variant::fromInt32(log), rtl::Variant(user), rtl::Variant(program)}),
                               rtl::Variant(), rtl::Variant::fromString(QString())};
    const rtl::Variant result = call(QStringLiteral("EjecutarSQL"), args);
    // The callee receives the vector by reference and may resize it, so the slot is read only if
    // it is still there.
    errorText = args.size() > 2 ? args.at(2).toStringOrEmpty() : QString();
    return !isFailure(result);
}

} // namespace

void limpiarLogErrores(const RemoteCall &call, qint16 pSmCodEmpr, qint32 pInSessionID, const QString &pStCodUsua,
                       const QString &pStCodProg)
{
    // A code given as " abc " is sent as "ABC"; limpiarRegistroProc would send it with its spaces
    // and case.
    const QString user = pStCodUsua.trimmed().toUpper();
    const QString program = pStCodProg.trimmed().toUpper();
    QString error;
    if (!runStatement(call, SqlBorrarGnDloge, pSmCodEmpr, pInSessionID, user, program, error))
        throw rtl::Exception(QStringLiteral("Error al Borrar el Detalle del Log de Errores: ") + error);
    if (!runStatement(call, SqlBorrarGnLogpr, pSmCodEmpr, pInSessionID, user, program, error))
        throw rtl::Exception(QStringLiteral("Error al Borrar el Log de Errores: ") + error);
}

void limpiarRegistroProc(const RemoteCall &call, qint16 pSmCodEmpr, qint32 pInSessionID, const QString &pStCodUsua,
                         const QString &pStCodProg)
{
    QString error;
    if (!runStatement(call, SqlBorrarGnRgpro, pSmCodEmpr, pInSessionID, pStCodUsua, pStCodProg, error))
        throw rtl::Exception(QStringLiteral("Error al Borrar el Registro del Proceso: ") + error);
}

} // namespace gnlibre::log
