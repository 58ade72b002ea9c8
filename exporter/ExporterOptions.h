#pragma once

#include <chrono>
#include <span>
#include <string>
#include <variant>

namespace kestrune::exporter {

// The port the exporter listens on unless told otherwise. The exporters' range
// 9100-9999 is taken in full; this one lies above it, where no common exporter is.
inline constexpr int kDefaultPort = 10068;
inline constexpr const char* kDefaultAddress = "127.0.0.1";
inline constexpr std::chrono::milliseconds kDefaultInterval{200};
inline constexpr std::chrono::milliseconds kMinInterval{20};
inline constexpr std::chrono::milliseconds kMaxInterval{60000};

struct Options {
    // As the HTTP server takes it: a dotted IPv4 address, or an IPv6 address in brackets.
    std::string address = kDefaultAddress;
    int port = kDefaultPort;  // 0: a free port the system picks, printed at start
    std::chrono::milliseconds interval = kDefaultInterval;
};

struct ShowHelp {};
struct ShowVersion {};
// What is wrong with the arguments, as one line.
struct UsageError {
    std::string message;
};

using Command = std::variant<Options, ShowHelp, ShowVersion, UsageError>;

// The arguments after the program's name.
Command parseArguments(std::span<const char* const> args);

// "ADDRESS:PORT" with a numeric address: IPv4 (127.0.0.1:10068) or IPv6 in brackets
// ([::1]:10068). False, with `error` set, for anything else, host names included.
bool parseListenAddress(std::string_view text, Options& options, std::string& error);

// The address and port as the listening socket is named (IPv6 in brackets).
std::string listenText(const std::string& address, int port);

} // namespace kestrune::exporter
