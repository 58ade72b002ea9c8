#pragma once

#include "cpu/PlatformStartup.h"
#include "sim/machine/BuiltinMachines.h"
#include "sim/machine/MachineFile.h"
#include "sim/os/SimPlatform.h"
#include "ui/DisplayContext.h"
#include "ui/Images.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPixmap>

#include <memory>
#include <stdexcept>
#include <string>

namespace kestrune::test {

// A simulated machine, started as the program starts it, on a clock that moves
// only when told (so readings hold still between refreshes), with the display's
// context over it.
class DisplayMachine {
public:
    // `machine` is a built-in name, or a machine file's text when it starts with "{".
    explicit DisplayMachine(const std::string& machine) : clock_(std::make_shared<sim::ManualClock>()) {
        sim::MachineDescription description = machine.rfind('{', 0) == 0 ? sim::parseMachine(machine, "test.json")
                                                                          : sim::loadBuiltinMachine(machine);
        sim_ = std::make_unique<sim::SimPlatform>(std::move(description), clock_);
        Messages messages;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const bool started = initialisePlatform(*sim_, messages, objects_);
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        if (!started) throw std::runtime_error("the machine did not start: " + messages.last);
        ProcessorModel& model = *objects_.model;
        context = DisplayContext{model.familyOf(model.findCore(0)), &model, &images};
    }

    ProcessorModel& model() { return *objects_.model; }
    const ProcessorTopology& topology() const { return *objects_.topology; }
    const NodeInfo* node(int index) const { return &objects_.topology->nodes.at(static_cast<std::size_t>(index)); }
    const CoreInfo* core(int osIndex) { return model().findCore(osIndex); }
    sim::SimPlatform& sim() { return *sim_; }
    // Moves the machine's time on, so that the next utilization samples cover it.
    void advanceMs(int milliseconds) { clock_->advance(std::int64_t{milliseconds} * 10'000); }
    // Asks processor `osIndex` for P-state `pstate`; the status shows it at the next reading.
    void requestPstate(int osIndex, int pstate) {
        ASSERT_TRUE(sim_->hardware().writeMsr(osIndex, 0xC0010062u, static_cast<std::uint64_t>(pstate)));
    }

    Images images;
    DisplayContext context;

private:
    struct Messages final : UserMessages {
        std::string last;
        void critical(const std::string& text) override { last = text; }
    };

    std::shared_ptr<sim::ManualClock> clock_;
    std::unique_ptr<sim::SimPlatform> sim_;
    PlatformObjects objects_;
};

// A family 10h machine whose cores hold still: no governor, three P-states
// (2200 MHz at 1.350 V, 1800 MHz at 1.300 V, 800 MHz at 1.250 V), node 0 with
// three cores starting in P0, P1 and P2 at constant loads of 50, 51 and 52 %,
// node 1 with two cores in P0 at 1 and 2 %.
inline const char* const kSteadyMachine = R"({
  "cpu": {"family": "0x10", "model": 2, "stepping": 3, "brand": "  Steady Test Processor"},
  "pstates": {"governor": false,
              "definitions": [{"fid": "0x06", "vid": "0x10", "nbVid": "0x20"},
                              {"fid": "0x02", "vid": "0x14", "nbVid": "0x20"},
                              {"fid": "0x00", "did": 1, "vid": "0x18", "nbDid": 1, "nbVid": "0x24"}]},
  "nodes": [{"cores": 3}, {"cores": 2}],
  "processors": [
    {"os": 0, "apic": 0, "node": 0, "pstates": {"start": 0}, "load": {"kind": "constant", "percent": 50}},
    {"os": 1, "apic": 1, "node": 0, "pstates": {"start": 1}, "load": {"kind": "constant", "percent": 51}},
    {"os": 2, "apic": 2, "node": 0, "pstates": {"start": 2}, "load": {"kind": "constant", "percent": 52}},
    {"os": 3, "apic": 4, "node": 1, "load": {"kind": "constant", "percent": 1}},
    {"os": 4, "apic": 5, "node": 1, "load": {"kind": "constant", "percent": 2}}
  ]})";

// Whether a label shows exactly the given picture.
inline bool showsPicture(const QLabel* label, const QPixmap& picture) {
    return !picture.isNull() && label->pixmap().toImage() == picture.toImage();
}

} // namespace kestrune::test
