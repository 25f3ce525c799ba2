/*
 * Provides the library's single application object and ties other objects' lifetimes to it.
 * Ownership takes two routes: Qt children, which QObject destroys, and inserted objects that keep
 * another Qt parent. The latter are held through QPointer, so one already destroyed by its own
 * parent reads as null and is passed over.
 */
#include "host/session/application.h"

#include "host/session/ugnproce.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

TApplication::TApplication(QObject *parent) : QObject(parent), m_title(QStringLiteral("Error"))
{
    setObjectName(QStringLiteral("Application"));
}

TApplication::~TApplication()
{
    // Newest first, and before QObject's destructor frees the children; deleting a null pointer
    // does nothing.
    for (qsizetype i = m_inserted.size() - 1; i >= 0; --i)
        delete m_inserted[i].data();
}

void TApplication::InsertComponent(QObject *component)
{
    if (component && component->parent() != this && !m_inserted.contains(component))
        m_inserted.append(component);
}

QObjectList TApplication::Components() const
{
    // The duplicate check below covers an inserted object that was later reparented to this one.
    QObjectList list = children();
    for (const QPointer<QObject> &component : m_inserted)
        if (component && !list.contains(component.data()))
            list.append(component.data());
    return list;
}

void TApplication::setTag(int tag)
{
    if (tag == m_tag)
        return;
    m_tag = tag;
    emit tagChanged(tag);
}

QWidget *TApplication::OwnerWindow() const
{
    if (gHandleTareas == 0)
        return nullptr;
    QWidget *area = QWidget::find(WId(gHandleTareas));
    return area ? area->window() : nullptr;
}

TApplication *Application()
{
    // Goes with the Qt application object when that is destroyed first; a
    // later call makes a new one.
    static QPointer<TApplication> instance;
    if (!instance)
        instance = new TApplication(QCoreApplication::instance());
    return instance;
}
