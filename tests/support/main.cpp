// The main of every test program: folders of its own, one application
// object (widgets, fonts, timers and Qt SQL need one), then the tests.

#include "support/folders.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    qbptest::isolateUserFolders();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    return RUN_ALL_TESTS();
}
