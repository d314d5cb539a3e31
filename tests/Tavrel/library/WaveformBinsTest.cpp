// Waveform bins of audio files: the engine's bin rule, read block by block.
#include <unistd.h>

#include <cmath>
#include <functional>
#include <limits>

#include "LibraryHarness.h"
#include "Tavrel/library/WaveformBins.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;

struct WaveformBinsTest : ::testing::Test {
    testing::TempRoot root;

    std::vector<float> binsOf(const fs::path& file, int count, int64_t block) {
        std::string error;
        auto reader = audio::AudioFileReader::open(file.string(), &error);
        EXPECT_TRUE(reader) << error;
        return reader ? waveformBins(*reader, count, block) : std::vector<float>{};
    }
};

// Each case is checked with blocks smaller than a bin, of an odd size, and of the default size.
TEST_F(WaveformBinsTest, FollowsTheBinRuleWhateverTheBlockSize) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* name;
        int channels;
        int64_t frames;
        std::function<float(int64_t frame, int channel)> sample;
        std::function<float(int bin)> expected;
    } cases[] = {
        // 15 or 16 frames a bin, each probed: a bin's peak is its last frame.
        {"1000 frames", 1, 1000, [](int64_t f, int) { return static_cast<float>(f) / 1024; },
         [](int i) { return static_cast<float>((i + 1) * 1000 / 64 - 1) / 1024; }},
        // Fewer frames than bins: neighbours share a frame.
        {"10 frames", 1, 10, [](int64_t f, int) { return static_cast<float>(f + 1) / 16; },
         [](int i) { return static_cast<float>(i * 10 / 64 + 1) / 16; }},
        // 6400-frame bins probed every 100th frame: the click at 50 is missed, the one at 6600 seen.
        {"6400-frame bins", 1, 6400 * 64,
         [](int64_t f, int) {
             return f == 50 ? 1.0f : f == 6600 ? 0.75f : f % 100 == 0 ? 0.125f : 0.0f;
         },
         [](int i) { return i == 1 ? 0.75f : 0.125f; }},
        {"L 0 / R 0.5", 2, 640, [](int64_t, int c) { return c == 0 ? 0.0f : -0.5f; }, [](int) { return 0.5f; }},
        {"not finite", 2, 640, [](int64_t f, int c) { return c == 0 ? (f % 2 ? inf : -inf) : 0.25f; },
         [](int) { return 0.25f; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> samples(static_cast<size_t>(c.frames * c.channels));
        for (int64_t f = 0; f < c.frames; ++f)
            for (int ch = 0; ch < c.channels; ++ch) samples[static_cast<size_t>(f * c.channels + ch)] = c.sample(f, ch);
        const fs::path file = root.path / "bins.wav";
        testing::writeSoundFile(file, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, c.channels, samples);
        for (int64_t block : {int64_t{7}, int64_t{1000}, kWaveformBlockFrames}) {
            const auto bins = binsOf(file, 64, block);
            ASSERT_EQ(bins.size(), 64u) << block;
            for (int i = 0; i < 64; ++i) EXPECT_EQ(bins[static_cast<size_t>(i)], c.expected(i)) << "bin " << i;
        }
    }
}

TEST_F(WaveformBinsTest, NoBinsOrNoFramesGiveNothing) {
    const fs::path some = root.path / "some.wav", none = root.path / "none.wav";
    testing::writeSoundFile(some, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, std::vector<float>(200, 0.5f));
    testing::writeSoundFile(none, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, {});
    EXPECT_TRUE(binsOf(some, 0, kWaveformBlockFrames).empty());
    EXPECT_TRUE(binsOf(none, 64, kWaveformBlockFrames).empty());
}

// A file cut short after its header was written promises frames it does not hold: the bins past
// what could be read are 0, and nothing is read out of bounds (run under AddressSanitizer).
TEST_F(WaveformBinsTest, AHeaderOverstatingTheFramesGivesZeroForWhatIsMissing) {
    const fs::path file = root.path / "cut.flac";
    testing::writeSoundFile(file, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 2, std::vector<float>(2 * 48000, 0.5f));
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(fs::file_size(file) / 2)), 0);
    std::string error;
    auto reader = audio::AudioFileReader::open(file.string(), &error);
    ASSERT_TRUE(reader) << error;
    ASSERT_EQ(reader->frames(), 48000);  // still what the header says
    const auto bins = waveformBins(*reader, 64);
    ASSERT_EQ(bins.size(), 64u);
    EXPECT_EQ(bins.front(), 0.5f);
    EXPECT_EQ(bins.back(), 0.0f);
}

}  // namespace
}  // namespace tavrel
