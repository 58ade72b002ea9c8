// kestrune-snapshot: pictures of both views of the display on the chosen
// machine, made offscreen, for a look at the panels without the program's shell.

#include "cpu/CoreIdentity.h"
#include "cpu/PlatformStartup.h"
#include "cpu/ProgramTexts.h"
#include "history/HistoryRecording.h"
#include "hw/HardwareAccessError.h"
#include "machine/MachineSelection.h"
#include "ui/DisplayContext.h"
#include "ui/DisplayTick.h"
#include "ui/HistoryWindow.h"
#include "ui/Images.h"
#include "ui/MaxCoreWidget.h"
#include "ui/MaxNodeWidget.h"
#include "ui/MaxNorthbridgeWidget.h"
#include "ui/MinNodeWidget.h"
#include "ui/PanelValues.h"
#include "ui/UI_Main.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace kestrune;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitStartupFailed = 1;
constexpr int kExitMachineError = 2;
constexpr int kExitCannotWrite = 3;
constexpr int kExitUsage = 64;

constexpr int kRefreshMs = 200;

constexpr const char* kUsage =
    "Usage: kestrune-snapshot DIR [--refreshes N] [--panels]\n"
    "       kestrune-snapshot DIR --history SECONDS\n"
    "       kestrune-snapshot --help | --version\n"
    "\n"
    "Starts the processor model on the machine KESTRUNE_MACHINE names (unset: this\n"
    "computer), builds the full and the compact view of every node in the main\n"
    "window's form offscreen, lets each view's panels refresh on the display's tick,\n"
    "and saves DIR/full.png and DIR/compact.png.\n"
    "\n"
    "  --refreshes N  refreshes of the core panels before each picture (1-50, default 5)\n"
    "  --panels       also save the first node's first core panel and north-bridge\n"
    "                 panel of the full view, as DIR/core.png and DIR/northbridge.png\n"
    "                 (the latter where the node has one)\n"
    "  --history SECONDS  instead, run the simulated machine for SECONDS of its own\n"
    "                 time (1-3600; no wall time passes), recording every refresh, and\n"
    "                 save its History window as DIR/history.png\n"
    "  --help         print this text\n"
    "  --version      print the version\n"
    "\n"
    "Exit codes: 0 success, 1 the program would not start on this machine,\n"
    "2 the machine cannot be used, 3 a picture cannot be written, 64 wrong arguments.\n";

class StderrMessages final : public UserMessages {
public:
    void critical(const std::string& text) override { std::fprintf(stderr, "kestrune-snapshot: %s\n", text.c_str()); }
};

// The form with both pages filled as the program's main window fills them, and
// with quiet slots: switching pages here is no user request.
class SnapshotWindow final : public UI_Main {
public:
    SnapshotWindow(DisplayContext& context, const ProcessorTopology& topology) {
        for (std::size_t i = 0; i < topology.nodes.size(); ++i) {
            const GridCell cell = nodeCell(static_cast<int>(i));
            auto* compact = new MinNodeWidget(&context, &topology.nodes[i], minStackPage);
            minStackPageLayout->addWidget(compact, cell.row, cell.column);
            compactNodes.append(compact);
            auto* full = new MaxNodeWidget(&context, &topology.nodes[i], m_frame);
            m_frameLayout->addWidget(full, cell.row, cell.column);
            fullNodes.append(full);
        }
        mainframeLayout->setSizeConstraint(QLayout::SetMinimumSize);
    }

    void showFull() {
        for (MinNodeWidget* node : compactNodes) node->stopTimers();
        if (viewWidgetStack->indexOf(maxStackPage) < 0) viewWidgetStack->insertWidget(1, maxStackPage);
        menuBar()->show();
        statusBar()->show();
        viewWidgetStack->setCurrentWidget(maxStackPage);
        for (MaxNodeWidget* node : fullNodes) node->startTimers();
        show();
        fitToContents();
    }

    // The compact page alone decides the window's size, as in the program.
    void showCompact() {
        for (MaxNodeWidget* node : fullNodes) node->stopTimers();
        menuBar()->hide();
        statusBar()->hide();
        viewWidgetStack->setCurrentWidget(minStackPage);
        viewWidgetStack->removeWidget(maxStackPage);
        for (MinNodeWidget* node : compactNodes) node->startTimers();
        show();
        fitToContents();
    }

    // A picture has no screen to fit: it is drawn at the view's natural size, every panel whole.
    void fitToContents() {
        QCoreApplication::processEvents();
        resize(naturalSize());
        QCoreApplication::processEvents();
    }

    void aboutToShow() override {}
    void changeView(QAction*) override {}

    QList<MinNodeWidget*> compactNodes;
    QList<MaxNodeWidget*> fullNodes;
};

