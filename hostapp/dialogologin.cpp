/*
 * Builds a modal-style login form from a suggested user and the server's name, and gives back what
 * was typed. The buttons end the dialog through accept() or reject(), without checking the values,
 * so the caller has to look at the result before using them. Focus starts in the password when a
 * user is suggested, otherwise in the user field.
 */
#include "hostapp/dialogologin.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TDialogoLogin::TDialogoLogin(const QString &pStUsuario, const QString &pStServidor, QWidget *parent)
    : QDialog(parent)
    , m_usuario(new QLineEdit(pStUsuario))
    , m_clave(new QLineEdit)
{
    setObjectName(QStringLiteral("DialogoLogin"));
    setWindowTitle(QStringLiteral("Iniciar sesión"));
    m_usuario->setObjectName(QStringLiteral("Usuario"));
    // The limit also cuts a suggested name: one of ten characters keeps its first eight.
    m_usuario->setMaxLength(8);
    m_clave->setObjectName(QStringLiteral("Clave"));
    m_clave->setEchoMode(QLineEdit::Password);

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("&Usuario:"), m_usuario);
    form->addRow(QStringLiteral("&Clave:"), m_clave);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Ingresar"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancelar"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Installing the layout on the dialog gives the dialog ownership of the widgets created above
    // without a parent.
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Servidor de aplicaciones: %1").arg(pStServidor)));
    layout->addLayout(form);
    layout->addWidget(buttons);
    (pStUsuario.isEmpty() ? m_usuario : m_clave)->setFocus();
}

QString TDialogoLogin::Usuario() const
{
    return m_usuario->text().trimmed();
}

QString TDialogoLogin::Clave() const
{
    // Returned untrimmed, unlike the user, because spaces may belong to a password.
    return m_clave->text();
}
