/*
 * Checks the audio file writer and reader against files on disk, with libsndfile as the
 * independent other side. What the writer produces is read back through libsndfile, and what the
 * reader decodes was encoded by libsndfile, so a mistake shared by both classes can't cancel
 * itself out. The failure cases expect a null result together with an error text. Tests that need
 * files work in a temporary folder of their own.
 */
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "FifoReader.h"
#include "platform/audio/AudioFile.h"

namespace fs = std::filesystem;
using namespace tavrel::audio;

namespace {

// A fresh folder for one test, removed with its contents by the destructor, so an ASSERT that
// returns early still cleans up.
struct TempDir {
    fs::path path;
    TempDir() {
        char name[] = "/tmp/tavrel-audiofile-XXXXXX";
        path = mkdtemp(name);
    }
    ~TempDir() { fs::remove_all(path); }
};

}  // namespace

TEST(AudioFileWriter, WritesSixteenBitStereoWavAndClipsBeyondFullScale) {
    TempDir dir;
    const std::string path = dir.path / "clip.wav";
    std::string error;
    auto writer = AudioFileWriter::createWAV16(path, 44100, 2, &error);
    ASSERT_TRUE(writer) << error;
    // Interleaved left and right: eight samples make the four frames passed to write().
    const std::vector<float> frames = {0.0f, 0.5f, 1.0f, -1.0f, 1.5f, -1.5f, 40.0f, -40.0f};
    ASSERT_TRUE(writer->write(frames.data(), 4, &error)) << error;
    ASSERT_TRUE(writer->close(&error)) << error;

    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_TRUE(file);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.frames, 4);
    std::vector<short> raw(8);
    ASSERT_EQ(sf_readf_short(file, raw.data(), 4), 4);
    sf_close(file);
    EXPECT_EQ(raw[0], 0);
    // Half scale is 16383.5 or 16384, depending on whether the factor is 32767 or 32768; the
    // tolerance accepts both.
    EXPECT_NEAR(raw[1], 16384, 1);
    EXPECT_EQ(raw[2], 32767);
    // Negative full scale may likewise be stored as -32767 or -32768.
    EXPECT_LE(raw[3], -32767);
    // Over full scale: the nearest extreme, never the other sign.
    EXPECT_EQ(raw[4], 32767);
    EXPECT_LE(raw[5], -32767);
    EXPECT_EQ(raw[6], 32767);
    EXPECT_LE(raw[7], -32767);
}

TEST(AudioFileWriter, ReportsAFolderThatDoesNotExist) {
    std::string error;
    EXPECT_FALSE(AudioFileWriter::createWAV16("/nonexistent-dir/x.wav", 48000, 2, &error));
    EXPECT_FALSE(error.empty());
}

TEST(AudioFileReader, ReadsOtherFormatsInBlocks) {
    TempDir dir;
    const std::string path = dir.path / "mono.flac";
    SF_INFO info{};
    info.samplerate = 22050;
    info.channels = 1;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_TRUE(file);
    std::vector<float> samples(1000);
    // A ramp from 0 to 0.495 that restarts every 100 samples. Neighbours differ by 0.005, far
    // above the tolerance below, so a slip of one sample shows.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 100) / 200.0f;
    ASSERT_EQ(sf_writef_float(file, samples.data(), 1000), 1000);
    sf_close(file);

    std::string error;
    auto reader = AudioFileReader::open(path, &error);
    ASSERT_TRUE(reader) << error;
    EXPECT_EQ(reader->frames(), 1000);
    EXPECT_EQ(reader->channels(), 1);
    EXPECT_EQ(reader->sampleRate(), 22050);
    std::vector<float> block(300), all;
    // 1000 frames arrive as 300, 300, 300 and 100, then 0 ends the loop. A negative result would
    // end it too, which the size check then catches. The block holds 300 frames only because the
    // file is mono.
    for (int64_t got; (got = reader->read(block.data(), 300, &error)) > 0;)
        all.insert(all.end(), block.begin(), block.begin() + got);
    ASSERT_EQ(all.size(), samples.size());
    for (size_t i = 0; i < all.size(); ++i) ASSERT_NEAR(all[i], samples[i], 1.0 / 32768) << i;
}

TEST(AudioFileReader, RejectsAFileThatIsNotAudio) {
    TempDir dir;
    // The name ends in .wav, so the refusal has to come from the contents.
    const std::string path = dir.path / "text.wav";
    FILE* f = fopen(path.c_str(), "w");
    fputs("not audio at all", f);
    fclose(f);
    std::string error;
    EXPECT_FALSE(AudioFileReader::open(path, &error));
    EXPECT_FALSE(error.empty());
}

TEST(AudioFileReader, RefusesAFifoOrAFolderAtOnce) {
    TempDir dir;
    const fs::path fifo = dir.path / "fifo.wav";
    // Opening a FIFO for reading normally blocks until a writer appears, so the open below runs
    // inside a helper that reports whether it returned.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(dir.path / "folder.wav");
    for (const fs::path& path : {fifo, dir.path / "folder.wav"}) {
        std::string error;
        std::unique_ptr<AudioFileReader> reader;
        EXPECT_TRUE(tavrel::testing::returnsWithoutAWriter(fifo, [&] {
            reader = AudioFileReader::open(path.string(), &error);
        })) << path;
        EXPECT_FALSE(reader) << path;
        // The exact text ties the refusal to the kind of file, not to a failed decode.
        EXPECT_EQ(error, "not a regular file") << path;
    }
}
