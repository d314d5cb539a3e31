// A full disk under the take library: a tmpfs of a few MB mounted over the library folder for
// the test. Saves and imports that cannot be written reach the face as a message that stays
// until a save succeeds, and nothing already committed is lost. Needs the right to mount (root
// or CAP_SYS_ADMIN); without it the test is skipped and says why.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Tavrel/engine/EngineHarness.h"
#include "Tavrel/engine/EngineTestAccess.h"
#include "Tavrel/face/ContentViewModel.h"
#include "Tavrel/face/FaceFixture.h"
#include "Tavrel/family/FamilyTestRoot.h"
#include "Tavrel/guide/TRWhatsNew.h"
#include "platform/audio/AudioFile.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/log/Log.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;

// Writes zeros into `file` until the filesystem refuses; its size is then a whole number of
// pages, and the filesystem is full.
void fillUp(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::vector<char> page(4096, 0);
    while (::write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size())) {}
    ::close(fd);
}

struct SaveOnAFullDisk : ::testing::Test {
    testing::TempRoot root;
    fs::path libraryDir;
    bool mounted = false;
    std::unique_ptr<defaults::UserDefaults> store;
    std::unique_ptr<testing::EngineHarness> h;
    QuorVaneShared registry;
    std::unique_ptr<TavrelLibrary> library;
    std::unique_ptr<TRTrainingStore> training;
    std::unique_ptr<TRWhatsNewStore> whatsNew;
    std::unique_ptr<ContentViewModel> face;

