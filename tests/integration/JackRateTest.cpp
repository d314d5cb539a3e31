// A take saved at 48000 Hz loaded by an engine on a JACK server at 44100 Hz (the test is run
// under TAVREL_JACK_RATE=44100): what comes out of the engine's ports has the take's pitch and
// length, and a save labels the converted samples with the server's rate.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "JackClient.h"
#include "Tavrel/engine/AudioEngine.h"
#include "tests/SoundFile.h"

using namespace tavrel;
using tavrel::testing::engineClientName;
using tavrel::testing::pumpUntil;
using tavrel::testing::repeatsAt;
namespace fs = std::filesystem;

namespace {

constexpr int kTakeRate = 48000;

fs::path writeTake(const fs::path& dir, const char* name, const std::vector<float>& mono) {
    const fs::path path = dir / name;
    tavrel::testing::writeSoundFile(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kTakeRate, 1, mono);
    return path;
}

struct JackRate : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        char name[] = "/tmp/tavrel-jackrate-XXXXXX";
        dir = mkdtemp(name);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Loads `file` into `engine` and waits for the loop to reach the render.
    static int64_t load(AudioEngine& engine, const fs::path& file) {
        const auto loading = engine.loadWAV(file.string());
        if (!pumpUntil([&] { return loading->finished(); }, std::chrono::seconds(60))) return -1;
        if (!loading->result()) return -1;
        const int64_t frames = loading->result().frames;
        return pumpUntil([&] { return engine.loopFrames() == frames; }) ? frames : -1;
    }
};

TEST_F(JackRate, ATakeAtAnotherRatePlaysAtItsPitchAndLength) {
    tavrel::testing::JackTestClient probe("tavrel-listen", 44100 * 4);
    if (!probe.ok()) GTEST_SKIP() << "no JACK server reachable (scripts/with-servers starts one)";
    const double serverRate = jack_get_sample_rate(probe.client());
    if (serverRate == kTakeRate) GTEST_SKIP() << "the server runs at the take's rate; run under TAVREL_JACK_RATE=44100";

    AudioEngine engine(1.0, PlatformServices::system());
    engine.setMonitorOn(false);  // the outputs carry only the loop
    ASSERT_TRUE(tavrel::testing::startEngine(engine));
    ASSERT_TRUE(engine.hasRemoteIO());
    ASSERT_EQ(engine.sampleRate(), serverRate);
    const std::string name = engineClientName();
    ASSERT_TRUE(probe.connect(name + ":out_1", probe.portName(false, 0)));

    // Pitch: a 1000 Hz tone, a second long, counted in the server's frames at the output.
    const double tone = 1000.0;
    std::vector<float> sine(kTakeRate);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = 0.4f * static_cast<float>(std::sin(2 * M_PI * tone * i / kTakeRate));
    const int64_t toneFrames = load(engine, writeTake(dir, "tone.wav", sine));
    EXPECT_NEAR(static_cast<double>(toneFrames), serverRate, 2.0) << "a second long at the server's rate";
    ASSERT_TRUE(probe.recordNext(static_cast<size_t>(serverRate)));
    const std::vector<float> heard = probe.recorded(static_cast<size_t>(serverRate));
    int64_t first = -1, last = -1, rises = 0;
    for (size_t i = 0; i + 1 < heard.size(); ++i) {
        if (heard[i] < 0 && heard[i + 1] >= 0) {
            if (first < 0) first = static_cast<int64_t>(i);
            last = static_cast<int64_t>(i);
            ++rises;
        }
    }
    ASSERT_GT(rises, 100) << "the tone did not come out";
    const double pitch = (rises - 1) * serverRate / static_cast<double>(last - first);
    EXPECT_NEAR(pitch, tone, tone * 0.003) << "played off pitch";

    // Length: noise repeats at the converted length, not at the file's count of frames.
    std::vector<float> noise(kTakeRate);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-0.3f, 0.3f);
    for (float& s : noise) s = uniform(random);
    const int64_t L = load(engine, writeTake(dir, "noise.wav", noise));
    ASSERT_GT(L, 0);
    const size_t n = probe.captured.size();
    ASSERT_TRUE(probe.recordNext(n));
    const float* out = probe.captured.data();
    const size_t period = static_cast<size_t>(engine.currentBufferFrames());
    int atLoop = 0, atFileLength = 0, windows = 0;
    for (size_t w = 0; w + kTakeRate + 4 * period + 2048 < n; w += 2048, ++windows) {
        atLoop += repeatsAt(out, w, static_cast<size_t>(L), period);
        atFileLength += repeatsAt(out, w, kTakeRate, period);
    }
    EXPECT_GE(atLoop, windows * 8 / 10) << "of " << windows;
    EXPECT_LE(atFileLength, windows / 10) << "of " << windows;

    // Saved again, the file says the rate its samples are at.
    const auto saved = engine.exportWAV((dir / "saved.wav").string());
    ASSERT_TRUE(saved);
    SF_INFO info{};
    SNDFILE* f = sf_open(saved->path.c_str(), SFM_READ, &info);
    ASSERT_TRUE(f);
    sf_close(f);
    EXPECT_EQ(info.samplerate, static_cast<int>(serverRate));
    EXPECT_EQ(info.frames, L);
    engine.stop();
}

}  // namespace
