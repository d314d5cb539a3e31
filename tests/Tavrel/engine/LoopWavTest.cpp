#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <thread>

#include "EngineDevice.h"
#include "EngineHarness.h"
#include "FakeInstrument.h"
#include "Tavrel/engine/EngineTestAccess.h"
#include "Tavrel/engine/InstrumentHost.h"
#include "platform/log/Log.h"
#include "platform/paths/Paths.h"
#include "tests/SoundFile.h"

using namespace tavrel;
namespace fs = std::filesystem;

namespace {

struct TempRoot {
    fs::path path;
    TempRoot() {
        char name[] = "/tmp/tavrel-loopwav-XXXXXX";
        path = mkdtemp(name);
        paths::setRootForTesting(path);
    }
    ~TempRoot() {
        paths::setRootForTesting({});
        fs::remove_all(path);
    }
};

// A tape holding frame i = (i / 100000, -i / 100000) for the first `frames` frames.
void fillLoop(AudioEngine& engine, int64_t frames) {
    EngineTestAccess::tape(engine).ensure(frames, 3);
    for (int64_t i = 0; i < frames; ++i) {
        float* s = engine.tape().frameAt(i);
        s[0] = static_cast<float>(i % 50000) / 100000.0f;
        s[1] = -s[0];
    }
    EngineTestAccess::setLoopFrames(engine, frames);
}

struct LoopWAV : ::testing::Test {
    TempRoot root;
    AudioEngine engine{1.0, PlatformServices::system()};
};

}  // namespace

TEST_F(LoopWAV, SeekRequestsAFrameOfTheLoop) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double fraction;
        int64_t target;
    };
    const Case cases[] = {
        {1.0, 999},   {0.5, 500},         {0.0, 0},  {-2.0, 0},  {0.9999, 999},
        {1e300, 999}, {std::nan(""), -1}, {inf, -1}, {-inf, -1},  // not a position: ignored
    };
    EngineTestAccess::setLoopFrames(engine, 1000);
    for (const Case& c : cases) {
        EngineTestAccess::discardRequests(engine);
        engine.seek(c.fraction);
        EXPECT_EQ(EngineTestAccess::pendingSeek(engine), c.target) << "fraction " << c.fraction;
    }
    EngineTestAccess::setLoopFrames(engine, 0);
    engine.seek(0.5);
    EXPECT_EQ(EngineTestAccess::pendingSeek(engine), -1);
}

TEST_F(LoopWAV, WaveformBinsAndSampling) {
    auto peaks = engine.waveform(0);
    ASSERT_EQ(peaks.size(), 1u);
    EXPECT_EQ(peaks[0], std::make_pair(0.0f, 0.0f));

    // 10 frames in 180 bins: every bin covers at least one frame.
    EngineTestAccess::tape(engine).ensure(0, 1);
    for (int i = 0; i < 10; ++i) engine.tape().frameAt(i)[0] = static_cast<float>(i + 1) / 10;
    EngineTestAccess::setLoopFrames(engine, 10);
    peaks = engine.waveform(180);
    ASSERT_EQ(peaks.size(), 180u);
    EXPECT_FLOAT_EQ(peaks[0].first, 0.1f);
    EXPECT_FLOAT_EQ(peaks[179].first, 1.0f);
    EXPECT_EQ(peaks[1], peaks[0]);  // neighbours repeat one frame

    // A bin of 1000 frames looks at every 15th frame from its first.
    EngineTestAccess::setLoopFrames(engine, 1000);
    for (int i = 0; i < 1000; ++i) engine.tape().frameAt(i)[0] = 0.0f;
    engine.tape().frameAt(16)[0] = -0.7f;  // off the grid: unseen
    engine.tape().frameAt(30)[1] = 0.4f;   // on it
    peaks = engine.waveform(1);
    EXPECT_FLOAT_EQ(peaks[0].first, 0.0f);
    EXPECT_FLOAT_EQ(peaks[0].second, 0.4f);

    // While a first take records, the picture covers what is recorded so far.
    EngineTestAccess::setLoopFrames(engine, 0);
    EngineTestAccess::setPlayhead(engine, 100);
    engine.tape().frameAt(99)[0] = 0.9f;
    peaks = engine.waveform(2);
    EXPECT_FLOAT_EQ(peaks[1].first, 0.9f);
}

