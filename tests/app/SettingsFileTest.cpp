#include "app/AutostartEntry.h"
#include "app/SettingsFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrune;

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string withLine(std::string_view key, std::string_view line) {
    std::string text(settings::kDefaultFile);
    const std::size_t at = text.find(std::string("\n") + std::string(key) + " = ") + 1;
    const std::size_t end = text.find('\n', at);
    return text.replace(at, end - at, line);
}

} // namespace

TEST(SettingsFile, DefaultFileIsTheTenLinesByteForByte) {
    EXPECT_EQ(std::count(settings::kDefaultFile.begin(), settings::kDefaultFile.end(), '\n'), 10);
    EXPECT_EQ(settings::kDefaultFile.find('\r'), std::string_view::npos);
    const settings::Preferences defaults;
    EXPECT_EQ(settings::findSetting(settings::kDefaultFile, settings::kStartup), defaults.startup);
    EXPECT_EQ(settings::findSetting(settings::kDefaultFile, settings::kMinMax), defaults.minmax);
    EXPECT_EQ(settings::findSetting(settings::kDefaultFile, settings::kAlwaysOnTop), defaults.AlwaysOnTop);
    EXPECT_EQ(settings::findSetting(settings::kDefaultFile, settings::kFullComp), defaults.fullcomp);
}

TEST(SettingsFile, FindSettingReadsTheLastLineHoldingTheKey) {
    struct Row {
        const char* label;
        std::string text;
        std::optional<int> value;
    };
    const Row rows[] = {
        {"value 3 is read as it is", withLine("minmax", "minmax = 3"), 3},
        {"leading zero", withLine("minmax", "minmax = 01"), 1},
        {"not a number", withLine("minmax", "minmax = two"), 0},
        {"ends at a second separator", withLine("minmax", "minmax = 1 = 2"), 1},
        {"no separator", withLine("minmax", "minmax"), 0},
        {"key missing", withLine("minmax", "# gone"), std::nullopt},
        {"the later of two lines", std::string(settings::kDefaultFile) + "minmax = 1\n", 1},
        {"no line feed at the end", "minmax = 1", 1},
        {"carriage returns are blanks", "minmax = 1\r\n", 1},
    };
    for (const Row& row : rows) EXPECT_EQ(settings::findSetting(row.text, settings::kMinMax), row.value) << row.label;
    // The comments spell the keys in capitals: they never match.
    EXPECT_EQ(settings::findSetting("# MINMAX (2 for ...)\n", settings::kMinMax), std::nullopt);
}

TEST(SettingsFile, ReplaceSettingRewritesEveryLineOfTheKeyAndNothingElse) {
    // "01" becomes "2": one byte shorter, nothing of the old value left.
    const std::string zeroOne = withLine("fullcomp", "fullcomp = 01");
    const std::string replaced = settings::replaceSetting(zeroOne, settings::kFullComp, 2);
    EXPECT_EQ(replaced.size(), zeroOne.size() - 1);
    EXPECT_EQ(replaced, settings::kDefaultFile);

    const std::string twice = std::string(settings::kDefaultFile) + "startup = 1\n";
    EXPECT_EQ(settings::replaceSetting(twice, settings::kStartup, 2),
              withLine("startup", "startup = 2") + "startup = 2\n");
    // A key without a line is not added; a last line without a line feed gets one.
    EXPECT_EQ(settings::replaceSetting("# nothing", settings::kStartup, 2), "# nothing\n");
    // An empty value takes the new one where it stood.
    EXPECT_EQ(settings::replaceSetting("startup = \n", settings::kStartup, 2), "startup = 2\n");
}

