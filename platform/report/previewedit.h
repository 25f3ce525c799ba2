#pragma once

// Editing the texts of a prepared page in the preview: a changed text is
// broken into lines again inside its object's frame, in the object's font,
// at the place and alignment the layout gave it. Other objects stay put.

#include "platform/report/layout.h"

#include <QDialog>
#include <map>

class QTableWidget;

namespace rtl::report {

// The text of a text item as shown, its lines joined with "\n".
QString itemText(const Item &item);

// Replaces the text of a text item; the frame does not move or grow.
void setItemText(Item &item, const QString &text);

// Lists the texts of one page to be changed; on acceptance, changes()
// gives the changed texts by their item's index on the page.
class EditTextsDialog : public QDialog
{
    Q_OBJECT

public:
    EditTextsDialog(const Page &page, int pageNumber, QWidget *parent = nullptr);

    std::map<int, QString> changes() const;
    QTableWidget *table() const { return m_table; }

private:
    QTableWidget *m_table = nullptr;
    std::vector<int> m_items;
    QStringList m_original;
};

} // namespace rtl::report