TEST_F(LoopWAV, ExportWritesTheLoopFromFrameZeroAsSixteenBitStereo) {
    EXPECT_EQ(engine.exportWAV(), std::nullopt);  // no loop

    EngineTestAccess::setSampleRate(engine, 44100.0);  // the loop is recorded at this rate
    fillLoop(engine, 70001);                           // more than two streaming blocks
    engine.tape().frameAt(7)[0] = 1.5f;                // beyond full scale: clipped
    engine.tape().frameAt(7)[1] = -3.0f;
    EngineTestAccess::setPlayhead(engine, 12345);
    const auto exported = engine.exportWAV();
    ASSERT_TRUE(exported);
    EXPECT_EQ(exported->frames, 70001);
    const std::string* file = &exported->path;
    EXPECT_EQ(fs::path(*file).filename(), "Tavrel Loop.wav");
    struct stat st {};
    ASSERT_EQ(stat(fs::path(*file).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    SF_INFO info{};
    SNDFILE* f = sf_open(file->c_str(), SFM_READ, &info);
    ASSERT_TRUE(f);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.frames, 70001);
    std::vector<short> pcm(2 * 70001);
    ASSERT_EQ(sf_readf_short(f, pcm.data(), 70001), 70001);
    sf_close(f);
    EXPECT_EQ(pcm[14], 32767);
    EXPECT_LE(pcm[15], -32767);
    for (int64_t i : {0L, 1L, 32767L, 32768L, 50001L, 70000L}) {
        EXPECT_NEAR(pcm[2 * i] / 32768.0, engine.tape().frameAt(i)[0], 1.0 / 32768) << i;
        EXPECT_NEAR(pcm[2 * i + 1] / 32768.0, engine.tape().frameAt(i)[1], 1.0 / 32768) << i;
    }
}

TEST_F(LoopWAV, ExportReplacesAFileWholeAndLeavesItAloneOnFailure) {
    fillLoop(engine, 1000);
    const fs::path dest = root.path / "take.wav";
    ASSERT_TRUE(engine.exportWAV(dest.string()));
    fillLoop(engine, 2000);
    ASSERT_TRUE(engine.exportWAV(dest.string()));
    SF_INFO info{};
    SNDFILE* f = sf_open(dest.c_str(), SFM_READ, &info);
    ASSERT_TRUE(f);
    sf_close(f);
    EXPECT_EQ(info.frames, 2000);

    // A destination that cannot be replaced: nothing is removed and nothing is left behind.
    const fs::path blocked = root.path / "blocked.wav";
    fs::create_directories(blocked / "inside");
    {
        log::Capture console;
        EXPECT_EQ(engine.exportWAV(blocked.string()), std::nullopt);
        EXPECT_EQ(console.text().rfind("[Engine] WAV export failed: ", 0), 0u) << console.text();
    }
    EXPECT_TRUE(fs::exists(blocked / "inside"));
    int entries = 0;
    for (const auto& e : fs::directory_iterator(root.path))
        entries += e.path().filename() != "tmp" && e.path() != dest && e.path() != blocked;
    EXPECT_EQ(entries, 0);
}

// An export killed before its rename leaves a temporary file as large as the loop; the next
// export of the same file removes it.
TEST_F(LoopWAV, ExportSweepsWhatAKilledExportLeftBeside) {
    fillLoop(engine, 1000);
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    const fs::path dest = root.path / "take.wav";
    const fs::path left = dest.string() + ".tmp-" + std::to_string(child) + "-0";
    std::ofstream(left) << "half a take";
    ASSERT_TRUE(engine.exportWAV(dest.string()));
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(dest));
}

