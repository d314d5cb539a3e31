// Saving the loop in the background: the save queue writes while the main thread goes on, a later
// save takes over one still waiting, and a save asked for during an overdub waits for it to end
// instead of reading what the render thread is writing (run under ThreadSanitizer too).
#include <sndfile.h>

#include <chrono>
#include <functional>
#include <thread>

#include "LibraryHarness.h"
#include "MainQueuePump.h"
#include "Tavrel/engine/EngineHarness.h"
#include "Tavrel/engine/EngineTestAccess.h"
#include "platform/dispatch/MainQueue.h"
#include "tests/MainQueuePump.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using testing::fillLoop;
using testing::framesIn;
using testing::LibraryTest;
using testing::pumpUntil;

template <typename F>
bool waitWithoutPumping(F done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The bytes written so far into the temporary file beside `wav`, if there is one.
std::uintmax_t temporaryBytesBeside(const fs::path& wav) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(wav.parent_path(), error))
        if (entry.path().filename().string().starts_with(wav.filename().string() + ".tmp-"))
            return entry.file_size(error);
    return 0;
}

TEST_F(LibraryTest, ALongLoopIsWrittenByTheSaveQueueWhileTheMainThreadGoesOn) {
    AudioEngine longEngine(4.0, PlatformServices::system());
    const int64_t frames = 3 * 60 * 48000;  // three minutes
    fillLoop(longEngine, frames, 0.25f, -0.5f);
    std::optional<bool> saved;
    library->saveCurrent(longEngine, [&](bool ok) { saved = ok; });
    ASSERT_TRUE(library->saving());
    EXPECT_EQ(saved, std::nullopt) << "saveCurrent returns before the loop is on disk";
    const fs::path wav = library->wavURL(*library->currentID());

    // One turn of the main queue copies a few slices; the WAV then grows while this thread only
    // watches, so another thread writes it.
    dispatch::mainQueue().runDue();
    ASSERT_TRUE(waitWithoutPumping([&] { return temporaryBytesBeside(wav) > 44; }))
        << "nothing was written while the main thread waited";
    EXPECT_EQ(saved, std::nullopt);
    EXPECT_TRUE(library->takes().empty()) << "the row lands on the main queue, after the WAV";

    ASSERT_TRUE(pumpUntil([&] { return saved.has_value(); }));
    EXPECT_TRUE(*saved);
    EXPECT_FALSE(library->saving());
    ASSERT_EQ(library->takes().size(), 1u);
    EXPECT_DOUBLE_EQ(library->takes()[0].durationSec, 180.0);
    EXPECT_EQ(library->takes()[0].waveform, std::vector<float>(TavrelLibrary::kWaveformBins, 0.5f));
    EXPECT_EQ(framesIn(wav), frames);
    EXPECT_EQ(temporaryBytesBeside(wav), 0u) << "no temporary file stays";
}

TEST_F(LibraryTest, ALaterSaveTakesOverOneStillWaitingAndEveryCallerHearsTheOutcome) {
    fillLoop(engine, 4800);
    std::vector<std::pair<char, bool>> heard;
    library->saveCurrent(engine, [&](bool ok) { heard.emplace_back('a', ok); });
    fillLoop(engine, 9600, 0.125f, 0.125f);
    library->saveCurrent(engine, [&](bool ok) { heard.emplace_back('b', ok); });
    ASSERT_TRUE(pumpUntil([&] { return heard.size() == 2; }));
    EXPECT_EQ(heard, (std::vector<std::pair<char, bool>>{{'a', true}, {'b', true}}));
    ASSERT_EQ(library->takes().size(), 1u);
    EXPECT_DOUBLE_EQ(library->takes()[0].durationSec, 0.2);
    EXPECT_EQ(framesIn(*library->currentWAVURL()), 9600);

    // CLEAR while a save is on its way: the take does not come back when the write lands.
    fillLoop(engine, 4800);
    std::optional<bool> cleared;
    library->saveCurrent(engine, [&](bool ok) { cleared = ok; });
    library->deleteCurrent();
    ASSERT_TRUE(pumpUntil([&] { return cleared.has_value() && !library->saving(); }));
    EXPECT_FALSE(*cleared);
    EXPECT_TRUE(library->takes().empty());
    EXPECT_EQ(library->currentWAVURL(), std::nullopt);
    EXPECT_FALSE(fs::exists(library->wavURL(*library->currentID())));
}

