#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

// The display tests need the application object before any test runs, and they
// run headless whatever display the caller has (test discovery included).
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir runtimeDir;
    if (runtimeDir.isValid()) qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir.path()));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
