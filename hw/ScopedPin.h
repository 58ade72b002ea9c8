#pragma once

#include "platform/ProcessorPlacement.h"

namespace kestrune {

// The pinning rule every per-processor operation follows: unless `noPin`, read
// the process mask, run the calling thread on processor `core` alone, and when
// the operation is over set the thread back to the process mask (not to the
// mask it had before, so a caller's own pinning is lost).
class ScopedPin {
public:
    ScopedPin(platform::ProcessorPlacement& os, int core, bool noPin) : os_(os), active_(!noPin) {
        if (active_) {
            processMask_ = os_.processAffinityMask();
            os_.setThreadAffinityMask(maskOf(core));
        }
    }
    ~ScopedPin() {
        if (active_) os_.setThreadAffinityMask(processMask_);
    }
    ScopedPin(const ScopedPin&) = delete;
    ScopedPin& operator=(const ScopedPin&) = delete;

    static platform::AffinityMask maskOf(int core) {
        return core >= 0 && core < platform::kMaxProcessors ? platform::AffinityMask{1} << core : 0;
    }

private:
    platform::ProcessorPlacement& os_;
    bool active_;
    platform::AffinityMask processMask_ = 0;
};

} // namespace kestrune
