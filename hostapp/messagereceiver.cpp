/*
 * Keeps the plug-in's messages in a list while echoing them at once. install() publishes the
 * object in a property of the application, the destructor withdraws it, and the script asks
 * hadErrors() for its exit code.
 */
#include "hostapp/messagereceiver.h"

#include "plugin/qbpdico.h"

#include <QCoreApplication>
#include <QVariant>
#include <cstdio>

namespace qbp::shell {

MessageReceiver::MessageReceiver(QObject *parent) : QObject(parent)
{
    setObjectName(QStringLiteral("ReceptorMensajes"));
}

MessageReceiver::~MessageReceiver()
{
    // Cleared only while the property still names this object, so a receiver installed later stays
    // in place.
    if (QCoreApplication *app = QCoreApplication::instance())
        if (app->property(QOP_MESSAGE_RECEIVER_PROPERTY).value<QObject *>() == this)
            app->setProperty(QOP_MESSAGE_RECEIVER_PROPERTY, QVariant());
}

void MessageReceiver::install()
{
    QCoreApplication::instance()->setProperty(QOP_MESSAGE_RECEIVER_PROPERTY, QVariant::fromValue<QObject *>(this));
}

void MessageReceiver::mensaje(const QString &caption, const QString &text, const QString &icon)
{
    const bool error = icon == QLatin1String("error");
    m_messages.append({caption, text, error});
    const QByteArray line = (QStringLiteral("[%1] %2\n").arg(caption, forTerminal(text))).toLocal8Bit();
    std::FILE *out = error ? stderr : stdout;
    std::fwrite(line.constData(), 1, size_t(line.size()), out);
    // Flushed per message, so output sent to a pipe or file does not lag behind.
    std::fflush(out);
}

bool MessageReceiver::hadErrors() const
{
    for (const Message &m : m_messages)
        if (m.isError)
            return true;
    return false;
}

QString MessageReceiver::forTerminal(const QString &text)
{
    QString out = text;
    // The pair goes first: otherwise "a\r\nb" would become "a\n\nb", with an extra blank line.
    out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return out;
}

} // namespace qbp::shell
