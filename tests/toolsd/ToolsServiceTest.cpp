#include "hw/ToolsDriverClient.h"
#include "platform/ToolsServiceWire.h"
#include "ToolsServiceRig.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <latch>

namespace kestrune {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> frame(platform::FrameKind kind, std::uint32_t word, std::vector<std::uint8_t> payload = {},
                                std::uint32_t capacity = 0, std::uint16_t processor = 0) {
    platform::FrameHeader h{kind, processor, word, static_cast<std::uint32_t>(payload.size()), capacity};
    std::uint8_t head[platform::kFrameHeaderBytes];
    platform::encodeFrameHeader(h, head);
    payload.insert(payload.begin(), head, head + sizeof head);
    return payload;
}

std::vector<std::uint8_t> hello() {
    return frame(platform::FrameKind::Hello, 0);
}

// A request for C001_0071h on `processor`.
std::vector<std::uint8_t> msrRequest(std::uint16_t processor) {
    std::vector<std::uint8_t> b(20, 0);
    const auto msr = test::littleEndian(test::FakeDeviceTree::kStatusMsr, 4);
    std::copy(msr.begin(), msr.end(), b.begin());
    return frame(platform::FrameKind::Control, ioctl::kReadMsr, b, 20, processor);
}

bool sendAll(int fd, const std::vector<std::uint8_t>& bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Reads until the service ends the connection; false when it does not within 10 s.
bool endsWithin10s(int fd) {
    timeval timeout{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::uint8_t sink[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
        if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
        if (n < 0) return false;
    }
}

bool logHas(const test::ServiceThread& service, const std::string& part) {
    return test::eventually([&] {
        const auto log = service.log();
        return std::any_of(log.begin(), log.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    });
}

class ToolsServiceClients : public ::testing::Test {
protected:
    ToolsServiceClients()
        : tree_("kestrune-service"),
          service_((tree_.root() / "toolsd.sock").string(), test::hostHardware(tree_),
                   toolsd::ServicePolicy::fromSystem(tree_.root().string()), options()),
          opener_(service_.socket()),
          client_(opener_) {}

    static toolsd::ServiceOptions options() {
        toolsd::ServiceOptions o;
        o.timeout = 300ms;
        return o;
    }

    // The well-behaved client is served.
    bool served(int processor) {
        opener_.processor = processor;
        std::uint64_t v = 0;
        return client_.readMsr(test::FakeDeviceTree::kStatusMsr, 0, 0, v) &&
               v == (0x8000000000000000ull | static_cast<unsigned>(processor));
    }

    test::FakeDeviceTree tree_;
    test::ServiceThread service_;
    test::ServiceOpener opener_;
    ToolsDriverClient client_;
};

// Each bad client loses its own connection; the service and the client that
// was connected all along go on.
TEST_F(ToolsServiceClients, ABadRequestEndsOnlyItsConnection) {
    ASSERT_TRUE(client_.open());
    std::vector<std::uint8_t> foreign = hello();
    foreign[0] = 9;
    std::vector<std::uint8_t> oversized = frame(platform::FrameKind::Control, ioctl::kReadMsr);
    oversized[8] = 0x00, oversized[9] = 0x00, oversized[10] = 0x10;  // 1 MiB announced
    std::vector<std::uint8_t> truncated = hello();
    const auto request = msrRequest(1);
    truncated.insert(truncated.end(), request.begin(), request.begin() + 24);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool hangUp;      // the client closes its end after sending
        const char* log;  // the line the service writes
    };
    const Case cases[] = {
        {"a foreign version", foreign, false, "malformed request: version 9"},
        {"a request before the greeting", msrRequest(0), false, "malformed request: a request before the greeting"},
        {"an oversized request", oversized, false, "malformed request: payload of 1048576 bytes"},
        {"a reply sent as a request", frame(platform::FrameKind::ControlReply, 0), false, "a reply where a request"},
        {"a truncated request, then the end", truncated, true, "went away in the middle of a request"},
        {"a truncated request, then silence", truncated, false, "stalled in the middle of a request"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = test::connectTo(service_.socket());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendAll(fd, c.bytes));
        if (c.hangUp) ::shutdown(fd, SHUT_WR);
        // The one who stalls blocks no one while the service waits for it.
        EXPECT_TRUE(served(1));
        EXPECT_TRUE(endsWithin10s(fd));
        ::close(fd);
        EXPECT_TRUE(logHas(service_, c.log));
        EXPECT_TRUE(served(2));
        EXPECT_TRUE(test::eventually([&] { return service_.connections() == 1; }));
    }
}

TEST_F(ToolsServiceClients, AClientThatDoesNotReadItsRepliesIsLetGo) {
    ASSERT_TRUE(client_.open());
    const int fd = test::connectTo(service_.socket());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, hello()));
    // Requests whenever the socket takes them, and never a reply read, until the
    // service lets this client go (or 5 s).
    const std::vector<std::uint8_t> one = msrRequest(3);
    bool letGo = false;
    for (int i = 0; i < 5000 && !letGo; ++i) {
        const ssize_t n = ::send(fd, one.data(), one.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (i % 100 == 0) {
                EXPECT_TRUE(served(i / 100 % 4)) << "served while the other hogs the service";
            }
            std::this_thread::sleep_for(1ms);
        }
        letGo = n < 0 && (errno == EPIPE || errno == ECONNRESET);
    }
    EXPECT_TRUE(letGo);
    EXPECT_TRUE(logHas(service_, "does not read its replies")) << [&] {
        std::string all;
        for (const std::string& line : service_.log()) all += line + "\n";
        return all;
    }();
    EXPECT_TRUE(served(3));
    ::close(fd);
}

TEST_F(ToolsServiceClients, AClientKilledInTheMiddleOfARequestIsForgotten) {
    ASSERT_TRUE(client_.open());
    const std::string socket = service_.socket();
    std::vector<std::uint8_t> bytes = hello();
    const auto request = msrRequest(1);
    bytes.insert(bytes.end(), request.begin(), request.begin() + 20);
    // The child tells through a pipe that the greeting was answered: killed before that, the
    // service's answer would meet a closed socket and it would log a failed write instead.
    int answered[2];
    ASSERT_EQ(::pipe(answered), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only system calls here: the child of a process with threads.
        const int fd = test::connectTo(socket);
        if (fd < 0 || ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
            _exit(1);
        }
        std::uint8_t reply[64];
        if (::recv(fd, reply, sizeof reply, 0) <= 0 || ::write(answered[1], "!", 1) != 1) _exit(1);
        for (;;) pause();
    }
    ::close(answered[1]);
    char mark = 0;
    const bool greeted = ::read(answered[0], &mark, 1) == 1;
    ::close(answered[0]);
    if (!greeted) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        FAIL() << "the greeting was not answered";
    }
    ASSERT_TRUE(test::eventually([&] { return service_.connections() == 2; }));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(logHas(service_, "pid " + std::to_string(child) + " uid 0: went away in the middle of a request"));
    EXPECT_TRUE(test::eventually([&] { return service_.connections() == 1; }));
    EXPECT_TRUE(served(1));
}

