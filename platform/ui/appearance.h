#pragma once

#include <QString>
#include <QStringList>

namespace rtl::ui {

// What setUpAppearance found: the font families it mapped and the Qt
// translation catalogues it loaded.
struct AppearanceReport
{
    QStringList fontFiles;    // fonts added to the application
    QStringList translations; // catalogues installed ("qtbase_es")
};

// Sets up what the user sees on this platform, once per application (later
// calls return the first result): fonts with the metrics the 96-dpi layouts
// were drawn with (Tahoma, Arial) and Qt's own Spanish texts for its
// standard dialogs and buttons. Before a QGuiApplication exists it does
// nothing and reports nothing.
const AppearanceReport &setUpAppearance();

} // namespace rtl::ui
