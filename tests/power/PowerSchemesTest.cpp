#include "SimTestSupport.h"
#include "platform/CpufreqGovernorWatch.h"
#include "platform/HostPlatform.h"
#include "platform/TextConversion.h"
#include "power/CpufreqPowerSchemes.h"
#include "power/PowerSchemeFactory.h"
#include "power/WindowsPowerSchemes.h"
#include "sim/os/SimPowerSchemes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace kestrune {
namespace {

using sim::PowerSchemeKind;
using Names = std::vector<std::u16string>;

std::unique_ptr<sim::SimPlatform> simOs(const std::string& os) {
    return test::simFromJson(R"({"os": )" + os +
                             R"(, "nodes": [{"cores": 1}], "processors": [{"os": 0, "apic": 0, "node": 0}]})");
}

TEST(IndexedPowerSchemes, ListSwitchAndSelect) {
    auto sim = simOs(R"({"majorVersion": 5})");
    auto control = makePowerSchemeControl(*sim);
    auto* schemes = dynamic_cast<WindowsPowerSchemes*>(control.get());
    ASSERT_NE(schemes, nullptr);
    EXPECT_FALSE(schemes->usesSchemeTool());
    EXPECT_EQ(schemes->listSchemes(), (Names{u"Always On", u"Home/Office Desk", u"Laptop", u"Max Battery",
                                             u"Minimal Power Management", u"Presentation"}));
    EXPECT_EQ(schemes->schemes().at(u"Max Battery"), (WindowsPowerSchemes::SchemeEntry{u"", 5}));
    EXPECT_EQ(schemes->activeSchemeName(), u"Laptop");

    struct Step {
        void (WindowsPowerSchemes::*select)();
        std::u16string name;
        PowerSchemeKind kind;
    };
    const Step steps[] = {
        {&WindowsPowerSchemes::selectHighPerformance, u"Always On", PowerSchemeKind::HighPerformance},
        {&WindowsPowerSchemes::selectPowerSaver, u"Max Battery", PowerSchemeKind::PowerSaver},
        {&WindowsPowerSchemes::selectBalanced, u"Laptop", PowerSchemeKind::Balanced},
    };
    for (const auto& s : steps) {
        (schemes->*s.select)();
        EXPECT_EQ(schemes->activeSchemeName(), s.name);
        EXPECT_EQ(sim->powerSchemes().activeKind(), s.kind);
    }
    EXPECT_TRUE(schemes->setActiveScheme(u"Presentation"));
    EXPECT_EQ(sim->powerSchemes().activeName(), "Presentation");
    EXPECT_FALSE(schemes->setActiveScheme(u"presentation")) << "names match exactly";
    EXPECT_TRUE(sim->powerSchemes().commands().empty()) << "this way runs no tool";
}

TEST(IndexedPowerSchemes, DuplicateNamesRefusalAndNoFacility) {
    auto dup = simOs(R"({"majorVersion": 5, "powerSchemes": {"active": 1, "schemes": [
        {"name": "Office", "index": 7}, {"name": "Office", "index": 9}, {"name": "Always On", "index": 3}]}})");
    WindowsPowerSchemes schemes(*dup, *dup, *dup);
    EXPECT_EQ(schemes.listSchemes(), (Names{u"Always On", u"Office"}));
    EXPECT_EQ(schemes.schemes().at(u"Office").index, 7u) << "the first of two equal names wins";
    EXPECT_EQ(schemes.activeSchemeName(), u"") << "the active index 9 has no entry of its own";
    EXPECT_TRUE(schemes.setActiveScheme(u"Office"));
    EXPECT_EQ(schemes.activeSchemeName(), u"Office");

    auto refusing = simOs(R"({"majorVersion": 5, "powerSchemes": {"switchTakes": false}})");
    WindowsPowerSchemes stuck(*refusing, *refusing, *refusing);
    EXPECT_FALSE(stuck.setActiveScheme(u"Always On"));
    EXPECT_EQ(stuck.activeSchemeName(), u"Laptop");

    auto none = simOs(R"({"majorVersion": 5, "powerSchemes": {"available": false}})");
    EXPECT_EQ(makePowerSchemeControl(*none), nullptr);
    WindowsPowerSchemes absent(*none, *none, *none);
    EXPECT_TRUE(absent.listSchemes().empty());
    EXPECT_EQ(absent.activeSchemeName(), u"");
    EXPECT_FALSE(absent.setActiveScheme(u"Laptop"));
}

