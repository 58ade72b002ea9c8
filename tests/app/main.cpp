#include "app/ShellApplication.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

// Widget tests need the application object before any test runs, and they run
// headless whatever display the caller has (test discovery included). It is the
// program's own application class, so its session-end handling can be tested.
int main(int argc, char** argv) {
    // A test run may name a configuration of the offscreen screens (two screens, say).
    if (!qEnvironmentVariable("QT_QPA_PLATFORM").startsWith(QLatin1String("offscreen"))) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // A runtime directory of their own (0700, under TMPDIR): the tests must never meet
    // the lock or socket of a copy of the program that the user runs.
    QTemporaryDir runtimeDir;
    if (runtimeDir.isValid()) qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir.path()));
    kestrune::ShellApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
