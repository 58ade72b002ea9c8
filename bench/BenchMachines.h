#pragma once

#include <algorithm>
#include <string>

namespace kestrune::bench {

// A family 10h machine of `processors` cores, `perNode` to a node, with five
// P-states and firmware whose packages match them (so the start-up prints nothing).
// `load` is every processor's load model as JSON text.
inline std::string family10hMachine(int processors,
                                    const std::string& load = R"({"kind": "constant", "percent": 40})",
                                    int perNode = 4) {
    const std::string pss = R"([[2500, 95000, 100, 10, 0, 0], [2000, 72000, 100, 10, 1, 1],
                               [1600, 54000, 100, 10, 2, 2], [1200, 38000, 100, 10, 3, 3],
                               [800, 25000, 100, 10, 4, 4]])";
    std::string json = R"({"cpu": {"family": "0x10", "model": 2, "stepping": 3, "brand": "Bench"},
      "pstates": {"definitions": [{"fid": "0x09", "vid": "0x14", "nbVid": "0x20"},
                                  {"fid": "0x04", "vid": "0x1A", "nbVid": "0x20"},
                                  {"fid": "0x00", "vid": "0x20", "nbVid": "0x20"},
                                  {"fid": "0x08", "did": 1, "vid": "0x26", "nbDid": 1, "nbVid": "0x24"},
                                  {"fid": "0x00", "did": 1, "vid": "0x2C", "nbDid": 1, "nbVid": "0x24"}]},
      "acpi": {"mcfgBase": "0xE0000000", "processors": [)";
    for (int i = 0; i < processors; ++i) json += (i ? "," : "") + std::string(R"({"pss": )") + pss + "}";
    json += R"(]}, "nodes": [)";
    const int nodes = (processors + perNode - 1) / perNode;
    for (int n = 0; n < nodes; ++n) {
        const int cores = std::min(perNode, processors - perNode * n);
        json += (n ? "," : "") + std::string(R"({"cores": )") + std::to_string(cores) + "}";
    }
    json += R"(], "processors": [)";
    for (int i = 0; i < processors; ++i) {
        json += (i ? "," : "") + std::string(R"({"os": )") + std::to_string(i) + R"(, "apic": )" + std::to_string(i) +
                R"(, "node": )" + std::to_string(i / perNode) + R"(, "load": )" + load + "}";
    }
    return json + "]}";
}

} // namespace kestrune::bench
