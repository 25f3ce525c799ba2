/*
 * Re-lays out widgets when their container changes size. One anchoring object per parent widget,
 * owned by that parent, filters its resize events and recomputes each control from the geometry
 * recorded at anchoring, so clamping and repeated resizes add no drift. The scroll area sizes its
 * surface from the design size and the viewport, at each resize and each design change.
 */
#include "host/forms/scrollbox.h"

#include <QEvent>
#include <QResizeEvent>
#include <QScrollBar>

void TAnclas::Anclar(QWidget *control, Qt::Edges edges)
{
    QWidget *parent = control ? control->parentWidget() : nullptr;
    if (!parent)
        return;
    auto *anclas = parent->findChild<TAnclas *>(QString(), Qt::FindDirectChildrenOnly);
    if (!anclas)
        anclas = new TAnclas(parent);
    // Anchoring a control again replaces its entry; the decrement revisits the index the next
    // entry slid into.
    for (qsizetype i = 0; i < anclas->m_anclas.size(); ++i)
        if (anclas->m_anclas[i].control == control)
            anclas->m_anclas.removeAt(i--);
    anclas->m_anclas.append({control, edges, control->geometry(), parent->size()});
}

TAnclas::TAnclas(QWidget *parent) : QObject(parent)
{
    parent->installEventFilter(this);
}

bool TAnclas::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && event->type() == QEvent::Resize)
        aplicar();
    return false;
}

void TAnclas::aplicar()
{
    const QSize now = static_cast<QWidget *>(parent())->size();
    for (const Ancla &a : std::as_const(m_anclas)) {
        if (!a.control)
            continue;
        QRect r = a.design;
        // Both differences count from the moment of anchoring. If the parent grew from 400 to 500
        // wide, dw is 100: a control at 300 and 80 wide moves to 400 when anchored right only, or
        // widens to 180 when anchored left as well.
        const int dw = now.width() - a.parentAt.width();
        const int dh = now.height() - a.parentAt.height();
        if (a.edges.testFlag(Qt::RightEdge)) {
            if (a.edges.testFlag(Qt::LeftEdge))
                r.setWidth(qMax(0, r.width() + dw));
            else
                r.moveLeft(r.left() + dw);
        }
        if (a.edges.testFlag(Qt::BottomEdge)) {
            if (a.edges.testFlag(Qt::TopEdge))
                r.setHeight(qMax(0, r.height() + dh));
            else
                r.moveTop(r.top() + dh);
        }
        a.control->setGeometry(r);
    }
}

TScrollBox::TScrollBox(QWidget *parent) : QScrollArea(parent), m_contenido(new QWidget), m_diseno(684, 411)
{
    m_contenido->setObjectName(QStringLiteral("ScBFrmContenido"));
    setWidget(m_contenido);
    setWidgetResizable(false);
    setFrameShape(QFrame::NoFrame);
    // The box is only room for the controls: the keyboard goes to them.
    setFocusPolicy(Qt::NoFocus);
    m_contenido->resize(m_diseno);
}

void TScrollBox::setTamanoDiseno(const QSize &size)
{
    m_diseno = size;
    ajustar();
}

void TScrollBox::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    ajustar();
}

void TScrollBox::ajustar()
{
    // Measured as if no scroll bar showed, so bars now visible do not affect the result.
    const QSize area = maximumViewportSize();
    QSize size = area.expandedTo(m_diseno);
    // A scroll bar in one direction takes room from the other.
    if (size.width() > area.width())
        size.setHeight(qMax(m_diseno.height(), area.height() - horizontalScrollBar()->sizeHint().height()));
    // With an area of 700x400, a design of 684x411 and a bar 15 wide, the surface becomes 685x411,
    // so no horizontal bar is needed.
    if (size.height() > area.height())
        size.setWidth(qMax(m_diseno.width(), area.width() - verticalScrollBar()->sizeHint().width()));
    m_contenido->resize(size);
}
