#include "cpu/PlatformStartup.h"

#include "acpi/AcpiTableDirectory.h"
#include "acpi/PssPackageReader.h"
#include "cpu/BoostStates.h"
#include "cpu/Family0FhPstateListBuilder.h"
#include "cpu/Family0FhPstateRegisters.h"
#include "cpu/Family10hPstateListBuilder.h"
#include "cpu/Family10hPstateRegisters.h"
#include "cpu/HtLinkMap.h"
#include "cpu/PCI_gen.h"
#include "cpu/PlatformAssembly.h"
#include "hw/DriverIoPortAccess.h"
#include "hw/DriverMmioAccess.h"
#include "hw/DriverMsrAccess.h"
#include "hw/DriverPciConfigAccess.h"
#include "hw/DriverPhysicalMemoryAccess.h"
#include "hw/HardwareAccessError.h"
#include "power/PowerSchemeFactory.h"

#include <algorithm>

namespace kestrune {

PlatformObjects::PlatformObjects() = default;
PlatformObjects::~PlatformObjects() = default;

bool initialisePlatform(platform::Platform& os, UserMessages& messages, PlatformObjects& objects) {
    objects.topology = ProcessorTopology::discover(os);
    objects.hardware = std::make_unique<HardwarePlatform>(*objects.topology, os);
    HardwarePlatform& hardware = *objects.hardware;
    HardwarePlatform::Assembly hardwareIn(hardware);
    objects.driverPci = std::make_unique<DriverPciConfigAccess>(os);

    const auto& cores = objects.topology->cores;
    // One kind after the other, each for every core: every object opens its own connection to the tools device.
    for (const CoreInfo& core : cores) {
        hardwareIn.setMemory(core, std::make_unique<DriverPhysicalMemoryAccess>(os, os, core));
    }
    for (const CoreInfo& core : cores) hardwareIn.setIoPorts(core, std::make_unique<DriverIoPortAccess>(os, os, core));
    for (const CoreInfo& core : cores) hardwareIn.setMsr(core, std::make_unique<DriverMsrAccess>(os, os, core));
    for (const CoreInfo& core : cores) hardwareIn.setMmio(core, std::make_unique<DriverMmioAccess>(os, os, core));
    for (const CoreInfo& core : cores) {
        hardwareIn.setCpuid(core, std::make_unique<NativeCpuidAccess>(os, core.osProcessorIndex));
    }

    objects.pci = std::make_unique<PCI_gen>(hardware, objects.driverPci.get());
    hardwareIn.setPci(objects.pci.get());
    PciConfigAccess* pci = hardware.pci();

    objects.model = std::make_unique<ProcessorModel>(hardware);
    ProcessorModel& model = *objects.model;
    ProcessorModel::Assembly modelIn(model);
    for (const CoreInfo& core : cores) {
        modelIn.setIdentity(core, std::make_unique<CoreIdentity>(hardware.cpuidOf(&core), &core, pci));
    }
    if (const CoreIdentity* first = model.identity(hardware.firstCore())) {
        modelIn.setProcessorFamily(first->family(), first->revisionIndex());
    }

    if (!model.supportCheck(messages)) return false;

    // One sample of every processor's times, taken now for all the cores' first values.
    ProcessorTimesSample* times = hardwareIn.setProcessorTimes(std::make_unique<ProcessorTimesSample>(os, os));
    times->take();
    for (const CoreInfo& core : cores) {
        const auto bit = static_cast<platform::AffinityMask>(core.osProcessorIndex % platform::kMaxProcessors);
        hardwareIn.setUtilization(core, std::make_unique<UtilizationSampler>(*times, platform::AffinityMask{1} << bit));
    }

    for (const CoreInfo& core : cores) {
        try {
            const AcpiTableDirectory tables(*hardware.memoryOf(&core));
            modelIn.setAcpiReader(core, std::make_unique<PssPackageReader>(tables));
        } catch (const AcpiTableError& e) {
            // Firmware tables the directory cannot follow end the start-up like a missing driver.
            throw HardwareAccessError(e.what());
        }
    }

    auto links = std::make_unique<HtLinkMap>(*pci);
    HtLinkMap* linkMap = links.get();
    modelIn.setLinkMap(std::move(links));

    modelIn.setPowerSchemes(makePowerSchemeControl(os));

    // Boost states are a property of the node: read once, from its first core's point of view.
    std::vector<int> boostStates(objects.topology->nodes.size(), 0);
    if (model.processorFamily() >= 0x10) {
        for (const NodeInfo& node : objects.topology->nodes) {
            const auto present = [](const CoreInfo* c) { return c != nullptr; };
            const auto first = std::find_if(node.cores.begin(), node.cores.end(), present);
            const CoreIdentity* identity = first == node.cores.end() ? nullptr : model.identity(*first);
            const auto index = static_cast<std::size_t>(node.nodeIndex);
            if (identity && node.nodeIndex >= 0 && index < boostStates.size()) {
                boostStates[index] = readNumBoostStates(*identity, pci, node.nodeIndex);
            }
        }
    }
    modelIn.setBoostStates(boostStates);

    const int family = model.processorFamily();
    for (const CoreInfo& core : cores) {
        MsrAccess* msr = hardware.msrOf(&core);
        CoreIdentity* identity = modelIn.identityOf(core);
        PstatePackageSource* pss = modelIn.acpiReaderOf(core);
        if (family < 0x10) {
            auto registers = std::make_unique<Family0FhPstateRegisters>(os, os, msr, core, identity);
            modelIn.setBuilder(core, std::make_unique<Family0FhPstateListBuilder>(std::move(registers), msr, core,
                                                                                 identity, pss, pci, linkMap));
        } else {
            auto registers = std::make_unique<Family10hPstateRegisters>(msr, pci, core, identity);
            auto builder = std::make_unique<Family10hPstateListBuilder>(std::move(registers), msr, core, identity, pss,
                                                                        pci, linkMap);
            // The display reads the operating point from C001_0071h, not through the P-state MSRs.
            builder->registers10h().setUsePstateMsrs(false);
            builder->registers10h().setBoostStates(model.boostStates(core.node ? core.node->nodeIndex : 0));
            modelIn.setBuilder(core, std::move(builder));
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
    // The PCI access refers to the registry's access objects, so it goes before them.
    objects.pci.reset();
    if (objects.hardware) HardwarePlatform::Assembly(*objects.hardware).setPci(nullptr);
    objects.hardware.reset();
    objects.driverPci.reset();
    objects.topology.reset();
}

} // namespace kestrune
