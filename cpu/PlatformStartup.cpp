#include "cpu/PlatformStartup.h"

#include "acpi/AcpiTableDirectory.h"
#include "acpi/PssPackageReader.h"
#include "cpu/Family0FhPstateListBuilder.h"
#include "cpu/Family0FhPstateRegisters.h"
#include "cpu/Family10hPstateListBuilder.h"
#include "cpu/Family10hPstateRegisters.h"
#include "cpu/HtLinkMap.h"
#include "cpu/PCI_gen.h"
#include "hw/DriverIoPortAccess.h"
#include "hw/DriverMmioAccess.h"
#include "hw/DriverMsrAccess.h"
#include "hw/DriverPciConfigAccess.h"
#include "hw/DriverPhysicalMemoryAccess.h"
#include "hw/HardwareAccessError.h"

namespace kestrune {

PlatformObjects::PlatformObjects() = default;
PlatformObjects::~PlatformObjects() = default;

bool initialisePlatform(platform::Platform& os, UserMessages& messages, PlatformObjects& objects) {
    objects.topology = ProcessorTopology::discover(os);
    objects.platform = std::make_unique<HardwarePlatform>(objects.topology.get(), os);
    HardwarePlatform& hw = *objects.platform;
    objects.driverPci = std::make_unique<DriverPciConfigAccess>(os);

    const auto& cores = objects.topology->cores;
    for (const CoreInfo& core : cores) hw.memory[&core] = std::make_unique<DriverPhysicalMemoryAccess>(os, core);
    for (const CoreInfo& core : cores) hw.ioPorts[&core] = std::make_unique<DriverIoPortAccess>(os, core);
    for (const CoreInfo& core : cores) hw.msr[&core] = std::make_unique<DriverMsrAccess>(os, core);
    for (const CoreInfo& core : cores) hw.mmio[&core] = std::make_unique<DriverMmioAccess>(os, core);
    for (const CoreInfo& core : cores) {
        hw.cpuid[&core] = std::make_unique<NativeCpuidAccess>(os, core.osProcessorIndex);
    }

    objects.pci = std::make_unique<PCI_gen>(hw, objects.driverPci.get());
    hw.pci = objects.pci.get();

    objects.model = std::make_unique<ProcessorModel>(&hw);
    ProcessorModel& model = *objects.model;
    for (const CoreInfo& core : cores) {
        model.identities[&core] = std::make_unique<CoreIdentity>(hw.cpuidOf(&core), &core, hw.pci);
    }
    if (const CoreInfo* first = hw.firstCore(); first && model.identities.count(first)) {
        model.processorFamily = model.identities[first]->family();
        model.revisionIndex = model.identities[first]->revisionIndex();
    }

    if (!model.supportCheck(messages)) return false;

    for (const CoreInfo& core : cores) {
        const auto bit = static_cast<platform::AffinityMask>(core.osProcessorIndex % platform::kMaxProcessors);
        hw.utilization[&core] = std::make_unique<UtilizationSampler>(os, platform::AffinityMask{1} << bit);
    }

    for (const CoreInfo& core : cores) {
        try {
            const AcpiTableDirectory tables(*hw.memoryOf(&core));
            model.acpiReaders[&core] = std::make_unique<PssPackageReader>(tables);
        } catch (const AcpiTableError& e) {
            // Firmware tables the directory cannot follow end the start-up like a missing driver.
            throw HardwareAccessError(e.what());
        }
    }

    auto links = std::make_unique<HtLinkMap>(*hw.pci);
    HtLinkMap* linkMap = links.get();
    model.linkMap = std::move(links);

    model.powerSchemes = makePowerSchemeControl(os);
    if (model.powerSchemes) model.savedScheme = model.powerSchemes->activeSchemeName();

    for (const CoreInfo& core : cores) {
        MsrAccess* msr = hw.msrOf(&core);
        CoreIdentity* identity = model.identities[&core].get();
        PstatePackageSource* pss = model.acpiReaders[&core].get();
        if (model.processorFamily < 0x10) {
            auto registers = std::make_unique<Family0FhPstateRegisters>(os, msr, core, identity);
            model.builders[&core] = std::make_unique<Family0FhPstateListBuilder>(std::move(registers), msr, core,
                                                                                  identity, pss, hw.pci, linkMap);
        } else {
            auto registers = std::make_unique<Family10hPstateRegisters>(msr, hw.pci, core, identity);
            model.builders[&core] = std::make_unique<Family10hPstateListBuilder>(std::move(registers), msr, core,
                                                                                  identity, pss, hw.pci, linkMap);
        }
    }
    if (model.processorFamily >= 0x10) {
        // The display reads the operating point from C001_0071h, not through the P-state MSRs.
        for (auto& [core, builder] : model.builders) {
            static_cast<Family10hPstateRegisters&>(builder->registers()).setUsePstateMsrs(false);
        }
    }

    model.saveHardwareState();
    for (const CoreInfo& core : cores) model.setPstateList(&core, PstateListType::AcpiPss);
    return true;
}

void teardownPlatform(PlatformObjects& objects) {
    if (objects.model) {
        objects.model->restoreHardwareState();
        objects.model.reset();
    }
    // The PCI access refers to the platform's access objects, so it goes before them.
    objects.pci.reset();
    if (objects.platform) objects.platform->pci = nullptr;
    objects.platform.reset();
    objects.driverPci.reset();
    objects.topology.reset();
}

} // namespace kestrune