TEST(SettingsFile, FilesAreReadBoundedAndReplacedWhole) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath(QStringLiteral("settings.cfg")).toStdString();

    EXPECT_EQ(settings::readFile(path), std::nullopt) << "missing";
    ASSERT_TRUE(settings::writeFileAtomically(path, settings::kDefaultFile));
    EXPECT_EQ(settings::readFile(path), std::string(settings::kDefaultFile));
    ASSERT_TRUE(settings::writeFileAtomically(path, "startup = 2\n"));
    EXPECT_EQ(slurp(path), "startup = 2\n");

    put(path, std::string(settings::kMaxFileBytes + 1, '#'));
    EXPECT_EQ(settings::readFile(path), std::nullopt) << "too large";

    const std::string fifo = dir.filePath(QStringLiteral("fifo")).toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(settings::readFile(fifo), std::nullopt) << "a FIFO neither blocks nor counts as a file";

    // A rewrite that cannot be made leaves the old file whole and no stray file behind.
    put(path, "minmax = 1\n");
    ASSERT_EQ(::chmod(dir.path().toLocal8Bit().constData(), 0500), 0);
    if (::geteuid() != 0) {
        EXPECT_FALSE(settings::writeFileAtomically(path, settings::kDefaultFile));
        EXPECT_EQ(slurp(path), "minmax = 1\n");
        // Opened for reading and writing: a read-only file counts as unreadable.
        ASSERT_EQ(::chmod(path.c_str(), 0400), 0);
        EXPECT_EQ(settings::readFile(path), std::nullopt);
    }
    ASSERT_EQ(::chmod(dir.path().toLocal8Bit().constData(), 0700), 0);
    EXPECT_FALSE(settings::writeFileAtomically(dir.filePath(QStringLiteral("no/such/folder")).toStdString(), "x"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no temporary file left";
}

// What writes killed half-way left is gone at the next write; the reader
// judges a file's type before it opens anything, and opens for reading only.
TEST(SettingsFile, StaleTemporariesGoAndTheReaderOnlyReads) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = dir.path().toStdString();
    const std::string path = folder + "/settings.cfg";
    for (const char* name : {"settings.cfg.a1B2c3", "settings.cfg.ZZZZZZ"}) put(folder + "/" + name, "half");
    // Not ours: other names, another length, a folder of our name.
    for (const char* name : {"settings.cfg.bak", "settings.cfg.a1B2c3d", "other.cfg.a1B2c3", "settings.cfg.a-B2c3"}) {
        put(folder + "/" + name, "keep");
    }
    ASSERT_EQ(::mkdir((folder + "/settings.cfg.Folder").c_str(), 0700), 0);
    ASSERT_TRUE(settings::writeFileAtomically(path, settings::kDefaultFile));
    QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    left.sort();
    EXPECT_EQ(left, (QStringList{"other.cfg.a1B2c3", "settings.cfg", "settings.cfg.Folder", "settings.cfg.a-B2c3",
                                 "settings.cfg.a1B2c3d", "settings.cfg.bak"}));

    // Opens are seen through inotify: none for a FIFO, a read-only one for the file.
    const std::string fifo = folder + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE), 0);
    const auto events = [&] {
        std::vector<std::string> seen;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
            for (char* p = buffer; p < buffer + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                const std::string what = (e->mask & IN_OPEN)          ? "open"
                                         : (e->mask & IN_CLOSE_WRITE) ? "close written"
                                                                      : "close read";
                seen.push_back(std::string(e->len ? e->name : "") + " " + what);
                p += sizeof(inotify_event) + e->len;
            }
        }
        return seen;
    };
    EXPECT_EQ(settings::readFile(fifo), std::nullopt);
    EXPECT_EQ(events(), std::vector<std::string>{}) << "a FIFO is not opened at all";
    EXPECT_EQ(settings::readFile(path), std::string(settings::kDefaultFile));
    EXPECT_EQ(events(), (std::vector<std::string>{"settings.cfg open", "settings.cfg close read"}));
    ::close(watch);
}

TEST(AutostartEntry, FolderFollowsTheBaseDirectoryRules) {
    EXPECT_EQ(autostart::autostartDirectory("/x/config", "/home/u"), "/x/config/autostart");
    EXPECT_EQ(autostart::autostartDirectory("relative", "/home/u"), "/home/u/.config/autostart");
    EXPECT_EQ(autostart::autostartDirectory("", "/home/u"), "/home/u/.config/autostart");
    EXPECT_EQ(autostart::autostartDirectory(nullptr, "/home/u"), "/home/u/.config/autostart");
    EXPECT_EQ(autostart::autostartDirectory(nullptr, nullptr), "");
}

TEST(AutostartEntry, ExecArgumentsAreQuotedForBothEscapeLayers) {
    struct Row {
        const char* argument;
        const char* written;
    };
    const Row rows[] = {
        {"/usr/bin/kestrune", R"("/usr/bin/kestrune")"},
        {"/opt/My Apps/kestrune", R"("/opt/My Apps/kestrune")"},
        {R"(/a"b)", R"("/a\\"b")"},
        {"/a$HOME`x`", R"("/a\\$HOME\\`x\\`")"},
        {R"(/a\b)", R"("/a\\\\b")"},
        {"/100%/k", R"("/100%%/k")"},
        {"/a\nb", R"("/a\nb")"},
    };
    for (const Row& row : rows) EXPECT_EQ(autostart::execArgument(row.argument), row.written) << row.argument;
}

