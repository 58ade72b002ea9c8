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

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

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

constexpr int kExitUsage = 64;

constexpr const char* kUsage =
    "Usage: kestrune [Qt options]\n"
    "       kestrune --help | --version\n"
    "\n"
    "Shows, live and grouped by processor node, the frequency, voltage, load and power\n"
    "savings of every processor core, in a window and in the notification area.\n"
    "KESTRUNE_MACHINE chooses the machine: unset or \"host\" for this computer, a built-in\n"
    "simulated machine (kestrune-report --list-machines) or a machine file.\n"
    "\n"
    "  --help       print this text\n"
    "  --version    print the version\n"
    "\n"
    "The toolkit's options are taken as well, such as -platform NAME, -display DISPLAY\n"
    "and -style NAME.\n"
    "\n"
    "Exit codes: 0 ended normally (also after a message box said why it cannot run),\n"
    "2 the machine cannot be used, 64 wrong arguments.\n";

// The toolkit's own options, which the application object takes out of the arguments,
// with one or two leading dashes; those that take a value (next, or after '=').
constexpr std::string_view kQtOptionsWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
    "qwindowtitle", "session", "display", "geometry", "style", "stylesheet", "qmljsdebugger"};
constexpr std::string_view kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// Settles --help, --version and wrong arguments before anything else: the exit code
// when the program ends here, nothing when it runs.
std::optional<int> handleCommandLine(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::string_view version = appVersion;
            while (!version.empty() && version.back() == ' ') version.remove_suffix(1);
            std::printf("kestrune %.*s\n", int(version.size()), version.data());
            return 0;
        }
        std::string_view name = arg;
        if (name.substr(0, 2) == "--") name.remove_prefix(2);
        else if (name.substr(0, 1) == "-") name.remove_prefix(1);
        else name = {};
        const std::size_t equals = name.find('=');
        const std::string_view bare = name.substr(0, equals);
        bool known = false;
        for (const std::string_view option : kQtOptionsWithValue) {
            if (bare != option) continue;
            known = equals != std::string_view::npos || ++i < argc;
            break;
        }
        for (const std::string_view flag : kQtFlags) known = known || (name == flag);
        if (!known) {
            std::fprintf(stderr, "kestrune: %s argument \"%s\"; kestrune --help lists the options\n",
                         i >= argc ? "incomplete" : "unknown", argv[std::min(i, argc - 1)]);
            return kExitUsage;
        }
    }
    return std::nullopt;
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
    context = DisplayContext{model.familyOf(model.findCore(0)), &model, makeImages(), nullptr, &os};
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
    if (const std::optional<int> exitCode = handleCommandLine(argc, argv)) return *exitCode;

    // Which machine to run on is settled before anything else: a machine that
    // cannot be used ends the program with one line and exit code 2.
    std::unique_ptr<platform::Platform> platform;
    try {
        platform = machine::platformFromEnvironment();
    } catch (const machine::MachineError& e) {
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
