// The main of every test program: folders of its own, the offscreen
// platform, where the sources and the build are, one application object
// (widgets, fonts, timers and Qt SQL need one), then the tests.

#include "support/folders.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    qbptest::isolateUserFolders();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QBP_SOURCE_DIR"))
        qputenv("QBP_SOURCE_DIR", QBP_TEST_SOURCE_DIR);
    if (qEnvironmentVariableIsEmpty("QBP_BINARY_DIR"))
        qputenv("QBP_BINARY_DIR", QBP_TEST_BINARY_DIR);
    ::testing::InitGoogleTest(&argc, argv);
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    return RUN_ALL_TESTS();
}
