#pragma once

// The interface thread's wait for its application server: a remote call
// runs on a thread of its own while this one handles its events, so that a
// silent server never freezes the window.

#include <QString>
#include <chrono>
#include <functional>

class QThread;

// The text of the wait window.
extern const QString TextoEsperandoServidor;

// Handles the interface's events until `pTrabajo` has finished. For the
// first moment (AvisoEspera()) user input waits, so that a quick call shows
// nothing; after it the window "Esperando al servidor de aplicaciones…"
// shows, modal, with "Cancelar": the button calls `pCancelar` once, and the
// wait goes on until the thread ends (the cancelled call ends it soon).
// Returns whether the user cancelled. Without a widget application there is
// no window, only the events handled. The thread must have been started.
bool EsperarServidor(QThread &pTrabajo, const std::function<void()> &pCancelar);

// The moment before the wait window shows (1 s unless set; tests).
std::chrono::milliseconds AvisoEspera();
void setAvisoEspera(std::chrono::milliseconds pMs);
