// Machine files the whole way kestrune-report takes them: any text is either
// refused with a one-line MachineError, or becomes a machine that starts (or
// refuses to, as the program would) and is reported in both forms.
//
// Relative file names in the input ("region.bin", "ssdt.dat", "facs.dat",
// "dsdt.dat", "facp.dat", "apic.dat", "empty.bin", "fifo") are found in a folder of the target's own, which it fills
// when it starts; the seeds and the dictionary use those names.

#include "cpu/CoreIdentity.h"
#include "cpu/PlatformStartup.h"
#include "hw/HardwareAccessError.h"
#include "platform/ProcessorPlacement.h"
#include "sim/firmware/AcpiTableBuilder.h"
#include "sim/machine/MachineFile.h"
#include "sim/os/SimPlatform.h"
#include "tools/Report.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace kestrune;

std::string filesFolder;

// Start-up's messages to the user; the report would print them.
class Messages final : public UserMessages {
public:
    void critical(const std::string&) override {}
};

void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) std::abort();
}

// The files a machine may name: a memory region, raw tables made by the firmware
// builder (an SSDT with a _PSS for CPU0, and the FACS, DSDT and FACP that take the
// place of generated ones), a table of another kind, an empty file, and a FIFO,
// which must be refused without waiting on it.
void makeFiles() {
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path folder = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") /
                                         ("kestrune-fuzz-machine-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    filesFolder = folder.string();

    writeFile(folder / "region.bin", {'R', 'S', 'D', ' ', 'P', 'T', 'R', ' ', 0, 'O', 'R', 'V', 0x12, 0x34});
    writeFile(folder / "empty.bin", {});
    sim::AcpiDescription d;
    sim::AcpiProcessor cpu;
    cpu.placement = sim::AcpiProcessor::Placement::Ssdt;
    cpu.pss = {{2500, 95000, 100, 10, 0, 0}, {800, 20000, 100, 10, 2, 2}};
    d.processors.push_back(cpu);
    const sim::AcpiImage image = sim::buildAcpiImage(d);
    for (const auto& t : image.tables) {
        for (const char* name : {"SSDT", "FACS", "DSDT", "FACP"}) {
            if (t.signature != name) continue;
            std::string file = std::string(name) + ".dat";
            for (char& c : file) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            for (const auto& r : image.regions) {
                if (r.address == t.address) writeFile(folder / file, r.bytes);
            }
        }
    }
    std::vector<std::uint8_t> apic(44, 0);
    const char header[] = "APIC";
    std::copy(header, header + 4, apic.begin());
    apic[4] = static_cast<std::uint8_t>(apic.size());
    unsigned sum = 0;
    for (const std::uint8_t b : apic) sum += b;
    apic[9] = static_cast<std::uint8_t>(-sum);
    writeFile(folder / "apic.dat", apic);
    if (::mkfifo((folder / "fifo").c_str(), 0600) != 0) std::abort();
    std::atexit([] { std::filesystem::remove_all(filesFolder); });
}

// What kestrune-report does with a machine (tools/Report.cpp, startAndCollect),
// without capturing the output: a sanitizer's report must reach the terminal.
void startAndReport(sim::MachineDescription machine) {
    auto clock = std::make_shared<sim::ManualClock>();
    std::unique_ptr<sim::SimPlatform> os;
    try {
        os = std::make_unique<sim::SimPlatform>(std::move(machine), clock);
    } catch (const sim::MachineError&) {
        return;
    }
    if (!isProcessorSupported(*os)) return;

    PlatformObjects objects;
    Messages messages;
    bool started = false;
    try {
        started = initialisePlatform(*os, messages, objects);
    } catch (const HardwareAccessError&) {
    }
    if (!started) {
        teardownPlatform(objects);
        return;
    }
    // A second of machine time, so that the governors take their ticks before the readings.
    clock->advance(10'000'000);
    const report::MachineReport r = report::collect("fuzz.json", objects, std::chrono::milliseconds(0));
    const std::string json = report::toJson(r).dump();  // throws on text that is not valid UTF-8
    const std::string text = report::toText(r);
    if (json.empty() || text.empty()) std::abort();
    // Nothing from the machine may steer a terminal.
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F) std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Start-up writes its diagnostics to standard output; keep the fuzzer's output readable.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    makeFiles();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    sim::MachineDescription m;
    try {
        m = sim::parseMachine(text, "fuzz.json", filesFolder);
    } catch (const sim::MachineError& e) {
        // Every refusal is one line.
        if (std::string(e.what()).find('\n') != std::string::npos) std::abort();
        return 0;
    }
    // What the loader accepts is a machine that can exist.
    if (m.processors.empty() || m.processors.size() > static_cast<std::size_t>(platform::kMaxProcessors) || m.nodes.empty()) std::abort();
    std::set<int> apic;
    for (std::size_t i = 0; i < m.processors.size(); ++i) {
        const auto& p = m.processors[i];
        if (p.osIndex != static_cast<int>(i)) std::abort();
        if (p.node < 0 || static_cast<std::size_t>(p.node) >= m.nodes.size()) std::abort();
        if (!apic.insert(p.apicId).second) std::abort();
    }
    startAndReport(std::move(m));
    return 0;
}
