#include "hw/ToolsDriverClient.h"
#include "ToolsFakes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace kestrune {
namespace {

using test::DeviceLog;
using test::FakeToolsPlatform;
using test::Patch;
using test::patched;
using test::toHex;

std::string hex(std::uint64_t v) {
    char s[32];
    std::snprintf(s, sizeof s, "0x%llx", static_cast<unsigned long long>(v));
    return s;
}

std::string outcome(bool ok, const DriverCallStatus& st) {
    return std::string(ok ? "ok" : "failed") + " status=" + std::to_string(st.driverStatus);
}

// One control code: what the client sends, what the device answers (patches
// over the request, or over a zero output buffer for the transition), and what
// the client makes of the answer.
struct LayoutRow {
    const char* name;
    std::uint32_t code;
    std::vector<std::uint8_t> sent;
    std::vector<Patch> reply;
    std::function<std::string(ToolsDriverClient&)> run;
    std::string result;
};

TEST(ToolsDriverClient, SendsAndReadsEveryBufferByteExactly) {
    const LayoutRow rows[] = {
        {"read MSR: aux word 2 at 0Ch, aux word 1 at 10h", ioctl::kReadMsr,
         patched(20, {{0, "64 00 01 C0"}, {0x0C, "22 22 22 22"}, {0x10, "11 11 11 11"}}),
         {{4, "0E 38 00 00"}, {8, "B1 01 00 80"}},
         [](ToolsDriverClient& c) {
             std::uint64_t v = 0;
             DriverCallStatus st;
             const bool ok = c.readMsr(0xC0010064, 0x11111111, 0x22222222, v, &st);
             return outcome(ok, st) + " " + hex(v);
         },
         "ok status=0 0x800001b10000380e"},
        {"write MSR", ioctl::kWriteMsr,
         patched(20, {{0, "62 00 01 C0 00 11 22 33 44 55 66 77 02 00 00 00 01 00 00 00"}}), {},
         [](ToolsDriverClient& c) {
             DriverCallStatus st;
             return outcome(c.writeMsr(0xC0010062, 1, 2, 0x33221100, 0x77665544, &st), st);
         },
         "ok status=0"},
        {"read port: only the low width bytes are taken", ioctl::kReadPort, patched(8, {{0, "FC 0C 02 00"}}),
         {{4, "22 10 AA BB"}},
         [](ToolsDriverClient& c) {
             std::uint16_t v = 0;
             DriverCallStatus st;
             const bool ok = c.readPort16(0xCFC, v, &st);
             return outcome(ok, st) + " " + hex(v);
         },
         "ok status=0 0x1022"},
        {"write port", ioctl::kWritePort, patched(8, {{0, "F8 0C 04 00 E8 C3 00 80"}}), {},
         [](ToolsDriverClient& c) {
             DriverCallStatus st;
             return outcome(c.writePort32(0xCF8, 0x8000C3E8, &st), st);
         },
         "ok status=0"},
        {"read memory", ioctl::kReadMemory, patched(268, {{0, "00 00 0F 00 01 00 00 00 04 00"}}),
         {{0x0C, "52 53 44 20"}},
         [](ToolsDriverClient& c) {
             std::vector<std::uint8_t> d(4);
             DriverCallStatus st;
             const bool ok = c.readMemory(0x000F0000, 1, 4, d.data(), &st);
             return outcome(ok, st) + " " + toHex(d);
         },
         "ok status=0 52 53 44 20"},
        {"write memory: status at 0Ah", ioctl::kWriteMemory,
         patched(268, {{0, "00 10 00 00 00 00 00 00 03 00 00 00 AA BB CC"}}),
         {{0x0A, "09 01"}},
         [](ToolsDriverClient& c) {
             const std::uint8_t src[] = {0xAA, 0xBB, 0xCC};
             DriverCallStatus st;
             return outcome(c.writeMemory(0x1000, 0, 3, src, &st), st);
         },
         "ok status=265"},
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
         "ok status=0 0x1000fa010 52 53 44 20 50 54 52 20 E5 00"},
        {"read PCI: value unaligned at 06h", ioctl::kReadPci, patched(10, {{0, "00 18 03 04 E8"}}),
         {{6, "44 33 22 11"}},
         [](ToolsDriverClient& c) {
             std::uint32_t v = 0;
             DriverCallStatus st;
             const bool ok = c.readPci32(0, 0x18, 3, 0xE8, v, &st);
             return outcome(ok, st) + " " + hex(v);
         },
         "ok status=0 0x11223344"},
        {"write PCI: status byte at 05h", ioctl::kWritePci, patched(10, {{0, "00 18 04 02 D4 00 EF BE 00 00"}}),
         {{5, "03"}},
         [](ToolsDriverClient& c) {
             DriverCallStatus st;
             return outcome(c.writePci16(0, 0x18, 4, 0xD4, 0xBEEF, &st), st);
         },
         "ok status=3"},
        {"P-state transition: separate buffers, result in output word 1", ioctl::kPstateTransition,
         patched(8, {{0, "00 00 00 0A 8A 02 00 00"}}), {{4, "8A 02 00 00"}},
         [](ToolsDriverClient& c) {
             std::uint32_t reached = 0;
             DriverCallStatus st;
             const bool ok = c.pstateTransition(0x0A000000, 0x28A, reached, &st);
             return outcome(ok, st) + " " + hex(reached);
         },
         "ok status=0 0x28a"},
        {"read extended PCI: register at 06h, value at 08h", ioctl::kReadPciExt,
         patched(12, {{0, "00 00 18 03 04 00 C4 01"}}), {{8, "78 56 34 12"}},
         [](ToolsDriverClient& c) {
             std::uint32_t v = 0;
             DriverCallStatus st;
             const bool ok = c.readPciExt32(0, 0, 0x18, 3, 0x1C4, v, &st);
             return outcome(ok, st) + " " + hex(v);
         },
         "ok status=0 0x12345678"},
        {"write extended PCI", ioctl::kWritePciExt, patched(12, {{0, "00 01 18 05 01 00 00 01 AB"}}), {},
         [](ToolsDriverClient& c) {
             DriverCallStatus st;
             return outcome(c.writePciExt8(0, 1, 0x18, 5, 0x100, 0xAB, &st), st);
         },
         "ok status=0"},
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
         "ok status=0 handle=0x7 at=0x504030201000"},
        {"unmap: the record as given; status at 0Ch", ioctl::kUnmapPhysical, patched(33, {{0x10, "09"}}),
         {{0x0C, "05 00"}},
         [](ToolsDriverClient& c) {
             PhysicalMappingRecord r;
             r.setHandle(9);
             DriverCallStatus st;
             return outcome(c.unmapPhysical(r, &st), st);
         },
         "ok status=5"},
    };

    for (const LayoutRow& row : rows) {
        SCOPED_TRACE(row.name);
        FakeToolsPlatform platform;
        platform.log->respond = [&](std::uint32_t, std::vector<std::uint8_t>& reply, std::uint32_t&) {
            for (const Patch& p : row.reply) {
                const auto bytes = test::hexBytes(p.hex);
                std::copy(bytes.begin(), bytes.end(), reply.begin() + static_cast<std::ptrdiff_t>(p.offset));
            }
            return true;
        };
        ToolsDriverClient client(platform);
        ASSERT_TRUE(client.open());
        EXPECT_EQ(row.run(client), row.result);
        ASSERT_EQ(platform.log->calls.size(), 1u);
        const auto& call = platform.log->calls[0];
        EXPECT_EQ(call.code, row.code);
        EXPECT_EQ(toHex(call.input), toHex(row.sent));
        EXPECT_EQ(call.outputSize, row.sent.size());
        EXPECT_EQ(platform.lastGuid, "{36FC3AB9-5ABB-42BA-ABF6-53D32F1C545A}");
    }
}

