/*
 * Defines the session's shared state as plain globals, with one function that returns them to
 * their starting values. No lock protects them, so a write, the reset included, must not overlap a
 * read on another thread.
 */
#include "host/session/ugnproce.h"

THandle gHandleTareas = 0;
QString gStParUsu;
QString gStParPas;
QString gStParEmp;
QString gStParHpv;
QStringList gSlParams;
QString gStVersionCliente;
QString gStFechaCliente;

QString gStProtocolo;
QString gStAliasCnx;
QString gStParSrv;
QString gStServerGUID;
QString gStServerName;
QString gStServerGUIDNet;
QString gStServerNameNet;
QString gStPublicKeyToken;

QString gStCodiUsua;
QString gStPassUsua;
QString gStTipoUsuario;
QString gStCodiEmpr;
QString gStDirIP;
qint32 gInSessionID = 0;

QString gStNombProg;

void LimpiarGlobalesSesion()
{
    gHandleTareas = 0;
    // The list holds addresses so that the globals themselves are cleared; a new text global must
    // be added here to be reset.
    for (QString *text :
         {&gStParUsu,   &gStParPas,   &gStParEmp,      &gStParHpv,     &gStVersionCliente, &gStFechaCliente,  &gStProtocolo,
          &gStAliasCnx, &gStParSrv,   &gStServerGUID,  &gStServerName, &gStServerGUIDNet,  &gStServerNameNet, &gStPublicKeyToken,
          &gStCodiUsua, &gStPassUsua, &gStTipoUsuario, &gStCodiEmpr,   &gStDirIP,          &gStNombProg})
        text->clear();
    gSlParams.clear();
    gInSessionID = 0;
}