TEST_F(ToolsServiceClients, FiftyClientsAtOnceAreEachServed) {
    constexpr int kClients = 50;
    constexpr int kReads = 40;
    std::latch connected(kClients + 1);
    std::latch go(1);
    std::atomic<int> wrong{0};
    std::atomic<int> failedOpens{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
        threads.emplace_back([&, i] {
            test::ServiceOpener opener(service_.socket());
            opener.processor = i % test::FakeDeviceTree::kProcessors;
            ToolsDriverClient client(opener);
            if (!client.open()) ++failedOpens;
            connected.count_down();
            go.wait();
            for (int n = 0; n < kReads; ++n) {
                std::uint64_t v = 0;
                if (!client.readMsr(test::FakeDeviceTree::kStatusMsr, 0, 0, v) ||
                    v != (0x8000000000000000ull | static_cast<unsigned>(opener.processor))) {
                    ++wrong;
                }
            }
        });
    }
    connected.arrive_and_wait();
    EXPECT_EQ(failedOpens.load(), 0);
    EXPECT_TRUE(test::eventually([&] { return service_.connections() == kClients; }));
    go.count_down();
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0) << "of " << kClients * kReads << " reads";
    EXPECT_TRUE(test::eventually([&] { return service_.connections() == 0; }));
    EXPECT_TRUE(service_.log().empty());
}

// One user's refusals over many connections take at most its 64 lines a minute;
// the rest are a count, told when the minute ends.
TEST_F(ToolsServiceClients, OneUsersRefusalsAreBoundedOverAllItsConnections) {
    for (int c = 0; c < 10; ++c) {
        test::ServiceOpener opener(service_.socket());
        ToolsDriverClient client(opener);
        ASSERT_TRUE(client.open());
        for (int i = 0; i < 30; ++i) {
            std::uint64_t v = 0;
            EXPECT_FALSE(client.readMsr(0xC0000080, 0, 0, v));
        }
    }
    const auto log = service_.log();
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("refused ", 0) == 0; }),
              64);
    EXPECT_LE(log.size(), 64u);
}

// A user past its request rate waits, on every connection; its requests are all served.
TEST(ToolsServiceRate, AUserPastItsRateWaitsAndIsServed) {
    test::FakeDeviceTree tree("kestrune-rate");
    toolsd::ServiceOptions options;
    options.requestsPerSecond = 200;
    options.requestBurst = 20;
    test::ServiceThread service((tree.root() / "toolsd.sock").string(), test::hostHardware(tree),
                                toolsd::ServicePolicy::fromSystem(tree.root().string()), options);
    test::ServiceOpener opener(service.socket());
    ToolsDriverClient first(opener), second(opener);
    ASSERT_TRUE(first.open());
    ASSERT_TRUE(second.open());
    int served = 0;
    for (int i = 0; i < 40; ++i) {
        std::uint64_t v = 0;
        served += (i % 2 ? first : second).readMsr(test::FakeDeviceTree::kStatusMsr, 0, 0, v) ? 1 : 0;
    }
    EXPECT_EQ(served, 40);
    const auto log = service.log();
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.find("its requests wait") != std::string::npos; }),
              1)
        << (log.empty() ? "" : log.front());
}

} // namespace
} // namespace kestrune
