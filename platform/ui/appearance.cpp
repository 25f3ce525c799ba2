/*
 * Prepares fonts and Spanish texts for a Qt GUI application. setUpAppearance waits until a
 * QGuiApplication exists, then adds font files, maps missing families to installed ones and
 * installs a translator, noting in one static report what was added. The translator first asks
 * Qt's catalogue, then fills gaps in the print dialogs from a built-in table and replaces some
 * words.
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
struct Substitution
{
    const char *family;
    const char *with;
};
const Substitution Substitutions[] = {
    {"Arial", "Liberation Sans"},         {"Helvetica", "Liberation Sans"},
    {"MS Sans Serif", "Liberation Sans"}, {"Times New Roman", "Liberation Serif"},
    {"Courier New", "Liberation Mono"},
};

void addFonts(AppearanceReport &report)
{
    for (const char *folder : FontFolders)
        for (const char *file : FontFiles) {
            const QString path = QDir(QString::fromLatin1(folder)).filePath(QString::fromLatin1(file));
            // addApplicationFont returns -1 for a file it cannot load, so the report lists only
            // fonts that are really available.
            if (QFile::exists(path) && QFontDatabase::addApplicationFont(path) >= 0)
                report.fontFiles << path;
        }
    for (const Substitution &s : Substitutions) {
        const QString family = QString::fromLatin1(s.family);
        // A substitution is made only for a family that is absent, so a genuine Arial is used when
        // installed.
        if (!QFontDatabase::hasFamily(family))
            QFont::insertSubstitution(family, QString::fromLatin1(s.with));
    }
}

// Qt's Spanish catalogue is Spain's: the words that differ in Latin America
// are changed, and the print dialog's texts it leaves in English are given.
class LatinAmericanTranslator : public QTranslator
{
public:
    using QTranslator::QTranslator;

    // Called by Qt for each text it looks up, so the changes apply at lookup and the loaded
    // catalogue stays as it is.
    QString translate(const char *context, const char *sourceText, const char *disambiguation, int n) const override
    {
        QString text = QTranslator::translate(context, sourceText, disambiguation, n);
        // An empty result means the catalogue has no entry. The context, a class name, limits the
        // table to printing classes, since short words such as "to" could mean something else in
        // other dialogs.
        if (text.isEmpty() && context
            && (qstrncmp(context, "QPrint", 6) == 0 || qstrncmp(context, "QPageSetup", 10) == 0
                || qstrncmp(context, "QUnixPrint", 10) == 0 || qstrncmp(context, "QCups", 5) == 0))
            text = printText(sourceText);
        // The part without its initial matches both "fichero" and "Fichero", so one search spares
        // most texts the two replacements. "Ficheros" becomes "Archivos".
        if (text.contains(QLatin1String("ichero"))) {
            text.replace(QLatin1String("fichero"), QLatin1String("archivo"));
            text.replace(QLatin1String("Fichero"), QLatin1String("Archivo"));
        }
        return text;
    }
    // The built-in table gives this translator texts of its own, whatever the catalogue holds.
    bool isEmpty() const override { return false; }

private:
    static QString printText(const char *source)
    {
        static const struct
        {
            const char *english, *spanish;
        } texts[] = {
            {"Pages", "Páginas"},
            {"Pages from", "Páginas desde"},
            {"to", "hasta"},
            {"All Pages", "Todas las páginas"},
            {"Odd Pages", "Páginas impares"},
            {"Even Pages", "Páginas pares"},
            {"Current Page", "Página actual"},
            {"Selection", "Selección"},
            {"Print all", "Imprimir todo"},
            {"Print range", "Intervalo de impresión"},
            {"Page Set:", "Páginas:"},
            {"Pages Per Sheet:", "Páginas por hoja:"},
            {"Copies", "Copias"},
        };
        // The match is exact, including case and the final colon. A text not in the table gives a
        // null string, which leaves it untranslated.
        for (const auto &t : texts)
            if (qstrcmp(source, t.english) == 0)
                return QString::fromUtf8(t.spanish);
        return {};
    }
};

void addTranslations(AppearanceReport &report)
{
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const char *catalogue : {"qtbase"}) {
        // The application object owns the translator, which must outlive this function because Qt
        // keeps only a pointer to it.
        auto *translator = new LatinAmericanTranslator(QCoreApplication::instance());
        // Looks for the catalogue under names built from these parts, such as "qtbase_es". When
        // none loads, the translator is deleted and Qt's texts stay as they were.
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
    // A call made too early leaves `done` empty and returns the empty report, so a later call can
    // still do the work. Both objects are static, which keeps the returned reference valid.
    if (!done && qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        done.emplace();
        addFonts(*done);
        addTranslations(*done);
    }
    return done ? *done : none;
}

} // namespace rtl::ui
