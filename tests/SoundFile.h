#pragma once
// A sound file for a test's input: `interleaved` frames of `channels` written with libsndfile in
// `format` (SF_FORMAT_WAV | SF_FORMAT_PCM_16, …). A file that cannot be made fails the test.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <vector>

namespace tavrel::testing {

inline void writeSoundFile(const std::filesystem::path& path, int format, int rate, int channels,
                           const std::vector<float>& interleaved) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_TRUE(f) << path << ": " << sf_strerror(nullptr);
    const sf_count_t frames = static_cast<sf_count_t>(interleaved.size() / static_cast<size_t>(channels));
    EXPECT_EQ(sf_writef_float(f, interleaved.data(), frames), frames) << path;
    sf_close(f);
}

}  // namespace tavrel::testing