TEST_F(LoopWAV, ImportLoadsStereoAndMonoAtTheEnginesRateSampleForSample) {
    const fs::path stereo = root.path / "stereo.wav", mono = root.path / "mono.flac";
    std::vector<float> st(2 * 5000), mo(3000);
    for (int i = 0; i < 5000; ++i) st[2 * i] = 0.25f, st[2 * i + 1] = -0.125f;
    for (int i = 0; i < 3000; ++i) mo[i] = static_cast<float>(i % 64) / 128.0f;
    tavrel::testing::writeSoundFile(stereo, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, st);
    tavrel::testing::writeSoundFile(mono, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 1, mo);

    EngineTestAccess::setPlayhead(engine, 77);
    EngineTestAccess::setLapCount(engine, 3);
    const auto loaded = engine.importWAV(stereo.string());
    EXPECT_EQ(loaded.status, AudioEngine::WAVImport::Status::loaded);
    EXPECT_EQ(loaded.frames, 5000);
    EXPECT_EQ(loaded.message, "");
    EXPECT_EQ(engine.loopFrames(), 5000);
    EXPECT_EQ(engine.playhead(), 0);
    EXPECT_EQ(engine.lapCount(), 3);
    EXPECT_FLOAT_EQ(engine.tape().frameAt(4999)[0], 0.25f);
    EXPECT_FLOAT_EQ(engine.tape().frameAt(4999)[1], -0.125f);

    EXPECT_EQ(engine.importWAV(mono.string()).frames, 3000);
    EXPECT_EQ(engine.loopFrames(), 3000);
    for (int i : {0, 63, 2999}) {
        EXPECT_NEAR(engine.tape().frameAt(i)[0], mo[i], 1.0 / 32768);
        EXPECT_EQ(engine.tape().frameAt(i)[0], engine.tape().frameAt(i)[1]);
    }
}

// A take at another rate than the session's keeps its pitch and length: it is converted as it
// loads, and saved again labelled with the rate of the converted samples.
TEST_F(LoopWAV, ImportConvertsAFileAtAnotherRateAndExportsItLabelledAsConverted) {
    const struct {
        int fileRate;
        double engineRate;
    } cases[] = {{48000, 44100}, {44100, 48000}, {96000, 48000}, {22050, 48000}};
    const double tone = 441.0, seconds = 1.5;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.fileRate) + " Hz file, " + std::to_string(c.engineRate) + " Hz engine");
        EngineTestAccess::setLoopFrames(engine, 0);
        EngineTestAccess::setSampleRate(engine, c.engineRate);
        const int n = static_cast<int>(c.fileRate * seconds);
        std::vector<float> sine(2 * static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) sine[2 * i] = sine[2 * i + 1] = 0.5f * std::sin(2 * M_PI * tone * i / c.fileRate);
        const fs::path file = root.path / ("sine" + std::to_string(c.fileRate) + ".wav");
        tavrel::testing::writeSoundFile(file, SF_FORMAT_WAV | SF_FORMAT_FLOAT, c.fileRate, 2, sine);

        const auto loaded = engine.importWAV(file.string());
        ASSERT_TRUE(loaded) << loaded.message;
        const double expected = seconds * c.engineRate;
        EXPECT_NEAR(static_cast<double>(loaded.frames), expected, 2.0);
        EXPECT_EQ(engine.loopFrames(), loaded.frames);
        EXPECT_EQ(engine.tapeRate(), c.engineRate);
        // Rising zero crossings away from the filter's edges give the pitch on the tape.
        const int64_t from = loaded.frames / 10, to = loaded.frames - loaded.frames / 10;
        int64_t first = -1, last = -1, rises = 0;
        for (int64_t i = from; i < to; ++i) {
            if (engine.tape().frameAt(i)[0] < 0 && engine.tape().frameAt(i + 1)[0] >= 0) {
                if (first < 0) first = i;
                last = i;
                ++rises;
            }
        }
        ASSERT_GT(rises, 2);
        const double heard = (rises - 1) * c.engineRate / static_cast<double>(last - first);
        EXPECT_NEAR(heard, tone, tone * 0.002);
        EXPECT_NEAR(engine.tape().frameAt(loaded.frames / 2)[1], engine.tape().frameAt(loaded.frames / 2)[0], 1e-6);

        const auto exported = engine.exportWAV((root.path / "again.wav").string());
        ASSERT_TRUE(exported);
        SF_INFO info{};
        SNDFILE* f = sf_open(exported->path.c_str(), SFM_READ, &info);
        ASSERT_TRUE(f);
        sf_close(f);
        EXPECT_EQ(info.samplerate, static_cast<int>(c.engineRate));
        EXPECT_EQ(info.frames, loaded.frames);
    }
}