TEST(SchemeToolPowerSchemes, ListSwitchAndSelect) {
    auto sim = simOs(R"({"majorVersion": 6})");
    auto control = makePowerSchemeControl(*sim);
    auto* schemes = dynamic_cast<WindowsPowerSchemes*>(control.get());
    ASSERT_NE(schemes, nullptr);
    EXPECT_TRUE(schemes->usesSchemeTool());
    EXPECT_EQ(schemes->listSchemes(), (Names{u"Balanced", u"High performance", u"Power saver"}));
    EXPECT_EQ(schemes->schemes().at(u"Power saver"),
              (WindowsPowerSchemes::SchemeEntry{u"a1841308-3541-4fab-bc81-f71556f20b4a", 0}));
    EXPECT_EQ(schemes->activeSchemeName(), u"Balanced");

    EXPECT_TRUE(schemes->setActiveScheme(u"Power saver"));
    const auto commands = sim->powerSchemes().commands();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[commands.size() - 2], "powercfg -s a1841308-3541-4fab-bc81-f71556f20b4a");
    EXPECT_EQ(commands.back(), "powercfg -l") << "the result is read back from the tool";
    EXPECT_EQ(sim->powerSchemes().activeKind(), PowerSchemeKind::PowerSaver);

    schemes->selectHighPerformance();
    EXPECT_EQ(sim->powerSchemes().activeKind(), PowerSchemeKind::HighPerformance);
    schemes->selectBalanced();
    EXPECT_EQ(sim->powerSchemes().activeKind(), PowerSchemeKind::Balanced);
    schemes->selectPowerSaver();
    EXPECT_EQ(sim->powerSchemes().activeKind(), PowerSchemeKind::PowerSaver);

    // A switch made elsewhere is seen at once: the active name does not come from the map.
    sim->powerSchemes().runCommand(u"powercfg -s 8C5E7FDA-E8BF-4A96-9A85-A6E23A8C635C");
    EXPECT_EQ(schemes->activeSchemeName(), u"High performance");
}

TEST(SchemeToolPowerSchemes, FailureCases) {
    struct Case {
        const char* what;
        std::string powerSchemes;
        Names list;
        std::u16string active;
        std::u16string choose;
        bool chosen;
        std::string commandRun;  // "" when none may be run
    };
    const Case cases[] = {
        {"tool missing", R"({"toolMissing": true})", {}, u"", u"Balanced", false, ""},
        {"German listing", R"({"language": "de"})", {}, u"", u"Ausbalanciert", false, ""},
        {"two schemes of one name", R"({"active": 2, "schemes": [{"name": "Balanced", "guid": "g-1"},
            {"name": "Balanced", "guid": "g-2"}, {"name": "Quiet", "guid": "g-3"}]})",
         {u"Balanced", u"Quiet"}, u"Quiet", u"Balanced", true, "powercfg -s g-1"},
        {"switch that does not take", R"({"switchTakes": false})",
         {u"Balanced", u"High performance", u"Power saver"}, u"Balanced", u"Power saver", false,
         "powercfg -s a1841308-3541-4fab-bc81-f71556f20b4a"},
        {"names beyond ASCII", R"({"schemes": [{"name": "H\u00f6chstleistung", "guid": "g-9"}]})",
         {u"H\u00f6chstleistung"}, u"H\u00f6chstleistung", u"H\u00f6chstleistung", true, "powercfg -s g-9"},
    };
    for (const auto& c : cases) {
        auto sim = simOs(R"({"majorVersion": 6, "powerSchemes": )" + c.powerSchemes + "}");
        WindowsPowerSchemes schemes(*sim, *sim, *sim);
        EXPECT_EQ(schemes.listSchemes(), c.list) << c.what;
        EXPECT_EQ(schemes.activeSchemeName(), c.active) << c.what;
        EXPECT_EQ(schemes.setActiveScheme(c.choose), c.chosen) << c.what;
        std::vector<std::string> switches;
        for (const auto& command : sim->powerSchemes().commands()) {
            if (command.starts_with("powercfg -s")) switches.push_back(command);
        }
        EXPECT_EQ(switches, c.commandRun.empty() ? std::vector<std::string>{} : std::vector{c.commandRun}) << c.what;
    }
}

