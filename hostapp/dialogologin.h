#pragma once

#include <QDialog>

class QLineEdit;

// Asks for the user and the password of the session.
class TDialogoLogin : public QDialog
{
    Q_OBJECT

public:
    explicit TDialogoLogin(const QString &pStUsuario, const QString &pStServidor, QWidget *parent = nullptr);

    QString Usuario() const;
    QString Clave() const;

private:
    QLineEdit *m_usuario;
    QLineEdit *m_clave;
};