void runFor(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

bool save(QWidget& widget, const QDir& dir, const char* name) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    if (!widget.grab().save(path, "PNG")) {
        std::fprintf(stderr, "kestrune-snapshot: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// Close-ups of single panels, as the full view shows them at this moment.
bool savePanels(const SnapshotWindow& window, const QDir& dir) {
    if (window.fullNodes.isEmpty()) return true;
    const MaxNodeWidget& node = *window.fullNodes.first();
    if (!node.coreWidgets().isEmpty() && !save(*node.coreWidgets().first(), dir, "core.png")) return false;
    if (MaxNorthbridgeWidget* northbridge = node.northbridgeWidget()) return save(*northbridge, dir, "northbridge.png");
    return true;
}

// The History window after `seconds` of the machine's time, a refresh every 200 ms.
bool saveHistory(ProcessorModel& model, platform::Platform& os, sim::ManualClock& clock, long seconds,
                 const QDir& dir) {
    HistoryRecording recording(model, &os, std::chrono::milliseconds(kRefreshMs));
    const long ticks = seconds * 1000 / kRefreshMs;
    for (long t = 1; t <= ticks; ++t) {
        clock.advance(std::int64_t{kRefreshMs} * 10'000);  // 100 ns units
        recording.tick(std::chrono::milliseconds(t * kRefreshMs));
    }
    HistoryWindow window(recording.recorder());
    window.show();
    // Laid out first, so that the lines are thinned to the plot's real width.
    QCoreApplication::processEvents();
    window.refresh();
    QCoreApplication::processEvents();
    return save(window, dir, "history.png");
}

} // namespace

int main(int argc, char** argv) {
    const char* directory = nullptr;
    long refreshes = 5;
    bool panels = false;
    long historySeconds = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--refreshes" && i + 1 < argc) {
            char* end = nullptr;
            refreshes = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || refreshes < 1 || refreshes > 50) {
                std::fprintf(stderr, "kestrune-snapshot: --refreshes takes 1 to 50\n");
                return kExitUsage;
            }
        } else if (arg == "--history") {
            const char* value = i + 1 < argc ? argv[++i] : "";
            const std::size_t digits = std::strspn(value, "0123456789");
            historySeconds = digits > 0 && digits <= 4 && value[digits] == '\0' ? std::strtol(value, nullptr, 10) : 0;
            if (historySeconds < 1 || historySeconds > 3600) {
                std::fprintf(stderr, "kestrune-snapshot: --history takes 1 to 3600 seconds\n");
                return kExitUsage;
            }
        } else if (arg == "--panels") {
            panels = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return kExitOk;
        } else if (arg == "--version") {
            std::printf("kestrune-snapshot %s\n", KESTRUNE_VERSION);
            return kExitOk;
        } else if (!arg.empty() && arg[0] != '-' && !directory) {
            directory = argv[i];
        } else {
            std::fprintf(stderr, "kestrune-snapshot: %s argument \"%s\"; kestrune-snapshot --help lists the options\n",
                         arg == "--refreshes" ? "incomplete" : "unexpected", arg.c_str());
            return kExitUsage;
        }
    }
    if (!directory) {
        std::fputs("kestrune-snapshot: no folder for the pictures; kestrune-snapshot --help lists the options\n",
                   stderr);
        return kExitUsage;
    }

    std::unique_ptr<platform::Platform> os;
    const auto clock = std::make_shared<sim::ManualClock>();
    try {
        const char* machineName = std::getenv(machine::kMachineVariable);
        os = historySeconds ? machine::selectSimulatedPlatform(machineName, clock)
                            : machine::selectPlatform(machineName);
    } catch (const machine::MachineError& e) {
        std::fprintf(stderr, "kestrune-snapshot: %s\n", e.what());
        return kExitMachineError;
    }
    if (!isProcessorSupported(*os)) {
        std::fprintf(stderr, "kestrune-snapshot: %s\n", kUnsupportedProcessorText);
        return kExitStartupFailed;
    }
    StderrMessages messages;
    PlatformObjects objects;
    try {
        if (!initialisePlatform(*os, messages, objects)) {
            teardownPlatform(objects);
            return kExitStartupFailed;
        }
    } catch (const HardwareAccessError& e) {
        teardownPlatform(objects);
        messages.critical(e.what());
        return kExitStartupFailed;
    }

    // Pictures need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QDir dir(QString::fromLocal8Bit(directory));
    if (!QDir().mkpath(dir.path())) {
        std::fprintf(stderr, "kestrune-snapshot: cannot make the directory %s\n", directory);
        return kExitCannotWrite;
    }

    ProcessorModel& model = *objects.model;
    Images images;
    if (historySeconds) return saveHistory(model, *os, *clock, historySeconds, dir) ? kExitOk : kExitCannotWrite;
    DisplayTick tick;
    DisplayContext context{model.familyOf(model.findCore(0)), &model, &images, &tick};
    SnapshotWindow window(context, *objects.topology);
    tick.start();

    // A little past the last refresh, so that its paint has happened too.
    const int wait = static_cast<int>(refreshes) * kRefreshMs + kRefreshMs / 2;
    window.showFull();
    runFor(wait);
    if (!save(window, dir, "full.png")) return kExitCannotWrite;
    if (panels && !savePanels(window, dir)) return kExitCannotWrite;
    window.showCompact();
    runFor(wait);
    if (!save(window, dir, "compact.png")) return kExitCannotWrite;
    return kExitOk;
}
