#include "platform/report/report.h"

#include "platform/core/error.h"
#include "platform/report/docxexport.h"
#include "platform/report/eventpump_p.h"
#include "platform/report/layoutpass_p.h"
#include "platform/report/pdfexport.h"
#include "platform/report/preview.h"

#include <QElapsedTimer>
#include <memory>

namespace rtl::report {

Report::Report(QObject *owner) : QObject(owner) {}

Report::~Report() = default;

void Report::addLink(DataLink *link)
{
    if (link && !m_links.contains(link))
        m_links.append(link);
}

DataLink *Report::findLink(const QString &userName) const
{
    for (const QPointer<DataLink> &l : m_links)
        if (l && l->userName().compare(userName, Qt::CaseInsensitive) == 0)
            return l;
    return nullptr;
}

void Report::addExport(Export *exp)
{
    if (exp && !m_exports.contains(exp))
        m_exports.append(exp);
}

QList<Export *> Report::exports() const
{
    QList<Export *> out;
    for (const QPointer<Export> &e : m_exports)
        if (e)
            out.append(e);
    return out;
}

rtl::Variant Report::variableValue(const QString &name) const
{
    const auto it = std::find_if(variables.begin(), variables.end(), [&](const Variable &v) { return v.name == name; });
    rtl::Variant value = it != variables.end() ? it->value : rtl::Variant();
    if (m_onGetValue)
        m_onGetValue(name, value);
    if (it == variables.end() && value.isEmpty())
        throw Exception(QStringLiteral("El reporte usa una variable no declarada: %1").arg(name));
    return value;
}

void Report::prepare()
{
    m_prepared = PreparedReport();
    // A long report on the interface thread lets it handle its events (not
    // user input) every few milliseconds, between rows and pages, so that
    // the window keeps painting and its timers keep running while the pages
    // are laid out.
    EventPump pump;
    m_prepared = layoutReport(*this, [&pump] { pump(); });
}

void Report::showPrepared(QWidget *parent)
{
    PreviewWindow preview(m_prepared, exports(), parent);
    setUpPreview(preview);
    preview.exec();
}

void Report::setUpPreview(PreviewWindow &preview)
{
    if (!objectName().isEmpty())
        preview.setObjectName(objectName() + QStringLiteral("Preview"));
    preview.setReportName(documentName());
    // The page set-up lays this report out again; the report keeps its own.
    preview.setReflow([this](const PageSetup &setup) {
        const PageSetup kept = page;
        page = setup;
        try {
            prepare();
        } catch (...) {
            page = kept;
            throw;
        }
        page = kept;
        return m_prepared;
    });
}

QString Report::documentName() const
{
    if (!m_prepared.info.title.isEmpty())
        return m_prepared.info.title;
    for (Export *e : exports())
        if (const auto *pdf = qobject_cast<const PdfExport *>(e); pdf && !pdf->info.title.isEmpty())
            return pdf->info.title;
    for (Export *e : exports())
        if (const auto *docx = qobject_cast<const DocxExport *>(e); docx && !docx->info.title.isEmpty())
            return docx->info.title;
    return objectName();
}

// Shorter than the slices of prepare(): the window's own work (its first
// showing, the page count) comes on top of each.
constexpr int PreviewSliceMs = 10;

void Report::showReport(QWidget *parent)
{
    // The preview opens on the first page; the rest are laid out between
    // its events, the page count growing as they come.
    m_prepared = PreparedReport();
    auto job = std::make_shared<LayoutJob>(*this);
    EventPump pump;
    job->step([&] {
        pump();
        return !job->prepared().pages.empty();
    });
    m_prepared = job->prepared();
    {
        PreviewWindow preview(m_prepared, exports(), parent);
        setUpPreview(preview);
        if (!job->done()) {
            preview.setMorePages([job](PageList &pages) {
                QElapsedTimer slice;
                slice.start();
                const bool done = job->step([&slice] { return slice.elapsed() >= PreviewSliceMs; });
                pages.extendFrom(job->prepared().pages);
                return done;
            });
        }
        preview.exec();
        // A new page set-up replaced the pages: they are the report's now.
        if (preview.reflowed())
            return;
    }
    // Closed before the last page: the report still gets all of them.
    job->step([&pump] {
        pump();
        return false;
    });
    m_prepared = job->take();
}

} // namespace rtl::report
