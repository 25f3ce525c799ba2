#pragma once

#include <QHash>
#include <QPointer>
#include <QScrollArea>
#include <QSize>

// Keeps controls at fixed distances from the edges of their parent, as the
// platform's anchors do: a control anchored left and right stretches with
// the parent's width, one anchored right only moves with it.
class TAnclas : public QObject
{
    Q_OBJECT

public:
    // Anchors `control` to `edges` of its parent as they stand now; the
    // distances to the right and bottom edges are kept from then on.
    static void Anclar(QWidget *control, Qt::Edges edges);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit TAnclas(QWidget *parent);
    struct Ancla
    {
        QPointer<QWidget> control;
        Qt::Edges edges;
        QRect design;   // the control's geometry when anchored
        QSize parentAt; // the parent's size then
    };
    void aplicar();
    QList<Ancla> m_anclas;
};

// A scroll box: controls placed at fixed positions on its surface
// (Contenido()); the surface fills the visible area and never gets smaller
// than the design size, so scroll bars appear only below it.
class TScrollBox : public QScrollArea
{
    Q_OBJECT

public:
    explicit TScrollBox(QWidget *parent = nullptr);

    QWidget *Contenido() const { return m_contenido; }
    QSize TamanoDiseno() const { return m_diseno; }
    void setTamanoDiseno(const QSize &size);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void ajustar();
    QWidget *m_contenido;
    QSize m_diseno;
};
