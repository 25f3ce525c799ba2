#include <QApplication>
#include <gtest/gtest.h>

#include <memory>

namespace {

// One application object for the whole test program, made before any test
// runs: the modules under test build widgets, fonts and timers.
class QtApplication : public ::testing::Environment
{
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "qbp-test";
        static char *argv[] = {name, nullptr};
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        if (!QApplication::instance())
            m_app = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { m_app.reset(); }

private:
    std::unique_ptr<QApplication> m_app;
};

const auto *const registered = ::testing::AddGlobalTestEnvironment(new QtApplication);

} // namespace
