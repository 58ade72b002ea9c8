// Writes the seed inputs of the fuzz targets, made by the simulated firmware
// builder: memory images for fuzz_acpi_tables, DSDT and SSDT bytes for fuzz_pss_scan.

#include "sim/firmware/AcpiTableBuilder.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using kestrune::sim::AcpiDescription;
using kestrune::sim::AcpiImage;
using kestrune::sim::AcpiProcessor;
using kestrune::sim::AmlIntegerEncoding;

constexpr std::uint64_t kBase = 0xF0000;  // where fuzz_acpi_tables maps its input

void write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::uint8_t> flatten(const AcpiImage& image) {
    std::vector<std::uint8_t> memory;
    for (const auto& r : image.regions) {
        const std::size_t offset = r.address - kBase;
        if (memory.size() < offset + r.bytes.size()) memory.resize(offset + r.bytes.size(), 0);
        std::copy(r.bytes.begin(), r.bytes.end(), memory.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    return memory;
}

AcpiDescription firmware(int revision, AmlIntegerEncoding encoding) {
    AcpiDescription d;
    d.revision = revision;
    d.rootPointerAddress = kBase;
    d.tablesAddress = kBase + 0x40;
    d.mcfgBase = 0xE0000000;
    for (int i = 0; i < 4; ++i) {
        AcpiProcessor p;
        p.name = "CPU" + std::to_string(i);
        p.id = static_cast<std::uint8_t>(i);
        p.encoding = encoding;
        p.placement = i < 2 ? AcpiProcessor::Placement::Dsdt : AcpiProcessor::Placement::Ssdt;
        if (i != 3) {
            p.pss = {{2600, 95000, 100, 10, 0, 0}, {1900, 60000, 100, 10, 1, 1}, {800, 20000, 100, 10, 2, 2}};
        }
        d.processors.push_back(p);
    }
    d.extraSsdts = 1;
    return d;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds <output folder>\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    std::filesystem::create_directories(root / "fuzz_acpi_tables");
    std::filesystem::create_directories(root / "fuzz_pss_scan");

    int n = 0;
    for (const int revision : {0, 2}) {
        for (const auto encoding : {AmlIntegerEncoding::Compiler, AmlIntegerEncoding::Byte, AmlIntegerEncoding::DWord,
                                    AmlIntegerEncoding::QWord}) {
            AcpiDescription d = firmware(revision, encoding);
            if (n % 3 == 1) d.badChecksums = {"DSDT", "FACS"};
            const AcpiImage image = kestrune::sim::buildAcpiImage(d);
            write(root / "fuzz_acpi_tables" / ("image" + std::to_string(n) + ".bin"), flatten(image));
            for (const auto& t : image.tables) {
                if (t.signature != "DSDT" && t.signature != "SSDT") continue;
                for (const auto& r : image.regions) {
                    if (r.address == t.address) {
                        write(root / "fuzz_pss_scan" / (t.name + "-" + std::to_string(n) + ".bin"), r.bytes);
                    }
                }
            }
            ++n;
        }
    }
    AcpiDescription zero = firmware(2, AmlIntegerEncoding::Compiler);
    zero.zeroEntry = kestrune::sim::TableLists::Xsdt;
    write(root / "fuzz_acpi_tables" / "zero-entry.bin", flatten(kestrune::sim::buildAcpiImage(zero)));

    // Scheme tool listings as the tool prints them, in English and in another language.
    std::filesystem::create_directories(root / "fuzz_scheme_tool");
    const std::string english =
        "\nExisting Power Schemes (* Active)\n-----------------------------------\n"
        "Power Scheme GUID: 381b4222-f694-41f0-9685-ff5bb260df2e  (Balanced) *\n"
        "Power Scheme GUID: 8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c  (High performance)\n"
        "Power Scheme GUID: a1841308-3541-4fab-bc81-f71556f20b4a  (Power saver)\n";
    const std::string german =
        "\nVorhandene Energieschemas (* Aktiv)\n-----------------------------------\n"
        "GUID des Energieschemas: 381b4222-f694-41f0-9685-ff5bb260df2e  (Ausbalanciert) *\n";
    write(root / "fuzz_scheme_tool" / "english.txt", std::vector<std::uint8_t>(english.begin(), english.end()));
    write(root / "fuzz_scheme_tool" / "german.txt", std::vector<std::uint8_t>(german.begin(), german.end()));

    // Machine files: the built-in ones are copied in by the build.
    std::filesystem::create_directories(root / "fuzz_machine_file");

    // Tools device requests, one record each (selector, capacity, length, bytes), of
    // the sizes the codes take, and a map followed by its unmap.
    std::filesystem::create_directories(root / "fuzz_tools_server");
    const std::size_t requestBytes[] = {20, 20, 8, 8, 268, 268, 8482, 10, 10, 8, 12, 12, 33, 33};
    const auto record = [](std::uint8_t selector, std::vector<std::uint8_t> request) {
        const auto size = static_cast<std::uint16_t>(request.size());
        std::vector<std::uint8_t> r{selector, static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
                                    static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8)};
        r.insert(r.end(), request.begin(), request.end());
        return r;
    };
    for (std::uint8_t selector = 0; selector < 14; ++selector) {
        std::vector<std::uint8_t> request(requestBytes[selector], 0);
        request[2] = selector == 2 || selector == 3 ? 1 : 0x18;  // a port width; else a PCI device, a search step
        write(root / "fuzz_tools_server" / ("code" + std::to_string(selector) + ".bin"), record(selector, request));
    }
    std::vector<std::uint8_t> mapRequest(33, 0);
    mapRequest[2] = 0x0E;  // E0000h
    mapRequest[8] = 0x10;  // 16 bytes
    std::vector<std::uint8_t> mapThenUnmap = record(12, mapRequest);
    std::vector<std::uint8_t> unmapRequest(33, 0);
    unmapRequest[16] = 1;
    const std::vector<std::uint8_t> unmap = record(13, unmapRequest);
    mapThenUnmap.insert(mapThenUnmap.end(), unmap.begin(), unmap.end());
    write(root / "fuzz_tools_server" / "map-unmap.bin", mapThenUnmap);

    // The service's connection: the piece size, the greeting, then an MSR read and
    // a mapped read as frames (version 1, kind, processor, code, length, capacity).
    std::filesystem::create_directories(root / "fuzz_toolsd_requests");
    const auto frame = [](std::uint8_t kind, std::uint32_t code, std::vector<std::uint8_t> payload) {
        const auto n = static_cast<std::uint32_t>(payload.size());
        std::vector<std::uint8_t> f{1, kind, 1, 0};
        for (std::uint32_t word : {code, n, n}) {
            for (int i = 0; i < 4; ++i) f.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
        }
        f.insert(f.end(), payload.begin(), payload.end());
        return f;
    };
    std::vector<std::uint8_t> conversation{7};
    for (const auto& f : {frame(1, 0, {}), frame(2, 0xFFF02804, {0x42, 0x00, 0x01, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                 0, 0, 0, 0, 0, 0}),
                          frame(2, 0xFFF02C04, std::vector<std::uint8_t>(268, 0))}) {
        conversation.insert(conversation.end(), f.begin(), f.end());
    }
    conversation[conversation.size() - 268 + 3] = 0xE0;  // E000_0000h
    conversation[conversation.size() - 268 + 8] = 4;     // 4 bytes
    write(root / "fuzz_toolsd_requests" / "conversation.bin", conversation);
    return 0;
}