TEST_F(LoopWAV, ImportOfAnUnreadableOrEmptyFileChangesNothingAndSaysWhy) {
    using Status = AudioEngine::WAVImport::Status;
    fillLoop(engine, 1234);
    const fs::path empty = root.path / "empty.wav", junk = root.path / "junk.wav";
    tavrel::testing::writeSoundFile(empty, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, {});
    FILE* j = fopen(junk.c_str(), "w");
    fputs("RIFF but not really", j);
    fclose(j);
    const struct {
        fs::path file;
        Status status;
    } cases[] = {
        {empty, Status::empty},
        {junk, Status::unreadable},
        {root.path / "missing.wav", Status::unreadable},
    };
    for (const auto& c : cases) {
        const auto result = engine.importWAV(c.file.string());
        EXPECT_EQ(result.status, c.status) << c.file;
        EXPECT_FALSE(result);
        EXPECT_EQ(result.frames, 0);
        EXPECT_NE(result.message, "") << c.file;
        EXPECT_EQ(engine.loopFrames(), 1234) << c.file;
        EXPECT_FLOAT_EQ(engine.tape().frameAt(1000)[0], 0.01f) << c.file;
    }
}

// A render pass stalled inside the instrument never leaves the tape: the import gives up after
// its bound instead of writing under it, and says so.
TEST_F(LoopWAV, ImportRefusesTheTapeWhileARenderPassIsStalledInsideIt) {
    const fs::path file = root.path / "over.wav";
    tavrel::testing::writeSoundFile(file, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2,
                                    std::vector<float>(2 * 3000, 0.25f));
    tavrel::testing::EngineHarness h;
    fillLoop(h.engine, 1234);
    tavrel::testing::FakeInstrumentLog log;
    std::atomic<bool> stall{true};
    auto instrument = std::make_unique<tavrel::testing::FakeInstrument>(log);
    instrument->stall = &stall;
    h.engine.instrument()->install(std::move(instrument), "Stuck");
    std::thread render([&] { h.pass(64); });
    while (!log.insideRender.load()) std::this_thread::yield();

    const auto result = h.engine.importWAV(file.string());
    EXPECT_EQ(result.status, AudioEngine::WAVImport::Status::renderBusy);
    EXPECT_EQ(h.engine.pendingRequests(), 0u);
    EXPECT_FALSE(EngineTestAccess::importing(h.engine));
    stall = false;
    render.join();
    EXPECT_EQ(h.engine.loopFrames(), 1234);
    EXPECT_FLOAT_EQ(h.engine.tape().frameAt(1000)[0], 0.01f);
    h.engine.instrument()->unload();
}

TEST_F(LoopWAV, ImportPutsNonFiniteSamplesOnTheTapeAsSilence) {
    const fs::path file = root.path / "bad.wav";
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    tavrel::testing::writeSoundFile(file, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2,
                                    {0.5f, nan, inf, -inf, -0.25f, 0.75f});
    engine.importWAV(file.string());
    ASSERT_EQ(engine.loopFrames(), 3);
    const float expected[3][2] = {{0.5f, 0}, {0, 0}, {-0.25f, 0.75f}};
    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 2; ++c) EXPECT_EQ(engine.tape().frameAt(i)[c], expected[i][c]) << i << "," << c;
}

// Finite samples at the float's limit overflow in the rate converter's filter; the tape still
// holds only finite samples.
TEST_F(LoopWAV, ImportAtAnotherRateKeepsSamplesNearTheFloatsLimitFinite) {
    const fs::path file = root.path / "loud.wav";
    const float huge = std::numeric_limits<float>::max();
    tavrel::testing::writeSoundFile(file, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 2,
                                    std::vector<float>(2 * 4410, huge));
    engine.importWAV(file.string());
    ASSERT_GT(engine.loopFrames(), 0);
    for (int64_t i = 0; i < engine.loopFrames(); ++i)
        ASSERT_TRUE(std::isfinite(engine.tape().frameAt(i)[0]) && std::isfinite(engine.tape().frameAt(i)[1])) << i;
}

