#include "platform/ToolsDeviceServer.h"
#include "ToolsFakes.h"
#include "ToolsLayoutRows.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kestrune {
namespace {

using platform::AccessResult;
using platform::PciFunctionAddress;
using platform::ToolsDeviceServer;
using test::Patch;
using test::patched;
using test::toHex;

// What a scripted backend holds and what it was asked; shared, since the server owns the backend.
struct ScriptedHardware {
    std::vector<std::string> calls;
    std::map<std::uint32_t, std::uint64_t> msrs;  // an MSR not listed does not exist
    std::map<std::uint16_t, std::uint32_t> ports;
    std::map<std::uint64_t, std::uint8_t> memory;  // bytes not listed read 0
    std::set<std::array<int, 4>> functions;         // PCI (segment, bus, device, function)
    std::map<std::pair<std::array<int, 4>, int>, std::uint32_t> pci;
    std::optional<std::uint32_t> transition;  // the FID and VID reached; none: no transition
    AccessResult memoryAnswer = AccessResult::Done;
    AccessResult pciAnswer = AccessResult::Done;
    AccessResult mapAnswer = AccessResult::Done;
    std::uint64_t mapAt = 0x10000;  // where the first mapping appears; each next one 1000h further
    std::uint32_t refuse = 0;       // admit's answer
    std::size_t longestRead = 0;
    int unmapped = 0;  // mappings unmapped on request
    int released = 0;  // mappings destroyed
};

std::string format(const char* pattern, auto... values) {
    char text[128];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

class ScriptedMapping final : public platform::PhysicalMapping {
public:
    ScriptedMapping(std::shared_ptr<ScriptedHardware> hw, std::uint64_t at) : hw_(std::move(hw)), at_(at) {}
    ~ScriptedMapping() override { ++hw_->released; }
    std::uint64_t address() const override { return at_; }
    void unmap() override { ++hw_->unmapped; }

private:
    std::shared_ptr<ScriptedHardware> hw_;
    std::uint64_t at_;
};

class ScriptedBackend final : public platform::ToolsDeviceBackend {
public:
    explicit ScriptedBackend(std::shared_ptr<ScriptedHardware> hw) : hw_(std::move(hw)) {}

    std::uint32_t admit(std::uint32_t) override { return hw_->refuse; }
    std::uint32_t readMsr(std::uint32_t msr, std::uint64_t& value) override {
        hw_->calls.push_back(format("readMsr %X", msr));
        const auto it = hw_->msrs.find(msr);
        if (it == hw_->msrs.end()) return platform::kErrorGenFailure;
        value = it->second;
        return 0;
    }
    std::uint32_t writeMsr(std::uint32_t msr, std::uint64_t value) override {
        hw_->calls.push_back(format("writeMsr %X %016llX", msr, static_cast<unsigned long long>(value)));
        return hw_->msrs.count(msr) ? 0 : platform::kErrorGenFailure;
    }
    std::uint32_t readPort(std::uint16_t port, int width, std::uint32_t& value) override {
        hw_->calls.push_back(format("readPort %X/%d", unsigned{port}, width));
        value = hw_->ports[port];
        return 0;
    }
    std::uint32_t writePort(std::uint16_t port, int width, std::uint32_t value) override {
        hw_->calls.push_back(format("writePort %X/%d %X", unsigned{port}, width, value));
        return 0;
    }
    AccessResult readPhysical(std::uint64_t address, std::uint8_t* out, std::size_t length) override {
        hw_->calls.push_back(format("readPhysical %llX+%zX", static_cast<unsigned long long>(address), length));
        hw_->longestRead = std::max(hw_->longestRead, length);
        for (std::size_t i = 0; i < length; ++i) {
            const auto it = hw_->memory.find(address + i);
            out[i] = it == hw_->memory.end() ? 0 : it->second;
        }
        return hw_->memoryAnswer;
    }
    AccessResult writePhysical(std::uint64_t address, const std::uint8_t* in, std::size_t length) override {
        hw_->calls.push_back(format("writePhysical %llX+%zX ", static_cast<unsigned long long>(address), length) +
                             toHex({in, in + length}));
        return hw_->memoryAnswer;
    }
    AccessResult readPci(PciFunctionAddress where, std::uint16_t reg, int width, std::uint32_t& value) override {
        hw_->calls.push_back("readPci " + name(where) + format(" %X/%d", unsigned{reg}, width));
        if (hw_->pciAnswer != AccessResult::Done) return hw_->pciAnswer;
        if (!hw_->functions.count(key(where))) return AccessResult::NoFunction;
        value = hw_->pci[{key(where), reg}];
        return AccessResult::Done;
    }
    AccessResult writePci(PciFunctionAddress where, std::uint16_t reg, int width, std::uint32_t value) override {
        hw_->calls.push_back("writePci " + name(where) + format(" %X/%d %X", unsigned{reg}, width, value));
        if (hw_->pciAnswer != AccessResult::Done) return hw_->pciAnswer;
        return hw_->functions.count(key(where)) ? AccessResult::Done : AccessResult::NoFunction;
    }
    std::unique_ptr<platform::PhysicalMapping> mapPhysical(std::uint64_t address, std::uint32_t length,
                                                           AccessResult& why) override {
        hw_->calls.push_back(format("mapPhysical %llX+%X", static_cast<unsigned long long>(address), length));
        why = hw_->mapAnswer;
        if (why != AccessResult::Done) return nullptr;
        const std::uint64_t at = hw_->mapAt;
        hw_->mapAt += 0x1000;
        return std::make_unique<ScriptedMapping>(hw_, at);
    }
    bool hasPstateTransition() const override { return hw_->transition.has_value(); }
    std::uint32_t pstateTransition(std::uint32_t word0, std::uint32_t word1, std::uint32_t& reached) override {
        hw_->calls.push_back(format("pstateTransition %08X %08X", word0, word1));
        reached = *hw_->transition;
        return 0;
    }

private:
    static std::array<int, 4> key(PciFunctionAddress w) { return {w.segment, w.bus, w.device, w.function}; }
    static std::string name(PciFunctionAddress w) {
        return format("%X:%02X:%02X.%X", unsigned{w.segment}, unsigned{w.bus}, unsigned{w.device},
                      unsigned{w.function});
    }

    std::shared_ptr<ScriptedHardware> hw_;
};

// The hardware behind every row of the layout table.
std::shared_ptr<ScriptedHardware> rowHardware() {
    auto hw = std::make_shared<ScriptedHardware>();
    hw->msrs = {{0xC0010064, 0x800001B10000380Eu}, {0xC0010062, 0}};
    hw->ports[0xCFC] = 0xBBAA1022;
    const auto store = [&](std::uint64_t at, const char* hex) {
        for (std::uint8_t b : test::hexBytes(hex)) hw->memory[at++] = b;
    };
    store(0x1000F0000, "52 53 44 20");
    store(0xEA010, "52 53 44 20 50 54 52 20 E5");
    hw->functions = {{0, 0, 0x18, 3}, {0, 1, 0x18, 5}};
    hw->pci[{{0, 0, 0x18, 3}, 0xE8}] = 0x11223344;
    hw->pci[{{0, 0, 0x18, 3}, 0x1C4}] = 0x12345678;
    hw->transition = 0x28A;
    hw->mapAt = 0x504030201000;
    return hw;
}

std::string joined(const std::vector<std::string>& calls) {
    std::string s;
    for (const std::string& c : calls) s += (s.empty() ? "" : "; ") + c;
    return s;
}

std::vector<std::uint8_t> withPatches(std::vector<std::uint8_t> b, const std::vector<Patch>& patches) {
    for (const Patch& p : patches) {
        const auto bytes = test::hexBytes(p.hex);
        std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(p.offset));
    }
    return b;
}

ToolsDeviceServer::Reply ask(ToolsDeviceServer& server, std::uint32_t code, const std::vector<std::uint8_t>& in) {
    return server.serve({code, in, static_cast<std::uint32_t>(in.size())});
}

// The client's own rows, byte for byte, read by the device side.
TEST(ToolsDeviceServer, ReadsEveryClientRowAsTheClientWroteIt) {
    for (const test::LayoutRow& row : test::toolsLayoutRows()) {
        SCOPED_TRACE(row.name);
        const auto hw = rowHardware();
        ToolsDeviceServer server(std::make_unique<ScriptedBackend>(hw));
        const auto reply = ask(server, row.code, row.sent);
        ASSERT_EQ(reply.osError, 0u);
        const bool ownOutput = row.code == ioctl::kPstateTransition;
        const auto expected = withPatches(ownOutput ? std::vector<std::uint8_t>(row.sent.size(), 0) : row.sent,
                                          row.deviceReply.value_or(row.reply));
        EXPECT_EQ(toHex(reply.output), toHex(expected));
        EXPECT_EQ(joined(hw->calls), row.deviceCalls);
    }
}

// Requests the device cannot read fail the call, before the backend is asked anything.
TEST(ToolsDeviceServer, RefusesRequestsItCannotRead) {
    struct Sized {
        std::uint32_t code;
        std::size_t bytes;
    };
    const Sized codes[] = {{ioctl::kReadMsr, 20},      {ioctl::kWriteMsr, 20},      {ioctl::kReadPort, 8},
                           {ioctl::kWritePort, 8},     {ioctl::kReadMemory, 268},   {ioctl::kWriteMemory, 268},
                           {ioctl::kSearchMemory, 8482}, {ioctl::kReadPci, 10},     {ioctl::kWritePci, 10},
                           {ioctl::kReadPciExt, 12},   {ioctl::kWritePciExt, 12},   {ioctl::kMapPhysical, 33},
                           {ioctl::kUnmapPhysical, 33}, {ioctl::kPstateTransition, 8}};
    for (const Sized& c : codes) {
        SCOPED_TRACE(format("code %08X", c.code));
        const auto hw = rowHardware();
        ToolsDeviceServer server(std::make_unique<ScriptedBackend>(hw));
        const std::vector<std::uint8_t> whole(c.bytes, 0);
        const std::vector<std::uint8_t> short1(c.bytes - 1, 0);
        auto reply = server.serve({c.code, short1, static_cast<std::uint32_t>(c.bytes)});
        EXPECT_EQ(reply.osError, platform::kErrorInvalidParameter) << "request one byte short";
        EXPECT_TRUE(reply.output.empty());
        reply = server.serve({c.code, whole, static_cast<std::uint32_t>(c.bytes - 1)});
        EXPECT_EQ(reply.osError, platform::kErrorInvalidParameter) << "no room for the answer";
        EXPECT_TRUE(hw->calls.empty());
    }

    const auto hw = rowHardware();
    ToolsDeviceServer server(std::make_unique<ScriptedBackend>(hw));
    EXPECT_EQ(ask(server, 0xFFF02800, std::vector<std::uint8_t>(64)).osError, platform::kErrorInvalidFunction);
    EXPECT_EQ(ask(server, ioctl::kReadPort, patched(8, {{0, "80 00 03 00"}})).osError,
              platform::kErrorInvalidParameter)
        << "a port access of 3 bytes";
    EXPECT_EQ(ask(server, ioctl::kReadMsr, patched(20, {{0, "00 00 02 C0"}})).osError, platform::kErrorGenFailure)
        << "the backend's error for an MSR the processor lacks";
    hw->transition.reset();
    EXPECT_EQ(server.serve({ioctl::kPstateTransition, {}, 0}).osError, platform::kErrorNotSupported)
        << "a backend without the transition says so whatever the buffers";
    hw->refuse = platform::kErrorGenFailure;
    EXPECT_EQ(ask(server, 0xFFF02800, {}).osError, platform::kErrorGenFailure) << "the backend refuses first";
    EXPECT_EQ(joined(hw->calls), "readMsr C0020000");
}

// Out-of-range fields and refused accesses are answered in the status field; the
// call succeeds.
TEST(ToolsDeviceServer, AnswersBadFieldsAndRefusalsInTheStatus) {
    struct Case {
        const char* name;
        std::uint32_t code;
        std::vector<std::uint8_t> request;
        std::vector<Patch> answer;  // over the request
        std::string calls;
        std::function<void(ScriptedHardware&)> fault = nullptr;
    };
    const Case cases[] = {
        {"memory: count 0", ioctl::kReadMemory, patched(268, {{0, "00 10 00 00 00 00 00 00 00 00"}}),
         {{0x0A, "02 00"}}, ""},
        {"memory: count 257", ioctl::kWriteMemory, patched(268, {{0, "00 10 00 00 00 00 00 00 01 01"}}),
         {{0x0A, "02 00"}}, ""},
        {"memory refused", ioctl::kReadMemory, patched(268, {{0, "00 10 00 00 00 00 00 00 04 00"}}),
         {{0x0A, "06 00"}}, "readPhysical 1000+4",
         [](ScriptedHardware& hw) { hw.memoryAnswer = AccessResult::Failed; }},
        {"search: pattern of 257 bytes", ioctl::kSearchMemory,
         patched(8482, {{0x08, "FF FF FF FF FF FF FF FF 00 01 00 00 10 00 00 00 01 01 00 00"}}),
         {{0x08, "00 00 00 00 00 00 00 00"}, {0x20, "02 00"}}, ""},
        {"search: 8193 bytes to return", ioctl::kSearchMemory,
         patched(8482, {{0x10, "00 01 00 00 10 00 00 00 08 00 00 00 01 20 00 00"}}), {{0x20, "02 00"}}, ""},
        {"search: step 0 finds nothing", ioctl::kSearchMemory,
         patched(8482, {{0x10, "00 01 00 00 00 00 00 00 08 00 00 00"}}), {{0x20, "03 00"}}, ""},
        {"search: an empty pattern finds nothing", ioctl::kSearchMemory,
         patched(8482, {{0x10, "00 01 00 00 10 00 00 00 00 00 00 00"}}), {{0x20, "03 00"}}, ""},
        {"search: a pattern longer than the range", ioctl::kSearchMemory,
         patched(8482, {{0x10, "04 00 00 00 01 00 00 00 08 00 00 00"}}), {{0x20, "03 00"}}, ""},
        {"search: memory refused", ioctl::kSearchMemory,
         patched(8482, {{0, "00 00 0E 00"}, {0x10, "00 01 00 00 10 00 00 00 04 00 00 00"}}), {{0x20, "06 00"}},
         "readPhysical E0000+100", [](ScriptedHardware& hw) { hw.memoryAnswer = AccessResult::Failed; }},
        {"PCI: width 3, and a read answers value 0", ioctl::kReadPci,
         patched(10, {{0, "00 18 03 03 E8 00 FF FF FF FF"}}), {{5, "02 00 00 00 00"}}, ""},
        {"PCI: a dword at FEh runs past 256 bytes", ioctl::kReadPci, patched(10, {{0, "00 18 03 04 FE"}}),
         {{5, "02"}}, ""},
        {"extended PCI: a dword at FFEh runs past 4096 bytes", ioctl::kWritePciExt,
         patched(12, {{0, "00 00 18 03 04 00 FE 0F"}}), {{5, "02"}}, ""},
        {"PCI: device 20h does not exist", ioctl::kReadPci, patched(10, {{0, "00 20 00 04 00"}}), {{5, "01"}}, ""},
        {"PCI: function 8 does not exist", ioctl::kWritePci, patched(10, {{0, "00 18 08 04 00"}}), {{5, "01"}}, ""},
        {"PCI refused", ioctl::kReadPciExt, patched(12, {{0, "00 00 18 03 04 00 E8 00"}}), {{5, "06"}},
         "readPci 0:00:18.3 E8/4", [](ScriptedHardware& hw) { hw.pciAnswer = AccessResult::Failed; }},
        {"map: length 0", ioctl::kMapPhysical, patched(33, {{0x0C, "FF FF FF FF"}}), {{0x0C, "02 00 00 00"}}, ""},
        {"map: 1 MiB + 1", ioctl::kMapPhysical, patched(33, {{8, "01 00 10 00"}}), {{0x0C, "04 00"}}, ""},
        {"map: out of reach", ioctl::kMapPhysical, patched(33, {{0, "00 F0 FF FF FF FF FF FF 00 10 00 00"}}),
         {{0x0C, "02 00"}}, "mapPhysical FFFFFFFFFFFFF000+1000",
         [](ScriptedHardware& hw) { hw.mapAnswer = AccessResult::OutOfReach; }},
        {"map refused", ioctl::kMapPhysical, patched(33, {{8, "00 10 00 00"}}), {{0x0C, "06 00"}}, "mapPhysical 0+1000",
         [](ScriptedHardware& hw) { hw.mapAnswer = AccessResult::Failed; }},
        {"unmap: a handle never given", ioctl::kUnmapPhysical, patched(33, {{0x0E, "FF FF 05"}}),
         {{0x0C, "05 00 00 00"}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto hw = rowHardware();
        if (c.fault) c.fault(*hw);
        ToolsDeviceServer server(std::make_unique<ScriptedBackend>(hw));
        const auto reply = ask(server, c.code, c.request);
        ASSERT_EQ(reply.osError, 0u);
        EXPECT_EQ(toHex(reply.output), toHex(withPatches(c.request, c.answer)));
        EXPECT_EQ(joined(hw->calls), c.calls);
    }
}

std::vector<std::uint8_t> searchRequest(std::uint64_t start, std::uint32_t range, std::uint32_t step,
                                        const std::string& pattern) {
    std::vector<std::uint8_t> b(8482, 0);
    const auto put = [&](std::size_t at, std::uint64_t v, int width) {
        for (int i = 0; i < width; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put(0, start, 8);
    put(16, range, 4);
    put(20, step, 4);
    put(24, pattern.size(), 4);
    std::copy(pattern.begin(), pattern.end(), b.begin() + 34);
    return b;
}

// The range is read in slices of 64 KiB with room for a pattern at the end of
// each; a pattern is found anywhere on the step, across slices, but never past the range.
TEST(ToolsDeviceServer, SearchesTheRangeSliceBySlice) {
    constexpr std::uint64_t kStart = 0x100000;
    struct Case {
        const char* name;
        std::uint64_t at;  // where the pattern lies
        std::uint32_t step;
        std::uint64_t found;  // 0: not found
    };
    const Case cases[] = {
        {"across the first slice's end", kStart + 0xFFFC, 4, kStart + 0xFFFC},
        {"in the third slice", kStart + 0x20010, 16, kStart + 0x20010},
        {"at the last place it fits", kStart + 0x30000 - 8, 1, kStart + 0x30000 - 8},
        {"one byte past the range", kStart + 0x30000 - 7, 1, 0},
        {"off the step", kStart + 0x1002, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto hw = std::make_shared<ScriptedHardware>();
        std::uint64_t a = c.at;
        for (char ch : std::string("_KESTRUN")) hw->memory[a++] = static_cast<std::uint8_t>(ch);
        ToolsDeviceServer server(std::make_unique<ScriptedBackend>(hw));
        const auto reply = ask(server, ioctl::kSearchMemory, searchRequest(kStart, 0x30000, c.step, "_KESTRUN"));
        ASSERT_EQ(reply.osError, 0u);
        std::uint64_t found = 0;
        for (int i = 7; i >= 0; --i) found = found << 8 | reply.output[8 + static_cast<std::size_t>(i)];
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(reply.output[32], c.found ? 0 : ToolsDeviceServer::kStatusNotFound);
        EXPECT_LE(hw->longestRead, 64u * 1024 + 8);
        EXPECT_LE(hw->calls.size(), 3u) << "three slices at most";
    }
}

TEST(ToolsDeviceServer, MappingsBelongToTheirConnection) {
    const auto hw = rowHardware();
    hw->mapAt = 0x7000;
    auto server = std::make_unique<ToolsDeviceServer>(std::make_unique<ScriptedBackend>(hw));
    const auto map = [&] {
        const auto reply = ask(*server, ioctl::kMapPhysical, patched(33, {{0, "00 00 0F 00 00 00 00 00 10 00"}}));
        return toHex({reply.output.begin() + 0x0C, reply.output.end() - 1});
    };
    const auto unmap = [&](const char* handle) {
        return ask(*server, ioctl::kUnmapPhysical, patched(33, {{0x10, handle}})).output[0x0C];
    };
    EXPECT_EQ(map(), "00 00 00 00 01 00 00 00 00 00 00 00 00 70 00 00 00 00 00 00");
    EXPECT_EQ(map(), "00 00 00 00 02 00 00 00 00 00 00 00 00 80 00 00 00 00 00 00");
    EXPECT_EQ(server->openMappings(), 2u);
    EXPECT_EQ(unmap("01"), 0);
    EXPECT_EQ(hw->unmapped, 1);
    EXPECT_EQ(unmap("01"), ToolsDeviceServer::kStatusUnknownHandle) << "a handle is good for one unmap";
    EXPECT_EQ(server->openMappings(), 1u);
    server.reset();
    EXPECT_EQ(hw->released, 2);
    EXPECT_EQ(hw->unmapped, 1) << "closing the connection releases its mappings as they stand";

    // One connection holds a bounded number of mappings.
    server = std::make_unique<ToolsDeviceServer>(std::make_unique<ScriptedBackend>(hw));
    for (std::size_t i = 0; i < ToolsDeviceServer::kMaxOpenMappings; ++i) ASSERT_EQ(map().substr(0, 2), "00");
    hw->calls.clear();
    EXPECT_EQ(map().substr(0, 2), "06");
    EXPECT_TRUE(hw->calls.empty());
    EXPECT_EQ(unmap("01"), 0);
    EXPECT_EQ(map().substr(0, 2), "00") << "room again once one is unmapped";
}

// The in-process entry: input and output may be one buffer; a missing buffer is too small.
TEST(ToolsDeviceServer, ControlAnswersInTheCallersBuffer) {
    const auto hw = rowHardware();
    ToolsDeviceServer server(std::make_unique<ScriptedBackend>(hw));
    std::vector<std::uint8_t> buffer = patched(20, {{0, "64 00 01 C0"}});
    std::uint32_t returned = 99, error = 99;
    ASSERT_TRUE(server.control(ioctl::kReadMsr, buffer.data(), 20, buffer.data(), 20, returned, error));
    EXPECT_EQ(returned, 20u);
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(toHex({buffer.begin() + 4, buffer.begin() + 12}), "0E 38 00 00 B1 01 00 80");

    EXPECT_FALSE(server.control(ioctl::kReadMsr, nullptr, 20, buffer.data(), 20, returned, error));
    EXPECT_EQ(error, platform::kErrorInvalidParameter);
    EXPECT_EQ(returned, 0u);
    EXPECT_FALSE(server.control(ioctl::kReadMsr, buffer.data(), 20, nullptr, 20, returned, error));
    EXPECT_EQ(error, platform::kErrorInvalidParameter);
}

} // namespace
} // namespace kestrune
