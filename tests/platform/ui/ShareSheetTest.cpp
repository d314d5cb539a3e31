// The in-app share sheet's model: what reaches the opener, the clipboard, and Save a copy's
// replace rules and failures.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/ui/ShareSheet.h"

namespace tavrel::ui {
namespace {

namespace fs = std::filesystem;

// Opened in binary so that the bytes compare exactly as stored; a path that cannot be opened reads
// as an empty string.
std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A temporary tree for each test, with the shared file under exports/ABC and an empty Saved
// folder, and records of what the model spawned or put on the clipboard. Setting spawnFailure
// makes later spawns fail with that text.
struct ShareSheetFixture : ::testing::Test {
    fs::path root, exportDir, file, saveDir;
    std::vector<std::vector<std::string>> spawned;
    std::optional<std::string> spawnFailure;
    std::vector<std::string> clipboard;

    void SetUp() override {
        // A writable array, since mkdtemp puts the directory's real name over the X's in place.
        char name[] = "/tmp/tavrel-sharesheet-XXXXXX";
        root = ::mkdtemp(name);
        exportDir = root / "exports" / "ABC";
        saveDir = root / "Saved";
        fs::create_directories(exportDir);
        fs::create_directories(saveDir);
        // A name a shell would run: it must reach the opener as one plain argument.
        file = exportDir / "$(touch x);'.mp4";
        // The length is given because the text has a zero byte inside: 5 + 1 + 5 = 11. Built from
        // the literal alone, the string would end at "movie", and a copy cut short at the zero
        // would go unnoticed.
        std::ofstream(file, std::ios::binary) << std::string("movie\0bytes", 11);
    }
    void TearDown() override { fs::remove_all(root); }