// The render thread overdubs the loop while the main thread imports over it; the import must
// take the tape only once the render's last pass on it has finished (checked under TSan).
TEST_F(LoopWAV, ImportTakesTheTapeFromARunningRender) {
    const fs::path file = root.path / "over.wav";
    tavrel::testing::writeSoundFile(file, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2,
                                    std::vector<float>(2 * 3000, 0.25f));
    tavrel::testing::EngineHarness h;
    h.constantInput(0.1f, 0.1f);
    for (int64_t i = 0; i < 2000; ++i) h.engine.tape().frameAt(i)[0] = h.engine.tape().frameAt(i)[1] = 0.0f;
    EngineTestAccess::setLoopFrames(h.engine, 2000);
    h.engine.setLayering(true);

    std::atomic<bool> stop{false};
    std::thread render([&] {
        while (!stop.load()) h.pass(64);
    });
    EXPECT_EQ(h.engine.importWAV(file.string()).frames, 3000);
    while (h.engine.pendingRequests() != 0) std::this_thread::yield();
    stop = true;
    render.join();
    EXPECT_EQ(h.engine.loopFrames(), 3000);
}

TEST(LoopWAVShortTape, ImportKeepsWhatFitsOnTheTape) {
    AudioEngine engine(0.05, PlatformServices::system());  // one 10-second chunk
    char name[] = "/tmp/tavrel-longwav-XXXXXX";
    const fs::path dir = mkdtemp(name);
    const fs::path file = dir / "long.wav";
    std::vector<float> mono(500000, 0.5f);
    tavrel::testing::writeSoundFile(file, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1, mono);
    engine.importWAV(file.string());
    EXPECT_EQ(engine.loopFrames(), engine.tape().capacity());
    EXPECT_EQ(engine.tape().capacity(), 480000);
    fs::remove_all(dir);
}

// The export reads the tape under a lease, as a save does: while a pass may write it (recording,
// or the fade after it) nothing is written and the caller hears why.
using LoopExport = tavrel::testing::EngineOnManualDevice;

TEST_F(LoopExport, IsRefusedWhileTheTapeIsRecordedOn) {
    engine->start();
    EngineTestAccess::tape(*engine).ensure(0, 1);
    EngineTestAccess::setLoopFrames(*engine, 1000);
    engine->setLayering(true);
    ASSERT_TRUE(step(256, 0.1f, 0.1f));
    const fs::path dest = fs::path(::testing::TempDir()) / "during.wav";
    fs::remove(dest);
    std::string why;
    {
        log::Capture console;
        EXPECT_EQ(engine->exportWAV(dest.string(), &why), std::nullopt);
        EXPECT_EQ(console.lines(), std::vector<std::string>{"[Engine] WAV export failed: the loop is being recorded"});
    }
    EXPECT_EQ(why, "the loop is being recorded");
    EXPECT_FALSE(fs::exists(dest));

    engine->setLayering(false);
    for (int i = 0; i < 400 && !engine->quietTape(); ++i) ASSERT_TRUE(step());  // the fade ends
    const auto exported = engine->exportWAV(dest.string());
    ASSERT_TRUE(exported);
    EXPECT_EQ(exported->frames, 1000);
    fs::remove(dest);
}

// While the copy runs the render leaves the tape, playhead and length alone and plays the
// monitored input; the new loop then arrives as one request at the start of a pass.
using LoopImport = tavrel::testing::EngineOnManualDevice;

TEST_F(LoopImport, HandsTheLoopToTheRenderAsOneRequest) {
    engine->start();
    EngineTestAccess::tape(*engine).ensure(0, 1);
    for (int i = 0; i < 1000; ++i) engine->tape().frameAt(i)[0] = 0.5f;
    EngineTestAccess::setLoopFrames(*engine, 1000);
    EngineTestAccess::setPlayhead(*engine, 100);
    engine->setLayering(true);

    EngineTestAccess::setImporting(*engine, true);
    EngineTestAccess::requestLoadedLoop(*engine, 2000);
    ASSERT_TRUE(step(256, 0.1f, 0.1f));
    EXPECT_FLOAT_EQ(outL[0], 0.1f);  // the input only: no tape
    EXPECT_EQ(engine->playhead(), 100);
    EXPECT_EQ(engine->loopFrames(), 1000);
    EXPECT_FLOAT_EQ(engine->tape().frameAt(150)[0], 0.5f);  // no overdub

    EngineTestAccess::setImporting(*engine, false);
    engine->setLayering(false);
    ASSERT_TRUE(step(256));
    EXPECT_EQ(engine->loopFrames(), 2000);
    EXPECT_EQ(engine->playhead(), 256);
    EXPECT_EQ(engine->pendingRequests(), 0u);
}

