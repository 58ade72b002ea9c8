#pragma once

#include "sim/machine/BuiltinMachines.h"
#include "sim/machine/MachineFile.h"
#include "sim/os/SimPlatform.h"

#include <memory>
#include <string>

namespace kestrune::test {

// A simulated platform from JSON text, on a clock that moves only when told.
inline std::unique_ptr<sim::SimPlatform> simFromJson(const std::string& json,
                                                     std::shared_ptr<sim::ManualClock> clock = nullptr) {
    if (!clock) clock = std::make_shared<sim::ManualClock>();
    return std::make_unique<sim::SimPlatform>(sim::parseMachine(json, "test.json"), clock);
}

inline std::unique_ptr<sim::SimPlatform> simBuiltin(const std::string& name,
                                                    std::shared_ptr<sim::ManualClock> clock = nullptr) {
    if (!clock) clock = std::make_shared<sim::ManualClock>();
    return std::make_unique<sim::SimPlatform>(sim::loadBuiltinMachine(name), clock);
}

} // namespace kestrune::test
