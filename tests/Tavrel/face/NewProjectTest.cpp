// "+" and the saves of the main face on a started engine: its passes run on the audio device's
// thread, as in the app, so a save leases the tape only once nothing records onto it. "+" ends
// recording, DROP and a pending armed toggle at once, saves the loop as it stood and clears the
// tape for a new project; a save while stopped with an armed toggle pending is not held up.
// (Threaded: also run under ThreadSanitizer.)
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "MainQueuePump.h"
#include "Tavrel/engine/EngineTestAccess.h"
#include "Tavrel/face/FaceFixture.h"
#include "Tavrel/face/SettingsKeys.h"
#include "Tavrel/library/TavrelLibrary.h"
#include "platform/audio/AudioFile.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/log/Log.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using testing::Face;

constexpr float kTaken = 0.5f;  // what the loop on the tape holds before the audio starts

// Every sample of `wav`, interleaved; empty when it cannot be read.
std::vector<float> samplesOf(const fs::path& wav) {
    std::string error;
    const auto reader = audio::AudioFileReader::open(wav.string(), &error);
    if (!reader) return {};
    std::vector<float> samples(static_cast<size_t>(reader->frames() * reader->channels()));
    if (reader->read(samples.data(), reader->frames(), &error) != reader->frames()) return {};
    return samples;
}

struct RunningFace : Face {
    static constexpr int64_t kLoop = 2 * 48000;  // two seconds: an arm made now lands well after "+"

    void TearDown() override {
        engine.stop();
        Face::TearDown();
    }
    ContentViewModel& makeWithQuant(bool quant) {
        store.set(keys::kWholePass, quant);
        ContentViewModel& m = make();
        m.beginFrame();
        m.transport().overdubMode().mirror(false);
        return m;
    }
    // A loop of kTaken on both sides, written before any pass runs; then the audio starts.
    void startWithLoop() {
        EngineTestAccess::tape(engine).ensure(kLoop, 3);
        for (int64_t f = 0; f < kLoop; ++f) {
            float* s = engine.tape().frameAt(f);
            s[0] = s[1] = kTaken;
        }
        EngineTestAccess::setLoop(engine, kLoop, 0);
        // Whatever the device's input, an overdub adds nothing: the tape holds the loop as it stood.
        engine.setInputGain(0);
        ASSERT_TRUE(testing::startEngine(engine));
        ASSERT_TRUE(engine.hasRemoteIO());
        ASSERT_TRUE(passesGo(4)) << "no render pass ran";
    }
    bool passesGo(uint64_t more) {
        const uint64_t from = engine.renderPasses();
        return turnUntil([&] { return engine.renderPasses() >= from + more; });
    }
    // The main queue at the face's tick rate while the audio runs: its clock moves no faster than
    // the time that passes, so a delayed block is due no earlier than in the app. Of the tick only
    // `step` runs: its waveform read races an overdub (a known gap), which these cases leave out.
    bool turnUntil(const std::function<bool()>& done, const std::function<void()>& step = {}) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
            clock->advance(1.0 / 30);
            if (step) step();
            dispatch::mainQueue().pump();
        }
        return true;
    }
    // The take saved under `id` holds the loop as it stood: kLoop frames of kTaken.
    void expectTakeAsItStood(const family::UUID& id, const std::string& name) {
        ASSERT_EQ(library.takes().size(), 1u) << name;
        EXPECT_EQ(library.takes()[0].id, id) << name;
        const std::vector<float> samples = samplesOf(library.wavURL(id));
        ASSERT_EQ(samples.size(), static_cast<size_t>(2 * kLoop)) << name;
        size_t other = 0;
        for (float s : samples) other += std::abs(s - kTaken) > 1e-4f;  // 16-bit on disk
        EXPECT_EQ(other, 0u) << name;
    }
};

