#pragma once

// One row per control code, for both sides of the tools device: the bytes the
// client sends, a device's answer and what the client makes of it
// (ToolsDriverClientTest), and what the device side asks of its hardware and
// answers for those very bytes (ToolsDeviceServerTest). Client and device read
// the layouts independently; these rows are where they must agree.

#include "hw/ToolsDriverClient.h"
#include "ToolsFakes.h"

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::test {

inline std::string hex(std::uint64_t v) {
    char s[32];
    std::snprintf(s, sizeof s, "0x%llx", static_cast<unsigned long long>(v));
    return s;
}

inline std::string outcome(bool ok, const DriverCallStatus& st) {
    return std::string(ok ? "ok" : "failed") + " status=" + std::to_string(st.driverStatus);
}

struct LayoutRow {
    const char* name;
    std::uint32_t code;
    std::vector<std::uint8_t> sent;  // what the client sends
    // A device's answer: patches over the request, or over a zero output buffer
    // for the transition (its output is a buffer of its own).
    std::vector<Patch> reply;
    std::function<std::string(ToolsDriverClient&)> run;  // what the client is asked
    std::string result;                                  // and what it makes of the answer
    // The device side, over the hardware ToolsDeviceServerTest describes: the
    // backend calls it makes ("; " between them), and its answer where that is
    // not `reply` (some rows give the client answers no device would give, to
    // show it reads every byte of a field).
    std::string deviceCalls;
    std::optional<std::vector<Patch>> deviceReply;
};

inline const std::optional<std::vector<Patch>> sameAnswer;

inline std::optional<std::vector<Patch>> deviceAnswers(std::initializer_list<Patch> patches) {
    return std::vector<Patch>(patches);
}

inline std::vector<LayoutRow> toolsLayoutRows() {
    return {
        {"read MSR: aux word 2 at 0Ch, aux word 1 at 10h", ioctl::kReadMsr,
         patched(20, {{0, "64 00 01 C0"}, {0x0C, "22 22 22 22"}, {0x10, "11 11 11 11"}}),
         {{4, "0E 38 00 00"}, {8, "B1 01 00 80"}},
         [](ToolsDriverClient& c) {
             std::uint64_t v = 0;
             DriverCallStatus st;
             const bool ok = c.readMsr(0xC0010064, 0x11111111, 0x22222222, v, &st);
             return outcome(ok, st) + " " + hex(v);
         },
         "ok status=0 0x800001b10000380e",
         "readMsr C0010064", sameAnswer},
        {"write MSR", ioctl::kWriteMsr,
         patched(20, {{0, "62 00 01 C0 00 11 22 33 44 55 66 77 02 00 00 00 01 00 00 00"}}), {},
         [](ToolsDriverClient& c) {
             DriverCallStatus st;
             return outcome(c.writeMsr(0xC0010062, 1, 2, 0x33221100, 0x77665544, &st), st);
         },
         "ok status=0",
         "writeMsr C0010062 7766554433221100", sameAnswer},
        {"read port: only the low width bytes are taken", ioctl::kReadPort, patched(8, {{0, "FC 0C 02 00"}}),
         {{4, "22 10 AA BB"}},
         [](ToolsDriverClient& c) {
             std::uint16_t v = 0;
             DriverCallStatus st;
             const bool ok = c.readPort16(0xCFC, v, &st);
             return outcome(ok, st) + " " + hex(v);
         },
         "ok status=0 0x1022",
         "readPort CFC/2", sameAnswer},
        {"write port", ioctl::kWritePort, patched(8, {{0, "F8 0C 04 00 E8 C3 00 80"}}), {},
         [](ToolsDriverClient& c) {
             DriverCallStatus st;
             return outcome(c.writePort32(0xCF8, 0x8000C3E8, &st), st);
         },
         "ok status=0",
         "writePort CF8/4 8000C3E8", sameAnswer},
        {"read memory", ioctl::kReadMemory, patched(268, {{0, "00 00 0F 00 01 00 00 00 04 00"}}),
         {{0x0C, "52 53 44 20"}},
         [](ToolsDriverClient& c) {
             std::vector<std::uint8_t> d(4);
             DriverCallStatus st;
             const bool ok = c.readMemory(0x000F0000, 1, 4, d.data(), &st);
             return outcome(ok, st) + " " + toHex(d);
         },
         "ok status=0 52 53 44 20",
         "readPhysical 1000F0000+4", sameAnswer},
        {"write memory: status at 0Ah", ioctl::kWriteMemory,
         patched(268, {{0, "00 10 00 00 00 00 00 00 03 00 00 00 AA BB CC"}}),
         {{0x0A, "09 01"}},
         [](ToolsDriverClient& c) {
             const std::uint8_t src[] = {0xAA, 0xBB, 0xCC};
             DriverCallStatus st;
             return outcome(c.writeMemory(0x1000, 0, 3, src, &st), st);
         },
         "ok status=265",
         "writePhysical 1000+3 AA BB CC", deviceAnswers({{0x0A, "00 00"}})},
        {"search memory: 64-bit found address, bytes from 122h", ioctl::kSearchMemory,
         patched(8482, {{0, "00 00 0E 00"}, {0x10, "FF FF 00 00 10 00 00 00 08 00 00 00 14 00 00 00"},
                        {0x22, "52 53 44 20 50 54 52 20"}}),
         {{0x08, "10 A0 0F 00 01 00 00 00"}, {0x122, "52 53 44 20 50 54 52 20 E5"}},
         [](ToolsDriverClient& c) {
             std::uint64_t found = 0;
             std::vector<std::uint8_t> out(20, 0xEE);
             DriverCallStatus st;
             const bool ok = c.searchMemory(0xE0000, 0, 0xFFFF, "RSD PTR ", 8, 16, found, out.data(), 20, &st);
             return outcome(ok, st) + " " + hex(found) + " " + toHex({out.begin(), out.begin() + 10});
         },
         "ok status=0 0x1000fa010 52 53 44 20 50 54 52 20 E5 00",
         "readPhysical E0000+FFFF; readPhysical EA010+14",
         deviceAnswers({{0x08, "10 A0 0E 00 00 00 00 00"}, {0x122, "52 53 44 20 50 54 52 20 E5"}})},
        {"read PCI: value unaligned at 06h", ioctl::kReadPci, patched(10, {{0, "00 18 03 04 E8"}}),
         {{6, "44 33 22 11"}},
         [](ToolsDriverClient& c) {
             std::uint32_t v = 0;
             DriverCallStatus st;
             const bool ok = c.readPci32(0, 0x18, 3, 0xE8, v, &st);
             return outcome(ok, st) + " " + hex(v);
         },
         "ok status=0 0x11223344",
         "readPci 0:00:18.3 E8/4", sameAnswer},
        {"write PCI: status byte at 05h", ioctl::kWritePci, patched(10, {{0, "00 18 04 02 D4 00 EF BE 00 00"}}),
         {{5, "03"}},
         [](ToolsDriverClient& c) {
             DriverCallStatus st;
             return outcome(c.writePci16(0, 0x18, 4, 0xD4, 0xBEEF, &st), st);
         },
         "ok status=3",
         "writePci 0:00:18.4 D4/2 BEEF", deviceAnswers({{5, "01"}})},
        {"P-state transition: separate buffers, result in output word 1", ioctl::kPstateTransition,
         patched(8, {{0, "00 00 00 0A 8A 02 00 00"}}), {{4, "8A 02 00 00"}},
         [](ToolsDriverClient& c) {
             std::uint32_t reached = 0;
             DriverCallStatus st;
             const bool ok = c.pstateTransition(0x0A000000, 0x28A, reached, &st);
             return outcome(ok, st) + " " + hex(reached);
         },
         "ok status=0 0x28a",
         "pstateTransition 0A000000 0000028A", sameAnswer},
        {"read extended PCI: register at 06h, value at 08h", ioctl::kReadPciExt,
         patched(12, {{0, "00 00 18 03 04 00 C4 01"}}), {{8, "78 56 34 12"}},
         [](ToolsDriverClient& c) {
             std::uint32_t v = 0;
             DriverCallStatus st;
             const bool ok = c.readPciExt32(0, 0, 0x18, 3, 0x1C4, v, &st);
             return outcome(ok, st) + " " + hex(v);
         },
         "ok status=0 0x12345678",
         "readPci 0:00:18.3 1C4/4", sameAnswer},
        {"write extended PCI", ioctl::kWritePciExt, patched(12, {{0, "00 01 18 05 01 00 00 01 AB"}}), {},
         [](ToolsDriverClient& c) {
             DriverCallStatus st;
             return outcome(c.writePciExt8(0, 1, 0x18, 5, 0x100, 0xAB, &st), st);
         },
         "ok status=0",
         "writePci 0:01:18.5 100/1 AB", sameAnswer},
        {"map: 0Ch-1Fh zeroed before the call, cache flag at 20h", ioctl::kMapPhysical,
         patched(33, {{0, "C4 31 0C E0 00 00 00 00 04 00 00 00"}, {0x20, "01"}}),
         {{0x10, "07 00 00 00 00 00 00 00 00 10 20 30 40 50 00 00"}},
         [](ToolsDriverClient& c) {
             PhysicalMappingRecord r;
             r.bytes.fill(0xEE);
             DriverCallStatus st;
             const bool ok = c.mapPhysical(0xE00C31C4, 0, 4, 1, r, &st);
             return outcome(ok, st) + " handle=" + hex(r.handle()) + " at=" + hex(r.mappedAddress());
         },
         "ok status=0 handle=0x7 at=0x504030201000",
         "mapPhysical E00C31C4+4",
         deviceAnswers({{0x10, "01 00 00 00 00 00 00 00 00 10 20 30 40 50 00 00"}})},
        {"unmap: the record as given; status at 0Ch", ioctl::kUnmapPhysical, patched(33, {{0x10, "09"}}),
         {{0x0C, "05 00"}},
         [](ToolsDriverClient& c) {
             PhysicalMappingRecord r;
             r.setHandle(9);
             DriverCallStatus st;
             return outcome(c.unmapPhysical(r, &st), st);
         },
         "ok status=5",
         "", sameAnswer},
    };
}

} // namespace kestrune::test
