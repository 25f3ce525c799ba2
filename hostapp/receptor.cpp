/*
 * Receives messages through an application property that holds its pointer, prints them and
 * remembers which were errors. Instalar publishes the pointer and the destructor withdraws it;
 * HuboErrores later feeds the script's exit code.
 */
#include "hostapp/receptor.h"

#include "plugin/qbpdico.h"

#include <QCoreApplication>
#include <QVariant>
#include <cstdio>

TReceptorMensajes::TReceptorMensajes(QObject *parent)
    : QObject(parent)
{
    setObjectName(QStringLiteral("ReceptorMensajes"));
}

TReceptorMensajes::~TReceptorMensajes()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        if (app->property(QOP_MESSAGE_RECEIVER_PROPERTY).value<QObject *>() == this)
            app->setProperty(QOP_MESSAGE_RECEIVER_PROPERTY, QVariant());
}

void TReceptorMensajes::Instalar()
{
    QCoreApplication::instance()->setProperty(QOP_MESSAGE_RECEIVER_PROPERTY, QVariant::fromValue<QObject *>(this));
}

void TReceptorMensajes::mensaje(const QString &caption, const QString &text, const QString &icon)
{
    // Any other icon counts as information and goes to standard output.
    const bool error = icon == QLatin1String("error");
    m_mensajes.append({caption, text, error});
    const QByteArray line = (QStringLiteral("[%1] %2\n").arg(caption, ParaTerminal(text))).toLocal8Bit();
    std::FILE *out = error ? stderr : stdout;
    std::fwrite(line.constData(), 1, size_t(line.size()), out);
    std::fflush(out);
}

bool TReceptorMensajes::HuboErrores() const
{
    for (const Mensaje &m : m_mensajes)
        if (m.Error)
            return true;
    return false;
}

QString TReceptorMensajes::ParaTerminal(const QString &text)
{
    QString out = text;
    // Pairs go first: replacing lone returns first would turn "a\r\nb" into two line breaks.
    out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return out;
}
