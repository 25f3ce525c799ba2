/*
 * QBpPdico: the exported interface of the process plug-in
 * "Proceso Créditos Difícil Cobro", for hosts that load it at run time.
 *
 * Calling order: one load entry (QOpLoadDll or QOpLoadDllW), then any number
 * of getter and resize calls, then QOpUnLoadDll once before the library is
 * released. The getters may also be called before the load entry. Every
 * entry runs on the host's user-interface thread, the thread of the Qt
 * application object.
 *
 * The entries never let an error out: a failure is shown through the
 * library's message service (see QOP_MESSAGE_RECEIVER_PROPERTY) and the load
 * entry then returns 0.
 */
#ifndef QBPDICO_H
#define QBPDICO_H

#include <stdint.h>
#ifdef __cplusplus
#include <cstddef>
#else
#include <stddef.h>
#include <uchar.h>
#endif

#define QOP_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* A native window handle (the window id of the platform). */
typedef uintptr_t QOpHandle;

/*
 * The shared wide-string type of the native entries: a pointer to
 * zero-terminated UTF-16 text preceded by a 32-bit count of its bytes (the
 * terminator not counted). A null pointer is the empty text. Strings that a
 * host passes in are its own; strings that the library returns belong to
 * the caller, who frees them with QOpFreeString.
 */
typedef char16_t *QOpWideString;

/* A new wide string holding `length` code units of `text` (null text: that
 * many zero units). Null when memory runs out. */
QOP_EXPORT QOpWideString QOpAllocString(const char16_t *text, uint32_t length);
/* Frees a wide string from QOpAllocString or a getter; null does nothing. */
QOP_EXPORT void QOpFreeString(QOpWideString text);

/* The length of a wide string in code units. */
static inline uint32_t QOpStringLength(const char16_t *text)
{
    return text ? ((const uint32_t *)(const void *)text)[-1] / 2u : 0u;
}

/*
 * Load entry. Parameters, in order: the window handle of the host's task
 * area; protocol ("DCOM" for the classic application server); connection
 * alias; application-server computer; user; password; company; parameter
 * text (blank-separated values, double quotes around a value with blanks,
 * an optional condition beginning with "AND"); client version and client
 * date separated by ";". Returns the window handle of the process form,
 * or 0 when the load failed.
 */
QOP_EXPORT uint32_t QOpLoadDll(QOpHandle tareas, QOpWideString protocolo, QOpWideString alias, QOpWideString servidor,
                               QOpWideString usuario, QOpWideString clave, QOpWideString empresa, QOpWideString parametros,
                               QOpWideString version);
/* The same with zero-terminated UTF-16 texts (null counts as empty). */
QOP_EXPORT uint32_t QOpLoadDllW(QOpHandle tareas, const char16_t *protocolo, const char16_t *alias, const char16_t *servidor,
                                const char16_t *usuario, const char16_t *clave, const char16_t *empresa,
                                const char16_t *parametros, const char16_t *version);
/*
 * Closes and frees the form, then the data modules. A second call does
 * nothing. During a run the form stops waiting for it first (the worker's
 * call is cancelled and the worker joined; the run goes on in the server),
 * also when the call comes from inside the run's own wait, as from a menu
 * of the host. The library is linked not unloadable (-z nodelete): after
 * dlclose a later dlopen finds it as it was, ready for a new load.
 */
QOP_EXPORT void QOpUnLoadDll(void);

/* The alternative application server's class id, program id and public key
 * token, as new wide strings that the caller frees. */
QOP_EXPORT QOpWideString getServerGuidNet(void);
QOP_EXPORT QOpWideString getServerNameNet(void);
QOP_EXPORT QOpWideString getServerPublicT(void);
/* The same texts, zero-terminated inside the library: *text is set to a
 * constant that stays valid while the library is loaded and must be neither
 * changed nor freed. */
QOP_EXPORT void getServerGuidNetW(const char16_t **text);
QOP_EXPORT void getServerNameNetW(const char16_t **text);
QOP_EXPORT void getServerPublicTW(const char16_t **text);

/* Resize the process form; before a load or after the unload they do nothing. */
QOP_EXPORT void CambiarAltura(int32_t alto);
QOP_EXPORT void CambiarTamano(int32_t ancho, int32_t alto);
/* Both texts the decimal form of a whole number; otherwise the conversion
 * error is shown and the form keeps its size. */
QOP_EXPORT void CambiarTamanoW(const char16_t *ancho, const char16_t *alto);

#ifdef __cplusplus
}
#endif

/*
 * Unattended hosts. A host that drives the form without a user sets, on the
 * Qt application object, the dynamic property below to a QObject with an
 * invokable
 *     void mensaje(QString caption, QString text, QString icon)
 * (icon "information" or "error"); every message box of the library then
 * goes there instead of being shown. A line break in a text is a single
 * carriage return.
 */
#define QOP_MESSAGE_RECEIVER_PROPERTY "qbpReceptorMensajes"

/*
 * After a load entry, the Qt application's dynamic property of this name
 * tells why it returned 0: "servidor" when the application server could not
 * be reached (trying again may do; the credentials were not checked),
 * "acceso" when the server refused the login, "otro" for anything else; it
 * is empty after a load that succeeded.
 */
#define QOP_LOAD_FAILURE_PROPERTY "qbpFalloCarga"

/*
 * The form whose handle the load entry returns (QWidget::find) offers the
 * steps of an unattended run and its state to a Qt host through the C++
 * interface QOpProcessForm of qbpform.h.
 */
#define QOP_PROCESS_FORM_PROPERTY "qbpFormaProceso"

#endif /* QBPDICO_H */
