#pragma once

#include <QList>
#include <QObject>
#include <QString>

namespace qbp::shell {

// Receives the plug-in's messages in the unattended mode instead of message
// boxes (see QOP_MESSAGE_RECEIVER_PROPERTY) and echoes them: information on
// standard output, errors on standard error.
class MessageReceiver : public QObject
{
    Q_OBJECT

public:
    struct Message
    {
        QString caption;
        QString text;
        bool isError = false;
    };

    explicit MessageReceiver(QObject *parent = nullptr);
    ~MessageReceiver() override;

    // Becomes the receiver of the Qt application object.
    void install();

    Q_INVOKABLE void mensaje(const QString &caption, const QString &text, const QString &icon);

    const QList<Message> &messages() const noexcept { return m_messages; }
    bool hadErrors() const;
    // The text with its carriage returns as line breaks of the terminal.
    static QString forTerminal(const QString &text);

private:
    QList<Message> m_messages;
};

} // namespace qbp::shell
