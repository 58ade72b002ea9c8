#include "ui/NorthbridgeSource.h"

#include "cpu/ProcessorModel.h"

namespace kestrune {

NorthbridgeValues readNorthbridge(ProcessorModel& model, int processorFamily, int node) {
    NorthbridgeValues values;
    const CoreInfo* core = model.findCore(model.coreAt(node, 0));
    if (processorFamily == 0x10) {
        const PstateRecord record = model.currentPstate(core);
        values.frequencyMhz = model.nbFrequencyMhz(record);
        values.volts = model.nbVoltage(record);
    } else if (processorFamily == 0x11) {
        values.volts = model.nbVoltageOfCore(core);
        values.frequencyMhz = model.memClockMhz(core);
    }
    return values;
}

bool northbridgeShowsFrequencyOnly(const ProcessorModel& model, int processorFamily, int node) {
    return processorFamily == 0x10 && model.nodeF3xA0Bit8(node);
}

} // namespace kestrune
