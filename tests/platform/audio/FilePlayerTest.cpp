// The preview file player on a stepped output: what it plays, when it says the file ended, and
// what it refuses to open.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/audio/FilePlayer.h"

namespace tavrel::audio {
namespace {

namespace fs = std::filesystem;

// Each test gets its own directory, removed with its contents when the test's scope ends, also
// when a failed ASSERT returns early.
struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp writes the chosen suffix over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char name[] = "/tmp/tavrel-player-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~TempDir() {
        // The error_code overload reports failure through its argument, so a failed removal does
        // not throw out of the destructor.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// Samples are stored as 32-bit floats, so they come back without quantisation and the tests can
// compare them closely. The frame count is the sample count over the channels: 2000 interleaved
// stereo samples are 1000 frames.
void writeWAV(const fs::path& file, int rate, int channels, const std::vector<float>& interleaved) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
    ASSERT_TRUE(f);
    sf_writef_float(f, interleaved.data(), static_cast<sf_count_t>(interleaved.size() / channels));
    sf_close(f);
}

// An opener that hands out stepped outputs at `rate` and keeps the last one.
struct Outputs {
    // The outputs run at this rate whatever rate is asked for, because the opener ignores its
    // first argument.
    double rate = 48000;
    // Does not own the output; the opener's caller does, so this is valid only while that caller
    // keeps it. It stays null until an opener runs.
    SteppedOutput* last = nullptr;
    OutputOpener opener() {
        // The lambda holds a pointer to this object, which must therefore outlive every call of
        // the opener.
        return [this](double, std::string*) {
            auto out = std::make_unique<SteppedOutput>(rate);
            last = out.get();
            return out;
        };
    }
};

// Counts the finish callbacks, which arrive on the player's thread.
struct FinishFlag {
    std::mutex mutex;
    std::condition_variable cv;
    int count = 0;
    std::function<void()> callback() {
        return [this] {
            std::lock_guard lock(mutex);
            ++count;
            cv.notify_all();
        };
    }
    // The predicate lets this return at once if the callback came before the wait. There is no
    // timeout, so a callback that never comes hangs the test.
    void wait() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return count > 0; });
    }
};

// Steps `out` until the player has played its last frame; returns both channels.
std::pair<std::vector<float>, std::vector<float>> drain(SteppedOutput& out, const FilePlayer& player) {
    std::vector<float> l, r;
    float bl[256], br[256];
    // The player advances as the output is stepped here, so play() must have succeeded before.
    // Whole steps are appended, so the result is longer than the file: 1000 frames take at least
    // four steps, 1024 samples a side.
    while (!player.finished()) {
        out.step(256, bl, br);
        l.insert(l.end(), bl, bl + 256);
        r.insert(r.end(), br, br + 256);
    }
    return {l, r};
}

TEST(FilePlayer, PlaysEveryFrameThenSaysTheFileEndedOnce) {
    TempDir dir;
    std::vector<float> stereo;
    for (int i = 0; i < 1000; ++i) {
        // The right side is the negated left, so swapped or mixed channels fail the comparison.
        stereo.push_back(i / 1000.0f);
        stereo.push_back(-i / 1000.0f);
    }
    writeWAV(dir.path / "ramp.wav", 48000, 2, stereo);
    Outputs outputs;
    std::string error;
    auto player = FilePlayer::open((dir.path / "ramp.wav").string(), outputs.opener(), &error);
    ASSERT_TRUE(player) << error;
    FinishFlag finish;
    player->setOnFinished(finish.callback());
    ASSERT_TRUE(player->play(&error)) << error;

    auto [l, r] = drain(*outputs.last, *player);
    ASSERT_GE(l.size(), 1000u);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_FLOAT_EQ(l[i], i / 1000.0f) << i;
        ASSERT_FLOAT_EQ(r[i], -i / 1000.0f) << i;
    }
    // What the last step holds past the end of the file must be exact silence.
    for (std::size_t i = 1000; i < l.size(); ++i) ASSERT_EQ(l[i], 0.0f);
    EXPECT_EQ(player->playedFrames(), 1000);
    // The callback comes on another thread and may trail finished(), so the test waits for it
    // before it checks the count.
    finish.wait();
    player->stop();
    EXPECT_EQ(finish.count, 1);
    EXPECT_FALSE(player->play(&error)) << "a player plays once";
}

