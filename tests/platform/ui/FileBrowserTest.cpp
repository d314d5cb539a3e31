// The in-app file browser's model: what a folder offers, picking, going up, cancelling.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/ui/FileBrowser.h"

namespace tavrel::ui {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary folder holding entries that should and should not be offered.
// browser() builds a model on it whose callbacks write to picks and cancels, so a test drives the
// model and then checks those two.
struct BrowserFolder : ::testing::Test {
    fs::path root;
    std::vector<fs::path> picks;
    int cancels = 0;

    void SetUp() override {
        // mkdtemp overwrites the trailing X's in place, so this must be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/tavrel-browser-XXXXXX";
        root = ::mkdtemp(name);
        for (const char* file : {"a.flac", "B.WAV", "notes.txt", ".hidden.wav", "song.m4a"})
            std::ofstream(root / file) << "x";
        // The name carries a wanted extension, so only a check of the file type can keep this FIFO
        // out of the list.
        ASSERT_EQ(::mkfifo((root / "x.wav").c_str(), 0600), 0);
        fs::create_directory(root / "y.wav");
        fs::create_directory(root / "Loops");
        std::ofstream(root / "Loops" / "take.ogg") << "x";
        fs::create_symlink(root / "a.flac", root / "link.wav");
    }
    void TearDown() override { fs::remove_all(root); }

    FileBrowserModel browser() {
        // The callbacks hold this, so a model must not outlive its fixture. The extensions are
        // lower case, yet B.WAV is expected: matching ignores case.
        return FileBrowserModel(
            root, {"wav", "flac", "ogg"}, [this](const fs::path& p) { picks.push_back(p); }, [this] { ++cancels; });
    }
};

TEST_F(BrowserFolder, OffersFoldersThenRegularAudioFilesOnly) {
    const FileBrowserModel b = browser();
    // Folders come first, then names in byte order: 'B' (0x42) sorts before 'a' (0x61). The link
    // counts as a file because its target is one.
    const std::vector<FileBrowserEntry> expected{
        {"Loops", true}, {"y.wav", true}, {"B.WAV", false}, {"a.flac", false}, {"link.wav", false}};
    EXPECT_EQ(b.entries(), expected);  // no FIFO, no hidden file, no m4a or text
    EXPECT_FALSE(b.error());
}

TEST_F(BrowserFolder, AFilePicksOnceAFolderOpensAndUpGoesBack) {
    FileBrowserModel b = browser();
    b.choose({"Loops", true});
    EXPECT_EQ(b.folder(), root / "Loops");
    EXPECT_EQ(b.entries(), (std::vector<FileBrowserEntry>{{"take.ogg", false}}));
    b.up();
    EXPECT_EQ(b.folder(), root);
    b.choose({"a.flac", false});
    b.choose({"B.WAV", false});  // single selection: the browser is done after the first
    EXPECT_EQ(picks, (std::vector<fs::path>{root / "a.flac"}));
    EXPECT_TRUE(b.done());
}

TEST_F(BrowserFolder, CancelPicksNothing) {
    FileBrowserModel b = browser();
    b.cancel();
    b.choose({"a.flac", false});
    EXPECT_TRUE(picks.empty());
    EXPECT_EQ(cancels, 1);
}

TEST_F(BrowserFolder, AnUnreadableFolderSaysSo) {
    FileBrowserModel b(root / "gone", {"wav"}, [](const fs::path&) {});
    ASSERT_TRUE(b.error());
    EXPECT_NE(b.error()->find("gone"), std::string::npos);
    EXPECT_TRUE(b.entries().empty());
}

TEST(FileBrowser, StartsInTheXDGMusicFolderElseHome) {
    char name[] = "/tmp/tavrel-home-XXXXXX";
    const fs::path home = ::mkdtemp(name);
    fs::create_directories(home / ".config");
    fs::create_directories(home / "Musik");
    // The file holds $HOME literally, so the lookup has to expand it.
    std::ofstream(home / ".config" / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                          "XDG_MUSIC_DIR=\"$HOME/Musik\"\n";
    // Copied into a string because setenv may invalidate the pointer getenv returned.
    const std::string oldHome = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_MUSIC_DIR");
    EXPECT_EQ(FileBrowserModel::musicDirectory(), home / "Musik");
    // The config still names Musik, but the folder is gone, so the result must fall back to home.
    fs::remove_all(home / "Musik");
    EXPECT_EQ(FileBrowserModel::musicDirectory(), home);
    setenv("HOME", oldHome.c_str(), 1);
    fs::remove_all(home);
}

}  // namespace
}  // namespace tavrel::ui
