#include "app/ShellApplication.h"

#include <gtest/gtest.h>

#include <QSessionManager>
#include <QWidget>

#include <memory>

using namespace kestrune;

namespace {

ShellApplication* shellApp() {
    return qobject_cast<ShellApplication*>(QCoreApplication::instance());
}

// The session manager the platform hands to the application when the desktop
// session ends; Qt keeps it as a child of the application object.
QSessionManager* sessionManager() {
    return shellApp() ? shellApp()->findChild<QSessionManager*>() : nullptr;
}

class ShellApplicationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(shellApp(), nullptr);
        ASSERT_NE(sessionManager(), nullptr);
    }
    void TearDown() override {
        if (shellApp()) shellApp()->setMainWidget(nullptr);
    }
    void endSession() { emit shellApp()->commitDataRequest(*sessionManager()); }
};

} // namespace

TEST_F(ShellApplicationTest, SessionEndHidesTheMainWidgetBeforeTheSignalReturns) {
    QWidget mainWindow;
    QWidget otherWindow;
    mainWindow.show();
    otherWindow.show();
    shellApp()->setMainWidget(&mainWindow);

    endSession();
    // No event processing in between: the widget must be hidden by the time Qt
    // goes on to answer the session manager.
    EXPECT_FALSE(mainWindow.isVisible());
    EXPECT_TRUE(otherWindow.isVisible());
}

TEST_F(ShellApplicationTest, SessionEndWithoutAMainWidgetOrAfterItWasDeletedIsHarmless) {
    endSession();

    auto mainWindow = std::make_unique<QWidget>();
    mainWindow->show();
    shellApp()->setMainWidget(mainWindow.get());
    mainWindow.reset();
    EXPECT_EQ(shellApp()->mainWidget(), nullptr);
    endSession();
}