TEST(FilePlayer, MonoGoesToBothSidesAndOtherRatesAreResampled) {
    TempDir dir;
    std::vector<float> mono(44100);
    for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = 0.5f * std::sin(2 * M_PI * 440.0 * i / 44100.0);
    writeWAV(dir.path / "sine.wav", 44100, 1, mono);
    Outputs outputs;
    std::string error;
    auto player = FilePlayer::open((dir.path / "sine.wav").string(), outputs.opener(), &error);
    ASSERT_TRUE(player) << error;
    EXPECT_EQ(player->fileSampleRate(), 44100);
    EXPECT_EQ(player->outputSampleRate(), 48000);
    ASSERT_TRUE(player->play(&error));
    auto [l, r] = drain(*outputs.last, *player);
    // One second of the file is one second of output, within the resampler's edges.
    EXPECT_NEAR(static_cast<double>(player->playedFrames()), 48000.0, 48.0);
    int crossings = 0;
    for (int i = 1; i < player->playedFrames(); ++i) {
        ASSERT_EQ(l[i], r[i]) << i;
        // A sine changes sign twice a cycle, so one second of 440 Hz gives about 880 changes. The
        // loop ends at playedFrames(), which keeps the silent tail out of the count.
        if ((l[i - 1] < 0) != (l[i] < 0)) ++crossings;
    }
    EXPECT_NEAR(crossings, 880, 4);  // 440 Hz at the output's rate
}

TEST(FilePlayer, RefusesWhatIsNotARegularAudioFileWithoutBlocking) {
    TempDir dir;
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a
    // player that opened it plainly would hang.
    ASSERT_EQ(::mkfifo((dir.path / "fifo.wav").c_str(), 0600), 0);
    fs::create_directory(dir.path / "folder.wav");
    std::ofstream(dir.path / "text.wav") << "not audio at all";
    struct Case {
        const char* name;
        const char* expected;
    } cases[] = {
        {"missing.wav", "No such file or directory"},
        {"fifo.wav", "is not a regular file"},
        {"folder.wav", "is not a regular file"},
        {"text.wav", "text.wav\": "},
    };
    Outputs outputs;
    for (const Case& c : cases) {
        // A fresh string for each case, so that an earlier message cannot satisfy a later check.
        std::string error;
        EXPECT_FALSE(FilePlayer::open((dir.path / c.name).string(), outputs.opener(), &error)) << c.name;
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.name << ": " << error;
    }
    EXPECT_EQ(outputs.last, nullptr) << "no output is opened for a file that does not open";
}

TEST(FilePlayer, AnOutputThatDoesNotOpenFailsThePlayerWithItsError) {
    TempDir dir;
    // The file itself is valid, 100 stereo frames, which leaves the output as the cause of the
    // failure.
    writeWAV(dir.path / "a.wav", 48000, 2, std::vector<float>(200, 0.1f));
    std::string error;
    auto player = FilePlayer::open((dir.path / "a.wav").string(),
                                   [](double, std::string* e) -> std::unique_ptr<Stream> {
                                       *e = "alsa: Device or resource busy";
                                       return nullptr;
                                   },
                                   &error);
    EXPECT_FALSE(player);
    EXPECT_EQ(error, "alsa: Device or resource busy");
}

TEST(FilePlayer, StopSilencesTheOutputAndNoFinishFollows) {
    TempDir dir;
    // 4000 frames are far more than one step of 256, so the file is still playing when stop() is
    // called and its end is never reached.
    writeWAV(dir.path / "a.wav", 48000, 2, std::vector<float>(2 * 4000, 0.25f));
    Outputs outputs;
    std::string error;
    auto player = FilePlayer::open((dir.path / "a.wav").string(), outputs.opener(), &error);
    ASSERT_TRUE(player);
    FinishFlag finish;
    player->setOnFinished(finish.callback());
    ASSERT_TRUE(player->play());
    float l[256], r[256];
    outputs.last->step(256, l, r);
    EXPECT_EQ(l[0], 0.25f);
    player->stop();
    // The stopped output is stepped again through the non-owning pointer, so stop() has to leave
    // that object alive.
    outputs.last->step(256, l, r);
    EXPECT_EQ(l[0], 0.0f);
    EXPECT_EQ(finish.count, 0);
}

}  // namespace
}  // namespace tavrel::audio
