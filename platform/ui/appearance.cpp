/*
 * Makes the fonts and Qt's Spanish texts available to the running application. The work is done in
 * one pass, fonts first and translations after, and both steps note what they loaded in a report
 * kept for the life of the process. It needs a QGuiApplication, because application fonts and
 * translators belong to one.
 */
#include "platform/ui/appearance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <optional>

namespace rtl::ui {

namespace {

// Where Debian's fonts-wine puts its metric-compatible Tahoma, which
// fontconfig does not index.
const char *const FontFolders[] = {"/usr/share/wine/fonts"};
const char *const FontFiles[] = {"tahoma.ttf", "tahomabd.ttf"};

// Families the layouts name, and the installed families with the same
// metrics.
struct Substitution { const char *family; const char *with; };
// Consulted only for families that are not installed. Tahoma is absent because addFonts loads it
// from its files.
const Substitution Substitutions[] = {
    {"Arial", "Liberation Sans"},
    {"Helvetica", "Liberation Sans"},
    {"MS Sans Serif", "Liberation Sans"},
    {"Times New Roman", "Liberation Serif"},
    {"Courier New", "Liberation Mono"},
};

void addFonts(AppearanceReport &report)
{
    for (const char *folder : FontFolders)
        for (const char *file : FontFiles) {
            const QString path = QDir(QString::fromLatin1(folder)).filePath(QString::fromLatin1(file));
            // addApplicationFont returns -1 for a file it cannot use, so the report lists only
            // fonts that really loaded.
            if (QFile::exists(path) && QFontDatabase::addApplicationFont(path) >= 0)
                report.fontFiles << path;
        }
    for (const Substitution &s : Substitutions) {
        const QString family = QString::fromLatin1(s.family);
        // An installed family of that name wins over its substitute.
        if (!QFontDatabase::hasFamily(family))
            QFont::insertSubstitution(family, QString::fromLatin1(s.with));
    }
}

void addTranslations(AppearanceReport &report)
{
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const char *catalogue : {"qtbase"}) {
        // Installing a translator does not transfer its ownership; the application as parent is
        // what deletes it at the end.
        auto *translator = new QTranslator(QCoreApplication::instance());
        // Language, prefix and folder combine into a search for "qtbase_es" in Qt's translations
        // folder.
        if (translator->load(QLocale(QLocale::Spanish), QString::fromLatin1(catalogue), QStringLiteral("_"), folder)) {
            QCoreApplication::installTranslator(translator);
            report.translations << QString::fromLatin1(catalogue) + QStringLiteral("_es");
        } else {
            delete translator;
        }
    }
}

} // namespace

const AppearanceReport &setUpAppearance()
{
    // Done once, by the first call that finds the application object.
    static std::optional<AppearanceReport> done;
    static const AppearanceReport none;
    // The cast also fails for a plain QCoreApplication. In that case nothing is marked as done,
    // and a later call can still do the work.
    if (!done && qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        // Created before the steps run because they write straight into the stored report, to
        // which callers receive a reference.
        done.emplace();
        addFonts(*done);
        addTranslations(*done);
    }
    return done ? *done : none;
}

} // namespace rtl::ui