TEST(SchemeToolPowerSchemes, ParsesListingLines) {
    struct Case {
        std::u16string line;
        bool scheme;
        std::u16string guid, name;
        bool active;
    };
    const Case cases[] = {
        {u"Power Scheme GUID: 381b4222-f694-41f0-9685-ff5bb260df2e  (Balanced) *\n", true,
         u"381b4222-f694-41f0-9685-ff5bb260df2e", u"Balanced", true},
        {u"Power Scheme GUID: a1841308  (Power saver)\n", true, u"a1841308", u"Power saver", false},
        {u"Power Scheme GUID:\tx1 \t (Tabbed) ", true, u"x1", u"Tabbed", false},
        {u"Power Scheme GUID: g  (Name (2)) *", true, u"g", u"Name (2", true},
        {u"Power Scheme GUID: g  ()", true, u"g", u"", false},
        {u"Power Scheme GUID: g  Balanced *", false, u"", u"", false},
        {u"Power Scheme GUID: g ) (Balanced", false, u"", u"", false},
        {u"Power Scheme GUID:(Balanced)", false, u"", u"", false},
        {u" Power Scheme GUID: g  (Balanced)", false, u"", u"", false},
        {u"Power scheme GUID: g  (Balanced)", false, u"", u"", false},
        {u"Existing Power Schemes (* Active)\n", false, u"", u"", false},
    };
    for (const auto& c : cases) {
        const auto parsed = parseSchemeToolLine(c.line);
        ASSERT_EQ(parsed.has_value(), c.scheme) << platform::utf16ToUtf8(c.line);
        if (!parsed) continue;
        EXPECT_EQ(parsed->guid, c.guid) << platform::utf16ToUtf8(c.line);
        EXPECT_EQ(parsed->name, c.name) << platform::utf16ToUtf8(c.line);
        EXPECT_EQ(parsed->active, c.active) << platform::utf16ToUtf8(c.line);
    }
}

// A scheme tool whose output is given piece by piece, on an operating system
// of major version 6, where the index-based calls do not exist.
class ScriptedTool final : public platform::SchemeTool, public platform::OsVersion, public platform::PowerSchemeCalls {
public:
    Names pieces;
    Names commands;
    bool readCommandOutput(std::u16string_view, std::size_t maxReads,
                           const platform::CommandOutputReader& read) override {
        for (std::size_t i = 0; i < pieces.size() && i < maxReads; ++i) {
            if (!read(pieces[i])) break;
        }
        return true;
    }
    bool runCommand(std::u16string_view line) override {
        commands.emplace_back(line);
        return true;
    }
    int osMajorVersion() override { return 6; }
    bool isWow64Process() override { return false; }
    platform::PowerCallResult enumeratePowerSchemes(const platform::PowerSchemeVisitor&) override {
        return platform::PowerCallResult::Unavailable;
    }
    platform::PowerCallResult activePowerScheme(std::uint32_t&) override {
        return platform::PowerCallResult::Unavailable;
    }
    platform::PowerCallResult setActivePowerScheme(std::uint32_t) override {
        return platform::PowerCallResult::Unavailable;
    }
};