// Leaving the front during an overdub asks for a save at once; the render thread is writing the
// tape meanwhile. The copy waits for the overdub (and its fade) to end, then takes all of it.
TEST_F(LibraryTest, ASaveAskedForDuringAnOverdubWaitsForItToEndThenCopies) {
    fillLoop(engine, 24000, 0.25f, 0.25f);  // before any pass runs: the tape is this thread's
    ASSERT_TRUE(testing::startEngine(engine));
    ASSERT_TRUE(engine.hasRemoteIO());
    auto passesGo = [&](uint64_t more) {
        const uint64_t from = engine.renderPasses();
        return pumpUntil([&] { return engine.renderPasses() >= from + more; });
    };
    ASSERT_TRUE(passesGo(4)) << "no render pass ran";
    engine.setLayering(true);
    ASSERT_TRUE(passesGo(4));

    std::optional<bool> saved;
    library->saveCurrent(engine, [&](bool ok) { saved = ok; });
    ASSERT_TRUE(passesGo(40));  // the overdub goes on, and the main queue with it
    EXPECT_EQ(saved, std::nullopt) << "nothing is copied while the overdub writes";
    EXPECT_TRUE(library->saving());

    engine.setLayering(false);
    ASSERT_TRUE(pumpUntil([&] { return saved.has_value(); }));
    EXPECT_TRUE(*saved);
    engine.stop();
    ASSERT_EQ(library->takes().size(), 1u);
    EXPECT_EQ(framesIn(*library->currentWAVURL()), 24000);
}

// Everything that may write the tape again closes the leases given on it first, so a save reading
// under one never reads what the render writes. (With no audio running every tape is quiet.)
TEST_F(LibraryTest, EveryWayOfWritingTheTapeAgainClosesItsLeasesFirst) {
    const fs::path wav = root.path / "one.wav";
    testing::writeSoundFile(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, std::vector<float>(200, 0.5f));
    const struct {
        const char* name;
        std::function<void(AudioEngine&)> act;
    } cases[] = {
        {"record", [](AudioEngine& e) { e.setLayering(true); }},
        {"DROP", [](AudioEngine& e) { e.setPunching(true); }},
        {"both at once", [](AudioEngine& e) { e.setLayeringAndPunching(false, true); }},
        {"an armed toggle", [](AudioEngine& e) { e.requestArm(true); }},
        {"an import", [&](AudioEngine& e) { e.importWAV(wav.string()); }},
        {"audio starting (a record fade may resume)",
         [](AudioEngine& e) {
             e.start();
             e.stop();
         }},
    };
    for (const auto& c : cases) {
        AudioEngine e(1.0, PlatformServices::system());
        fillLoop(e, 4800);
        const std::shared_ptr<TapeLease> lease = e.leaseQuietTape();
        ASSERT_TRUE(lease) << c.name;
        std::vector<float> block(2 * 100);
        EXPECT_TRUE(lease->read(0, 100, block.data())) << c.name;
        EXPECT_EQ(block[0], 0.25f);
        c.act(e);
        EXPECT_FALSE(lease->read(0, 100, block.data())) << c.name;
        EXPECT_EQ(lease->peaks(64), std::nullopt) << c.name;
    }
    // Switching recording off closes nothing.
    AudioEngine e(1.0, PlatformServices::system());
    fillLoop(e, 4800);
    const std::shared_ptr<TapeLease> lease = e.leaseQuietTape();
    e.setLayeringAndPunching(false, false);
    e.setPunching(false);
    std::vector<float> block(2 * 100);
    EXPECT_TRUE(lease->read(0, 100, block.data()));
}

// Stopped, no pass reaches the seam where an armed toggle lands, so the tape is leased; play
// resuming closes the lease before the toggle can land.
TEST_F(LibraryTest, StoppedWithAnArmedTogglePendingTheTapeIsLeasedUntilPlayResumes) {
    fillLoop(engine, 24000);
    ASSERT_TRUE(testing::startEngine(engine));
    ASSERT_TRUE(engine.hasRemoteIO());
    engine.requestArm(true);
    EXPECT_EQ(engine.leaseQuietTape(), nullptr) << "playing, the toggle may land at any seam";
    engine.setPlaying(false);
    std::shared_ptr<TapeLease> lease;
    ASSERT_TRUE(pumpUntil([&] { return (lease = engine.leaseQuietTape()) != nullptr; }))
        << "stopped, an armed toggle held up the lease";
    std::vector<float> block(2 * 100);
    EXPECT_TRUE(lease->read(0, 100, block.data()));
    EXPECT_EQ(block[0], 0.25f);

    engine.setPlaying(true);
    EXPECT_FALSE(lease->read(0, 100, block.data())) << "play resumed with the lease open";
    EXPECT_EQ(engine.leaseQuietTape(), nullptr);
    EXPECT_TRUE(engine.recordArmed());
    engine.stop();
}

// A loaded loop's samples are on the tape before its pass takes its length: a lease given between
// the two would pair the old length with the new samples.
TEST_F(LibraryTest, NoLeaseIsGivenWhileALoadedLoopWaitsForItsPass) {
    testing::EngineHarness h;
    fillLoop(h.engine, 4800);
    h.pass(256);
    fillLoop(h.engine, 9600, 0.125f, 0.125f);  // as a load copies, while the old length plays
    EngineTestAccess::setLoopFrames(h.engine, 4800);
    EngineTestAccess::requestLoadedLoop(h.engine, 9600);
    EXPECT_EQ(h.engine.leaseQuietTape(), nullptr);

    h.pass(256);
    const std::shared_ptr<TapeLease> lease = h.engine.leaseQuietTape();
    ASSERT_TRUE(lease);
    EXPECT_EQ(lease->frames, 9600);
}

}  // namespace
}  // namespace tavrel
