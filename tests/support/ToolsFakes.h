#pragma once

#include "platform/ProcessorPlacement.h"
#include "platform/ToolsDeviceOpener.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::test {

// Bytes from hex text; spaces are ignored ("04 28 F0 FF").
inline std::vector<std::uint8_t> hexBytes(std::string_view text) {
    std::vector<std::uint8_t> out;
    int high = -1;
    for (char c : text) {
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0) continue;
        if (high < 0) {
            high = d;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | d));
            high = -1;
        }
    }
    return out;
}

inline std::string toHex(const std::vector<std::uint8_t>& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) s += ' ';
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

// A zero buffer of `size` bytes with hex patches at given offsets.
struct Patch {
    std::size_t offset;
    const char* hex;
};
inline std::vector<std::uint8_t> patched(std::size_t size, std::initializer_list<Patch> patches) {
    std::vector<std::uint8_t> b(size, 0);
    for (const Patch& p : patches) {
        const auto bytes = hexBytes(p.hex);
        std::memcpy(b.data() + p.offset, bytes.data(), bytes.size());
    }
    return b;
}

// What a RecordingToolsDevice saw; shared so that tests can read it after the
// client has closed (destroyed) the device.
struct DeviceLog {
    struct Call {
        std::uint32_t code;
        std::vector<std::uint8_t> input;
        std::uint32_t outputSize;
        platform::AffinityMask threadMask;
    };
    std::vector<Call> calls;
    int opens = 0;
    int closes = 0;
    // Answers a call: `reply` starts as the output buffer's contents (the request,
    // for the codes whose input and output are one buffer). False fails the call
    // with `osError`. Null: every call succeeds and changes nothing.
    std::function<bool(std::uint32_t code, std::vector<std::uint8_t>& reply, std::uint32_t& osError)> respond;
};

class RecordingToolsDevice final : public platform::ToolsDevice {
public:
    RecordingToolsDevice(std::shared_ptr<DeviceLog> log, std::function<platform::AffinityMask()> mask)
        : log_(std::move(log)), mask_(std::move(mask)) {
        ++log_->opens;
    }
    ~RecordingToolsDevice() override { ++log_->closes; }

    bool control(std::uint32_t code, const void* input, std::uint32_t inputSize, void* output,
                 std::uint32_t outputSize, std::uint32_t& bytesReturned, std::uint32_t& osError) override {
        const auto* in = static_cast<const std::uint8_t*>(input);
        log_->calls.push_back({code, std::vector<std::uint8_t>(in, in + inputSize), outputSize, mask_()});
        auto* out = static_cast<std::uint8_t*>(output);
        std::vector<std::uint8_t> reply(out, out + outputSize);
        osError = 0;
        if (log_->respond && !log_->respond(code, reply, osError)) return false;
        std::memcpy(out, reply.data(), outputSize);
        bytesReturned = outputSize;
        return true;
    }

private:
    std::shared_ptr<DeviceLog> log_;
    std::function<platform::AffinityMask()> mask_;
};

// The two facets an access object through the tools device uses: four
// processors to pin to, and a tools device that is whatever the test makes (by
// default a RecordingToolsDevice on `log`; `absent` makes opening fail).
class FakeToolsPlatform final : public platform::ToolsDeviceOpener, public platform::ProcessorPlacement {
public:
    std::shared_ptr<DeviceLog> log = std::make_shared<DeviceLog>();
    bool absent = false;
    std::uint32_t openError = platform::kErrorFileNotFound;
    // Replaces the recording device when set.
    std::function<std::unique_ptr<platform::ToolsDevice>(std::uint32_t& osError)> makeDevice;
    std::string lastGuid;
    platform::AffinityMask processMask = 0xF;
    platform::AffinityMask threadMask = 0xF;

    platform::AffinityMask setThreadAffinityMask(platform::AffinityMask mask) override {
        const auto previous = threadMask;
        threadMask = mask;
        return previous;
    }
    platform::AffinityMask processAffinityMask() override { return processMask; }
    bool setProcessAffinityMask(platform::AffinityMask mask) override {
        processMask = threadMask = mask;
        return true;
    }
    int processorCount() override { return 4; }
    bool cpuidAvailable() override { return true; }
    platform::CpuidRegisters cpuid(std::uint32_t) override { return {}; }
    std::unique_ptr<platform::ToolsDevice> openToolsDevice(std::string_view guid, std::uint32_t& osError) override {
        lastGuid = std::string(guid);
        if (makeDevice) return makeDevice(osError);
        if (absent) {
            osError = openError;
            return nullptr;
        }
        return std::make_unique<RecordingToolsDevice>(log, [this] { return threadMask; });
    }
};

} // namespace kestrune::test