    // The callbacks hold the fixture by pointer, so the model must not outlive it. They read
    // spawnFailure when called, which lets a test change the outcome after the model is made.
    ShareSheetModel sheet() {
        return ShareSheetModel(file, {.spawn =
                                          [this](const std::vector<std::string>& argv) {
                                              spawned.push_back(argv);
                                              return spawnFailure;
                                          },
                                      .setClipboard =
                                          [this](const std::string& text) {
                                              clipboard.push_back(text);
                                              return true;
                                          },
                                      .browseStart = saveDir});
    }
};

TEST_F(ShareSheetFixture, OpenAndShowInFolderPassTheNameAsOneArgument) {
    ShareSheetModel m = sheet();
    EXPECT_FALSE(m.handedOutside());
    m.copyPath();
    EXPECT_EQ(clipboard, std::vector<std::string>{file.string()});
    EXPECT_FALSE(m.handedOutside()) << "the clipboard holds a path, not the file";
    m.open();
    m.showInFolder();
    // Opening hands over the file, showing it hands over its parent folder, each as the one
    // argument after the program's name.
    const std::vector<std::vector<std::string>> expected{{"xdg-open", file.string()}, {"xdg-open", exportDir.string()}};
    EXPECT_EQ(spawned, expected);
    EXPECT_TRUE(m.handedOutside());
    EXPECT_FALSE(m.messageIsError());

    spawnFailure = "Could not start xdg-open: No such file or directory";
    m.open();
    EXPECT_EQ(m.message(), *spawnFailure);
    EXPECT_TRUE(m.messageIsError());
}

// The real spawner: argv only, so the name's "$(touch x)" runs nothing.
TEST_F(ShareSheetFixture, TheRealSpawnerRunsNoShell) {
    // Where a shell started in root would leave its mark if it expanded the name's "$(touch x)".
    const fs::path marker = root / "x";
    const fs::path made = root / "$(touch x);'";
    // The working directory belongs to the whole process, so it is put back before the checks and
    // before TearDown removes root.
    const std::string cwd = fs::current_path();
    fs::current_path(root);
    // Waits for touch to end; otherwise the existence checks below could run before the file is
    // made.
    EXPECT_FALSE(spawnProgram({"touch", made.string()}, {.wait = true}));
    fs::current_path(cwd);
    EXPECT_TRUE(fs::exists(made));
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(spawnProgram({"/nonexistent/opener", "a"}, {.wait = true}),
              std::optional<std::string>("Could not start /nonexistent/opener: No such file or directory"));
}

TEST_F(ShareSheetFixture, SaveACopyThroughTheBrowserGivesAByteIdenticalFile) {
    ShareSheetModel m = sheet();
    m.saveACopy();
    // Must hold before going on, as the next lines reach through browser().
    ASSERT_TRUE(m.browser());
    EXPECT_EQ(m.browser()->folder(), saveDir);
    m.browser()->chooseFolder();
    // The choice is carried out here: afterwards the browser is gone and the copy stands in the
    // folder.
    m.settleBrowser();
    EXPECT_FALSE(m.browser());
    EXPECT_EQ(contents(saveDir / file.filename()), contents(file));
    EXPECT_FALSE(m.messageIsError()) << m.message();
    EXPECT_FALSE(m.handedOutside());
    // Nothing but the copy: no temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(saveDir), fs::directory_iterator()), 1);

    // Cancelling the browser saves nothing.
    fs::remove(saveDir / file.filename());
    // The first copy was removed above, so a file found after cancelling could only come from this
    // second round.
    m.saveACopy();
    m.browser()->cancel();
    m.settleBrowser();
    EXPECT_FALSE(fs::exists(saveDir / file.filename()));
}

// An existing file: replaced only after the user confirms; declining or a failing copy leave it.
TEST_F(ShareSheetFixture, AnExistingFileIsReplacedOnlyWhenConfirmedAndNeverByAFailedCopy) {
    const fs::path destination = saveDir / file.filename();
    struct Case {
        const char* name;
        bool confirm;
        bool breakSource;  // the source cannot be read to its end
        bool replaced;
        bool error;
    };
    // The failing case stands last because it turns the source into a folder for good, and the
    // cases before it need a source that can be read.
    const Case cases[] = {
        {"declined", false, false, false, false},
        {"confirmed", true, false, true, false},
        {"confirmed, copy fails", true, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(destination, std::ios::binary | std::ios::trunc) << "the user's own file";
        ShareSheetModel m = sheet();
        if (c.breakSource) {
            // A folder opens but cannot be read: the failure comes after the temporary file exists.
            fs::remove(file);
            fs::create_directory(file);
        }
        m.saveInto(saveDir);
        ASSERT_TRUE(*m.replaceQuestion());
        // The destination is the chosen folder plus the source's own file name, which is why the
        // file written above is in the way.
        EXPECT_EQ(m.pendingDestination(), destination);
        EXPECT_EQ(contents(destination), "the user's own file") << "nothing is written before the answer";
        if (c.confirm)
            m.confirmReplace();
        else
            m.declineReplace();
        EXPECT_FALSE(*m.replaceQuestion());
        EXPECT_EQ(contents(destination), c.replaced ? contents(file) : "the user's own file");
        EXPECT_EQ(m.messageIsError(), c.error) << m.message();
        // One entry, the destination itself: a temporary file left by the failed copy would make
        // it two.
        EXPECT_EQ(std::distance(fs::directory_iterator(saveDir), fs::directory_iterator()), 1);
    }
}

// The message names the source by its file name alone, without the folder, and an empty directory
// shows that neither out.wav nor a temporary file was left.
TEST(CopyFileReplacing, AMissingSourceLeavesNoFile) {
    char name[] = "/tmp/tavrel-copy-XXXXXX";
    const fs::path dir = ::mkdtemp(name);
    const auto failed = copyFileReplacing(dir / "missing.wav", dir / "out.wav");
    ASSERT_TRUE(failed);
    EXPECT_EQ(*failed, "Could not read \"missing.wav\": No such file or directory");
    EXPECT_TRUE(fs::is_empty(dir));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tavrel::ui
