#include "app/AppEngineWin.h"
#include "app/AppStrings.h"
#include "app/MessageBoxMessages.h"
#include "app/ShellApplication.h"
#include "app/SingleInstanceGuard.h"
#include "app/Startup.h"
#include "cpu/CoreIdentity.h"
#include "cpu/PlatformStartup.h"
#include "hw/HardwareAccessError.h"
#include "machine/MachineSelection.h"
#include "ui/DisplayContext.h"
#include "ui/Images.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

using namespace kestrune;

namespace {

// Qt 6 has no style of the themed desktop the program was drawn for. Fusion comes
// closest: gradient, rounded controls where the old "Windows" style is the flat
// grey classic look; it is built into every Qt 6 and looks the same on every desktop.
constexpr const char* kStyle = "Fusion";

// The platform objects and the picture store live until the process ends: on a
// normal exit nothing is torn down, and the hardware stays as the program left it.
PlatformObjects& platformObjects() {
    static auto* objects = new PlatformObjects;
    return *objects;
}
Images* makeImages() {
    static Images* images = new (std::nothrow) Images;
    return images;
}

// Brings up the platform and the main window and runs the event loop; the result
// is the exit code. Every early exit is 0, after the user has been told why.
int bringUp(platform::Platform& os, ShellApplication& app, SingleInstanceGuard& guard,
            const QMetaObject::Connection& logWakeUps, DisplayContext& context, std::unique_ptr<AppEngineWin>& window) {
    PlatformObjects& objects = platformObjects();
    MessageBoxMessages messages;
    try {
        if (!initialisePlatform(os, messages, objects)) {
            teardownPlatform(objects);
            return 0;
        }
    } catch (const HardwareAccessError& e) {
        teardownPlatform(objects);
        messages.critical(messages.translate(e.what()));
        return 0;
    }

    ProcessorModel& model = *objects.model;
    // Without a picture store the window says so and the program ends.
    context = DisplayContext{model.familyOf(model.findCore(0)), &model, makeImages(), &os};
    const LaunchCommand launch{QString(), QString::fromStdString(machine::machineForLaterStart(
                                              std::getenv(machine::kMachineVariable)))};
    try {
        window = std::make_unique<AppEngineWin>(&context, os.powerSchemeFacility(), &os, launch);
    } catch (const std::bad_alloc&) {
        QMessageBox::critical(nullptr, QString(), QStringLiteral("Out of memory."));
        return 0;
    }
    QObject::disconnect(logWakeUps);
    QObject::connect(&guard, &SingleInstanceGuard::wakeUpReceived, window.get(), [w = window.get()] { w->onWakeUp(); });

    QApplication::setStyle(QLatin1String(kStyle));
    app.setMainWidget(window.get());
    window->resize(window->minimumSize());
    if (!window->initialize()) return 0;
    return app.exec();
}

} // namespace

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
    // Until the main window exists and answers the message, it is logged.
    const QMetaObject::Connection logWakeUps =
        QObject::connect(guard.get(), &SingleInstanceGuard::wakeUpReceived, [](quint32 wParam, quint32 lParam) {
            std::fprintf(stderr, "kestrune: wake-up message %s received (wParam 0x%x, lParam %u)\n",
                         kWakeUpMessageName, wParam, lParam);
        });

    QTranslator translator;
    // Installed whether or not a file was found; without one every text stays English.
    (void)loadTranslation(translator);
    app.installTranslator(&translator);

    if (!isProcessorSupported(*platform)) {
        showUnsupportedProcessorMessage();
        return 0;
    }

    DisplayContext context;
    std::unique_ptr<AppEngineWin> window;
    const int result = bringUp(*platform, app, *guard, logWakeUps, context, window);

    guard.reset();
    window.reset();
    return result;
}
