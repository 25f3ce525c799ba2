#pragma once

// Session globals of the host's process framework (unit Ugnproce). The load
// entry writes the start-up parameters and the server identity; the base
// form's login fills the user's values and the session number; the process
// form sets the program name. They are read on the user-interface thread and,
// during a run, by the worker thread, which only reads them.

#include <QString>
#include <QStringList>
#include <QtGlobal>

// A native window handle (the platform's window id).
using THandle = quintptr;

// Written by the load entry, read by the host framework.
extern THandle gHandleTareas; // the host's task area; owner of the library's windows
extern QString gStParUsu;
extern QString gStParPas;
extern QString gStParEmp;
extern QString gStParHpv;
extern QStringList gSlParams;
extern QString gStVersionCliente;
extern QString gStFechaCliente;

// Written by the load entry, read by the worker's connection.
extern QString gStProtocolo;
extern QString gStAliasCnx;
extern QString gStParSrv;
extern QString gStServerGUID;
extern QString gStServerName;
extern QString gStServerGUIDNet;
extern QString gStServerNameNet;
extern QString gStPublicKeyToken;

// Filled by the host framework's login on the base form's connection.
extern QString gStCodiUsua;
extern QString gStPassUsua;
extern QString gStTipoUsuario;
extern QString gStCodiEmpr; // company code as decimal text
extern QString gStDirIP;    // the client's address
extern qint32 gInSessionID;

// Set by the process form.
extern QString gStNombProg;

// Every global back to its initial value (empty texts, 0, no list entries).
void LimpiarGlobalesSesion();
