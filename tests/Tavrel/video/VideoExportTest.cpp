/*
 * Exports small tapes to real movie files and checks them by probing their streams, reading packet
 * times and decoding frames. The tests go from the slot arithmetic of timing(), through whole
 * exports with run() and the writer writeTape(), to VideoExportService, which works in the
 * background and completes on a main queue. A tape gets its frames from burn() and its length from
 * setSlotCount(); with a WAV, the audio sets the length instead. Export folders are shared objects
 * that vanish with their last holder, so who still holds one decides which files a test can look
 * at.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "ExportFixture.h"
#include "TapeFixture.h"
#include "Tavrel/video/VideoExport.h"
#include "platform/media/MediaProbe.h"

namespace fs = std::filesystem;
using namespace tavrel;
using namespace tavrel::video;
using tavrel::testing::decodedFrame;
using tavrel::testing::probeStreams;
using tavrel::testing::streamOf;
using tavrel::testing::streamSeconds;
using tavrel::testing::videoPacketTimes;
using tavrel::testing::writeToneWAV;

namespace {

// Names only, and sorted, because a directory iterator gives its entries in no fixed order.
std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

// Movies the tests keep go to the artefacts folder.
struct VideoExportTest : tavrel::testing::ExportTest {
    // Overwrites, so a movie kept by an earlier run does not make the copy fail.
    static void keep(const fs::path& movie, const std::string& name) {
        fs::copy_file(movie, tavrel::testing::artifactsFolder("video-export") / name,
                      fs::copy_options::overwrite_existing);
    }
};

// Rec. 601 luma of a decoded BGRA pixel.
int luma(const std::vector<uint8_t>& f, int width, int x, int y) {
    // Rows are taken as tightly packed at four bytes a pixel; `p[0]` is blue and `p[2]` red. The
    // row offset is computed as size_t to keep large frames from overflowing an int.
    const uint8_t* p = f.data() + (static_cast<size_t>(y) * width + x) * 4;
    // The weights add up to 1000, so white gives 255 and integer division rounds the rest down.
    return (p[2] * 299 + p[1] * 587 + p[0] * 114) / 1000;
}

// `x1` and `y1` are exclusive, and an empty rectangle gives 0.
int brightest(const std::vector<uint8_t>& f, int width, int x0, int y0, int x1, int y1) {
    int best = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) best = std::max(best, luma(f, width, x, y));
    return best;
}

}  // namespace

TEST(VideoExportTiming, SlotTimesTruncateAndStopAtTheEnd) {
    struct Case {
        const char* name;
        int64_t slots;
        double rate;
        std::optional<double> audio;
        size_t frames;
        int64_t endTime;
    };
    // Times count 1/240000 s. At 48 kHz a slot is 2000 samples, or 10000 units, so 360 slots end
    // at 3600000. With 1.0 s of audio slot 24 would start right at the end, 240000, and is left
    // out; with 1.01 s the end is 242400 and slot 24 still fits, making 25.
    const Case cases[] = {
        {"no audio at 48 kHz: 15 s", 360, 48000, std::nullopt, 360, 3600000},
        {"audio longer than the slots", 360, 48000, 16.5, 360, 3960000},
        {"audio shorter than the slots", 360, 48000, 1.0, 24, 240000},
        {"audio ending inside a slot", 360, 48000, 1.01, 25, 242400},
        {"no audio at 44.1 kHz", 6, 44100, std::nullopt, 6, 59983},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto t = VideoExport::timing(c.slots, c.rate, c.audio);
        EXPECT_EQ(t.slotTimes.size(), c.frames);
        EXPECT_EQ(t.endTime, c.endTime);
        for (size_t i = 1; i < t.slotTimes.size(); ++i) ASSERT_LT(t.slotTimes[i - 1], t.slotTimes[i]);
        if (!t.slotTimes.empty()) {
            // The last frame must start before the end, or it would have no duration.
            EXPECT_LT(t.slotTimes.back(), t.endTime);
        }
    }
    const auto at48 = VideoExport::timing(360, 48000, std::nullopt).slotTimes;
    EXPECT_EQ(at48[1], 10000);
    // Exact arithmetic would give 50000. The floating product lands just below it and loses its
    // fraction, and the silent movie's packet times below show the same 49999.
    EXPECT_EQ(at48[5], 49999) << "the double product truncates";
    const auto at441 = VideoExport::timing(6, 44100, std::nullopt).slotTimes;
    // Multiplies before dividing, so only the final fraction is cut: slot 1 is 440880000 / 44100 =
    // 9997.
    for (size_t i = 0; i < at441.size(); ++i) EXPECT_EQ(at441[i], static_cast<int64_t>(i) * 1837 * 240000 / 44100);
}

TEST_F(VideoExportTest, EmptyTapeFailsAndLeavesNoFile) {
    tavrel::testing::TapeFixture f(252, 448);
    auto out = folder();
    // Copied now, because `out` is moved into run() and empty afterwards.
    const fs::path where = out->path();
    auto result = VideoExport::run(std::nullopt, *f.tape, 48000, std::move(out));
    ASSERT_TRUE(std::holds_alternative<VideoExport::Failure>(result));
    EXPECT_EQ(std::get<VideoExport::Failure>(result).description(), "Nothing recorded to export.");
    // `result` is still alive here, so a Failure does not keep the folder.
    EXPECT_FALSE(fs::exists(where)) << "a failed export removes its folder";
}

// A black 252×448 tape of six slots, no WAV: the silent movie itself, 756×1344, with the
// watermark in the bottom-right corner and nowhere else; with no font, no watermark.
TEST_F(VideoExportTest, SilentTapeMovieIsTripleSizeWithTheWatermarkBottomRight) {
    tavrel::testing::TapeFixture f(252, 448);
    ASSERT_EQ(f.burn(tavrel::testing::solidFrame(0, 0, 0), 0), BurnOutcome::stored);
    // Six slots of 2000 samples at 48 kHz make 0.25 s. Only slot 0 has been burned, yet the movie
    // gets a frame for all six.
    f.tape->setSlotCount(6 * 2000, 48000);
    auto result = VideoExport::run(std::nullopt, *f.tape, 48000, folder());
    // The streamed text is evaluated only when the assertion fails, so std::get does not throw on
    // a good result.
    ASSERT_TRUE(std::holds_alternative<ExportedMovie>(result)) << std::get<VideoExport::Failure>(result).description();
    const fs::path movie = std::get<ExportedMovie>(result).file;
    // rfind() with position 0 matches only at the start, which makes this a prefix test.
    EXPECT_EQ(movie.filename().string().rfind("tavrel-video-", 0), 0u);
    keep(movie, "black-tape.mp4");

    auto video = streamOf(probeStreams(movie), "video");
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["width"], 756);
    EXPECT_EQ(video["height"], 1344);
    EXPECT_EQ(video["time_base"], "1/240000");
    EXPECT_NEAR(streamSeconds(video), 0.25, 1e-5) << "ends at dt × slotCount";
    std::vector<int64_t> pts;
    for (auto p : videoPacketTimes(movie)) pts.push_back(p.pts);
    EXPECT_EQ(pts, (std::vector<int64_t>{0, 10000, 20000, 30000, 40000, 49999}));

    const auto frame = decodedFrame(movie, 0, 756, 1344);
    ASSERT_FALSE(frame.empty());
    // The text size is 1344 / 26 ≈ 51.7 and the margin about 31, which puts `textTop` at 1344 - 31
    // - 82.7, cut to 1230. The search below then covers x 378…726 and y 1230…1323.
    const double size = 1344 / 26.0, margin = 0.6 * size;
    const int textTop = static_cast<int>(1344 - margin - 1.6 * size);
    EXPECT_GT(brightest(frame, 756, 756 / 2, textTop, 756 - static_cast<int>(margin) + 2, 1344 - 20), 120)
        << "the watermark's text, bottom right";
    // Lossy coding need not return black as exactly 0, so anything under 24 passes as black.
    EXPECT_LT(brightest(frame, 756, 0, 0, 756, textTop - 8), 24) << "black above it";
    EXPECT_LT(brightest(frame, 756, 0, 0, 756 / 3, 1344), 24) << "black left of it";

    ::setenv("TAVREL_FONT_DIR", (root / "no-fonts").c_str(), 1);
    // The folder exists but holds no font, so the lookup finds nothing there.
    fs::create_directories(root / "no-fonts");
    EXPECT_EQ(VideoExport::watermarkImage(756, 1344), nullptr);
    auto plain = VideoExport::run(std::nullopt, *f.tape, 48000, folder());
    ::unsetenv("TAVREL_FONT_DIR");
    // Asserted only after the variable is cleared: a failing ASSERT leaves the test at once and
    // would otherwise leave it set for later tests.
    ASSERT_TRUE(std::holds_alternative<ExportedMovie>(plain));
    const auto bare = decodedFrame(std::get<ExportedMovie>(plain).file, 0, 756, 1344);
    ASSERT_FALSE(bare.empty());
    EXPECT_LT(brightest(bare, 756, 0, 0, 756, 1344), 24) << "no font, no watermark";
}

TEST_F(VideoExportTest, FortyFourKilohertzSlotsAre1837SamplesApart) {
    tavrel::testing::TapeFixture f(16, 16);
    ASSERT_EQ(f.burn(tavrel::testing::solidFrame(90, 20, 200), 0), BurnOutcome::stored);
    // 44100 / 24 is 1837.5, and a slot is the whole 1837 samples.
    f.tape->setSlotCount(6 * 1837, 44100);
    auto result = VideoExport::run(std::nullopt, *f.tape, 44100, folder());
    ASSERT_TRUE(std::holds_alternative<ExportedMovie>(result));
    auto packets = videoPacketTimes(std::get<ExportedMovie>(result).file);
    // Must stop the test on a mismatch, as the loop indexes six packets.
    ASSERT_EQ(packets.size(), 6u);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(packets[i].pts, static_cast<int64_t>(i) * 1837 * 240000 / 44100) << "slot " << i;
}

// A camera's noise is what the encoder codes most dearly: a tape of it stays near the ceiling
// of the wave video's bits per pixel (3.3 Mbit/s at 756×1344) instead of the 20 Mbit/s and more
// the encoder's quality default spends on it.
TEST_F(VideoExportTest, ANoisyTapeKeepsToTheBitRateCeiling) {
    tavrel::testing::TapeFixture f(252, 448);
    // A fixed seed gives the same noise on every run, and so a comparable file size.
    std::mt19937 rng(7);
    std::vector<uint8_t> bytes(252 * 448 * 4);
    for (int slot = 0; slot < 96; ++slot) {
        for (size_t i = 0; i < bytes.size(); i += 4) {
            // One random value for all three colour channels: grey noise, new for each pixel and
            // each slot.
            bytes[i] = bytes[i + 1] = bytes[i + 2] = static_cast<uint8_t>(rng());
            bytes[i + 3] = 255;
        }
        ASSERT_EQ(f.burn(image::Image::fromBGRA(252, 448, 252 * 4, bytes.data()), slot), BurnOutcome::stored);
    }
    f.tape->setSlotCount(96 * 2000, 48000);
    auto result = VideoExport::run(std::nullopt, *f.tape, 48000, folder());
    ASSERT_TRUE(std::holds_alternative<ExportedMovie>(result)) << std::get<VideoExport::Failure>(result).description();
    const fs::path movie = std::get<ExportedMovie>(result).file;
    const double seconds = streamSeconds(streamOf(probeStreams(movie), "video"));
    // Checked before the division below; 96 slots at 24 a second are 4 s.
    ASSERT_NEAR(seconds, 4.0, 0.01);
    // The whole file is counted, container included. The 6.0 limit below is about 3 MB for these 4
    // s.
    const double megabits = 8.0 * static_cast<double>(fs::file_size(movie)) / seconds / 1e6;
    // The encoder's buffer starts nearly full, so the first second may spend more.
    EXPECT_LT(megabits, 6.0) << "a 4 s movie of noise";
    EXPECT_GT(megabits, 1.0) << "the ceiling, not a starved picture";
}

// The audio decides the movie's length: longer than the 360 slots, the last frame lasts until
// the audio's end; shorter, the slots past it are left out.
TEST_F(VideoExportTest, TheWAVSetsTheMovieLength) {
    struct Case {
        const char* name;
        double seconds;
        int frames;
    };
    // Both tapes keep their 360 slots, as setSlotCount() is not called. With 16 s of audio the
    // last slot starts at 359 / 24 ≈ 14.96 s and stays on screen for about 1.04 s; with 1 s only
    // the first 24 slots are used.
    for (const Case& c : {Case{"16 s of audio", 16.0, 360}, Case{"1 s of audio", 1.0, 24}}) {
        SCOPED_TRACE(c.name);
        tavrel::testing::TapeFixture f(16, 16);
        ASSERT_EQ(f.burn(tavrel::testing::solidFrame(200, 200, 200), 0), BurnOutcome::stored);
        auto out = folder();
        const fs::path wav = out->path() / "Tavrel Loop.wav";
        writeToneWAV(wav, 48000, c.seconds);
        // `out` is passed as a copy, so the folder is still there to be listed after the export.
        auto result = VideoExport::run(wav, *f.tape, 48000, out);
        ASSERT_TRUE(std::holds_alternative<ExportedMovie>(result))
            << std::get<VideoExport::Failure>(result).description();
        const fs::path movie = std::get<ExportedMovie>(result).file;
        // The movie takes its name from the WAV, with the extension changed.
        EXPECT_EQ(movie.filename(), "Tavrel Loop.mp4");
        EXPECT_EQ(filesIn(out->path()), (std::vector<fs::path>{"Tavrel Loop.mp4", "Tavrel Loop.wav"}))
            << "nothing else is left";
        auto streams = probeStreams(movie, true);
        auto video = streamOf(streams, "video");
        auto audio = streamOf(streams, "audio");
        EXPECT_EQ(video["nb_read_frames"], std::to_string(c.frames));
        EXPECT_NEAR(streamSeconds(video), c.seconds, 1e-4);
        EXPECT_EQ(audio["codec_name"], "aac");
        EXPECT_EQ(audio["sample_rate"], "48000");
        // Looser than the video's check because AAC comes in packets of 1024 samples, about 21 ms
        // at 48 kHz, so its length need not match to the sample.
        EXPECT_NEAR(streamSeconds(audio), c.seconds, 0.05);
        if (c.frames == 360) keep(movie, "Tavrel Loop.mp4");
    }
}

// A failed export leaves no partial movie behind: a tape writer stopped between frames, and a
// WAV that cannot be read.
TEST_F(VideoExportTest, NoPartialMovieOutlivesAFailure) {
    tavrel::testing::TapeFixture f(16, 16);
    ASSERT_EQ(f.burn(tavrel::testing::solidFrame(200, 200, 200), 0), BurnOutcome::stored);
    auto out = folder();
    // Set from the start, so the writer gives up as soon as it looks at the flag.
    const std::atomic<bool> quitting{true};
    auto stopped = VideoExport::writeTape(*f.tape, std::nullopt, 48000, out->path(), {}, &quitting);
    ASSERT_TRUE(std::holds_alternative<VideoExport::Failure>(stopped));
    // The test's `out` keeps the folder itself alive, so an empty list means the partial movie was
    // removed and not the folder.
    EXPECT_TRUE(filesIn(out->path()).empty());

    writeToneWAV(out->path() / "Tavrel Loop.wav", 48000, 1.0);
    auto stoppedWithAudio =
        VideoExport::writeTape(*f.tape, out->path() / "Tavrel Loop.wav", 48000, out->path(), {}, &quitting);
    ASSERT_TRUE(std::holds_alternative<VideoExport::Failure>(stoppedWithAudio));
    // Cleaning up takes away the movie only; the WAV the caller put there stays.
    EXPECT_EQ(filesIn(out->path()), (std::vector<fs::path>{"Tavrel Loop.wav"}));

    // Opening the stream truncates the old WAV, and the temporary closes at the end of the
    // statement, so the text is on disk before the writer reads it.
    std::ofstream(out->path() / "Tavrel Loop.wav") << "not a WAV";
    // No quit flag this time, so the failure can only come from the export itself.
    auto unread = VideoExport::writeTape(*f.tape, out->path() / "Tavrel Loop.wav", 48000, out->path());
    ASSERT_TRUE(std::holds_alternative<VideoExport::Failure>(unread));
    EXPECT_EQ(std::get<VideoExport::Failure>(unread).description().rfind("Could not read the loop audio", 0), 0u);
    EXPECT_EQ(filesIn(out->path()), (std::vector<fs::path>{"Tavrel Loop.wav"}));
}

// The completion runs once, on the main queue; a failure removes the export's folder.
TEST_F(VideoExportTest, ServiceCompletesOnceOnTheMainQueue) {
    dispatch::MainQueue main;
    // Built after `main`, so it is destroyed first, while the queue still exists.
    VideoExportService service(main);
    tavrel::testing::TapeFixture full(16, 16), empty(16, 16);
    ASSERT_EQ(full.burn(tavrel::testing::solidFrame(10, 200, 10), 0), BurnOutcome::stored);
    // Twelve slots are 0.5 s, the same length as the WAV below.
    full.tape->setSlotCount(2000 * 12, 48000);

    auto good = folder(), bad = folder();
    const fs::path goodPath = good->path(), badPath = bad->path();
    writeToneWAV(goodPath / "Tavrel Loop.wav", 48000, 0.5);
    int goodCalls = 0, badCalls = 0;
    std::optional<VideoExport::Result> goodResult, badResult;
    const auto mainThread = std::this_thread::get_id();
    // The path comes from `goodPath` and not from `good`: arguments are evaluated in no fixed
    // order, so `good` might already be moved from.
    service.start(goodPath / "Tavrel Loop.wav", std::move(good), 48000, full.tape, [&](const VideoExport::Result& r) {
        EXPECT_EQ(std::this_thread::get_id(), mainThread);
        ++goodCalls;
        // Copying the result also holds the export's folder, which is what keeps `goodPath`
        // listable below.
        goodResult = r;
    });
    service.start(std::nullopt, std::move(bad), 48000, empty.tape, [&](const VideoExport::Result& r) {
        EXPECT_EQ(std::this_thread::get_id(), mainThread);
        ++badCalls;
        badResult = r;
    });
    // Counts both completions together, since either may finish first. The pump at the end of
    // runMainUntil() would also run a repeated completion, which the two checks below would then
    // see.
    tavrel::testing::runMainUntil(main, [&] { return goodCalls + badCalls >= 2; });
    EXPECT_EQ(goodCalls, 1);
    EXPECT_EQ(badCalls, 1);
    ASSERT_TRUE(std::holds_alternative<ExportedMovie>(*goodResult));
    EXPECT_EQ(filesIn(goodPath), (std::vector<fs::path>{"Tavrel Loop.mp4", "Tavrel Loop.wav"}));
    EXPECT_EQ(std::get<VideoExport::Failure>(*badResult).kind, VideoExport::FailureKind::emptyTape);
    // `badResult` still holds the Failure, and the folder is gone all the same.
    EXPECT_FALSE(fs::exists(badPath));
    // Drops the last copy of the movie, and the folder with it.
    goodResult.reset();
    EXPECT_FALSE(fs::exists(goodPath)) << "the folder goes with the last holder of the movie";
}

// Quitting mid-export: the export stops, its folder goes and its completion never runs.
TEST_F(VideoExportTest, QuittingCancelsAndRemovesTheFolder) {
    dispatch::MainQueue main;
    tavrel::testing::TapeFixture f(64, 64);
    ASSERT_EQ(f.burn(tavrel::testing::solidFrame(10, 10, 10), 0), BurnOutcome::stored);
    auto out = folder();
    const fs::path where = out->path();
    // Declared outside the block so that it outlives the service whose completion refers to it.
    bool called = false;
    {
        VideoExportService service(main);
        // The block ends right after this, so the service is destroyed with the export just
        // started.
        service.start(std::nullopt, std::move(out), 48000, f.tape, [&](const VideoExport::Result&) { called = true; });
    }
    // Would run a completion that had been posted before or during the destruction; without it the
    // check below would prove nothing.
    main.pump();
    EXPECT_FALSE(called);
    EXPECT_FALSE(fs::exists(where));
}