TEST(SchemeToolPowerSchemes, LongLinesAndCommands) {
    ScriptedTool tool;
    const std::u16string longGuid(1012, u'f');
    tool.pieces = {u"Power Scheme GUID: " + longGuid + u"  (Long) *\n", u"Power Scheme GUID: ok  (Fits)\n"};
    WindowsPowerSchemes schemes(tool, tool, tool);
    ASSERT_EQ(schemes.listSchemes(), (Names{u"Fits", u"Long"}));
    EXPECT_FALSE(schemes.setActiveScheme(u"Long")) << "\"powercfg -s \" and the GUID exceed 1023 units";
    EXPECT_TRUE(tool.commands.empty()) << "a cut-off command is never started";
    schemes.setActiveScheme(u"Fits");
    EXPECT_EQ(tool.commands, Names{u"powercfg -s ok"});

    // The simulated pipe hands over a line longer than one read in pieces, as a
    // real one does; neither piece is then a complete scheme line.
    sim::PowerSchemesDescription d;
    d.schemes = {{std::string(1500, 'N'), "g-long", 0, PowerSchemeKind::Other}, {"Short", "g-short", 1,
                                                                                  PowerSchemeKind::Other}};
    sim::SimPowerSchemes os(d, 6);
    std::vector<std::size_t> sizes;
    EXPECT_TRUE(os.readCommandOutput(u"powercfg -l", 100, [&](std::u16string_view piece) {
        sizes.push_back(piece.size());
        return true;
    }));
    const std::size_t longLine = std::u16string_view(u"Power Scheme GUID: g-long  (").size() + 1500 + 4;  // ") *\n"
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 34, 36, 1023, longLine - 1023, 36}));
    sizes.clear();
    os.readCommandOutput(u"powercfg -l", 3, [&](std::u16string_view piece) {
        sizes.push_back(piece.size());
        return true;
    });
    EXPECT_EQ(sizes.size(), 3u) << "bounded by the number of reads asked for";
}

TEST(PowerSchemeFile, BadSectionsNameTheirField) {
    struct Case {
        std::string os;
        const char* field;
        const char* problem;
    };
    const Case cases[] = {
        {R"({"powerSchemes": {"schemes": [{"name": "A"}]}})", "os.powerSchemes.schemes[0].guid", "is missing"},
        {R"({"powerSchemes": {"schemes": [{"name": "A", "guid": "a b"}]}})", "os.powerSchemes.schemes[0].guid",
         "without blanks"},
        {R"({"powerSchemes": {"schemes": [{"name": "", "guid": "a"}]}})", "os.powerSchemes.schemes[0].name",
         "empty"},
        {R"({"powerSchemes": {"schemes": [{"name": "A\nB", "guid": "a"}]}})", "os.powerSchemes.schemes[0].name",
         "control characters"},
        {R"({"majorVersion": 5, "powerSchemes": {"schemes": [{"name": "A", "index": 1}, {"name": "B", "index": 1}]}})",
         "os.powerSchemes.schemes[1].index", "duplicate scheme index 1"},
        {R"({"powerSchemes": {"active": 3}})", "os.powerSchemes.active", "outside 0..2"},
        {R"({"powerSchemes": {"schemes": [], "active": 0}})", "os.powerSchemes.active", "there is none"},
        {R"({"powerSchemes": {"language": "fr"}})", "os.powerSchemes.language", "must be \"en\" or \"de\""},
        {R"({"powerSchemes": {"schemes": [{"name": "A", "guid": "a", "kind": "fast"}]}})",
         "os.powerSchemes.schemes[0].kind", "must be \"highPerformance\""},
        {R"({"powerSchemes": {"tool": true}})", "os.powerSchemes.tool", "unknown field"},
    };
    for (const auto& c : cases) {
        try {
            simOs(c.os);
            ADD_FAILURE() << "accepted: " << c.os;
        } catch (const sim::MachineError& e) {
            EXPECT_EQ(e.field(), c.field) << c.os;
            EXPECT_NE(e.problem().find(c.problem), std::string::npos) << e.what();
        }
    }
    auto kinds = simOs(R"({"powerSchemes": {"schemes": [{"name": "Power saver", "guid": "a"},
        {"name": "Turbo", "guid": "b", "kind": "highPerformance"}, {"name": "Mine", "guid": "c"}]}})");
    EXPECT_EQ(kinds->powerSchemes().activeKind(), PowerSchemeKind::PowerSaver) << "the first scheme is active";
    kinds->powerSchemes().runCommand(u"powercfg -s b");
    EXPECT_EQ(kinds->powerSchemes().activeKind(), PowerSchemeKind::HighPerformance);
    kinds->powerSchemes().runCommand(u"powercfg -s c");
    EXPECT_EQ(kinds->powerSchemes().activeKind(), PowerSchemeKind::Other);
}

