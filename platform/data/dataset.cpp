/*
 * Keeps a dataset's list of fields and the guards and error reporting the rest of the class relies
 * on. Fields are owned by m_fields and can be added or cleared only while the dataset is inactive.
 * m_dynamicFields tells fields made from data apart from defined ones, and the first explicit
 * definition replaces the former.
 */
#include "platform/data/dataset.h"

#include "platform/data/filter_p.h"

namespace rtl {

DataSet::DataSet(QObject *owner) : QObject(owner) {}

DataSet::~DataSet() = default;

// ---------------------------------------------------------------- errors and state

void DataSet::raise(const QString &message) const
{
    const QString name = objectName();
    throw EDatabaseError(name.isEmpty() ? message : name + QStringLiteral(": ") + message);
}

void DataSet::checkActive() const
{
    if (!active())
        raise(QStringLiteral("No se puede realizar esta operación en un conjunto de datos cerrado"));
}

void DataSet::checkInactive() const
{
    if (active())
        raise(QStringLiteral("No se puede realizar esta operación en un conjunto de datos abierto"));
}

// The new state is stored before the signal, so a slot that reads state() sees it; setting the
// same state again emits nothing.
void DataSet::setState(DataSetState state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChange();
}

// ---------------------------------------------------------------- fields

Field *DataSet::addField(const QString &name, FieldType type, int size, bool required)
{
    checkInactive();
    // Fields made from data are dropped before the duplicate check, so a new definition may reuse
    // one of their names. Pointers to the dropped fields become invalid.
    if (m_dynamicFields) {
        m_fields.clear();
        m_dynamicFields = false;
    }
    if (name.trimmed().isEmpty())
        raise(QStringLiteral("Falta el nombre del campo"));
    if (findField(name))
        raise(QStringLiteral("Nombre de campo duplicado '%1'").arg(name));
    if (size <= 0 && (type == FieldType::String || type == FieldType::FixedChar || type == FieldType::WideString))
        size = 20;
    // The last argument is the size before the insertion, hence the new field's zero-based
    // position. Each Field lives on the heap, so the pointer returned stays valid as the vector
    // grows.
    m_fields.push_back(std::make_unique<Field>(this, name, type, size, int(m_fields.size())));
    Field *f = m_fields.back().get();
    f->setRequired(required);
    return f;
}

// Goes through the other overload, so its checks and its default size of 20 for text apply here
// too.
Field *DataSet::addField(const FieldDef &def)
{
    Field *f = addField(def.name, def.type, def.size, def.required);
    f->setReadOnly(def.readOnly);
    f->setProviderFlags(def.providerFlags);
    return f;
}

void DataSet::clearFields()
{
    checkInactive();
    m_fields.clear();
    m_dynamicFields = false;
}

Field *DataSet::field(int index) const
{
    if (index < 0 || index >= fieldCount())
        throw EListError::indexOutOfBounds(index);
    return m_fields[size_t(index)].get();
}

QList<Field *> DataSet::fields() const
{
    QList<Field *> out;
    out.reserve(fieldCount());
    for (const auto &f : m_fields)
        out.append(f.get());
    return out;
}

// Ignores case, which makes addField refuse "Name" beside "NAME".
Field *DataSet::findField(const QString &name) const
{
    for (const auto &f : m_fields)
        if (f->fieldName().compare(name, Qt::CaseInsensitive) == 0)
            return f.get();
    return nullptr;
}

Field *DataSet::fieldByName(const QString &name) const
{
    if (Field *f = findField(name))
        return f;
    // raise() never returns, so no return statement follows.
    raise(QStringLiteral("No se encontró el campo '%1'").arg(name));
}

QVector<FieldDef> DataSet::fieldDefs() const
{
    QVector<FieldDef> defs;
    defs.reserve(fieldCount());
    // The braces fill FieldDef by position, so this order must follow its member declarations.
    for (const auto &f : m_fields)
        defs.append({f->fieldName(), f->dataType(), f->size(), f->required(), f->readOnly(), f->providerFlags()});
    return defs;
}

} // namespace rtl
