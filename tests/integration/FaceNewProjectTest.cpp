// "+" (new project) on a real JACK server when the take library cannot be written: the loop stays
// on the tape and keeps playing at the engine's outputs, and the face names the real cause; an
// autosave that fails there says the same. Against a writable library, "+" clears the tape once
// the take is on disk. The read-only file system is an empty tmpfs mounted read-only over the
// library folder (needs the right to mount: root or CAP_SYS_ADMIN, else the case is skipped);
// the second copy is another process holding the library's lock, as a second Tavrel does.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "BuildTree.h"
#include "JackClient.h"
#include "JackFace.h"
#include "Tavrel/face/ContentViewModel.h"
#include "Tavrel/face/FaceFixture.h"
#include "Tavrel/family/FamilyTestRoot.h"
#include "Tavrel/guide/TRWhatsNew.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/paths/Paths.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using testing::pumpUntil;

enum class Library { writable, readOnlyFileSystem, heldByAnotherProcess };

struct FaceNewProject : testing::JackFace {
    FaceNewProject() : JackFace("tavrel-newproject-feed", 48000 * 1, 48000 * 4, "tavrel-newproject-clock") {}

    fs::path libraryDir;
    bool mounted = false;
    pid_t holder = -1;
    int holderInput = -1;

    void SetUp() override {
        if (!feeder.ok()) GTEST_SKIP() << "no JACK server reachable (scripts/with-servers starts one)";
        ASSERT_TRUE(clock.ok());
        libraryDir = paths::documentsDirectory() / "Library";
        fs::create_directories(libraryDir);
    }
    void TearDown() override {
        if (face) engine.stop();
        face.reset();
        library.reset();
        dispatch::mainQueue().discardAll();
        if (holder > 0) {
            ::close(holderInput);
            ::kill(holder, SIGTERM);
            ::waitpid(holder, nullptr, 0);
        }
        if (mounted) ::umount2(libraryDir.c_str(), MNT_DETACH);
    }