TEST(AutostartEntry, EntryStartsThisCopyOnItsMachineAndIsWrittenAndRemoved) {
    const std::string host = autostart::desktopEntry("/opt/k/kestrune", "").value();
    EXPECT_NE(host.find("\nExec=\"/opt/k/kestrune\"\n"), std::string::npos) << host;
    EXPECT_EQ(host.rfind("[Desktop Entry]\n", 0), 0u);
    const std::string sim = autostart::desktopEntry("/opt/k/kestrune", "orv-f10-quad").value();
    EXPECT_NE(sim.find("\nExec=env \"KESTRUNE_MACHINE=orv-f10-quad\" \"/opt/k/kestrune\"\n"), std::string::npos) << sim;

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = dir.filePath(QStringLiteral("config/autostart")).toStdString();
    const std::string file = folder + "/ORV_Display.desktop";
    ASSERT_TRUE(autostart::writeEntry(folder, host));
    EXPECT_EQ(slurp(file), host);
    ASSERT_TRUE(autostart::writeEntry(folder, sim));
    EXPECT_EQ(slurp(file), sim);
    EXPECT_TRUE(autostart::removeEntry(folder));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(file)));
    EXPECT_TRUE(autostart::removeEntry(folder)) << "removing what is gone is no failure";
}

// The entry, launched as a desktop launches it (gio), starts the program at its
// path on its machine, for every path an entry can carry; for the rest there is
// no entry, and why.
TEST(AutostartEntry, RunsTheSameProgramAndMachineForEveryPathItCanCarry) {
    if (std::system("gio help launch >/dev/null 2>&1") != 0) GTEST_SKIP() << "no gio to launch an entry with";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();
    const std::string out = root + "/started";
    const char* const folders[] = {"plain", "a=b", "sp ace", "q\"uote", "d$HOME", "back\\slash", "100%",
                                   "tick`x`", "semi;colon", "tab\tline", "new\nline", "é"};
    for (const char* machine : {"", "orv-f10-quad", "/m/a=b c.json"}) {
        for (const char* folder : folders) {
            SCOPED_TRACE(std::string(folder) + " on " + machine);
            const std::string program = root + "/" + folder + "/kestrune";
            ASSERT_EQ(::mkdir((root + "/" + folder).c_str(), 0700), 0) << program;
            put(program, "#!/bin/sh\nprintf '%s|%s' \"$0\" \"$KESTRUNE_MACHINE\" > '" + out + "'\n");
            ASSERT_EQ(::chmod(program.c_str(), 0700), 0);
            const auto entry = autostart::desktopEntry(program, machine);
            ASSERT_TRUE(entry);
            const std::string file = root + "/entry.desktop";
            put(file, *entry);
            ::unlink(out.c_str());
            ASSERT_EQ(std::system(("gio launch '" + file + "' 2>&1").c_str()), 0) << *entry;
            for (int i = 0; i < 500 && slurp(out).empty(); ++i) ::usleep(10000);
            EXPECT_EQ(slurp(out), program + "|" + machine) << *entry;
            std::system(("rm -rf '" + root + "/" + folder + "'").c_str());
        }
    }

    struct Row {
        const char* executable;
        const char* machine;
        const char* why;
    };
    const Row unwritable[] = {
        {"/opt/\xFF/kestrune", "", "the program's path: it is not UTF-8 text"},
        {"/opt/\xC0\xAF/kestrune", "", "the program's path: it is not UTF-8 text"},
        {"/opt/\x1B[31m/kestrune", "", "the program's path: it holds control character 27"},
        {"/opt/k/kestrune", "/m/\x07.json", "the machine: it holds control character 7"},
        {"/opt/k/kestrune", "/m/\xED\xA0\x80.json", "the machine: it is not UTF-8 text"},
    };
    for (const Row& row : unwritable) {
        std::string why;
        EXPECT_EQ(autostart::desktopEntry(row.executable, row.machine, &why), std::nullopt) << row.executable;
        EXPECT_EQ(why, row.why);
    }
}
