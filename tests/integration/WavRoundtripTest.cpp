// The loop written as a WAV file is a 16-bit stereo PCM WAV to outside readers (libsndfile,
// ffprobe), and reading it back gives the same loop.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/engine/EngineTestAccess.h"
#include "platform/paths/Paths.h"

using namespace tavrel;
namespace fs = std::filesystem;

namespace {

// Runs a shell command and returns its standard output, or an empty string when the pipe can't be
// opened. The exit status is dropped, so the caller has to judge success from the text.
std::string run(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return out;
    std::array<char, 256> buf;
    while (fgets(buf.data(), buf.size(), pipe.get())) out += buf.data();
    return out;
}

}  // namespace

TEST(WAVRoundTrip, ExportedLoopReadsBackAsTheSameLoop) {
    char name[] = "/tmp/tavrel-roundtrip-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so `name` has to be a writable array.
    const fs::path root = mkdtemp(name);
    paths::setRootForTesting(root);

    AudioEngine source(1.0, PlatformServices::system());
    // Two seconds at 48 kHz plus 17 frames, so a length rounded to whole blocks would show up in
    // the frame counts.
    const int64_t frames = 96000 + 17;
    EngineTestAccess::tape(source).ensure(frames, 3);
    for (int64_t i = 0; i < frames; ++i) {
        float* s = source.tape().frameAt(i);
        // Each channel has its own pitch and level, so swapped or merged channels can't compare
        // equal. Both peaks stay below full scale, which keeps clipping out of the comparison.
        s[0] = 0.8f * std::sin(static_cast<float>(i) * 0.01f);
        s[1] = 0.5f * std::cos(static_cast<float>(i) * 0.003f);
    }
    EngineTestAccess::setLoopFrames(source, frames);
    const auto exported = source.exportWAV();
    ASSERT_TRUE(exported);
    EXPECT_EQ(exported->frames, frames);
    const std::string* file = &exported->path;

    SF_INFO info{};
    SNDFILE* f = sf_open(file->c_str(), SFM_READ, &info);
    ASSERT_TRUE(f);
    sf_close(f);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_EQ(info.frames, frames);

    // 2>&1 brings the shell's own "not found" message into `probe`, which the next check relies
    // on.
    const std::string probe =
        run("ffprobe -v error -select_streams a:0 -show_entries "
            "stream=codec_name,sample_rate,channels,duration_ts -of default=nw=1 '" +
            *file + "' 2>&1");
    if (probe.empty() || probe.find("not found") != std::string::npos) {
        ADD_FAILURE() << "ffprobe is missing (scripts/setup installs ffmpeg)";
    } else {
        EXPECT_NE(probe.find("codec_name=pcm_s16le"), std::string::npos) << probe;
        EXPECT_NE(probe.find("sample_rate=48000"), std::string::npos) << probe;
        EXPECT_NE(probe.find("channels=2"), std::string::npos) << probe;
        // ffprobe counts a WAV stream's duration_ts in sample periods, so it equals the frame
        // count.
        EXPECT_NE(probe.find("duration_ts=" + std::to_string(frames)), std::string::npos) << probe;
    }

    AudioEngine copy(1.0, PlatformServices::system());
    copy.importWAV(*file);
    // Fatal on a mismatch, because the loop below indexes both tapes up to `frames`.
    ASSERT_EQ(copy.loopFrames(), frames);
    double worst = 0;
    for (int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            worst = std::max(worst,
                             static_cast<double>(std::fabs(copy.tape().frameAt(i)[c] - source.tape().frameAt(i)[c])));
    // One 16-bit step, about 0.00003, is the most that any sample may move through quantisation.
    EXPECT_LE(worst, 1.0 / 32768);

    paths::setRootForTesting({});
    fs::remove_all(root);
}
