#pragma once

namespace kestrune {

class ProcessorModel;

// Where a node's north-bridge values come from: family 10h decodes them from
// the current P-state of the node's first core, family 11h reads the north
// bridge's voltage and the memory clock; any other family has neither (0, 0.0).
struct NorthbridgeValues {
    int frequencyMhz = 0;
    float volts = 0.0f;
};
NorthbridgeValues readNorthbridge(ProcessorModel& model, int processorFamily, int node);

// Family 10h with F3xA0 bit 8 set: the north bridge has no voltage of its own to show.
bool northbridgeShowsFrequencyOnly(const ProcessorModel& model, int processorFamily, int node);

} // namespace kestrune
