#pragma once

// The one message service of the library: every message box of the plug-in
// goes through it, and so does the standard error display of an error that
// escapes an event handler.
//
// A message has a caption, a text and an information or error icon, and one
// OK button; a line break inside the text is a single carriage return.
//
// Where a message goes, in order:
//   1. to the innermost TCapturaMensajes alive on this thread (tests);
//   2. to the receiver object that a host put in the Qt application's
//      dynamic property "qbpReceptorMensajes" (a QObject with an invokable
//      mensaje(QString caption, QString text, QString icon), icon
//      "information" or "error"): a host that drives the form unattended;
//   3. to a modal message box owned by the host's window.

#include <QList>
#include <QString>
#include <exception>
#include <utility>

enum class TIconoMensaje { Informacion, Error };

struct TMensaje
{
    QString Titulo;
    QString Texto;
    TIconoMensaje Icono = TIconoMensaje::Informacion;
};

// Shows a message and returns when the user has closed it.
void MostrarMensaje(const QString &pStTitulo, const QString &pStTexto, TIconoMensaje pIcono);

// Asks a question with the buttons "Sí" and "No", "No" the default; true
// when the answer is "Sí". A host that drives the form unattended is not
// asked (true); a TCapturaMensajes alive keeps the question and gives its
// answer.
bool MostrarPregunta(const QString &pStTitulo, const QString &pStTexto);

// The standard error display: the message with the error icon under the
// application object's title.
void MostrarError(const QString &pStMensaje);

// The message of an error: rtl::Exception's text, a standard exception's
// what(), or a fixed text for anything else.
QString MensajeDeError(std::exception_ptr error);

// Runs an event handler; an error that escapes it ends in the standard error
// display instead of leaving the event loop.
template <class F>
void EjecutarManejador(F &&handler) noexcept
{
    try {
        std::forward<F>(handler)();
    } catch (...) {
        MostrarError(MensajeDeError(std::current_exception()));
    }
}

// Collects the messages shown on this thread while it lives, instead of
// showing them.
class TCapturaMensajes
{
public:
    TCapturaMensajes();
    ~TCapturaMensajes();
    TCapturaMensajes(const TCapturaMensajes &) = delete;
    TCapturaMensajes &operator=(const TCapturaMensajes &) = delete;

    const QList<TMensaje> &Mensajes() const noexcept { return m_mensajes; }
    void Limpiar() { m_mensajes.clear(); }
    // The questions asked, and the answer they get (yes unless told).
    const QList<TMensaje> &Preguntas() const noexcept { return m_preguntas; }
    void Responder(bool pBoSi) noexcept { m_respuesta = pBoSi; }

private:
    friend void MostrarMensaje(const QString &, const QString &, TIconoMensaje);
    friend bool MostrarPregunta(const QString &, const QString &);
    QList<TMensaje> m_mensajes;
    QList<TMensaje> m_preguntas;
    bool m_respuesta = true;
    TCapturaMensajes *m_anterior;
};
