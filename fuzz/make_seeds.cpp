// Writes the seed inputs of the fuzz targets: memory descriptions for
// fuzz_acpi_tables (placements as SparseMemory.h reads them) and DSDT and SSDT
// bytes for fuzz_pss_scan, made by the simulated firmware builder; scheme tool
// listings, tools device requests and a settings file.

#include "app/SettingsFile.h"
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
using Bytes = std::vector<std::uint8_t>;

void write(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void little(Bytes& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// SparseMemory placements: bytes at an address (in pieces of at most 64 KiB) ...
void placeBytes(Bytes& out, std::uint64_t address, const Bytes& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const std::size_t n = std::min<std::size_t>(bytes.size() - done, 0xFFFF);
        out.push_back(0);
        little(out, address + done, 4);
        little(out, n, 2);
        out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(done),
                   bytes.begin() + static_cast<std::ptrdiff_t>(done + n));
        done += n;
    }
}
// ... copies of a few bytes every `stride` bytes ...
void placeRepeat(Bytes& out, std::uint64_t address, std::uint16_t stride, std::uint16_t count, const Bytes& bytes) {
    out.push_back(1);
    little(out, address, 4);
    little(out, stride, 2);
    little(out, count, 2);
    little(out, bytes.size(), 1);
    out.insert(out.end(), bytes.begin(), bytes.end());
}
// ... and table list entries first, first + step, ... (4 or 8 bytes each).
void placeEntries(Bytes& out, std::uint64_t address, std::uint16_t count, std::uint32_t first, std::uint32_t step,
                  bool wide) {
    out.push_back(wide ? 6 : 2);
    little(out, address, 4);
    little(out, count, 2);
    little(out, first, 4);
    little(out, step, 4);
}

Bytes placements(const AcpiImage& image) {
    Bytes out;
    for (const auto& r : image.regions) placeBytes(out, r.address, r.bytes);
    return out;
}

// A table header (36 bytes) whose length field says `length` and whose checksum holds for the header alone.
Bytes header(const char* signature, std::uint32_t length) {
    Bytes h(signature, signature + 4);
    little(h, length, 4);
    h.resize(36, 0);
    h[8] = 1;
    unsigned sum = 0;
    for (const std::uint8_t b : h) sum += b;
    h[9] = static_cast<std::uint8_t>(-sum);
    return h;
}

// A revision 0 root pointer naming the RSDT at `rsdt`.
Bytes rootPointer(std::uint32_t rsdt) {
    Bytes r{'R', 'S', 'D', ' ', 'P', 'T', 'R', ' ', 0, 'O', 'R', 'V', 'S', 'I', 'M', 0};
    little(r, rsdt, 4);
    unsigned sum = 0;
    for (const std::uint8_t b : r) sum += b;
    r[8] = static_cast<std::uint8_t>(-sum);
    return r;
}

// Memory that reaches each bound of the table directory from a small input.
void writeBoundSeeds(const std::filesystem::path& folder) {
    // Depth: a chain of 20 RSDTs, each naming the next.
    Bytes deep;
    placeBytes(deep, 0xE0000, rootPointer(0x100000));
    for (std::uint32_t i = 0; i < 20; ++i) {
        Bytes rsdt = header("RSDT", 40);
        little(rsdt, 0x100000 + 0x40 * (i + 1), 4);
        placeBytes(deep, 0x100000 + 0x40 * i, rsdt);
    }
    write(folder / "bound-depth.bin", deep);

    // Table count: 5000 distinct SSDTs (copies of one header) in one RSDT.
    constexpr std::uint16_t kTables = 5000;
    Bytes many;
    placeBytes(many, 0xF0000, rootPointer(0x200000));
    placeBytes(many, 0x200000, header("RSDT", 36 + 4u * kTables));
    placeEntries(many, 0x200000 + 36, kTables, 0x1000000, 0x40, false);
    placeRepeat(many, 0x1000000, 0x40, kTables, header("SSDT", 36));
    write(folder / "bound-count.bin", many);

    // Loads: 20000 entries of one table in an XSDT (a revision 2 root pointer).
    Bytes loads;
    Bytes rsdp2 = rootPointer(0x400000);
    rsdp2[15] = 2;
    little(rsdp2, 36, 4);
    little(rsdp2, 0x300000, 8);
    rsdp2.resize(36, 0);
    unsigned sum = 0;
    for (std::size_t i = 0; i < 20; ++i) sum += rsdp2[i];
    rsdp2[8] = static_cast<std::uint8_t>(rsdp2[8] - sum);
    sum = 0;
    for (const std::uint8_t b : rsdp2) sum += b;
    rsdp2[32] = static_cast<std::uint8_t>(-sum);
    placeBytes(loads, 0xE0010, rsdp2);
    placeBytes(loads, 0x300000, header("XSDT", 36 + 8u * 20000));
    placeEntries(loads, 0x300000 + 36, 20000, 0x400000, 0, true);
    placeBytes(loads, 0x400000, header("SSDT", 36));
    write(folder / "bound-loads.bin", loads);

    // Bytes: a table that says it is 1 MiB long (as long as the target loads them),
    // named 70 times: each naming reads it again, past the 64 MiB read in all.
    Bytes big;
    placeBytes(big, 0xF0000, rootPointer(0x500000));
    placeBytes(big, 0x500000, header("RSDT", 36 + 4 * 70));
    placeEntries(big, 0x500000 + 36, 70, 0x10000000, 0, false);
    placeBytes(big, 0x10000000, header("SSDT", 1u << 20));
    write(folder / "bound-bytes.bin", big);
}

AcpiDescription firmware(int revision, AmlIntegerEncoding encoding) {
    AcpiDescription d;
    d.revision = revision;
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
            // The root pointer in either block of the BIOS area.
            d.rootPointerAddress = n % 2 == 0 ? 0xE4F20 : 0xF6A40;
            const AcpiImage image = kestrune::sim::buildAcpiImage(d);
            write(root / "fuzz_acpi_tables" / ("image" + std::to_string(n) + ".bin"), placements(image));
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
    write(root / "fuzz_acpi_tables" / "zero-entry.bin", placements(kestrune::sim::buildAcpiImage(zero)));
    writeBoundSeeds(root / "fuzz_acpi_tables");

    // A settings file as the program makes it, after the four bytes of the value to write.
    std::filesystem::create_directories(root / "fuzz_settings_file");
    Bytes settings{2, 0, 0, 0};
    settings.insert(settings.end(), kestrune::settings::kDefaultFile.begin(), kestrune::settings::kDefaultFile.end());
    write(root / "fuzz_settings_file" / "default.bin", settings);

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
