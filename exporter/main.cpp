// kestrune-exporter: the processor model's readings as Prometheus metrics, read on
// the exporter's own timer and served over HTTP from the latest reading.

#include "cpu/CoreIdentity.h"
#include "cpu/PlatformStartup.h"
#include "cpu/ProgramTexts.h"
#include "exporter/ExporterOptions.h"
#include "exporter/ModelMetrics.h"
#include "exporter/RequestFilter.h"
#include "hw/HardwareAccessError.h"
#include "machine/MachineSelection.h"
#include "tools/OutputCapture.h"
#include "tools/Report.h"

#include <CivetServer.h>
#include <civetweb.h>
#include <prometheus/exposer.h>

#include <cerrno>
#include <cstring>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

using namespace kestrune;

namespace {

// The report's exit codes, so that scripts read both programs alike.
using report::kExitMachineError;
using report::kExitOk;
using report::kExitStartupFailed;
using report::kExitUsage;
// The address cannot be listened on.
constexpr int kExitListenFailed = 3;

constexpr const char* kUsage =
    "Usage: kestrune-exporter [--listen ADDRESS:PORT] [--interval MS]\n"
    "       kestrune-exporter --help | --version\n"
    "\n"
    "Starts the processor model on the machine KESTRUNE_MACHINE names (unset: this\n"
    "computer), reads every core and north bridge on its own timer and answers\n"
    "Prometheus' scrapes at http://ADDRESS:PORT/metrics from the latest reading.\n"
    "\n"
    "  --listen ADDRESS:PORT  where to listen (default 127.0.0.1:10068); ADDRESS is a\n"
    "                         dotted IPv4 address (0.0.0.0: all of them) or, where the HTTP\n"
    "                         library has IPv6, an IPv6 address in brackets; PORT 0 lets\n"
    "                         the system choose a free port\n"
    "  --interval MS          read the processors every MS milliseconds (20-60000, default 200)\n"
    "  --help                 print this text\n"
    "  --version              print the version\n"
    "\n"
    "It prints \"listening on ADDRESS:PORT\" once it answers. SIGTERM or SIGINT ends it.\n"
    "\n"
    "Exit codes: 0 ended by a signal, 1 the program would not start on this machine,\n"
    "2 the machine cannot be used, 3 the address cannot be listened on, 64 wrong arguments.\n";

void say(const std::string& line) {
    std::fprintf(stderr, "kestrune-exporter: %s\n", report::printable(line).c_str());
}

// The start-up's messages to the user become lines on standard error.
class ExporterMessages final : public UserMessages {
public:
    void critical(const std::string& text) override { shown.push_back(text); }
    std::vector<std::string> shown;
};

// Runs the program's start-up as the report does; false (having said why) when it fails.
bool start(platform::Platform& os, PlatformObjects& objects, int& exitCode) {
    if (!isProcessorSupported(os)) {
        say(kUnsupportedProcessorText);
        exitCode = kExitStartupFailed;
        return false;
    }
    ExporterMessages messages;
    std::vector<std::string> diagnostics;
    bool started = false;
    std::string error;
    {
        report::OutputCapture capture;
        try {
            started = initialisePlatform(os, messages, objects);
        } catch (const HardwareAccessError& e) {
            error = e.what();
        }
        if (!started) teardownPlatform(objects);
        diagnostics = capture.finish();
    }
    for (const std::string& line : diagnostics) say(line);
    if (started) return true;
    for (const std::string& text : messages.shown) say(text);
    if (!error.empty()) say(error);
    exitCode = kExitStartupFailed;
    return false;
}

// Runs on the server's thread before any handler: only GET /metrics goes further.
int filterRequest(mg_connection* connection) {
    const mg_request_info* info = mg_get_request_info(connection);
    if (info == nullptr) return 0;
    const int status = exporter::refusal(info->request_method ? info->request_method : "", info->local_uri_raw);
    if (status == 0) return 0;
    mg_send_http_error(connection, status, "%s", status == 405 ? "Only GET is answered here.\n" : "Not here.\n");
    return status;
}

} // namespace

