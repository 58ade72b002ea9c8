#include "hw/ToolsDriverClient.h"
#include "ToolsFakes.h"
#include "ToolsLayoutRows.h"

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

TEST(ToolsDriverClient, SendsAndReadsEveryBufferByteExactly) {
    for (const test::LayoutRow& row : test::toolsLayoutRows()) {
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
