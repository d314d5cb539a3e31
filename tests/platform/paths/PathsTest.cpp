/*
 * Checks where the application's directories land, that asking for one creates it, and which names
 * and temporary folders are turned down. Fixture tests redirect everything under a root of their
 * own; the plain tests work without that override, on environment variables or on names alone.
 */
#include "platform/paths/Paths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>

#include "platform/log/Log.h"

namespace fs = std::filesystem;
using namespace tavrel;

namespace {

struct PathsTest : ::testing::Test {
    fs::path root = fs::temp_directory_path() / ("tavrel-paths-test-" + std::to_string(::getpid()));
    void SetUp() override { paths::setRootForTesting(root); }
    void TearDown() override {
        // The override is dropped before the folder is deleted, so later tests do not resolve
        // paths under a root that is gone.
        paths::setRootForTesting({});
        fs::remove_all(root);
    }
};

mode_t modeOf(const fs::path& p) {
    struct stat info {};
    // lstat reports on a symlink itself, where stat would follow it and give the target's mode.
    EXPECT_EQ(::lstat(p.c_str(), &info), 0);
    return info.st_mode;
}

}  // namespace

TEST_F(PathsTest, TheRootOverrideHoldsEveryDirectoryAndCreatesThemOnDemand) {
    // These four calls also create the directories that the loop below looks for.
    EXPECT_EQ(paths::documentsDirectory(), root / "data/app.quorvane.tavrel/Documents");
    EXPECT_EQ(paths::appGroupContainer(), root / "data/quorvane/group.app.quorvane.shared");
    EXPECT_EQ(paths::preferencesDirectory(), root / "config/app.quorvane.tavrel");
    EXPECT_EQ(paths::temporaryDirectory(), root / "tmp");
    for (auto dir : {root / "data/app.quorvane.tavrel/Documents", root / "data/quorvane/group.app.quorvane.shared",
                     root / "config/app.quorvane.tavrel", root / "tmp"})
        EXPECT_TRUE(fs::is_directory(dir)) << dir;
}

TEST_F(PathsTest, TheTemporaryDirectoryIsPrivateAndAnOpenOneIsClosedAgain) {
    auto tmp = paths::temporaryDirectory();
    ASSERT_TRUE(tmp);
    // The mask drops the file-type bits that st_mode carries beside the permissions.
    EXPECT_EQ(modeOf(*tmp) & 0777, 0700u);
    ::chmod(tmp->c_str(), 0777);
    ASSERT_TRUE(paths::temporaryDirectory());
    EXPECT_EQ(modeOf(*tmp) & 0777, 0700u);
}

TEST_F(PathsTest, ASymlinkInPlaceOfTheTemporaryDirectoryIsRefused) {
    // Creating this also creates the root, which SetUp only names.
    fs::create_directories(root / "elsewhere");
    fs::create_directory_symlink(root / "elsewhere", root / "tmp");
    log::Capture console;
    EXPECT_EQ(paths::temporaryDirectory(), std::nullopt);
    EXPECT_EQ(console.text().rfind("[Paths] refusing temporary directory", 0), 0u) << console.text();
}

TEST(Paths, XdgVariablesChooseTheHomesAndRelativeOnesAreIgnored) {
    ::setenv("XDG_DATA_HOME", "/srv/data", 1);
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
    ::setenv("HOME", "/home/perf", 1);
    EXPECT_EQ(paths::dataHome(), "/srv/data");
    // A relative value is treated as if unset, giving the default under HOME.
    EXPECT_EQ(paths::configHome(), "/home/perf/.config");
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(paths::dataHome(), "/home/perf/.local/share");
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST(Paths, NamesFromOutsideMustBeOneComponent) {
    struct Case {
        std::string name;
        bool ok;
    };
    // The last case needs its explicit length of 3: built from the bare literal, the string would
    // stop at the NUL and become the valid name "a".
    const Case cases[] = {
        {"group.app.quorvane.shared", true},
        {"a b.wav", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"/", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) EXPECT_EQ(paths::isSingleComponent(c.name), c.ok) << c.name;
    // An outside name that fails the check yields no path at all.
    EXPECT_EQ(paths::appGroupContainer("../escape"), std::nullopt);
}
