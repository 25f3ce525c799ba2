#pragma once

#include <QDialog>

class QLineEdit;

namespace qbp::shell {

// Asks for the user and the password of the session.
class LoginDialog : public QDialog
{
    Q_OBJECT

public:
    explicit LoginDialog(const QString &user, const QString &server, QWidget *parent = nullptr);

    QString user() const;
    QString password() const;
    // The password, taken out of the dialog's field (so that the caller
    // holds its only copy and can overwrite it once used).
    QString takePassword();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QLineEdit *m_user;
    QLineEdit *m_password;
};

} // namespace qbp::shell
