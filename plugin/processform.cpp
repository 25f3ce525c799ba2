/*
 * Lets a Qt host drive the process form through the QOpProcessForm interface. attachTo creates the
 * object as a child of the form and publishes it in a dynamic property, where QOpProcessFormOf
 * finds it. Each step is then passed on to the form, after a check where the host's value needs
 * one, and errors go back to the host as exceptions.
 */
#include "plugin/processform.h"

#include "host/forms/frmformaprocesos.h"
#include "host/forms/qnotas.h"
#include "platform/core/error.h"

#include <QDate>

// The form is both parent and target, so the reference lasts as long as the steps can be called.
ProcessFormInterface::ProcessFormInterface(TFrmFormaProcesos &form) : QObject(&form), m_form(form) {}

// Freed with the form's children: a host that asks the form while the rest
// of it goes finds no interface.
ProcessFormInterface::~ProcessFormInterface()
{
    // Only the QObject of the form is left by now.
    if (QObject *form = parent())
        form->setProperty(QOP_PROCESS_FORM_PROPERTY, QVariant());
}

void ProcessFormInterface::attachTo(TFrmFormaProcesos &form)
{
    auto *self = new ProcessFormInterface(form);
    // Stored as a QObject pointer, the type QOpProcessFormOf asks for before it casts to the
    // interface.
    form.setProperty(QOP_PROCESS_FORM_PROPERTY, QVariant::fromValue<QObject *>(self));
}

QString ProcessFormInterface::title() const
{
    return m_form.NotasQuelvo->Titulo();
}

void ProcessFormInterface::chooseCompany(int company)
{
    // Checked before the cast to 16 bits, which would otherwise turn 40000 into -25536, a
    // different company code.
    if (company < -32768 || company > 32767)
        throw rtl::Exception(QStringLiteral("%1 no es un código de empresa válido.").arg(company));
    m_form.ElegirEmpresa(qint16(company));
}

void ProcessFormInterface::setProcessDate(const QString &date)
{
    // Text that does not parse and impossible days, such as a thirteenth month, both give an
    // invalid date; the form then keeps its own.
    const QDate day = QDate::fromString(date, Qt::ISODate);
    if (!day.isValid())
        throw rtl::Exception(QStringLiteral("'%1' no es una fecha válida (aaaa-mm-dd).").arg(date));
    m_form.FijarFechaProceso(day);
}

void ProcessFormInterface::search()
{
    m_form.BuscarTodo();
}

int ProcessFormInterface::rowCount() const
{
    return m_form.Registros();
}

void ProcessFormInterface::run()
{
    m_form.Ejecutar();
}

bool ProcessFormInterface::running() const
{
    return m_form.ProcesoEnCurso();
}

void ProcessFormInterface::waitForEnd(int milliseconds)
{
    m_form.EsperarFinProceso(milliseconds);
}

QString ProcessFormInterface::summary() const
{
    return m_form.ResumenProceso();
}

void ProcessFormInterface::simulate()
{
    m_form.Simular();
}

QString ProcessFormInterface::reverse(int run)
{
    return m_form.Reversar(run);
}

void ProcessFormInterface::exportErrorReport(const QString &file)
{
    m_form.ExportarReporteErrores(file);
}