    // The library made unwritable as `how` says, before the face's library takes its lock.
    void arrange(Library how) {
        if (how == Library::readOnlyFileSystem) {
            if (::mount("tavrel-test", libraryDir.c_str(), "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV, "size=1m") != 0)
                GTEST_SKIP() << "cannot mount a read-only tmpfs over " << libraryDir << " (" << std::strerror(errno)
                             << "): run as root or with CAP_SYS_ADMIN";
            mounted = true;
        } else if (how == Library::heldByAnotherProcess) {
            int told[2], input[2];
            ASSERT_EQ(::pipe(told), 0);
            ASSERT_EQ(::pipe(input), 0);
            const std::string program = testing::inBuildTree(TAVREL_LIBRARY_HOLDER);
            holder = ::fork();
            if (holder == 0) {
                // Only the test keeps the input's write end: closing it ends the holder.
                ::close(input[1]);
                ::dup2(told[1], STDOUT_FILENO);
                ::dup2(input[0], STDIN_FILENO);
                ::execl(program.c_str(), program.c_str(), root.path.c_str(), nullptr);
                ::_exit(127);
            }
            ::close(told[1]);
            ::close(input[0]);
            holderInput = input[1];
            char held = 0;
            ASSERT_EQ(::read(told[0], &held, 1), 1) << "the second process did not take the library";
            ::close(told[0]);
        }
    }

    void startFace() {
        makeFace(root.path / "Documents");
        startEngine();
    }
    // A loop of about a second of the feeder's noise, playing; the feeder then falls silent.
    void recordLoop() {
        feeder.feeding = true;
        face->recordPressed();
        wait(1.0);
        face->recordPressed();
        ASSERT_TRUE(pumpUntil([&] { return engine.loopFrames() > 0; }));
        wait(0.3);
        feeder.feeding = false;
        ASSERT_TRUE(engine.playing());
    }
    // The RMS of the next second the engine plays (the input is silent by now).
    double heardLevel() {
        feeder.capturedFrames = 0;
        feeder.capturing = true;
        EXPECT_TRUE(pumpUntil([&] { return feeder.capturedFrames.load() >= feeder.captured.size(); }));
        feeder.capturing = false;
        double sum = 0;
        for (float v : feeder.captured) sum += static_cast<double>(v) * v;
        return std::sqrt(sum / static_cast<double>(feeder.captured.size()));
    }
    void pressNewProject() {
        face->newProject();
        ASSERT_TRUE(pumpUntil([&] { return !face->newProjectPending(); }));
    }
    // Keeps the loop heard and says `cause`, after "+" and after an autosave alike.
    void expectLoopKept(const std::string& cause) {
        const int64_t loop = engine.loopFrames();
        ASSERT_GT(loop, 0);
        pressNewProject();
        EXPECT_EQ(engine.loopFrames(), loop);
        EXPECT_GT(heardLevel(), 0.05) << "the loop is no longer heard";
        EXPECT_EQ(engine.loopFrames(), loop);
        EXPECT_EQ(face->share().saveProblem(), "Loop not saved \u2014 " + cause);

        face->share().saveProblemTapped();  // dismissed; the next autosave fails and says it again
        ASSERT_EQ(face->share().saveProblem(), std::nullopt);
        face->memory().setLoopDirty(true);
        for (int i = 0; i < 60; ++i) face->onTick();
        ASSERT_TRUE(pumpUntil([&] { return !library->saving(); }));
        EXPECT_EQ(face->share().saveProblem(), "Loop not saved \u2014 " + cause);
        EXPECT_TRUE(face->memory().loopDirty());
        EXPECT_EQ(engine.loopFrames(), loop);
    }
};

TEST_F(FaceNewProject, OnAWritableLibraryTheTakeIsSavedThenTheTapeCleared) {
    startFace();
    recordLoop();
    pressNewProject();
    ASSERT_TRUE(pumpUntil([&] { return engine.loopFrames() == 0; }));
    ASSERT_EQ(library->takes().size(), 1u);
    EXPECT_NE(library->currentID(), library->takes()[0].id) << "a new project is current";
    EXPECT_TRUE(fs::is_regular_file(library->wavURL(library->takes()[0].id)));
    EXPECT_EQ(face->share().saveProblem(), std::nullopt);
}

TEST_F(FaceNewProject, OnAReadOnlyFileSystemTheLoopStaysAndTheFaceSaysSo) {
    arrange(Library::readOnlyFileSystem);
    if (IsSkipped()) return;
    startFace();
    ASSERT_TRUE(library->readOnly());
    recordLoop();
    expectLoopKept("the library is on a read-only file system");
}

TEST_F(FaceNewProject, WithAnotherProcessHoldingTheLibraryTheLoopStaysAndTheFaceSaysSo) {
    arrange(Library::heldByAnotherProcess);
    startFace();
    ASSERT_TRUE(library->readOnly());
    recordLoop();
    expectLoopKept("another Tavrel holds the library");
}

// The other process lets go of the library: the next autosave takes it over, the take is
// written and the face's message goes; "+" then saves and clears the tape as on a writable one.
TEST_F(FaceNewProject, OnceTheOtherProcessLetsGoTheNextAutosaveWritesTheTakeAndTheMessageGoes) {
    arrange(Library::heldByAnotherProcess);
    startFace();
    ASSERT_TRUE(library->readOnly());
    recordLoop();
    const int64_t loop = engine.loopFrames();
    pressNewProject();
    EXPECT_EQ(face->share().saveProblem(), "Loop not saved \u2014 another Tavrel holds the library");
    face->memory().setLoopDirty(true);  // as the app's ticks marked it while it recorded

    ::close(holderInput);  // the holder's standard input ends: it exits, and its lock goes
    ASSERT_EQ(::waitpid(holder, nullptr, 0), holder);
    holder = -1;
    for (int i = 0; i < 60; ++i) face->onTick();
    ASSERT_TRUE(pumpUntil([&] { return !library->saving(); }));
    EXPECT_FALSE(library->readOnly());
    EXPECT_EQ(face->share().saveProblem(), std::nullopt);
    EXPECT_FALSE(face->memory().loopDirty());
    ASSERT_EQ(library->takes().size(), 1u);
    EXPECT_EQ(library->takes()[0].id, library->currentID());
    EXPECT_TRUE(fs::is_regular_file(library->wavURL(library->takes()[0].id)));
    EXPECT_EQ(engine.loopFrames(), loop);

    pressNewProject();
    ASSERT_TRUE(pumpUntil([&] { return engine.loopFrames() == 0; }));
    EXPECT_EQ(library->takes().size(), 1u);
    EXPECT_EQ(face->share().saveProblem(), std::nullopt);
}

}  // namespace
}  // namespace tavrel
