#pragma once

#include "platform/data/dataset.h"

#include <memory>
#include <vector>

namespace rtl {

// A dataset filter read once from its text and bound to the dataset's
// fields before it is applied.
class FilterExpression
{
public:
    FilterExpression();
    ~FilterExpression();

    // Raises EDatabaseError ("Filtro no válido: ...") for text it cannot read.
    static std::shared_ptr<FilterExpression> parse(const QString &text);

    // Resolves field names and converts literals to their fields' types;
    // raises EDatabaseError for an unknown field or a literal that does not
    // fit its field.
    void bind(const DataSet &dataSet);
    bool matches(const RowStore &rows, int row) const;

    struct Node;

private:
    std::unique_ptr<Node> m_root;
};

} // namespace rtl
