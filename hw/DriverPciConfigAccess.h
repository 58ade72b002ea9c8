#pragma once

#include "hw/PciConfigAdapter.h"
#include "hw/ToolsDriverClient.h"

#include <memory>

namespace kestrune {

// PCI configuration space through the tools device's PCI control codes. An
// operation succeeds when its control call succeeded and the reply's status
// byte is 0; a function that does not exist answers with a nonzero status.
// Construction opens the device and throws HardwareAccessError when it cannot
// ("ORV Tools Driver failed to load.").
//
// An extended-access helper (the configuration-port and ECAM paths, which live
// above this layer) may be attached; extRead32 and extWrite32 then go to it and
// report true whatever it answers. The program's own instance has none.
class DriverPciConfigAccess final : public PciConfigAdapter {
public:
    explicit DriverPciConfigAccess(platform::ToolsDeviceOpener& os, PciConfigAccess* extHelper = nullptr);
    ~DriverPciConfigAccess() override;
    DriverPciConfigAccess(const DriverPciConfigAccess&) = delete;
    DriverPciConfigAccess& operator=(const DriverPciConfigAccess&) = delete;

    // Not owned; must outlive this object or be detached (null) first.
    void setExtHelper(PciConfigAccess* helper) { extHelper_ = helper; }
    PciConfigAccess* extHelper() const { return extHelper_; }

protected:
    bool readConfig(const PciConfigAddress& at, AccessWidth width, std::uint32_t& value) override;
    bool writeConfig(const PciConfigAddress& at, AccessWidth width, std::uint32_t value) override;
    // Reads the function's first dword.
    bool configPresent(const PciConfigAddress& at) override;

private:
    // One access at the client's call of its width and space; `value` is read
    // into, or written.
    bool transfer(const PciConfigAddress& at, AccessWidth width, std::uint32_t& value, bool write);

    std::unique_ptr<ToolsDriverClient> client_;
    PciConfigAccess* extHelper_;
};

} // namespace kestrune
