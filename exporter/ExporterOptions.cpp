#include "exporter/ExporterOptions.h"

#include <arpa/inet.h>

#include <cstring>

namespace kestrune::exporter {

namespace {

// Digits only, at most `maxDigits` of them; -1 otherwise.
long wholeNumber(std::string_view text, std::size_t maxDigits) {
    if (text.empty() || text.size() > maxDigits) return -1;
    long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

bool parseListenAddress(std::string_view text, Options& options, std::string& error) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        error = "--listen takes ADDRESS:PORT, for example 127.0.0.1:" + std::to_string(kDefaultPort);
        return false;
    }
    std::string_view host = text.substr(0, colon);
    const long port = wholeNumber(text.substr(colon + 1), 5);
    if (port < 0 || port > 65535) {
        error = "--listen takes a port from 0 to 65535 after the last colon";
        return false;
    }
    unsigned char bytes[16];
    bool valid = false;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        const std::string inner(host.substr(1, host.size() - 2));
        valid = inet_pton(AF_INET6, inner.c_str(), bytes) == 1;
    } else {
        const std::string plain(host);
        valid = !plain.empty() && inet_pton(AF_INET, plain.c_str(), bytes) == 1;
    }
    if (!valid) {
        error = "--listen takes a numeric address: a dotted IPv4 address or an IPv6 address in brackets";
        return false;
    }
    options.address = std::string(host);
    options.port = static_cast<int>(port);
    return true;
}

std::string listenText(const std::string& address, int port) {
    return address + ":" + std::to_string(port);
}

Command parseArguments(std::span<const char* const> args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i] ? args[i] : "";
        const bool hasValue = i + 1 < args.size() && args[i + 1] != nullptr;
        if (arg == "--help" || arg == "-h") return ShowHelp{};
        if (arg == "--version") return ShowVersion{};
        if (arg == "--listen") {
            if (!hasValue) return UsageError{"--listen takes ADDRESS:PORT"};
            std::string error;
            if (!parseListenAddress(args[++i], options, error)) return UsageError{error};
        } else if (arg == "--interval") {
            const long ms = hasValue ? wholeNumber(args[++i], 5) : -1;
            if (ms < kMinInterval.count() || ms > kMaxInterval.count()) {
                return UsageError{"--interval takes " + std::to_string(kMinInterval.count()) + " to " +
                                  std::to_string(kMaxInterval.count()) + " milliseconds"};
            }
            options.interval = std::chrono::milliseconds(ms);
        } else {
            return UsageError{"unknown argument \"" + std::string(arg) + "\""};
        }
    }
    return options;
}

} // namespace kestrune::exporter
