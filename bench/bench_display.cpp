// The display's costs: one tick of the whole full view (every core and
// north-bridge panel refreshing once, the repaint it causes, and the tools
// device's calls it makes) on 8 and 32 cores with readings that hold still or
// change, with and without the tick's recording of the history, a tick while
// the window is hidden, the memory both views of 32 cores and ten minutes of
// history of 48 cores take, and what the picture store costs before the first frame.

#include "BenchMachines.h"
#include "cpu/PlatformStartup.h"
#include "history/HistoryRecording.h"
#include "sim/machine/MachineFile.h"
#include "sim/os/SimPlatform.h"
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

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPixmapCache>

#include <malloc.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace {

using namespace kestrune;
using std::chrono::milliseconds;

class QuietMessages final : public UserMessages {
public:
    void critical(const std::string& text) override { throw std::runtime_error(text); }
};

// Every processor's load follows a 2 s wave, so that with the clock moving
// 100 ms (one governor tick) per view tick the loads change every tick and the
// P-states every few.
constexpr const char* kWavingLoad = R"({"kind": "varying", "min": 0, "max": 100, "periodSeconds": 2})";
constexpr std::int64_t kTickUnits = 100 * 10'000;  // 100 ms in 100 ns units

// The form without its default warnings: page changes here are no user request.
class QuietMain final : public UI_Main {
public:
    void aboutToShow() override {}
    void changeView(QAction*) override {}
};

// A started machine of `cores` cores with the main window's form.
struct DisplayBench {
    explicit DisplayBench(int cores) : clock(std::make_shared<sim::ManualClock>()) {
        os = std::make_unique<sim::SimPlatform>(
            sim::parseMachine(bench::family10hMachine(cores, kWavingLoad), "bench"), clock);
        QuietMessages messages;
        if (!initialisePlatform(*os, messages, objects)) throw std::runtime_error("start-up failed");
        ProcessorModel& model = *objects.model;
        context = DisplayContext{model.familyOf(model.findCore(0)), &model, &images, &displayTick};
        window = std::make_unique<QuietMain>();
        displayTick.follow(window.get());
    }

    void addFullView() {
        for (std::size_t i = 0; i < objects.topology->nodes.size(); ++i) {
            const GridCell cell = nodeCell(static_cast<int>(i));
            auto* node = new MaxNodeWidget(&context, &objects.topology->nodes[i], window->m_frame);
            window->m_frameLayout->addWidget(node, cell.row, cell.column);
            // From the next tick on, as after a change to the full view.
            node->startTimers();
            full.push_back(node);
        }
    }

    void addCompactView() {
        for (std::size_t i = 0; i < objects.topology->nodes.size(); ++i) {
            const GridCell cell = nodeCell(static_cast<int>(i));
            auto* node = new MinNodeWidget(&context, &objects.topology->nodes[i], window->minStackPage);
            window->minStackPageLayout->addWidget(node, cell.row, cell.column);
            node->stopTimers();
        }
    }

    void tick(bool paint = true) {
        displayTick.tick();
        // The repaint the refresh asked for.
        if (paint) QCoreApplication::processEvents();
    }

    std::shared_ptr<sim::ManualClock> clock;
    std::unique_ptr<sim::SimPlatform> os;
    PlatformObjects objects;
    Images images;
    DisplayTick displayTick;  // ticked by the benchmark, its timer never started
    DisplayContext context;
    std::unique_ptr<UI_Main> window;
    std::vector<MaxNodeWidget*> full;
};