// ---- The chunked memory transfer -----------------------------------------------------------

struct Chunk {
    std::uint32_t low, high, count;
};

std::vector<Chunk> chunksOf(const DeviceLog& log) {
    std::vector<Chunk> chunks;
    for (const auto& c : log.calls) {
        const auto& b = c.input;
        chunks.push_back({static_cast<std::uint32_t>(b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24),
                          static_cast<std::uint32_t>(b[4] | b[5] << 8 | b[6] << 16 | b[7] << 24),
                          static_cast<std::uint32_t>(b[8] | b[9] << 8)});
    }
    return chunks;
}

// Memory whose byte at address a is (a + a/256) & FFh, so that every chunk's data is distinct.
bool answerFromAddress(std::uint32_t, std::vector<std::uint8_t>& reply, std::uint32_t&) {
    const std::uint64_t address = std::uint64_t{reply[4]} << 32 | reply[0] | reply[1] << 8 | reply[2] << 16 |
                                  std::uint64_t{reply[3]} << 24;
    const std::size_t count = reply[8] | reply[9] << 8;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t a = address + i;
        reply[12 + i] = static_cast<std::uint8_t>(a + a / 256);
    }
    return true;
}

TEST(ToolsDriverClient, MemoryTransferSplitsIntoChunksOf256) {
    struct Case {
        const char* name;
        std::uint32_t low, high;
        std::uint16_t length;
        std::uint16_t deviceGives;  // the most bytes the device returns per call; 0: all asked for
        std::vector<Chunk> chunks;
    };
    const Case cases[] = {
        {"0 bytes: no call", 0x1000, 0, 0, 0, {}},
        {"300 bytes: 256 at the start, 44 at start + 256", 0x1000, 0, 300, 0, {{0x1000, 0, 256}, {0x1100, 0, 44}}},
        {"128 below 4 GB: the second chunk carries into the high word", 0xFFFFFF80, 0, 300, 0,
         {{0xFFFFFF80, 0, 256}, {0x80, 1, 44}}},
        {"a short reply: the address still moves by 256, the data by the count", 0x1000, 0, 300, 200,
         {{0x1000, 0, 256}, {0x1100, 0, 100}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeToolsPlatform platform;
        platform.log->respond = [&](std::uint32_t code, std::vector<std::uint8_t>& reply, std::uint32_t& err) {
            if (c.deviceGives && (reply[8] | reply[9] << 8) > c.deviceGives) {
                reply[8] = static_cast<std::uint8_t>(c.deviceGives);
                reply[9] = static_cast<std::uint8_t>(c.deviceGives >> 8);
            }
            return answerFromAddress(code, reply, err);
        };
        ToolsDriverClient client(platform);
        ASSERT_TRUE(client.open());
        std::vector<std::uint8_t> data(c.length + 1u, 0xAA);
        DriverCallStatus st;
        EXPECT_TRUE(client.readMemory(c.low, c.high, c.length, data.data(), &st));
        const auto chunks = chunksOf(*platform.log);
        ASSERT_EQ(chunks.size(), c.chunks.size());
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(chunks[i].low, c.chunks[i].low) << i;
            EXPECT_EQ(chunks[i].high, c.chunks[i].high) << i;
            EXPECT_EQ(chunks[i].count, c.chunks[i].count) << i;
        }
        const std::uint64_t start = std::uint64_t{c.high} << 32 | c.low;
        for (std::size_t i = 0; i < c.length; ++i) {
            // With short replies the bytes after the first chunk come from start + 256 on.
            const std::size_t first = c.deviceGives ? c.deviceGives : 256;
            const std::uint64_t a = i < first ? start + i : start + 256 + (i - first);
            ASSERT_EQ(data[i], static_cast<std::uint8_t>(a + a / 256)) << "byte " << i;
        }
        EXPECT_EQ(data[c.length], 0xAA) << "nothing written past the length";
    }
}

TEST(ToolsDriverClient, MemoryTransferStopsAtTheFirstBadChunk) {
    struct Case {
        const char* name;
        int badChunk;                   // 0-based
        bool callFails;                 // else the reply carries status 7
        std::size_t calls;
        bool result;
        std::uint16_t status;
    };
    const Case cases[] = {
        {"failing first chunk copies nothing", 0, true, 1, false, 0},
        {"a nonzero status in the middle is not hidden by later chunks", 1, false, 2, true, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeToolsPlatform platform;
        int call = 0;
        platform.log->respond = [&](std::uint32_t code, std::vector<std::uint8_t>& reply, std::uint32_t& err) {
            if (call++ != c.badChunk) return answerFromAddress(code, reply, err);
            if (c.callFails) {
                err = platform::kErrorGenFailure;
                return false;
            }
            reply[0x0A] = 7;
            std::fill(reply.begin() + 12, reply.end(), 0x55);
            return true;
        };
        ToolsDriverClient client(platform);
        std::vector<std::uint8_t> data(600, 0xAA);
        DriverCallStatus st;
        EXPECT_EQ(client.readMemory(0, 0, 600, data.data(), &st), c.result);
        EXPECT_EQ(platform.log->calls.size(), c.calls);
        EXPECT_EQ(st.driverStatus, c.status);
        for (std::size_t i = 256 * static_cast<std::size_t>(c.badChunk); i < data.size(); ++i) {
            ASSERT_EQ(data[i], 0xAA) << "byte " << i << " of a failed or later chunk was written";
        }
    }
}

TEST(ToolsDriverClient, MemoryTransferStopsWhenTheDeviceReturnsNoBytes) {
    FakeToolsPlatform platform;
    platform.log->respond = [](std::uint32_t, std::vector<std::uint8_t>& reply, std::uint32_t&) {
        reply[8] = reply[9] = 0;  // count 0: following it would never finish
        return true;
    };
    ToolsDriverClient client(platform);
    std::uint8_t data[300];
    EXPECT_FALSE(client.readMemory(0, 0, 300, data));
    EXPECT_EQ(platform.log->calls.size(), 1u);
}

// ---- Failures and the open/close rules ------------------------------------------------------

TEST(ToolsDriverClient, FailedCallsGiveZeroMsrAndLeavePortVariables) {
    FakeToolsPlatform platform;
    platform.log->respond = [](std::uint32_t, std::vector<std::uint8_t>& reply, std::uint32_t& err) {
        std::fill(reply.begin(), reply.end(), 0x5A);  // what a failed call leaves must not be read
        err = platform::kErrorGenFailure;
        return false;
    };
    ToolsDriverClient client(platform);
    ASSERT_TRUE(client.open());

    std::uint64_t msr = 0x1234;
    DriverCallStatus st;
    EXPECT_FALSE(client.readMsr(0xC0010064, 0, 0, msr, &st));
    EXPECT_EQ(msr, 0u);
    EXPECT_EQ(st.controlCode, ioctl::kReadMsr);
    EXPECT_EQ(st.win32Error, platform::kErrorGenFailure);
    EXPECT_FALSE(st.succeeded);

    std::uint8_t p8 = 0x11;
    std::uint16_t p16 = 0x2222;
    std::uint32_t p32 = 0x33333333;
    EXPECT_FALSE(client.readPort8(0x80, p8));
    EXPECT_FALSE(client.readPort16(0x80, p16));
    EXPECT_FALSE(client.readPort32(0x80, p32));
    EXPECT_EQ(p8, 0x11);
    EXPECT_EQ(p16, 0x2222);
    EXPECT_EQ(p32, 0x33333333u);

    std::uint32_t pci = 0x44444444;
    EXPECT_FALSE(client.readPci32(0, 0x18, 3, 0, pci));
    EXPECT_EQ(pci, 0x44444444u);
}

TEST(ToolsDriverClient, OpensAndClosesAroundACallWhenNotOpen) {
    FakeToolsPlatform platform;
    ToolsDriverClient client(platform);
    EXPECT_TRUE(client.close()) << "closing a client never opened";

    std::uint64_t v = 0;
    EXPECT_TRUE(client.readMsr(0x10, 0, 0, v));
    EXPECT_TRUE(client.writePort8(0x80, 1));
    EXPECT_EQ(platform.log->opens, 2);
    EXPECT_EQ(platform.log->closes, 2);
    EXPECT_FALSE(client.isOpen());

    ASSERT_TRUE(client.open());
    EXPECT_TRUE(client.readMsr(0x10, 0, 0, v));
    EXPECT_TRUE(client.writePort8(0x80, 1));
    EXPECT_EQ(platform.log->opens, 3) << "an open client keeps its connection";
    EXPECT_TRUE(client.close());
    EXPECT_EQ(platform.log->closes, 3);
}

TEST(ToolsDriverClient, OpenResetsTheStatusAndReportsTheOsError) {
    FakeToolsPlatform platform;
    ToolsDriverClient client(platform);
    DriverCallStatus st{0xFFF02804, 9, 77, false};
    ASSERT_TRUE(client.open(&st));
    EXPECT_EQ(st.controlCode, 0u);
    EXPECT_EQ(st.driverStatus, 0);
    EXPECT_EQ(st.win32Error, 0u);
    EXPECT_TRUE(st.succeeded);
    client.close();

    platform.absent = true;
    platform.openError = platform::kErrorAccessDenied;
    st = {0xFFF02804, 9, 77, true};
    EXPECT_FALSE(client.open(&st));
    EXPECT_EQ(st.controlCode, 0u);
    EXPECT_EQ(st.driverStatus, 0);
    EXPECT_EQ(st.win32Error, platform::kErrorAccessDenied);
    EXPECT_FALSE(st.succeeded);

    std::uint64_t v = 5;
    st = {};
    EXPECT_FALSE(client.readMsr(0x10, 0, 0, v, &st)) << "a call whose one-time open fails";
    EXPECT_EQ(st.win32Error, platform::kErrorAccessDenied);
    EXPECT_TRUE(platform.log->calls.empty());
}

} // namespace
} // namespace kestrune
