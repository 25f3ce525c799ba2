#pragma once

#include <QList>
#include <QObject>
#include <QString>

// Receives the plug-in's messages in the unattended mode instead of message
// boxes (see QOP_MESSAGE_RECEIVER_PROPERTY) and echoes them: information on
// standard output, errors on standard error.
class TReceptorMensajes : public QObject
{
    Q_OBJECT

public:
    struct Mensaje
    {
        QString Titulo;
        QString Texto;
        bool Error = false;
    };

    explicit TReceptorMensajes(QObject *parent = nullptr);
    ~TReceptorMensajes() override;

    // Becomes the receiver of the Qt application object.
    void Instalar();

    Q_INVOKABLE void mensaje(const QString &caption, const QString &text, const QString &icon);

    const QList<Mensaje> &Mensajes() const noexcept { return m_mensajes; }
    bool HuboErrores() const;
    // The text with its carriage returns as line breaks of the terminal.
    static QString ParaTerminal(const QString &text);

private:
    QList<Mensaje> m_mensajes;
};
