/*
 * Looks things up by name: the data set matching a given one under the application's components,
 * and a grid column's index from its field.
 */
#include "library/data/datasethelpers.h"

#include "host/forms/dbgrid.h"
#include "platform/data/dataerror.h"
#include "platform/data/dataset.h"

#include <QObject>

namespace gnlibre::data {

namespace {

QObject *ownedByName(const QObject *owner, const QString &name)
{
    // Searches direct children only, ignoring case; the first match wins.
    for (QObject *child : owner->children())
        if (child->objectName().compare(name, Qt::CaseInsensitive) == 0)
            return child;
    return nullptr;
}

} // namespace

rtl::DataSet *buscarDataset(rtl::DataSet *dataSet, const QObject *application)
{
    if (!dataSet)
        return nullptr;
    const QObject *owner = dataSet->parent();
    if (!owner || !owner->objectName().contains(u'_') || !application)
        return dataSet;
    const QObject *component = ownedByName(application, owner->objectName());
    if (!component)
        return dataSet;
    QObject *found = ownedByName(component, dataSet->objectName());
    // A component without the data set gives nullptr, whereas a missing component above gives back
    // the caller's own data set.
    if (!found)
        return nullptr;
    auto *result = qobject_cast<rtl::DataSet *>(found);
    if (!result)
        throw rtl::EInvalidCast::invalidTypecast();
    return result;
}

int numeroColumna(const TDBGrid &grid, const QString &fieldName)
{
    for (int i = 0;; ++i) {
        // This check ends the loop: with 3 columns and no match, it raises at index 3.
        if (i >= grid.columnCount())
            throw rtl::EListError::indexOutOfBounds(i);
        if (grid.columnFieldName(i) == fieldName)
            return i;
    }
}

} // namespace gnlibre::data