// "+" pressed in each transport state that writes, or may write, the tape: it acts at once.
TEST_F(RunningFace, NewProjectEndsRecordingAtOnceSavesTheLoopAsItStoodAndPlaysAnEmptyProject) {
    struct Case {
        const char* name;
        bool quant;
        std::function<void(ContentViewModel&)> enter;
        std::function<bool()> entered;
    };
    const Case cases[] = {
        {"during an overdub", false, [](ContentViewModel& m) { m.recordPressed(); }, [&] { return engine.layering(); }},
        {"during a held DROP", true, [](ContentViewModel& m) { m.dropPressed(); }, [&] { return engine.punching(); }},
        {"with an armed toggle pending", true, [](ContentViewModel& m) { m.recordPressed(); },
         [&] { return engine.recordArmed(); }},
        {"stopped, with an armed toggle pending", true,
         [](ContentViewModel& m) {
             m.recordPressed();
             m.stopPressed();
         },
         [&] { return engine.recordArmed() && !engine.playing(); }},
    };
    for (const Case& c : cases) {
        library.startNewProject();
        const family::UUID old = *library.currentID();
        ContentViewModel& m = makeWithQuant(c.quant);
        startWithLoop();
        if (HasFatalFailure()) return;
        c.enter(m);
        ASSERT_TRUE(c.entered()) << c.name;
        ASSERT_TRUE(passesGo(4)) << c.name;
        m.memory().markDirtyWhileRecording();
        log::Capture lines;

        m.newProject();
        EXPECT_FALSE(engine.layering() || engine.punching() || engine.recordArmed()) << c.name << ": not at once";
        EXPECT_FALSE(m.transport().layering().value() || m.transport().dropHeld()) << c.name;
        ASSERT_TRUE(turnUntil([&] { return !m.newProjectPending(); })) << c.name << ": \"+\" never acted";
        EXPECT_NE(library.currentID(), old) << c.name << ": no new project";
        expectTakeAsItStood(old, c.name);
        ASSERT_TRUE(turnUntil([&] { return engine.loopFrames() == 0; })) << c.name << ": the tape was not cleared";
        EXPECT_TRUE(m.transport().playing().value() && engine.playing()) << c.name;
        EXPECT_FALSE(engine.layering() || engine.punching() || engine.recordArmed()) << c.name;
        EXPECT_EQ(library.problem(), std::nullopt) << c.name;
        EXPECT_EQ(lines.text().find("new project:"), std::string::npos) << c.name << ": " << lines.text();

        if (c.name == std::string("during a held DROP")) {
            m.dropPressed();  // the same finger moving: it does not punch into the new project
            EXPECT_FALSE(engine.punching());
            m.dropReleased();
            m.dropPressed();  // a new press does
            EXPECT_TRUE(engine.punching());
            m.dropReleased();
        }
        engine.stop();
        model.reset();
        library.deleteTake(TavrelTake(library.takes()[0]));
    }
}

// Stopped with an armed toggle pending, no pass can reach the seam: the autosave writes the take,
// and the toggle still lands at the first seam once play resumes.
TEST_F(RunningFace, StoppedWithAnArmedTogglePendingTheAutosaveWritesTheTake) {
    library.startNewProject();
    ContentViewModel& m = makeWithQuant(true);
    startWithLoop();
    m.recordPressed();
    ASSERT_TRUE(engine.recordArmed());
    m.stopPressed();
    m.memory().setLoopDirty(true);

    ASSERT_TRUE(
        turnUntil([&] { return !library.takes().empty() && !library.saving(); }, [&] { m.memory().autosaveTick(); }))
        << "no save was written";
    expectTakeAsItStood(*library.currentID(), "autosave");
    EXPECT_FALSE(m.memory().loopDirty());
    EXPECT_TRUE(engine.recordArmed()) << "the save dropped the pending toggle";

    m.directionPressed(false, false);  // play
    ASSERT_TRUE(turnUntil([&] { return engine.layering(); })) << "the toggle did not land after play";
    EXPECT_FALSE(engine.recordArmed());
}

// What ends a "+" that waits for its save, and what the console says of it. The loop stays.
TEST_F(Face, ANewProjectWaitingForItsSaveEndsOnClearOrARecordPressAndSaysWhy) {
    const struct {
        const char* name;
        std::function<void(ContentViewModel&)> act;
        const char* line;
        int64_t loopAfter;
    } cases[] = {
        {"CLEAR", [](ContentViewModel& m) { m.clearLoop(); },
         "[Library] new project: the loop was cleared while it was being saved", 0},
        {"record", [](ContentViewModel& m) { m.recordPressed(); },
         "[Library] new project: recording started again before the loop was saved, so it stays", 4800},
        {"DROP", [](ContentViewModel& m) { m.dropPressed(); },
         "[Library] new project: recording started again before the loop was saved, so it stays", 4800},
    };
    for (const auto& c : cases) {
        library.startNewProject();
        const auto project = library.currentID();
        ContentViewModel& m = make();
        giveLoop(4800);
        log::Capture lines;
        m.newProject();
        ASSERT_TRUE(m.newProjectPending()) << c.name;
        c.act(m);
        EXPECT_FALSE(m.newProjectPending()) << c.name;
        library.finishSaves();
        dispatch::mainQueue().pump();
        EXPECT_EQ(lines.lines(), std::vector<std::string>{c.line}) << c.name;
        EXPECT_EQ(library.currentID(), project) << c.name << ": the project stays";
        h.run(256);
        EXPECT_EQ(engine.loopFrames(), c.loopAfter) << c.name;
        m.dropReleased();
        engine.setLayeringAndPunching(false, false);
        engine.requestClear();
        h.run(256);
        model.reset();
    }
}

}  // namespace
}  // namespace tavrel