    void SetUp() override {
        libraryDir = paths::documentsDirectory() / "Library";
        fs::create_directories(libraryDir);
        if (::mount("tavrel-test", libraryDir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2m,mode=0700") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs over " << libraryDir << " (" << std::strerror(errno)
                         << "): run as root or with CAP_SYS_ADMIN to test a full disk";
        mounted = true;
        store = std::make_unique<defaults::UserDefaults>(root.path / "defaults.json");
        h = std::make_unique<testing::EngineHarness>();
        library = std::make_unique<TavrelLibrary>(*store, registry, dispatch::mainQueue());
        training = std::make_unique<TRTrainingStore>(TRTraining::tracks(), *store, std::nullopt, "1.0.1",
                                                     dispatch::mainQueue());
        whatsNew =
            std::make_unique<TRWhatsNewStore>(TRWhatsNew::releases(), *store, "1.0.1", [] { return std::nullopt; });
        fs::create_directories(root.path / "Documents");
        ContentViewModel::Deps deps =
            testing::faceDeps(h->engine, *store, *library, *training, *whatsNew, *dispatch::systemClock());
        deps.documents = root.path / "Documents";
        face = std::make_unique<ContentViewModel>(std::move(deps));
    }
    void TearDown() override {
        face.reset();
        library.reset();
        dispatch::mainQueue().discardAll();
        if (mounted) ::umount2(libraryDir.c_str(), MNT_DETACH);
    }

    // A loop of `frames` on the tape, changed since the last save, saved as the app leaves the front.
    void recordAndLeave(int64_t frames) {
        EngineTestAccess::tape(h->engine).ensure(frames, 3);
        EngineTestAccess::setLoopFrames(h->engine, frames);
        face->memory().setLoopDirty(true);
        face->onScenePhase(ui::ScenePhase::inactive);
        library->finishSaves();  // the save runs in the background
    }
    std::vector<fs::path> wavsOnDisk() const {
        std::vector<fs::path> wavs;
        for (const auto& entry : fs::directory_iterator(libraryDir))
            if (entry.path().extension() == ".wav") wavs.push_back(entry.path().filename());
        return wavs;
    }
};

TEST_F(SaveOnAFullDisk, FailuresShowOnTheFaceUntilASaveSucceedsAndLoseNoCommittedTake) {
    log::Capture lines;
    recordAndLeave(48000);
    ASSERT_EQ(library->takes().size(), 1u);
    ASSERT_FALSE(face->memory().loopDirty());
    EXPECT_EQ(face->share().saveProblem(), std::nullopt);
    const TavrelTake committed = library->takes()[0];
    const std::string committedIndex = testing::readAll(libraryDir / "index.json");
    const std::string committedWAV = testing::readAll(library->wavURL(committed.id));

    // The disk fills up; a longer loop cannot be saved, and the face says so.
    const fs::path filler = libraryDir / "filler";
    fillUp(filler);
    recordAndLeave(96000);
    EXPECT_TRUE(face->memory().loopDirty()) << "a failed save is tried again";
    ASSERT_TRUE(face->share().saveProblem());
    EXPECT_EQ(face->share().saveProblem()->rfind("Loop not saved \u2014 ", 0), 0u) << *face->share().saveProblem();
    EXPECT_NE(face->share().saveProblem()->find("No space left on device"), std::string::npos)
        << *face->share().saveProblem();
    EXPECT_EQ(library->takes(), std::vector<TavrelTake>{committed});
    EXPECT_EQ(testing::readAll(libraryDir / "index.json"), committedIndex);
    EXPECT_EQ(testing::readAll(library->wavURL(committed.id)), committedWAV);
    face->beginFrame();
    EXPECT_TRUE(face->share().saveProblem()) << "the message stays";

    // Room for one small file but not for the index after it: the import is undone, no row, no file.
    const fs::path picked = root.path / "short.wav";
    {
        std::string error;
        auto writer = audio::AudioFileWriter::createWAV16(picked.string(), 48000, 1, &error);
        ASSERT_TRUE(writer) << error;
        const std::vector<float> silence(1000, 0.0f);
        ASSERT_TRUE(writer->write(silence.data(), 1000, &error) && writer->close(&error)) << error;
    }
    ASSERT_LE(fs::file_size(picked), 4096u);
    fs::resize_file(filler, fs::file_size(filler) - 4096);
    EXPECT_EQ(library->importWAV(picked), std::nullopt);
    EXPECT_EQ(library->takes(), std::vector<TavrelTake>{committed});
    EXPECT_EQ(wavsOnDisk(), std::vector<fs::path>{library->wavURL(committed.id).filename()});
    ASSERT_TRUE(face->share().saveProblem());
    EXPECT_EQ(*face->share().saveProblem(),
              "Not imported \u2014 short.wav: the take list could not be written: No space left on device");

    // Space again: the next save goes through and the message is gone; the console kept each line.
    fs::remove(filler);
    recordAndLeave(96000);
    EXPECT_FALSE(face->memory().loopDirty());
    EXPECT_EQ(face->share().saveProblem(), std::nullopt);
    ASSERT_EQ(library->takes().size(), 1u);
    EXPECT_DOUBLE_EQ(library->takes()[0].durationSec, 2.0);
    EXPECT_NE(testing::readAll(libraryDir / "index.json"), committedIndex);
    int spaceLines = 0;
    for (const std::string& line : lines.lines())
        spaceLines += line.find("No space left on device") != std::string::npos;
    EXPECT_GE(spaceLines, 2) << lines.text();
}

// A picked file that is not audio: no row, no copy left, a message on the face and no console
// line; one that cannot be copied: the console line names the import.
TEST(ImportProblems, NotAudioIsSaidOnTheFaceAndACopyFailureOnTheConsoleToo) {
    testing::TempRoot root;
    defaults::MemorySettings settings;
    QuorVaneShared registry;
    TavrelLibrary library(settings, registry, dispatch::mainQueue());
    testing::writeAll(root.path / "notes.wav", "these are words, not samples");

    log::Capture lines;
    EXPECT_EQ(library.importWAV(root.path / "notes.wav"), std::nullopt);
    EXPECT_TRUE(library.takes().empty());
    EXPECT_EQ(library.problem(), "Not imported \u2014 notes.wav: not an audio file");
    EXPECT_EQ(lines.lines(), std::vector<std::string>{});
    for (const auto& entry : fs::directory_iterator(library.dir()))
        EXPECT_NE(entry.path().extension(), ".wav") << entry.path();

    EXPECT_EQ(library.importWAV(root.path / "missing.wav"), std::nullopt);
    ASSERT_EQ(lines.lines().size(), 1u);
    EXPECT_EQ(lines.lines()[0].rfind("[TavrelLibrary] \u26a0\ufe0f TavrelLibrary.importWAV: ", 0), 0u)
        << lines.lines()[0];
    ASSERT_TRUE(library.problem());
    EXPECT_EQ(library.problem()->rfind("Not imported \u2014 missing.wav: ", 0), 0u);
}

}  // namespace
}  // namespace tavrel
