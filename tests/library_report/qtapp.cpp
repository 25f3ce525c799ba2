#include <QApplication>
#include <gtest/gtest.h>

namespace {

// The report needs fonts and the preview widgets: one application object
// for the whole run, made before any fixture makes a core one.
class QtEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "test_library_report";
        static char *argv[] = {name, nullptr};
        if (!QApplication::instance())
            m_app = new QApplication(argc, argv);
    }
    void TearDown() override
    {
        delete m_app;
        m_app = nullptr;
    }

private:
    QApplication *m_app = nullptr;
};

const auto *const registered = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace
