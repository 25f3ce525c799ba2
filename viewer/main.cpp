// qbp-vista ARCHIVO.qbpr [--captura IMAGEN.png] [--pagina N] [--esquema]
// Shows a prepared report in the preview; with --captura it saves a picture
// of the window instead and ends.

#include "platform/core/error.h"
#include "platform/report/docxexport.h"
#include "platform/report/pdfexport.h"
#include "platform/report/preparedfile.h"
#include "platform/report/preview.h"
#include "platform/report/textexport.h"
#include "platform/ui/appearance.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>

// Parses the command line, loads the prepared report and hands it with three exporters to one
// preview window, which then follows one of two paths. Interactively the window runs its own loop
// until closed; for a capture it is shown, grabbed by a timer and the application quits. The exit
// status is 1 when loading or saving the picture fails and 2 when the argument count is wrong.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qbp-vista"));
    rtl::ui::setUpAppearance();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Muestra un reporte preparado (.qbpr) en la vista previa."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("archivo"), QStringLiteral("Reporte preparado."));
    const QCommandLineOption shot(QStringLiteral("captura"), QStringLiteral("Guardar una imagen de la ventana y terminar."),
                                  QStringLiteral("imagen.png"));
    const QCommandLineOption page(QStringLiteral("pagina"), QStringLiteral("Página que se muestra."), QStringLiteral("n"));
    const QCommandLineOption outline(QStringLiteral("esquema"), QStringLiteral("Mostrar el esquema de páginas."));
    parser.addOptions({shot, page, outline});
    parser.process(app);
    // showHelp ends the process, so front() below is reached only with exactly one argument.
    if (parser.positionalArguments().size() != 1)
        parser.showHelp(2);

    const QString file = parser.positionalArguments().front();
    rtl::report::PreparedReport report;
    try {
        report = rtl::report::loadPrepared(file);
    } catch (const rtl::Exception &e) {
        std::fprintf(stderr, "qbp-vista: %s\n", qPrintable(e.message()));
        // A capture run stops here because a modal box would wait for someone to dismiss it.
        if (parser.isSet(shot))
            return 1;
        QMessageBox::critical(nullptr, QStringLiteral("Error"), e.message());
        return 1;
    }
    // The document's own title and author go to the exported files.
    rtl::report::PdfExport pdf;
    rtl::report::TextExport text;
    rtl::report::DocxExport docx;
    pdf.info = docx.info = report.info;
    // The window receives pointers to the exporters, so they are declared before it and outlive
    // it.
    rtl::report::PreviewWindow preview(report, {&pdf, &text, &docx});
    preview.setReportName(QFileInfo(file).completeBaseName());
    if (parser.isSet(page))
        preview.goToPage(parser.value(page).toInt());
    preview.setOutlineVisible(parser.isSet(outline));
    if (!parser.isSet(shot)) {
        preview.exec();
        return 0;
    }

    preview.show();
    int status = 0;
    // The timer fires only once app.exec() runs, leaving half a second of event processing for
    // painting. Capturing locals by reference works because main stays blocked in exec()
    // meanwhile.
    QTimer::singleShot(500, &app, [&] {
        if (!preview.grab().save(parser.value(shot), "PNG")) {
            std::fprintf(stderr, "qbp-vista: no se pudo guardar la captura %s\n", qPrintable(parser.value(shot)));
            status = 1;
        }
        // Quitting after a failed save too lets exec() return and status reach the caller.
        app.quit();
    });
    app.exec();
    return status;
}
