#pragma once

// A band report: the definition (page, bands, variables), the dataset
// links it reads, the get-value event, and the prepared pages.

#include "platform/core/variant.h"
#include "platform/report/datalink.h"
#include "platform/report/definition.h"
#include "platform/report/export.h"
#include "platform/report/layout.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>
#include <vector>

namespace rtl::report {

class PreviewWindow;

// A declared variable and the value stored with the template.
struct Variable
{
    QString name;
    QString category;
    rtl::Variant value;
};

class Report : public QObject
{
    Q_OBJECT

public:
    // Called whenever the template needs a variable's value; Value comes in
    // with the stored value and may be changed. Names compare exactly.
    using GetValueEvent = std::function<void(const QString &VarName, rtl::Variant &Value)>;

    explicit Report(QObject *owner = nullptr);
    ~Report() override;

    PageSetup page;
    std::vector<Band> bands;
    std::vector<Variable> variables;

    void setOnGetValue(GetValueEvent event) { m_onGetValue = std::move(event); }

    // Links are the owner's components; the report only refers to them.
    void addLink(DataLink *link);
    DataLink *findLink(const QString &userName) const;

    void addExport(Export *exp);
    QList<Export *> exports() const;

    // Lays the report out afresh, discarding earlier prepared pages. On the
    // interface thread, events other than user input are handled every
    // EventsEveryMs between rows and pages. Raises
    // rtl::Exception for a template that names an unknown link, field or
    // variable, or leaves no room for data between header and footer.
    void prepare();
    static constexpr int EventsEveryMs = 20;
    const PreparedReport &prepared() const { return m_prepared; }

    // The value of a variable: its stored value, then the get-value event.
    rtl::Variant variableValue(const QString &name) const;

    // Shows the prepared pages in the preview window (modal); prepare() first.
    void showPrepared(QWidget *parent = nullptr);
    // The name proposed for the preview's files: the document title of the
    // report's exports, else the report's name.
    QString documentName() const;
    // Lays the report out afresh and shows it: the preview opens once the
    // first page is laid out, and the rest follow in slices of a few
    // milliseconds between its events. When it returns, prepared() has
    // every page (or those of the page set-up chosen in the preview).
    void showReport(QWidget *parent = nullptr);

private:
    void setUpPreview(PreviewWindow &preview);

    GetValueEvent m_onGetValue;
    QList<QPointer<DataLink>> m_links;
    QList<QPointer<Export>> m_exports;
    PreparedReport m_prepared;
};

} // namespace rtl::report
