#include "app/AppStrings.h"
#include "app/ShellApplication.h"
#include "app/SingleInstanceGuard.h"
#include "app/Startup.h"
#include "cpu/CoreIdentity.h"
#include "machine/MachineSelection.h"

#include <QCoreApplication>
#include <QTranslator>

#include <cstdio>
#include <memory>

using namespace kestrune;

int main(int argc, char** argv) {
    // Which machine to run on is settled before anything else: a machine that
    // cannot be used ends the program with one line and exit code 2.
    std::unique_ptr<platform::Platform> platform;
    try {
        platform = machine::platformFromEnvironment();
    } catch (const sim::MachineError& e) {
        std::fprintf(stderr, "kestrune: %s\n", e.what());
        return 2;
    }

    auto guard = std::make_unique<SingleInstanceGuard>();
    if (guard->anotherCopyRuns()) {
        // The guard that found the lock taken also sends the message: a fresh one
        // would try the lock again and could win it from a copy that is just ending.
        QCoreApplication app(argc, argv);
        if (!guard->postWakeUp(kWakeUpWParam, 0)) {
            // The running copy stays as it was; say so rather than end without a word.
            std::fprintf(stderr, "kestrune: another copy runs but could not be woken at %s\n",
                         qPrintable(guard->socketPath()));
        }
        guard.reset();
        return 0;
    }

    ShellApplication app(argc, argv);
    if (!guard->isFirstInstance()) {
        // Nothing tells whether another copy runs; this one goes on, unreachable by later copies.
        std::fprintf(stderr, "kestrune: cannot take the single-instance lock %s: %s\n", qPrintable(guard->lockPath()),
                     qPrintable(guard->lockProblem()));
    } else if (!guard->listen()) {
        // This copy still runs, but later copies cannot wake it.
        std::fprintf(stderr, "kestrune: cannot receive %s at %s: %s\n", kWakeUpMessageName,
                     qPrintable(guard->socketPath()), qPrintable(guard->listenError()));
    }
    QObject::connect(guard.get(), &SingleInstanceGuard::wakeUpReceived, [](quint32 wParam, quint32 lParam) {
        // The main window reacts to this once it exists; until then the message is logged.
        std::fprintf(stderr, "kestrune: wake-up message %s received (wParam 0x%x, lParam %u)\n", kWakeUpMessageName,
                     wParam, lParam);
    });

    QTranslator translator;
    // Installed whether or not a file was found; without one every text stays English.
    (void)loadTranslation(translator);
    app.installTranslator(&translator);

    if (!isProcessorSupported(*platform)) {
        showUnsupportedProcessorMessage();
        return 0;
    }

    // The platform bring-up and the main window are not built yet: a supported
    // processor ends the program here.
    std::fprintf(stderr, "kestrune: the processor is supported; the main window is not available in this build yet\n");
    return 0;
}