TEST(PowerSchemeFile, DocumentedExampleBehavesAsDescribed) {
    std::ifstream doc(std::string(KESTRUNE_SOURCE_DIR) + "/docs/machines.md");
    ASSERT_TRUE(doc);
    std::string line, json;
    bool section = false, inside = false;
    while (std::getline(doc, line)) {
        if (line == "### Power schemes") section = true;
        if (section && line == "```json") {
            inside = true;
            continue;
        }
        if (inside && line == "```") break;
        if (inside) json += line + "\n";
    }
    ASSERT_FALSE(json.empty());
    auto sim = test::simFromJson(json);
    WindowsPowerSchemes schemes(*sim, *sim, *sim);
    EXPECT_EQ(schemes.listSchemes(), Names{u"Balanced"});
    EXPECT_EQ(sim->powerSchemes().activeKind(), PowerSchemeKind::HighPerformance);
    EXPECT_EQ(schemes.activeSchemeName(), u"Balanced") << "the active line names it too";
    EXPECT_EQ(schemes.schemes().at(u"Balanced").guid, u"381b4222-f694-41f0-9685-ff5bb260df2e");
}

// A fake /sys/devices/system/cpu.
class CpufreqTree {
public:
    CpufreqTree() {
        static int serial = 0;
        root_ = std::filesystem::temp_directory_path() /
                ("kestrune-cpufreq-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
    }
    ~CpufreqTree() { std::filesystem::remove_all(root_); }

    void write(const std::string& relative, const std::string& text) {
        const auto path = root_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    void cpu(int n, const std::string& available, const std::string& governor) {
        const std::string dir = "cpu" + std::to_string(n) + "/cpufreq/";
        write(dir + "scaling_available_governors", available + " \n");
        write(dir + "scaling_governor", governor + "\n");
    }
    std::string governor(int n) const {
        std::ifstream in(root_ / ("cpu" + std::to_string(n)) / "cpufreq/scaling_governor");
        std::string g;
        in >> g;
        return g;
    }
    std::string root() const { return root_.string(); }

private:
    std::filesystem::path root_;
};

TEST(CpufreqPowerSchemes, GovernorsOfTheOnlineProcessors) {
    CpufreqTree tree;
    tree.write("online", "0-1,3\n");
    tree.cpu(0, "performance powersave ondemand schedutil", "schedutil");
    tree.cpu(1, "performance powersave ondemand schedutil", "schedutil");
    tree.cpu(2, "performance", "performance");  // offline: not looked at
    tree.cpu(3, "schedutil performance powersave", "schedutil");
    platform::CpufreqGovernors governors(tree.root());
    EXPECT_EQ(governors.processors(), (std::vector<int>{0, 1, 3}));
    CpufreqPowerSchemes schemes(governors);

    EXPECT_EQ(schemes.listSchemes(), (Names{u"performance", u"powersave", u"schedutil"}))
        << "what every processor offers";
    EXPECT_EQ(schemes.activeSchemeName(), u"schedutil");

    EXPECT_TRUE(schemes.setActiveScheme(u"performance"));
    EXPECT_EQ(tree.governor(0) + tree.governor(1) + tree.governor(3), "performanceperformanceperformance");
    schemes.selectPowerSaver();
    EXPECT_EQ(schemes.activeSchemeName(), u"powersave");
    schemes.selectBalanced();
    EXPECT_EQ(schemes.activeSchemeName(), u"schedutil") << "ondemand is not offered by every processor";
    schemes.selectHighPerformance();
    EXPECT_EQ(schemes.activeSchemeName(), u"performance");
    EXPECT_EQ(tree.governor(2), "performance");

    EXPECT_FALSE(schemes.setActiveScheme(u"ondemand")) << "processor 3 does not offer it";
    EXPECT_FALSE(schemes.setActiveScheme(u"performance\npowersave"));
    EXPECT_EQ(tree.governor(0), "performance") << "nothing was written";

    tree.write("cpu1/cpufreq/scaling_governor", "powersave\n");
    EXPECT_EQ(schemes.activeSchemeName(), u"") << "processors that differ have no common scheme";
}

TEST(CpufreqPowerSchemes, BalancedIsOndemandWhereOffered) {
    CpufreqTree tree;
    tree.cpu(0, "ondemand schedutil performance", "performance");
    tree.cpu(1, "ondemand schedutil performance", "performance");
    tree.write("cpu2/online", "0\n");  // no summary file: each processor's own state counts
    tree.cpu(2, "performance", "performance");
    platform::CpufreqGovernors governors(tree.root());
    EXPECT_EQ(governors.processors(), (std::vector<int>{0, 1}));
    CpufreqPowerSchemes schemes(governors);
    schemes.selectBalanced();
    EXPECT_EQ(tree.governor(0) + tree.governor(1), "ondemandondemand");
}

TEST(CpufreqPowerSchemes, AGovernorThatDoesNotTake) {
    CpufreqTree tree;
    tree.write("online", "0-1\n");
    tree.cpu(0, "performance powersave", "powersave");
    tree.cpu(1, "performance powersave", "powersave");
    // Writes vanish and reads find nothing, as on a processor whose driver refuses.
    std::filesystem::remove(tree.root() + "/cpu1/cpufreq/scaling_governor");
    std::filesystem::create_symlink("/dev/null", tree.root() + "/cpu1/cpufreq/scaling_governor");
    platform::CpufreqGovernors governors(tree.root());
    CpufreqPowerSchemes schemes(governors);
    EXPECT_FALSE(schemes.setActiveScheme(u"performance"));
    EXPECT_EQ(tree.governor(0), "performance");
}

TEST(CpufreqPowerSchemes, NoCpufreqNoSchemes) {
    CpufreqTree tree;
    tree.write("online", "0-3\n");
    tree.write("cpu0/topology/core_id", "0\n");
    platform::CpufreqGovernors governors(tree.root());
    CpufreqPowerSchemes schemes(governors);
    EXPECT_TRUE(schemes.listSchemes().empty());
    EXPECT_EQ(schemes.activeSchemeName(), u"");
    EXPECT_FALSE(schemes.setActiveScheme(u"performance"));

    platform::HostPlatform without("/proc", tree.root());
    EXPECT_EQ(without.powerSchemeFacility(), platform::PowerSchemeFacility::None);
    EXPECT_EQ(makePowerSchemeControl(without), nullptr);

    tree.cpu(0, "performance", "performance");
    platform::HostPlatform with("/proc", tree.root());
    EXPECT_EQ(with.powerSchemeFacility(), platform::PowerSchemeFacility::CpufreqGovernors);
    auto control = makePowerSchemeControl(with);
    ASSERT_NE(dynamic_cast<CpufreqPowerSchemes*>(control.get()), nullptr);
    EXPECT_EQ(control->activeSchemeName(), u"performance");
}

// Counts the watch's announcements and lets a test wait for one, within a bound.
class Announcements {
public:
    std::function<void()> callback() {
        return [this] {
            std::lock_guard lock(mutex_);
            ++count_;
            told_.notify_all();
        };
    }
    bool waitFor(int count) {
        std::unique_lock lock(mutex_);
        return told_.wait_for(lock, std::chrono::seconds(5), [&] { return count_ >= count; });
    }
    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable told_;
    int count_ = 0;
};

TEST(CpufreqGovernorWatch, TellsEachChangeOnAnyProcessorAndStopsWithTheSubscription) {
    using namespace std::chrono_literals;
    CpufreqTree tree;
    tree.write("online", "0-1\n");
    tree.cpu(0, "performance powersave", "performance");
    tree.cpu(1, "performance powersave", "performance");
    platform::CpufreqGovernors governors(tree.root());
    Announcements announcements;
    {
        platform::CpufreqGovernorWatch watch(governors, announcements.callback(), 2ms);
        std::this_thread::sleep_for(40ms);
        EXPECT_EQ(announcements.count(), 0) << "steady governors are not news";

        tree.write("cpu1/cpufreq/scaling_governor", "powersave\n");
        ASSERT_TRUE(announcements.waitFor(1));
        std::this_thread::sleep_for(40ms);
        EXPECT_EQ(announcements.count(), 1) << "one change, one announcement";

        tree.write("online", "0\n");  // the processor that differed went offline
        ASSERT_TRUE(announcements.waitFor(2));
    }
    tree.write("cpu0/cpufreq/scaling_governor", "powersave\n");
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ(announcements.count(), 2) << "nothing after the subscription ended";
}

TEST(CpufreqGovernorWatch, TheHostAnnouncesWhereItsGovernorsAreItsSchemes) {
    CpufreqTree tree;
    tree.write("online", "0\n");
    Announcements announcements;
    platform::HostPlatform without("/proc", tree.root());
    EXPECT_EQ(without.announceSchemeChanges(announcements.callback()), nullptr);

    tree.cpu(0, "performance powersave", "performance");
    platform::HostPlatform with("/proc", tree.root());
    auto subscription = with.announceSchemeChanges(announcements.callback());
    ASSERT_NE(subscription, nullptr);
    CpufreqPowerSchemes schemes(*with.cpufreqGovernors());
    ASSERT_TRUE(schemes.setActiveScheme(u"powersave"));
    EXPECT_TRUE(announcements.waitFor(1)) << "within its default period of half a second";
}

TEST(CpuList, ParsesKernelLists) {
    std::vector<int> cpus;
    ASSERT_TRUE(platform::parseCpuList("0-3,8,10-11\n", 4096, cpus));
    EXPECT_EQ(cpus, (std::vector<int>{0, 1, 2, 3, 8, 10, 11}));
    ASSERT_TRUE(platform::parseCpuList("0-2000000000", 4, cpus));
    EXPECT_EQ(cpus, (std::vector<int>{0, 1, 2, 3})) << "cut off at the limit";
    ASSERT_TRUE(platform::parseCpuList("\n", 4096, cpus));
    EXPECT_TRUE(cpus.empty());
    for (const char* bad : {"3-1", "a", "1,,2", "-1", "1-"}) {
        EXPECT_FALSE(platform::parseCpuList(bad, 4096, cpus)) << bad;
    }
}

TEST(TextConversion, RoundTripsAndReplacesMalformedInput) {
    const std::string text = "H\xC3\xB6" "chstleistung \xE2\x82\xAC \xF0\x9F\x94\x8B";
    const std::u16string wide = platform::utf8ToUtf16(text);
    EXPECT_EQ(wide, u"H\u00f6chstleistung \u20ac \U0001F50B");
    EXPECT_EQ(platform::utf16ToUtf8(wide), text);
    EXPECT_EQ(platform::utf8ToUtf16("a\xC3"), u"a\uFFFD") << "truncated";
    EXPECT_EQ(platform::utf8ToUtf16("\xC0\xAF"), u"\uFFFD") << "overlong";
    EXPECT_EQ(platform::utf8ToUtf16("\xED\xA0\x80x"), u"\uFFFDx") << "encoded surrogate";
    EXPECT_EQ(platform::utf16ToUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx") << "lone surrogate";
}

} // namespace
} // namespace kestrune
