#pragma once

#include <QApplication>

// One QApplication for the whole test program, made on first use.
inline QApplication &testApp()
{
    static int argc = 1;
    static char name[] = "test_process";
    static char *argv[] = {name, nullptr};
    static QApplication *app = [] {
        qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
        return new QApplication(argc, argv);
    }();
    return *app;
}
