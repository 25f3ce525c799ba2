/*
 * Delivers messages and questions to one of three places, tried in a fixed order: a capture object
 * on the calling thread, the host's receiver, or a modal box. Captures nest as a linked stack
 * whose top is a thread-local pointer. The error display takes the same route, so captures and the
 * receiver get errors too.
 */
#include "host/session/mensajes.h"

#include "host/session/application.h"
#include "platform/core/error.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QVariant>

namespace {

// Being per thread, a capture does not divert messages raised on other threads.
thread_local TCapturaMensajes *captura = nullptr;

// The host's unattended receiver, if it set one.
QObject *receptorDelAnfitrion()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return nullptr;
    return app->property("qbpReceptorMensajes").value<QObject *>();
}

// A message box shows "\n" as a line break; the system's texts use "\r".
QString withLineBreaks(QString text)
{
    // The pairs must go first: replacing single returns first would turn one "\r\n" into two line
    // breaks.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

} // namespace

// Remembers the capture it covers, which the destructor puts back. Captures must therefore end in
// reverse order of creation, on the thread that made them.
TCapturaMensajes::TCapturaMensajes() : m_anterior(captura)
{
    captura = this;
}

TCapturaMensajes::~TCapturaMensajes()
{
    captura = m_anterior;
}

void MostrarMensaje(const QString &pStTitulo, const QString &pStTexto, TIconoMensaje pIcono)
{
    if (captura) {
        captura->m_mensajes.append(TMensaje{pStTitulo, pStTexto, pIcono});
        return;
    }
    if (QObject *receptor = receptorDelAnfitrion()) {
        const QString icon = pIcono == TIconoMensaje::Error ? QStringLiteral("error") : QStringLiteral("information");
        // A direct connection runs the receiver's method on the calling thread before this
        // returns, and the three QString arguments must match its signature.
        QMetaObject::invokeMethod(receptor, "mensaje", Qt::DirectConnection, Q_ARG(QString, pStTitulo), Q_ARG(QString, pStTexto),
                                  Q_ARG(QString, icon));
        return;
    }
    QMessageBox box(pIcono == TIconoMensaje::Error ? QMessageBox::Critical : QMessageBox::Information, pStTitulo,
                    withLineBreaks(pStTexto), QMessageBox::Ok, Application()->OwnerWindow());
    // Keeps text that contains markup characters from being rendered as rich text.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool MostrarPregunta(const QString &pStTitulo, const QString &pStTexto)
{
    if (captura) {
        captura->m_preguntas.append(TMensaje{pStTitulo, pStTexto, TIconoMensaje::Informacion});
        return captura->m_respuesta;
    }
    if (receptorDelAnfitrion())
        return true;
    QMessageBox box(QMessageBox::Question, pStTitulo, withLineBreaks(pStTexto), QMessageBox::Yes | QMessageBox::No,
                    Application()->OwnerWindow());
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("&Sí"));
    box.button(QMessageBox::No)->setText(QStringLiteral("&No"));
    box.setDefaultButton(QMessageBox::No);
    // Dismissing the box without choosing a button counts as No.
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void MostrarError(const QString &pStMensaje)
{
    MostrarMensaje(Application()->Title(), pStMensaje, TIconoMensaje::Error);
}

QString MensajeDeError(std::exception_ptr error)
{
    try {
        // Rethrowing a null pointer is not allowed, so it skips to the fixed text at the end, as
        // an exception of an unknown type does.
        if (error)
            std::rethrow_exception(error);
    } catch (const rtl::Exception &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("Error desconocido.");
}