void BM_FullViewTick(benchmark::State& state) {
    const int cores = static_cast<int>(state.range(0));
    const bool changing = state.range(1) != 0;
    const bool paint = state.range(2) != 0;
    const bool record = state.range(3) != 0;
    DisplayBench bench(cores);
    // As the main window records: every tick, ten minutes at 200 ms.
    std::unique_ptr<HistoryRecording> recording;
    if (record) recording = std::make_unique<HistoryRecording>(*bench.objects.model, bench.os.get(), milliseconds(200));
    std::int64_t now = 0;
    bench.addFullView();
    bench.window->viewWidgetStack->setCurrentWidget(bench.window->maxStackPage);
    bench.window->show();
    bench.window->adjustSize();
    bench.tick();

    // Make sure the changing case does change what the panels show.
    const QString before = bench.full.front()->coreWidgets().front()->m_frequency->text();
    int changedTicks = 0;
    const std::uint64_t callsBefore = bench.os->hardware().controlCallCount();
    for (auto _ : state) {
        if (changing) bench.clock->advance(kTickUnits);
        bench.tick(paint);
        if (recording) recording->tick(milliseconds(now += 200));
        if (bench.full.front()->coreWidgets().front()->m_frequency->text() != before) ++changedTicks;
    }
    // What one tick asks of the tools device: what kestrune-toolsd's rate per user is sized by.
    state.counters["calls_per_tick"] = static_cast<double>(bench.os->hardware().controlCallCount() - callsBefore) /
                                       static_cast<double>(state.iterations());
    if (changing && changedTicks == 0) state.SkipWithError("the readings never changed");
    if (!changing && changedTicks != 0) state.SkipWithError("the readings changed");
    state.counters["cores"] = cores;
    state.counters["panels"] = static_cast<double>(cores) + static_cast<double>(bench.full.size());
}
// "paint" 0 leaves the repaint out, to tell the refresh's own cost from the drawing's;
// "record" 1 adds the history's recording, side by side with the tick without it.
BENCHMARK(BM_FullViewTick)
    ->ArgNames({"cores", "changing", "paint", "record"})
    ->ArgsProduct({{8, 32}, {0, 1}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// A tick with the window hidden: the panels rest, only each core's load is sampled.
void BM_HiddenTick(benchmark::State& state) {
    const int cores = static_cast<int>(state.range(0));
    DisplayBench bench(cores);
    bench.addFullView();
    bench.window->viewWidgetStack->setCurrentWidget(bench.window->maxStackPage);
    bench.window->show();
    bench.tick();
    bench.window->hide();
    for (auto _ : state) {
        bench.clock->advance(kTickUnits);
        bench.tick();
    }
    if (!bench.displayTick.panelsResting()) state.SkipWithError("the panels did not rest");
    state.counters["cores"] = cores;
}
BENCHMARK(BM_HiddenTick)->ArgName("cores")->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);

// The picture store on the way to the first frame: made, then asked for the
// pictures the first frame shows (the tray's idle picture, the idle gauge and
// meter). "all" 1 also asks for every other picture, which is what decoding
// the whole store up front costs.
void BM_PictureStore(benchmark::State& state) {
    const bool all = state.range(0) != 0;
    for (auto _ : state) {
        // A fresh process has no decoded picture: neither has the benchmark's.
        QPixmapCache::clear();
        Images images;
        benchmark::DoNotOptimize(images.trayImage(0));
        benchmark::DoNotOptimize(images.utilizationImage(0));
        benchmark::DoNotOptimize(images.powerSavingsImage(0));
        if (all) {
            for (int i = 0; i <= Images::kMaxPercent; ++i) benchmark::DoNotOptimize(images.utilizationImage(i));
            for (int i = 0; i <= Images::kMaxSavingsLevel; ++i) benchmark::DoNotOptimize(images.powerSavingsImage(i));
            for (int i = 0; i <= Images::kMaxTrayDecile; ++i) benchmark::DoNotOptimize(images.trayImage(i));
        }
    }
}
BENCHMARK(BM_PictureStore)->ArgName("all")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The recording alone, as the main window's tick adds it to the panels' refresh: every
// core's operating point from the model and the loads from one read of the processor times.
void BM_HistoryRecordTick(benchmark::State& state) {
    const int cores = static_cast<int>(state.range(0));
    DisplayBench bench(cores);
    HistoryRecording recording(*bench.objects.model, bench.os.get(), milliseconds(200));
    std::int64_t now = 0;
    for (auto _ : state) {
        bench.clock->advance(kTickUnits);
        recording.tick(milliseconds(now += 200));
    }
    if (recording.recorder().ticks() == 0) state.SkipWithError("nothing was recorded");
    state.counters["cores"] = cores;
}
BENCHMARK(BM_HistoryRecordTick)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);

