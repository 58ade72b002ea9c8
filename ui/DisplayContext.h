#pragma once

namespace kestrune {

namespace platform {
class ProcessorTimesSource;
}

class DisplayTick;
class Images;
class ProcessorModel;

// Everything a display widget shows comes through this record. Built once at
// start-up and handed by pointer to the main window and every display widget,
// none of which owns it.
struct DisplayContext {
    int processorFamily = -1;                   // the CPUID family of OS processor 0
    ProcessorModel* processorModel = nullptr;
    Images* images = nullptr;                   // null when the store could not be made
    // The clock the panels refresh on; the panels made while it is null refresh
    // only when called.
    DisplayTick* tick = nullptr;
    // The operating system's processor times, for the history's loads; null: they are unknown.
    platform::ProcessorTimesSource* processorTimes = nullptr;
};

} // namespace kestrune