int main(int argc, char** argv) {
    const exporter::Command command =
        exporter::parseArguments(std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)));
    if (const auto* usage = std::get_if<exporter::UsageError>(&command)) {
        say(usage->message + " (--help lists the arguments)");
        return kExitUsage;
    }
    if (std::holds_alternative<exporter::ShowHelp>(command)) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (std::holds_alternative<exporter::ShowVersion>(command)) {
        std::printf("kestrune-exporter %s\n", KESTRUNE_VERSION);
        return kExitOk;
    }
    const exporter::Options& options = std::get<exporter::Options>(command);

    // The HTTP server's threads inherit this mask, so the signals that end the
    // program reach only the sampling loop below.
    sigset_t endSignals;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGTERM);
    sigaddset(&endSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);
    // A scraper that hangs up mid-answer must not end the program.
    std::signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<platform::Platform> os;
    try {
        os = machine::platformFromEnvironment();
    } catch (const sim::MachineError& e) {
        say(e.what());
        return kExitMachineError;
    }
    PlatformObjects objects;
    int exitCode = kExitOk;
    if (!start(*os, objects, exitCode)) return exitCode;

    auto metrics = std::make_shared<exporter::ModelMetrics>(*objects.model);
    const auto steadyNow = [] { return std::chrono::steady_clock::now().time_since_epoch(); };
    metrics->sample(steadyNow());  // the first scrape finds a reading

    // Debian's HTTP library is built without IPv6; say so rather than pass on its vague refusal.
    constexpr unsigned kIpv6Feature = 8;
    if (options.address.starts_with("[") && mg_check_feature(kIpv6Feature) == 0) {
        say("cannot listen on " + exporter::listenText(options.address, options.port) +
            ": the HTTP library this program was built with has no IPv6");
        return kExitListenFailed;
    }
    std::unique_ptr<prometheus::Exposer> exposer;
    CivetCallbacks callbacks;
    callbacks.begin_request = filterRequest;
    try {
        // Requests are small and answered from memory: two threads, a short timeout,
        // and a cap on the request's head so that a flood of headers is refused.
        exposer = std::make_unique<prometheus::Exposer>(std::vector<std::string>{
            "listening_ports", exporter::listenText(options.address, options.port),
            "num_threads", "2",
            "request_timeout_ms", "5000",
            "max_request_size", "8192",
            "enable_keep_alive", "yes"}, &callbacks);
    } catch (const std::exception& e) {
        say("cannot listen on " + exporter::listenText(options.address, options.port) + ": " + e.what());
        return kExitListenFailed;
    }
    exposer->RegisterCollectable(metrics, std::string(exporter::kMetricsPath));
    const std::vector<int> ports = exposer->GetListeningPorts();
    std::printf("kestrune-exporter: listening on %s\n",
                exporter::listenText(options.address, ports.empty() ? options.port : ports.front()).c_str());
    std::fflush(stdout);

    // Samples on a fixed beat: a late sample does not move the ones after it.
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        next += options.interval;
        if (const auto now = std::chrono::steady_clock::now(); next < now) {
            next = now;  // fell behind (suspended, overloaded): the beat starts again from here
        }
        int signal = -1;
        for (;;) {
            const auto wait =
                std::chrono::duration_cast<std::chrono::nanoseconds>(next - std::chrono::steady_clock::now());
            if (wait.count() <= 0) break;
            const timespec timeout{static_cast<std::time_t>(wait.count() / 1'000'000'000),
                                   static_cast<long>(wait.count() % 1'000'000'000)};
            signal = sigtimedwait(&endSignals, nullptr, &timeout);
            if (signal >= 0) break;
            if (errno != EAGAIN && errno != EINTR) {
                say(std::string("the sampling timer failed: ") + std::strerror(errno));
                return kExitStartupFailed;
            }
        }
        if (signal == SIGTERM || signal == SIGINT) break;
        try {
            metrics->sample(steadyNow());
        } catch (const std::exception& e) {
            // Ends the program rather than serve a reading that no longer changes; its
            // service manager starts it again.
            say(std::string("reading the processors failed: ") + e.what());
            return kExitStartupFailed;
        }
    }
    exposer.reset();
    return kExitOk;
}
