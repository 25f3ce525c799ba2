/*
 * Builds a modal form for a user name and a password and hands both back as text. The constructor
 * prefills the user and puts the focus on the first field still to be filled. The caller runs exec
 * and reads user and takePassword after it is accepted; nothing is checked here, so empty fields
 * are accepted too.
 */
#include "hostapp/logindialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ui/placement.h"

#include <QShowEvent>

namespace qbp::shell {

LoginDialog::LoginDialog(const QString &user, const QString &server, QWidget *parent)
    : QDialog(parent), m_user(new QLineEdit(user)), m_password(new QLineEdit)
{
    setObjectName(QStringLiteral("DialogoLogin"));
    setWindowTitle(QStringLiteral("Iniciar sesión"));
    m_user->setObjectName(QStringLiteral("Usuario"));
    // Also cuts a prefilled name that is longer than eight characters.
    m_user->setMaxLength(8);
    m_password->setObjectName(QStringLiteral("Clave"));
    m_password->setEchoMode(QLineEdit::Password);

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("&Usuario:"), m_user);
    form->addRow(QStringLiteral("&Clave:"), m_password);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("&Ingresar"));
    // The mnemonic is on the "a" because Alt+C already belongs to the "&Clave:" row.
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("C&ancelar"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Servidor de aplicaciones: %1").arg(server)));
    layout->addLayout(form);
    layout->addWidget(buttons);
    (user.isEmpty() ? m_user : m_password)->setFocus();
}

void LoginDialog::showEvent(QShowEvent *event)
{
    // Over its window, whether or not the window manager has placed it yet.
    adjustSize();
    // The size has to be settled by adjustSize first, since the position over the parent depends
    // on it.
    rtl::ui::placeWindow(*this, parentWidget());
    QDialog::showEvent(event);
}

QString LoginDialog::user() const
{
    return m_user->text().trimmed();
}

QString LoginDialog::password() const
{
    return m_password->text();
}

QString LoginDialog::takePassword()
{
    // The text is read before the field is cleared; a second call returns an empty string unless
    // something was typed in between.
    QString password = m_password->text();
    m_password->clear();
    return password;
}

} // namespace qbp::shell