// The face's load: copied on the loader queue while the render plays only the input, handed to
// the render when its outcome lands on the main queue. The test holds the grow queue, so the
// copy waits at its first chunk with a block read and the tape taken.
struct LoopLoad : tavrel::testing::EngineOnManualDevice {
    TempRoot root;
    std::promise<void> release;

    fs::path takeFile(const char* name, int frames, float value) {
        const fs::path file = root.path / name;
        tavrel::testing::writeSoundFile(file, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2,
                                        std::vector<float>(2 * frames, value));
        return file;
    }
    void holdGrowQueue() {
        release = std::promise<void>();
        EngineTestAccess::growQueue(*engine).async([held = release.get_future().share()] { held.wait(); });
    }
    void startWithLoop(int64_t frames, float value) {
        engine->start();
        EngineTestAccess::tape(*engine).ensure(frames, 1);
        for (int64_t i = 0; i < frames; ++i) engine->tape().frameAt(i)[0] = engine->tape().frameAt(i)[1] = value;
        EngineTestAccess::setLoopFrames(*engine, frames);
    }
};

TEST_F(LoopLoad, CopiesOffTheMainThreadAndHandsTheLoopOverWhenItLands) {
    startWithLoop(1000, 0.5f);
    holdGrowQueue();
    const auto load = engine->loadWAV(takeFile("take.wav", 100000, 0.25f).string());
    ASSERT_TRUE(pumpUntil([&] { return load->progress() > 0; }, 60));

    // Part way: the tape is the loader's; the render plays the input and keeps the old length.
    EXPECT_TRUE(engine->loadingTape());
    EXPECT_FALSE(load->finished());
    EXPECT_LT(load->progress(), 1.0);
    ASSERT_TRUE(step(256, 0.1f, 0.1f));
    EXPECT_FLOAT_EQ(outL[0], 0.1f);
    EXPECT_EQ(engine->loopFrames(), 1000);

    release.set_value();
    ASSERT_TRUE(pumpUntil([&] { return load->finished(); }, 60));
    EXPECT_EQ(load->result().status, WAVImport::Status::loaded);
    EXPECT_EQ(load->result().frames, 100000);
    EXPECT_FALSE(engine->loadingTape());
    ASSERT_TRUE(step(256, 0.0f, 0.0f));
    EXPECT_EQ(engine->loopFrames(), 100000);
    EXPECT_FLOAT_EQ(outL[0], 0.25f);
    EXPECT_FLOAT_EQ(engine->tape().frameAt(99999)[1], 0.25f);
}

// A load cancelled or superseded part way leaves neither the half-copied file nor the loop it
// wrote over: a newer load's loop arrives whole, a cancelled one leaves no loop at all.
TEST_F(LoopLoad, ACancelledOrSupersededLoadLeavesNoHalfLoop) {
    startWithLoop(1000, 0.5f);
    holdGrowQueue();
    const auto first = engine->loadWAV(takeFile("first.wav", 100000, 0.25f).string());
    ASSERT_TRUE(pumpUntil([&] { return first->progress() > 0; }, 60));
    const auto second = engine->loadWAV(takeFile("second.wav", 70000, -0.75f).string());
    EXPECT_TRUE(first->cancelled());
    release.set_value();
    ASSERT_TRUE(pumpUntil([&] { return second->finished(); }, 60));
    EXPECT_TRUE(first->finished());
    EXPECT_EQ(first->result().status, WAVImport::Status::cancelled);
    EXPECT_EQ(second->result().frames, 70000);
    ASSERT_TRUE(step(256));
    EXPECT_EQ(engine->loopFrames(), 70000);
    EXPECT_FLOAT_EQ(engine->tape().frameAt(69999)[0], -0.75f);

    holdGrowQueue();
    const auto third = engine->loadWAV(takeFile("third.wav", 100000, 0.125f).string());
    ASSERT_TRUE(pumpUntil([&] { return third->progress() > 0; }, 60));
    engine->cancelLoad();
    release.set_value();
    ASSERT_TRUE(pumpUntil([&] { return third->finished(); }, 60));
    EXPECT_EQ(third->result().status, WAVImport::Status::cancelled);
    EXPECT_FALSE(engine->loadingTape());
    ASSERT_TRUE(step(256, 0.1f, 0.1f));
    EXPECT_EQ(engine->loopFrames(), 0);
    EXPECT_FLOAT_EQ(outL[0], 0.1f);
}