// One redraw of the History window shown (it redraws once a second): ten minutes
// recorded on `cores` cores whose loads wave, the node on view refreshed and painted.
void BM_HistoryWindowRefresh(benchmark::State& state) {
    const int cores = static_cast<int>(state.range(0));
    DisplayBench bench(cores);
    HistoryRecording recording(*bench.objects.model, bench.os.get(), milliseconds(200));
    std::int64_t now = 0;
    for (std::size_t t = 0; t < recording.recorder().capacity(); ++t) {
        bench.clock->advance(2 * kTickUnits);
        recording.tick(milliseconds(now += 200));
    }
    HistoryWindow window(recording.recorder());
    window.show();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        window.refresh();
        QCoreApplication::processEvents();
    }
    state.counters["cores"] = cores;
}
BENCHMARK(BM_HistoryWindowRefresh)->Arg(8)->Unit(benchmark::kMillisecond);

// Heap in use, as the C library counts it (Qt's pixel buffers come from it too).
std::size_t heapInUse() {
    return mallinfo2().uordblks;
}

void BM_BothViewsMemory(benchmark::State& state) {
    const int cores = static_cast<int>(state.range(0));
    std::size_t built = 0;
    std::size_t shown = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto bench = std::make_unique<DisplayBench>(cores);
        QCoreApplication::processEvents();
        const std::size_t start = heapInUse();
        state.ResumeTiming();
        bench->addCompactView();
        bench->addFullView();
        state.PauseTiming();
        built = heapInUse() - start;
        // Laid out, polished and painted once, in the full view.
        bench->window->viewWidgetStack->setCurrentWidget(bench->window->maxStackPage);
        bench->window->show();
        bench->window->adjustSize();
        bench->tick();
        shown = heapInUse() - start;
        bench.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["cores"] = cores;
    state.counters["heap_built_KiB"] = static_cast<double>(built) / 1024.0;
    state.counters["heap_shown_KiB"] = static_cast<double>(shown) / 1024.0;
    state.counters["per_core_KiB"] = static_cast<double>(built) / 1024.0 / cores;
}
BENCHMARK(BM_BothViewsMemory)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond)->Iterations(5);

// Ten minutes of every core's readings at 200 ms, as the program keeps them: the
// heap the recording takes when it is made, and what the recorder counts itself.
// Simulated machines stop at 32 processors; 48 cores are described by hand, with
// the five P-states of the bench machine, to the recorder alone.
void BM_HistoryMemory(benchmark::State& state) {
    const int cores = static_cast<int>(state.range(0));
    std::size_t heap = 0;
    std::size_t counted = 0;
    const std::size_t ticks = HistoryRecorder::capacityFor(HistoryRecorder::kDefaultWindow, milliseconds(200));
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<DisplayBench> bench;
        std::vector<HistoryCore> described;
        if (cores <= 32) {
            bench = std::make_unique<DisplayBench>(cores);
        } else {
            for (int i = 0; i < cores; ++i) {
                described.push_back(
                    {nullptr, i, i / 4, i % 4, false, {{0, 2500}, {1, 2000}, {2, 1600}, {3, 1200}, {4, 800}}});
            }
        }
        const std::size_t start = heapInUse();
        state.ResumeTiming();
        std::unique_ptr<HistoryRecording> recording;
        std::unique_ptr<HistoryRecorder> recorder;
        if (bench) {
            recording = std::make_unique<HistoryRecording>(*bench->objects.model, bench->os.get(), milliseconds(200));
        } else {
            recorder = std::make_unique<HistoryRecorder>(std::move(described), ticks);
        }
        state.PauseTiming();
        heap = heapInUse() - start;
        counted = recording ? recording->recorder().memoryBytes() : recorder->memoryBytes();
        recording.reset();
        recorder.reset();
        bench.reset();
        state.ResumeTiming();
    }
    state.counters["cores"] = cores;
    state.counters["heap_KiB"] = static_cast<double>(heap) / 1024.0;
    state.counters["recorder_KiB"] = static_cast<double>(counted) / 1024.0;
}
BENCHMARK(BM_HistoryMemory)->Arg(8)->Arg(32)->Arg(48)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
