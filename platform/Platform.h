#pragma once

#include "platform/CpufreqGovernorControl.h"
#include "platform/OsVersion.h"
#include "platform/PowerSchemeAnnouncements.h"
#include "platform/PowerSchemeCalls.h"
#include "platform/ProcessorPlacement.h"
#include "platform/ProcessorTimesSource.h"
#include "platform/SchemeTool.h"
#include "platform/ToolsDeviceOpener.h"

namespace kestrune::platform {

// The way the operating system lets a program choose its power scheme.
enum class PowerSchemeFacility {
    None,              // there is none
    IndexedSchemes,    // power-management calls naming schemes by a small index (OS major version 5 and older)
    SchemeTool,        // the scheme tool, run by command line (OS major version 6 and later)
    CpufreqGovernors,  // the Linux cpufreq governors
};

// The whole operating system as one object: every facet the program uses,
// and which of the power-scheme facilities it really has. One implementation
// talks to the real host, the other is a simulated machine; nothing above this
// layer knows which one it has.
//
// Only the places that assemble the program's objects (start-up, the choice of
// the power-scheme control) take the whole of it; everything else takes the
// facet it uses, so that a test fakes only that.
class Platform : public ProcessorPlacement,
                 public ProcessorTimesSource,
                 public ToolsDeviceOpener,
                 public OsVersion,
                 public PowerSchemeCalls,
                 public PowerSchemeAnnouncements,
                 public SchemeTool {
public:
    ~Platform() override = default;

    // A platform without any power-scheme facility keeps the answers below:
    // none, and no governors.
    virtual PowerSchemeFacility powerSchemeFacility() { return PowerSchemeFacility::None; }
    // The cpufreq governors of the host, or null where there are none.
    virtual CpufreqGovernorControl* cpufreqGovernors() { return nullptr; }
    // A platform that cannot announce changes of the active power scheme keeps this
    // answer: none, so the program learns of a change only when it asks.
    std::unique_ptr<Subscription> announceSchemeChanges(std::function<void()>) override { return nullptr; }
};

} // namespace kestrune::platform
