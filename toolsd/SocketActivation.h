#pragma once

#include <string>

namespace kestrune::toolsd {

// systemd's socket activation, read by hand (no library): when LISTEN_PID names
// this process, LISTEN_FDS descriptors from 3 on were passed to it.
class SocketActivation {
public:
    static constexpr int kFirstDescriptor = 3;

    // The listening Unix stream socket passed to this process; -1 when none was
    // passed (`error` empty) or what was passed is not one (`error` says why).
    // The variables are removed, so that nothing this process starts takes them.
    static int takeListenSocket(std::string& error);
};

} // namespace kestrune::toolsd
