#include <gtest/gtest.h>

#include <QApplication>

// Pictures need the application object before any test runs, and the tests run
// headless whatever display the caller has (test discovery included).
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
