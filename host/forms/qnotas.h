#pragma once

#include <QString>
#include <QWidget>

// The title strip of a process form: the process's title in large bold
// type over a band of the house colours, with an optional line of notes
// under it.
class TQNotas : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString Titulo READ Titulo WRITE setTitulo)
    Q_PROPERTY(QString Notas READ Notas WRITE setNotas)

public:
    explicit TQNotas(QWidget *parent = nullptr);

    const QString &Titulo() const noexcept { return m_titulo; }
    void setTitulo(const QString &titulo);
    const QString &Notas() const noexcept { return m_notas; }
    void setNotas(const QString &notas);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_titulo;
    QString m_notas;
};
