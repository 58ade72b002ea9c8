#pragma once

#include "cpu/HardwarePlatform.h"
#include "cpu/ProcessorModel.h"
#include "cpu/UserMessages.h"
#include "hw/ProcessorTopology.h"
#include "platform/Platform.h"

#include <memory>

namespace kestrune {

class PCI_gen;

// The objects that represent the machine, built once at start-up and kept
// for the life of the process.
struct PlatformObjects {
    PlatformObjects();
    ~PlatformObjects();
    PlatformObjects(const PlatformObjects&) = delete;
    PlatformObjects& operator=(const PlatformObjects&) = delete;

    std::unique_ptr<ProcessorTopology> topology;
    std::unique_ptr<HardwarePlatform> hardware;
    std::unique_ptr<PciConfigAccess> driverPci;  // the tools device's own PCI access
    std::unique_ptr<PCI_gen> pci;                // the PCI access everybody uses
    std::unique_ptr<ProcessorModel> model;
};

// Builds the machine's object graph in its fixed order: topology, access
// objects, PCI access, model and identities, the per-core support check,
// samplers, ACPI P-state packages, link map, power schemes, P-state registers
// and list builders, the saved hardware state, and each core's P-state list.
//
// False when the support check failed (it has told the user why). Throws
// HardwareAccessError when an access object cannot be made or the firmware's
// tables cannot be read.
bool initialisePlatform(platform::Platform& os, UserMessages& messages, PlatformObjects& objects);

// After a failed start-up: puts back the hardware state saved so far, then
// destroys what was built.
void teardownPlatform(PlatformObjects& objects);

} // namespace kestrune
