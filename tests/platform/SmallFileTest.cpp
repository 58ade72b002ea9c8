// The one reader of small files: what it reads, what it refuses and why.

#include "TemporaryFolder.h"
#include "platform/SmallFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using platform::LinkRule;
using platform::OpenFor;
using platform::SmallFileError;

class SmallFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        write("sixteen", std::string(16, 'a'));
        write("seventeen", std::string(17, 'a'));
        write("empty", "");
        write("locked", "x");
        chmod((folder + "/locked").c_str(), 0);
        fs::create_symlink(folder + "/sixteen", folder + "/link");
        fs::create_directory(folder + "/folder");
        ASSERT_EQ(mkfifo((folder + "/fifo").c_str(), 0600), 0);
    }
    void write(const std::string& name, const std::string& text) {
        std::ofstream(folder + "/" + name, std::ios::binary) << text;
    }

    test::TemporaryFolder temporary{"smallfile"};
    const std::string folder = temporary.path();
};

TEST_F(SmallFileTest, ReadsRegularFilesWithinTheBoundAndRefusesEverythingElse) {
    struct Case {
        const char* label;
        std::string path;  // relative to the test's folder unless absolute
        platform::SmallFileOptions options;
        SmallFileError error;
        std::string bytesOrProblem;
        bool needsPermissions = false;  // meaningless for a process that may read anything
    };
    const Case cases[] = {
        {"exactly the bound", "sixteen", {.maxBytes = 16}, SmallFileError::none, std::string(16, 'a')},
        {"empty", "empty", {.maxBytes = 16}, SmallFileError::none, ""},
        {"one byte over the bound", "seventeen", {.maxBytes = 16}, SmallFileError::tooLarge, "larger than 16 bytes"},
        {"missing", "none", {}, SmallFileError::missing, "missing"},
        {"a link, refused", "link", {.links = LinkRule::refuse}, SmallFileError::link, "a symbolic link"},
        {"a link, followed", "link", {}, SmallFileError::none, std::string(16, 'a')},
        // A plain open of a FIFO waits for a writer: the test would hang here.
        {"a FIFO", "fifo", {}, SmallFileError::notRegular, "not a regular file (a FIFO)"},
        {"a FIFO, for writing too", "fifo", {.openFor = OpenFor::readingAndWriting}, SmallFileError::notRegular,
         "not a regular file (a FIFO)"},
        {"a folder", "folder", {}, SmallFileError::notRegular, "not a regular file (a folder)"},
        {"a device", "/dev/null", {}, SmallFileError::notRegular, "not a regular file (a device)"},
        {"no permission", "locked", {}, SmallFileError::unreadable, std::strerror(EACCES), true},
        // A regular file whose reading fails, whoever reads it.
        {"a read that fails", "/proc/self/mem", {}, SmallFileError::unreadable, std::strerror(EIO)},
    };
    for (const Case& c : cases) {
        if (c.needsPermissions && geteuid() == 0) continue;
        const std::string path = c.path.starts_with('/') ? c.path : folder + "/" + c.path;
        const platform::SmallFile file = platform::readSmallFile(path, c.options);
        EXPECT_EQ(file.error, c.error) << c.label << ": " << file.problem();
        EXPECT_EQ(file.ok() ? file.bytes : file.problem(), c.bytesOrProblem) << c.label;
        if (!file.ok()) {
            EXPECT_TRUE(file.bytes.empty()) << c.label;
        }
    }
}

TEST_F(SmallFileTest, KernelFilesAreReadToTheirEndWhateverSizeTheyReport) {
    struct stat st {};
    ASSERT_EQ(stat("/proc/self/status", &st), 0);
    ASSERT_EQ(st.st_size, 0);
    const platform::SmallFile file = platform::readSmallFile("/proc/self/status", {});
    ASSERT_TRUE(file.ok()) << file.problem();
    EXPECT_NE(file.bytes.find("Pid:"), std::string::npos);
    EXPECT_EQ(platform::readSmallFile("/proc/self/status", {.maxBytes = 8}).error, SmallFileError::tooLarge);
}

TEST_F(SmallFileTest, TellsTheOwnerAndModeOfWhatItRead) {
    chmod((folder + "/sixteen").c_str(), 0640);
    const platform::SmallFile file = platform::readSmallFile(folder + "/sixteen", {});
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(file.owner, geteuid());
    EXPECT_EQ(file.mode & 0777, 0640u);
}

} // namespace
} // namespace kestrune
