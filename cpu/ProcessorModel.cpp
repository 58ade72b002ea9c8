#include "cpu/ProcessorModel.h"

#include "cpu/Family10hPstateListBuilder.h"
#include "cpu/Family10hPstateRegisters.h"
#include "cpu/NorthBridge.h"

namespace kestrune {

namespace {

constexpr std::uint8_t kF3xA0 = 0xA0;
constexpr std::uint8_t kF3xD8 = 0xD8;

} // namespace

ProcessorModel::ProcessorModel(HardwarePlatform& hardware) : hardware_(&hardware) {}

// Builders hold registers that refer to identities; they go first.
ProcessorModel::~ProcessorModel() {
    builders_.clear();
    acpiReaders_.clear();
    identities_.clear();
}

PstateListBuilder* ProcessorModel::builderOf(const CoreInfo* core) const {
    return findPerCore(builders_, core);
}

Family10hPstateListBuilder* ProcessorModel::builder10hOf(const CoreInfo* core) const {
    // Only the family 10h branch of the start-up makes builders while the family is 10h or above.
    return processorFamily_ >= 0x10 ? static_cast<Family10hPstateListBuilder*>(builderOf(core)) : nullptr;
}

Family10hPstateRegisters* ProcessorModel::firstRegisters10h() const {
    if (builders_.empty()) return nullptr;
    Family10hPstateListBuilder* first = builder10hOf(builders_.begin()->first);
    return first ? &first->registers10h() : nullptr;
}

CoreIdentity* ProcessorModel::identityOf(const CoreInfo* core) const {
    return findPerCore(identities_, core);
}

int ProcessorModel::firstCoreFamily() const {
    const CoreIdentity* first = identityOf(hardware_->firstCore());
    return first ? first->family() : -1;
}

const ProcessorTopology& ProcessorModel::topology() const {
    return hardware_->topology();
}

const CoreIdentity* ProcessorModel::identity(const CoreInfo* core) const {
    return identityOf(core);
}

const PstateListBuilder* ProcessorModel::builder(const CoreInfo* core) const {
    return builderOf(core);
}

const PstatePackageSource* ProcessorModel::acpiReader(const CoreInfo* core) const {
    return findPerCore(acpiReaders_, core);
}

PstateRecord ProcessorModel::currentPstate(const CoreInfo* core) {
    PstateListBuilder* b = builderOf(core);
    return b ? b->registers().currentOperatingPoint(false) : PstateRecord{};
}

int ProcessorModel::frequencyMhz(const CoreInfo* core, const PstateRecord& record) {
    PstateListBuilder* b = builderOf(core);
    return b ? b->registers().frequencyMhz(record) : 0;
}

float ProcessorModel::coreVoltage(const CoreInfo* core, const PstateRecord& record) {
    PstateListBuilder* b = builderOf(core);
    return b ? b->registers().coreVoltage(record) : 0.0f;
}

int ProcessorModel::nbFrequencyMhz(const PstateRecord& record) {
    Family10hPstateRegisters* r = firstRegisters10h();
    return r ? r->nbFrequencyMhz(record) : 0;
}

float ProcessorModel::nbVoltage(const PstateRecord& record) {
    Family10hPstateRegisters* r = firstRegisters10h();
    return r ? r->nbVoltage(record) : 0.0f;
}

float ProcessorModel::nbVoltageOfCore(const CoreInfo* core) {
    if (processorFamily_ != 0x11) return 0.0f;
    Family10hPstateListBuilder* b = builder10hOf(core);
    if (!b) return 0.0f;
    Family10hPstateRegisters& registers = b->registers10h();
    PstateRecord record;
    record.nbVid = registers.nbVidRegister();
    return registers.nbVoltage(record);
}

int ProcessorModel::memClockMhz(const CoreInfo* core) {
    if (processorFamily_ != 0x11) return 0;
    Family10hPstateListBuilder* b = builder10hOf(core);
    return b ? b->registers10h().memClockMhz() : 0;
}

std::vector<PstateRecord> ProcessorModel::pstateList(const CoreInfo* core) const {
    const auto it = lists_.find(core);
    return it == lists_.end() ? std::vector<PstateRecord>{} : it->second;
}

int ProcessorModel::boostStates(int node) const {
    if (node < 0 || static_cast<std::size_t>(node) >= nodeBoostStates_.size()) return 0;
    return nodeBoostStates_[static_cast<std::size_t>(node)];
}

bool ProcessorModel::nodeF3xA0Bit8(int node) const {
    return processorFamily_ >= 0x10 && node >= 0 && static_cast<std::size_t>(node) < nodeA0Bit8_.size() &&
           nodeA0Bit8_[static_cast<std::size_t>(node)];
}

int ProcessorModel::familyOf(const CoreInfo* core) const {
    const CoreIdentity* id = identityOf(core);
    return id ? id->family() : -1;
}

std::optional<std::string> ProcessorModel::brandString(const CoreInfo* core) const {
    const CoreIdentity* id = identityOf(core);
    if (!id) return std::nullopt;
    char buffer[256] = {};
    id->brandString(buffer);
    return std::string(buffer);
}

void ProcessorModel::sampleProcessorTimes() {
    if (ProcessorTimesSample* times = hardware_->processorTimes()) times->take();
}

int ProcessorModel::utilization(const CoreInfo* core) {
    UtilizationSampler* sampler = hardware_->utilizationOf(core);
    return sampler ? sampler->sample() : -1;
}

int ProcessorModel::coreAt(int row, int column) const {
    const ProcessorTopology& t = topology();
    if (row < 0 || row >= static_cast<int>(t.nodes.size())) return -1;
    const NodeInfo& node = t.nodes[static_cast<std::size_t>(row)];
    if (column < 0 || column >= static_cast<int>(node.cores.size())) return -1;
    const CoreInfo* core = node.cores[static_cast<std::size_t>(column)];
    return core ? core->osProcessorIndex : -1;
}

const CoreInfo* ProcessorModel::findCore(int osIndex) const {
    for (const CoreInfo& core : topology().cores) {
        if (core.osProcessorIndex == osIndex) return &core;
    }
    return nullptr;
}

bool ProcessorModel::supportCheck(UserMessages& messages) {
    std::string message;
    bool allSupported = true;
    const auto& cores = topology().cores;
    for (std::size_t i = 0; i < cores.size(); ++i) {
        const CoreIdentity* id = identityOf(&cores[i]);
        if (!id || !id->canTransitionPstates()) {
            // The number is the position in APIC order, not the OS processor index.
            message += messages.translate("ERROR: CPU") + std::to_string(i) +
                       messages.translate(" is a desktop part and does not support P-state transitioning.\n");
            allSupported = false;
        }
    }
    if (allSupported) return true;
    message.pop_back();
    messages.critical(message);
    return false;
}

bool ProcessorModel::setPstateList(const CoreInfo* core, PstateListType type) {
    PstateListBuilder* builder = builderOf(core);
    if (!builder) return false;
    const bool family10h = processorFamily_ >= 0x10;
    if (family10h && (type == PstateListType::AcpiPss || type == PstateListType::PstateMsrs)) restoreDefinitions();

    std::vector<PstateRecord> list = builder->buildList(type);
    if (!list.empty()) {
        lists_[core] = std::move(list);
        return true;
    }
    if (!family10h) {
        if (type == PstateListType::AcpiPss) setPstateList(core, PstateListType::Synthesized);
    } else if (type == PstateListType::AcpiPss) {
        restoreDefinitions();
        setPstateList(core, PstateListType::PstateMsrs);
    } else if (type == PstateListType::PstateMsrs) {
        setPstateList(core, PstateListType::ConfigRegisters);
    }
    return false;
}

void ProcessorModel::restoreDefinitions() {
    if (processorFamily_ < 0x10) return;
    for (const auto& [core, records] : savedDefinitions_) {
        Family10hPstateListBuilder* builder = builder10hOf(core);
        if (!builder) continue;
        for (const PstateRecord& record : records) builder->writeDefinition(record, true);
    }
}

bool ProcessorModel::readNorthBridge(int node, std::uint8_t function, std::uint8_t reg, std::uint32_t& value) const {
    PciConfigAccess* pci = hardware_->pci();
    return pci && pci->read(0, northBridgeDevice(node), function, reg, value);
}

bool ProcessorModel::writeNorthBridge(int node, std::uint8_t function, std::uint8_t reg, std::uint32_t value) const {
    PciConfigAccess* pci = hardware_->pci();
    return pci && pci->write(0, northBridgeDevice(node), function, reg, value);
}

void ProcessorModel::saveHardwareState() {
    savedOperatingPoints_.clear();
    const bool family10h = processorFamily_ >= 0x10;
    for (const CoreInfo& core : topology().cores) {
        PstateListBuilder* builder = builderOf(&core);
        if (!builder) continue;
        if (family10h) savedDefinitions_[&core] = builder->buildList(PstateListType::PstateMsrs);
        savedOperatingPoints_[&core] = builder->registers().currentOperatingPoint(false);
    }

    const int nodes = topology().nodeCount;
    savedNodeBits_.clear();
    if (family10h && hardware_->pci()) {
        for (int n = 0; n < nodes; ++n) {
            std::uint32_t a0 = 0;
            std::uint32_t d8 = 0;
            readNorthBridge(n, 3, kF3xA0, a0);
            readNorthBridge(n, 3, kF3xD8, d8);
            savedNodeBits_.push_back({static_cast<std::uint8_t>((a0 >> 29) & 1),
                                      static_cast<std::uint8_t>((a0 >> 11) & 7),
                                      static_cast<std::uint8_t>((d8 >> 4) & 7), static_cast<std::uint8_t>(d8 & 7)});
        }
    }

    if (powerSchemes_) savedScheme_ = powerSchemes_->activeSchemeName();

    if (family10h && hardware_->pci()) {
        nodeA0Bit8_.clear();
        for (int n = 0; n < nodes; ++n) {
            std::uint32_t a0 = 0;
            readNorthBridge(n, 3, kF3xA0, a0);
            nodeA0Bit8_.push_back(((a0 >> 8) & 1) != 0);
        }
    }

    if (firstCoreFamily() == 0x11) {
        Family10hPstateListBuilder* builder = processorFamily_ == 0x11 ? builder10hOf(findCore(0)) : nullptr;
        savedNbVid_ = builder ? builder->registers10h().nbVidRegister() : 0;
    }
}

void ProcessorModel::restoreHardwareState() {
    if (processorFamily_ >= 0x10) {
        restoreDefinitions();
        for (std::size_t n = 0; n < savedNodeBits_.size(); ++n) {
            const SavedNodeBits& saved = savedNodeBits_[n];
            const int node = static_cast<int>(n);
            std::uint32_t a0 = 0;
            if (readNorthBridge(node, 3, kF3xA0, a0)) {
                a0 = (a0 & 0xDFFFC7FFu) | std::uint32_t{saved.a0Bit29} << 29 | std::uint32_t{saved.a0Bits13to11} << 11;
                writeNorthBridge(node, 3, kF3xA0, a0);
            }
            std::uint32_t d8 = 0;
            if (readNorthBridge(node, 3, kF3xD8, d8)) {
                d8 = (d8 & ~7u) | saved.d8Bits2to0;
                if (processorFamily_ == 0x10) d8 = (d8 & ~0x70u) | std::uint32_t{saved.d8Bits6to4} << 4;
                writeNorthBridge(node, 3, kF3xD8, d8);
            }
        }
        if (firstCoreFamily() == 0x11 && processorFamily_ == 0x11) {
            if (Family10hPstateListBuilder* builder = builder10hOf(findCore(0))) {
                PstateRecord record;
                record.nbVid = savedNbVid_;
                builder->registers10h().setNbVidRegister(record);
            }
        }
    }
    for (const auto& [core, record] : savedOperatingPoints_) {
        if (PstateListBuilder* builder = builderOf(core)) builder->registers().goToOperatingPoint(record, false);
    }
    if (powerSchemes_) powerSchemes_->setActiveScheme(savedScheme_);
}

} // namespace kestrune
