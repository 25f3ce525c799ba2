#pragma once

// The plug-in boundary (unit UCrearProceso): intake of the host's start-up
// parameters into the session globals, creation and release of the data
// modules and the process form. The exported C entries (entradas.cpp) are
// thin wrappers around these.

#include "host/session/ugnproce.h"

#include <QPointer>
#include <QString>

class TFrmFormaProcesos;

// The nine start-up parameters of the load entry, in their order.
struct TParametrosCarga
{
    THandle Tareas = 0;
    QString Protocolo;
    QString AliasCnx;
    QString Servidor;
    QString Usuario;
    QString Clave;
    QString Empresa;
    QString Parametros;
    QString Version; // version and date, separated by ";"
};

// The unit's own reference to the process form, through which the resize
// entries and the returned handle reach it.
extern QPointer<TFrmFormaProcesos> FrmProceso;

// The longest parameter text the reader takes.
constexpr int MaxLongitudParametros = 32767;

// Leading and trailing blanks and control characters removed.
QString RecortarTexto(const QString &pStTexto);

// The parameter-text reader: splits P into gSlParams and leaves in P the
// first condition (an entry beginning with "AND", any case) or nothing.
// A text longer than MaxLongitudParametros raises rtl::Exception and
// changes nothing.
void CargarParametros(QString &P);
// Raises the reader's error for a text that is too long.
void ComprobarLongitudParametros(const QString &P);

// Parameter 9: the text before the first ";" and the text between the first
// and the second (empty when there is none).
void DividirVersionCliente(const QString &pStVersion, QString &pStVersionCliente, QString &pStFechaCliente);

// Steps 1 to 6 of the load entry: the start-up parameters into the session
// globals, the parameter text through the reader, the server identity, the
// client version and date. A parameter text the reader refuses is refused
// before anything is stored.
void GuardarParametros(const TParametrosCarga &pParametros);

// Creates DtmGnLibre, DtmBpPdico and FrmBpPdico, in this order, owned by the
// application object; the form goes into the host's task area. An error
// passes on; the objects created before it stay.
void CrearModulos();

// The load entry: stores the parameters, creates the objects and returns
// the form's window handle. Refused, with nothing changed, while the form of
// an earlier load exists or when the parameter text is too long; the data
// modules that a failed load left are freed first.
THandle CargarProceso(const TParametrosCarga &pParametros);
// The unload entry: form, then DtmBpPdico, then DtmGnLibre.
void DescargarProceso();
bool ProcesoCargado();

// The resize entries; without a form they do nothing.
void CambiarAlturaProceso(qint32 pInAlto);
void CambiarTamanoProceso(qint32 pInAncho, qint32 pInAlto);
// Converts both texts first (rtl::EConvertError naming the text); without a
// form it does not convert either.
void CambiarTamanoProceso(const QString &pStAncho, const QString &pStAlto);

// The server identity that the load entry assigns.
extern const char16_t ServerGUID[];
extern const char16_t ServerName[];
extern const char16_t ServerGUIDNet[];
extern const char16_t ServerNameNet[];
extern const char16_t PublicKeyToken[];
