#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

// The library's application object: it owns the long-lived objects of the
// plug-in (the data modules, the process form, the monitor's timer) as its
// Qt children, and its integer tag holds the current company's code.
//
// There is one per library, created on first use on the user-interface
// thread and parented to the Qt application object when there is one, so
// that whatever it still owns goes before the Qt application does.
class TApplication : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int Tag READ Tag WRITE setTag NOTIFY tagChanged)

public:
    explicit TApplication(QObject *parent = nullptr);
    ~TApplication() override;

    // The current company (read as 16-bit where a company code is).
    int Tag() const noexcept { return m_tag; }
    void setTag(int tag);

    // The caption of the standard error display.
    const QString &Title() const noexcept { return m_title; }
    void setTitle(const QString &title) { m_title = title; }

    // Takes ownership of an object whose Qt parent is another one (a form
    // inside the host's window): it is freed with the application object if
    // it still exists then.
    void InsertComponent(QObject *component);
    // The objects it owns: its children, then the inserted ones still alive.
    QObjectList Components() const;

    // The window that owns the library's user interface: the top-level
    // window of the host's task area (gHandleTareas), or nullptr when that
    // window is not one of this process's widgets.
    QWidget *OwnerWindow() const;

signals:
    void tagChanged(int tag);

private:
    int m_tag = 0;
    QString m_title;
    QList<QPointer<QObject>> m_inserted;
};

// The single instance (created when first asked for).
TApplication *Application();
