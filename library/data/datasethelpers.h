#pragma once

#include <QString>

class QObject;
class TDBGrid;
namespace rtl {
class DataSet;
} // namespace rtl

namespace gnlibre::data {

// When the dataset's owner has an underscore in its name: the dataset of the
// same name inside the component of the owner's name that `application`
// owns (nullptr when that component has none; rtl::EInvalidCast when what
// it holds under that name is not a dataset). Otherwise, and when the
// dataset has no owner or the application owns no such component: the
// dataset itself.
rtl::DataSet *buscarDataset(rtl::DataSet *dataSet, const QObject *application);

// The position of the first column showing field `fieldName` (exact,
// case-sensitive); rtl::EListError when no column shows it.
int numeroColumna(const TDBGrid &grid, const QString &fieldName);

} // namespace gnlibre::data
