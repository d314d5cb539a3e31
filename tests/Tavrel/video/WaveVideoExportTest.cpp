/*
 * Checks the export of a loop as a movie, from its sums up to the finished file. Frame counts,
 * names and titles are tested on their own; renderFrame is then driven against targets held in
 * memory; last, exportMovie and the service write real movies, which are probed, decoded or looked
 * up on disk. A spec carries the wave, shape, pass length and repeats into the drawing.
 * renderFrame takes its frame number from a FrameCounter and gets the same heat again on each
 * call, so a sequence needs its own pair and has to run in order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <thread>

#include "ExportFixture.h"
#include "Tavrel/engine/EngineHarness.h"
#include "Tavrel/engine/EngineTestAccess.h"
#include "Tavrel/video/ScrubHeat.h"
#include "Tavrel/video/WaveVideoExport.h"
#include "platform/media/MediaProbe.h"
#include "platform/paths/Paths.h"

namespace fs = std::filesystem;
using namespace tavrel;
using namespace tavrel::video;
using W = WaveVideoExport;
using tavrel::testing::decodedFrame;
using tavrel::testing::probeStreams;
using tavrel::testing::streamOf;
using tavrel::testing::streamSeconds;
using tavrel::testing::writeToneWAV;

namespace {

// Goes from lead byte to lead byte: the top bits give the length of the sequence, and each byte
// after it must begin with the bits 10. The lead byte of €, 0xE2, has 0xE as its upper half, so 3
// bytes are expected. A name cut inside a character fails here.
bool validUTF8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// A frame buffer of the test's own; appends are recorded and may be refused.
struct FakeTarget final : W::FrameTarget {
    int width, height;
    std::vector<uint8_t> bytes;
    std::vector<int64_t> appended;
    int64_t refuse = -1;
    FakeTarget(int w, int h) : width(w), height(h), bytes(static_cast<size_t>(w) * h * 4) {}
    media::FramePixels pixels() override { return {bytes.data(), width, height, width * 4}; }
    bool append(int64_t frame, media::ChangedRows) override {
        if (frame == refuse) return false;
        appended.push_back(frame);
        return true;
    }
    image::Pixel at(int x, int y) const {
        const uint8_t* p = bytes.data() + (static_cast<size_t>(y) * width + x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
};

// The weights add up to 1000, so the result stays in 0…255 and a grey keeps its own level.
int luma(image::Pixel p) { return (p.r * 299 + p.g * 587 + p.b * 114) / 1000; }

// The column of the playhead line: the brightest on a band row with a silent wave.
int playheadColumn(const FakeTarget& t, int row) {
    int best = -1, bestLuma = -1;
    for (int x = 0; x < t.width; ++x)
        if (int l = luma(t.at(x, row)); l > bestLuma) bestLuma = l, best = x;
    return best;
}

// Every bin gets the same pair of values; level 0 makes the silent wave that the playhead tests
// need. The audio path stays empty because the frame tests do not use it; tests that export a
// movie fill it in.
W::Spec spec(W::Orientation o, double duration, int repeats, float level = 0) {
    return {.name = "Loop",
            .orientation = o,
            .wave = std::vector<std::pair<float, float>>(static_cast<size_t>(W::waveBins(o)), {level, level}),
            .audioURL = {},
            .duration = duration,
            .repeats = repeats};
}

}  // namespace

TEST(WaveVideoExport, FrameCounts) {
    struct Case {
        double duration;
        int repeats;
        int64_t frames;
    };
    // At 30 frames a second the length is rounded to the nearest frame: 1.516 s is 45.48, so 45,
    // and 0.75 s is 22.5, so 23. Repeats are held to 1…8, which makes 12 passes of 2 s count as 8
    // × 60 = 480. The 0.02 s loop would round to 1 frame but gets 3.
    const Case cases[] = {
        {2.0, 4, 240}, {1.516, 1, 45}, {0.75, 1, 23}, {0.02, 1, 3}, {2.0, 0, 60}, {2.0, -3, 60}, {2.0, 12, 480},
    };
    for (const Case& c : cases)
        EXPECT_EQ(W::frameCount(c.duration, c.repeats), c.frames) << c.duration << " s × " << c.repeats;
}

TEST(WaveVideoExport, FileNamesAreSingleComponentsOfValidUTF8) {
    std::string e150, euro100;
    for (int i = 0; i < 150; ++i) e150 += "é";     // 300 bytes
    for (int i = 0; i < 100; ++i) euro100 += "€";  // 300 bytes
    struct Case {
        std::string name, file;
    };
    // The stem is cut to at most 200 bytes between characters: 100 é take exactly 200, while 66 €
    // take 198 because one more would need 201. Slashes and control characters turn into dashes,
    // and a name of just one or two dots gives Tavrel. The NUL case passes its length, 8, as the
    // text would otherwise end at the zero byte.
    const Case cases[] = {
        {"", "Tavrel.mp4"},
        {"  ", "  .mp4"},
        {"a/b", "a-b.mp4"},
        {".", "Tavrel.mp4"},
        {"..", "Tavrel.mp4"},
        {"../../escape", "..-..-escape.mp4"},
        {"../x", "..-x.mp4"},
        {"tab\there", "tab-here.mp4"},
        {"two\nlines", "two-lines.mp4"},
        {std::string("nul\0byte", 8), "nul-byte.mp4"},
        {e150, e150.substr(0, 200) + ".mp4"},
        {euro100, euro100.substr(0, 198) + ".mp4"},
    };
    for (const Case& c : cases) {
        const std::string file = W::fileName(c.name);
        EXPECT_EQ(file, c.file);
        EXPECT_TRUE(paths::isSingleComponent(file)) << file;
        EXPECT_TRUE(validUTF8(file)) << file;
    }
}

// The face's request: the bins by shape, the pass length from the WAV or else the loop.
TEST(WaveVideoExport, RequestSpecBinsByShapeAndFallsBackToTheLoopLength) {
    tavrel::testing::EngineHarness h;
    EngineTestAccess::tape(h.engine).ensure(24000, 3);
    EngineTestAccess::setLoopFrames(h.engine, 24000);  // 0.5 s at 48 kHz
    EngineTestAccess::setPlayhead(h.engine, 100);
    struct Case {
        W::Orientation orientation;
        std::optional<double> wavSeconds;
        int64_t loopFrames;
        size_t bins;
        double duration;
    };
    const Case cases[] = {
        {W::Orientation::vertical, 2.0, 24000, 180, 2.0},          {W::Orientation::horizontal, 2.0, 24000, 320, 2.0},
        {W::Orientation::vertical, 0.0, 24000, 180, 0.5},           // the WAV reads 0 s
        {W::Orientation::vertical, std::nullopt, 24000, 180, 0.5},  // the WAV cannot be read
        {W::Orientation::vertical, 0.0, 0, 180, 100.0 / 48000},     // no loop: the playhead
    };
    for (const Case& c : cases) {
        // Set before requestSpec, which reads the engine, and again for each case because the
        // engine is shared. The pass length comes from the WAV if that is above zero, else from
        // the loop, 24000 / 48000 = 0.5 s, else from the playhead, 100 / 48000 s.
        EngineTestAccess::setLoopFrames(h.engine, c.loopFrames);
        const W::Spec spec = W::requestSpec(h.engine, "", c.orientation, 3, "/x/Tavrel Loop.wav", c.wavSeconds);
        EXPECT_EQ(spec.wave.size(), c.bins);
        EXPECT_DOUBLE_EQ(spec.duration, c.duration);
        EXPECT_EQ(spec.name, "");
        EXPECT_EQ(spec.repeats, 3);
        EXPECT_EQ(spec.audioURL, fs::path("/x/Tavrel Loop.wav"));
    }
}

// Line breaks at the ends survive, and a text with nothing left after trimming gives the default
// title. File names are not trimmed: there two spaces stay two spaces.
TEST(WaveVideoExport, TitleTextTrimsSpacesAndTabsOnly) {
    EXPECT_EQ(W::titleText(""), "TAVREL");
    EXPECT_EQ(W::titleText(" \t "), "TAVREL");
    EXPECT_EQ(W::titleText("  my loop\t"), "my loop");
    EXPECT_EQ(W::titleText("\nx\n"), "\nx\n");
}

// A horizontal 2 s loop played twice: the playhead at the band's left at frames 0 and 60 (the
// second pass), at its middle at frames 30 and 90.
TEST(WaveVideoFrames, PlayheadSweepsTheBandOncePerPass) {
    const auto s = spec(W::Orientation::horizontal, 2.0, 2);
    const auto [width, height] = W::frameSize(s.orientation);
    const image::PixelRect band = W::band(s.orientation, width, height);
    // A pass of 60 frames crosses 1728 pixels, 28.8 a frame, so frame 30 puts the playhead at 96 +
    // 864 = 960.
    EXPECT_EQ(band, (image::PixelRect{96, 259.2, 1728, 561.6}));
    const auto title = W::titleCard(s, width, height);
    ScrubHeat heat;
    FakeTarget target(width, height);
    W::FrameCounter counter;
    const int row = static_cast<int>(band.y + 10);
    std::vector<double> reports;
    for (int64_t i = 0; i < 120; ++i) {
        ASSERT_TRUE(W::renderFrame(counter, 120, heat, s, target, title, width, height, 2.0,
                                   [&](double p) { reports.push_back(p); }));
        if (i == 0 || i == 60) {
            EXPECT_NEAR(playheadColumn(target, row), 96.5, 1.0) << "frame " << i;
        }
        if (i == 30 || i == 90) {
            EXPECT_NEAR(playheadColumn(target, row), 960, 1.5) << "frame " << i;
        }
    }
    EXPECT_EQ(counter.value, 120);
    EXPECT_EQ(target.appended.size(), 120u);
    EXPECT_EQ(target.appended[7], 7);
    // Progress comes at every 15th frame from 0 on, so 120 frames give 8 reports, the last at
    // frame 105. The frames fill only 0.95 of the scale.
    ASSERT_EQ(reports.size(), 8u);
    EXPECT_EQ(reports[0], 0.0);
    EXPECT_DOUBLE_EQ(reports[1], 15.0 / 120 * 0.95);

    // Frame N: nothing drawn, nothing appended, the counter stays.
    EXPECT_FALSE(W::renderFrame(counter, 120, heat, s, target, title, width, height, 2.0, {}));
    EXPECT_EQ(counter.value, 120);
    EXPECT_EQ(target.appended.size(), 120u);
}

// Near the band's ends the glow is cut off by the band; with no title image the band has no
// fill; a refused append leaves the counter where it was.
TEST(WaveVideoFrames, GlowStaysInTheBandAndNoTitleMeansPlainBackground) {
    const auto s = spec(W::Orientation::vertical, 1.0, 1);
    const auto [width, height] = W::frameSize(s.orientation);
    const image::PixelRect band = W::band(s.orientation, width, height);  // x 54, y 556.8
    ScrubHeat heat;
    FakeTarget target(width, height);
    W::FrameCounter counter;
    ASSERT_TRUE(W::renderFrame(counter, 30, heat, s, target, nullptr, width, height, 1.0, {}));
    const int row = static_cast<int>(band.y + 10);
    // The bytes lie in the order blue, green, red, alpha, so the field r holds blue: 0.125 × 255 =
    // 31.9, stored as 32.
    const image::Pixel background{32, 25, 19, 255};  // RGB 0.078, 0.098, 0.125 as cairo stores it
    // At frame 0 the playhead stands on the band's left edge, x 54. One sample is 4 pixels outside
    // that edge and the next 6 pixels inside, so a glow that was not clipped would show in the
    // first.
    EXPECT_EQ(target.at(50, row), background) << "no glow left of the band";
    EXPECT_GT(luma(target.at(60, row)), luma(background) + 10) << "the glow inside the band";
    EXPECT_EQ(target.at(500, row), background) << "no band fill without a title image";
    EXPECT_EQ(target.at(500, 100), background);

    auto title = W::titleCard(s, width, height);
    ASSERT_TRUE(title);
    EXPECT_GT(luma(title->pixel(500, row)), luma(background)) << "the title card fills the band";

    target.refuse = 1;
    EXPECT_FALSE(W::renderFrame(counter, 30, heat, s, target, title, width, height, 1.0, {}));
    EXPECT_EQ(counter.value, 1);
}

// A writer hands back its two pictures in turn, each holding the frame before last: drawing
// only the band's rows over them gives every frame byte for byte as drawing it whole, with a
// title card and without, and says which rows changed.
TEST(WaveVideoFrames, RedrawingOnlyTheBandOverAnEarlierFrameMatchesAWholeFrame) {
    struct TwoPictures final : W::FrameTarget {
        int width, height;
        std::vector<uint8_t> bytes[2];
        bool held[2] = {false, false};
        int next = 0;
        media::ChangedRows changed;
        TwoPictures(int w, int h) : width(w), height(h) {
            for (auto& b : bytes) b.assign(static_cast<size_t>(w) * h * 4, 0xAB);  // garbage until drawn
        }
        media::FramePixels pixels() override { return {bytes[next].data(), width, height, width * 4, held[next]}; }
        // Marks the picture as holding a frame and passes to the other one. From the third frame
        // on, pixels therefore hands out a picture with held set, which lets the renderer redraw
        // the band alone.
        bool append(int64_t, media::ChangedRows rows) override {
            changed = rows;
            held[next] = true;
            next ^= 1;
            return true;
        }
    };
    for (const auto o : {W::Orientation::vertical, W::Orientation::horizontal}) {
        for (const bool withTitle : {true, false}) {
            SCOPED_TRACE(std::string(o == W::Orientation::vertical ? "vertical" : "horizontal") +
                         (withTitle ? ", title card" : ", no title card"));
            const auto s = spec(o, 1.0, 1, 0.5f);
            const auto [width, height] = W::frameSize(o);
            const auto title = withTitle ? W::titleCard(s, width, height) : nullptr;
            // Rendering moves the counter and the heat on, so each sequence has its own; with
            // shared ones the second call would draw a different frame.
            ScrubHeat wholeHeat, bandHeat;
            W::FrameCounter wholeCounter, bandCounter;
            FakeTarget whole(width, height);
            TwoPictures banded(width, height);
            for (int i = 0; i < 6; ++i) {
                ASSERT_TRUE(W::renderFrame(wholeCounter, 30, wholeHeat, s, whole, title, width, height, 1.0, {}));
                // Read before the call, because append flips next to the other picture.
                const int drawn = banded.next;
                ASSERT_TRUE(W::renderFrame(bandCounter, 30, bandHeat, s, banded, title, width, height, 1.0, {}));
                ASSERT_TRUE(banded.bytes[drawn] == whole.bytes) << "frame " << i;
            }
            const image::PixelRect b = W::band(o, width, height);
            EXPECT_LE(banded.changed.top, b.y);
            EXPECT_GE(banded.changed.bottom, b.y + b.height);
        }
    }
}

TEST(WaveVideoFrames, EmptyOrBlankNamesShowTAVREL) {
    auto card = [](const std::string& name) {
        auto s = spec(W::Orientation::horizontal, 1.0, 1);
        s.name = name;
        auto image = W::titleCard(s, 1920, 1080);
        return std::vector<uint8_t>(image->data(), image->data() + image->stride() * image->height());
    };
    const auto tavrel = card("TAVREL");
    EXPECT_EQ(card(""), tavrel);
    EXPECT_EQ(card("  "), tavrel);
    // Without this difference the equalities would also hold for a card that shows no name at all.
    EXPECT_NE(card("Other"), tavrel);
    EXPECT_EQ(card("  Other\t"), card("Other"));
}

using WaveVideoMovieTest = tavrel::testing::ExportTest;

// A vertical 2 s loop once, from a 44.1 kHz WAV: 60 frames of 1080×1920 and 48 kHz stereo AAC;
// one second in, the playhead is mid-band and the heat lights only what it passed.
TEST_F(WaveVideoMovieTest, VerticalMovieHasEveryFrameAndResampledAudio) {
    const fs::path wav = work / "loop.wav";
    writeToneWAV(wav, 44100, 2.0, 330);
    auto s = spec(W::Orientation::vertical, 2.0, 1, 0.6f);
    s.audioURL = wav;
    const fs::path out = tavrel::testing::artifactsFolder("wave-video") / "w.mp4";
    std::vector<double> reports;
    auto result = W::exportMovie(s, out, [&](double p) { reports.push_back(p); });
    ASSERT_TRUE(std::holds_alternative<fs::path>(result)) << std::get<W::Failure>(result).description();
    // The last of the 15-frame steps is 45 / 60 × 0.95 = 0.7125; the 0.97 comes after the frames.
    EXPECT_EQ(reports, (std::vector<double>{0.0, 15.0 / 60 * 0.95, 30.0 / 60 * 0.95, 45.0 / 60 * 0.95, 0.97}));

    auto streams = probeStreams(out, true);
    auto video = streamOf(streams, "video");
    auto audio = streamOf(streams, "audio");
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["width"], 1080);
    EXPECT_EQ(video["height"], 1920);
    EXPECT_EQ(video["nb_read_frames"], "60");
    EXPECT_EQ(audio["codec_name"], "aac");
    EXPECT_EQ(audio["sample_rate"], "48000");
    EXPECT_EQ(audio["channels"], 2);
    // An AAC frame commonly holds 1024 samples, about 21 ms at 48 kHz, so the tolerance allows for
    // a little over two of them.
    EXPECT_NEAR(streamSeconds(audio), 2.0, 0.05);

    const auto frame = decodedFrame(out, 30, 1080, 1920);
    ASSERT_FALSE(frame.empty());
    const image::PixelRect band = W::band(s.orientation, 1080, 1920);
    const int row = static_cast<int>(band.y + 6);
    auto columnLuma = [&](int x) {
        const uint8_t* p = frame.data() + (static_cast<size_t>(row) * 1080 + x) * 4;
        // The decoded bytes run blue, green, red, so the red weight goes to p[2].
        return (p[2] * 299 + p[1] * 587 + p[0] * 114) / 1000;
    };
    int best = 0;
    for (int x = 0; x < 1080; ++x)
        if (columnLuma(x) > columnLuma(best)) best = x;
    EXPECT_NEAR(best, 540, 3) << "the playhead mid-band";
    auto meanLuma = [&](int x0, int x1) {
        long sum = 0, n = 0;
        for (int y = static_cast<int>(band.y); y < static_cast<int>(band.y + band.height); y += 4)
            for (int x = x0; x < x1; ++x, ++n) {
                const uint8_t* p = frame.data() + (static_cast<size_t>(y) * 1080 + x) * 4;
                sum += (p[2] * 299 + p[1] * 587 + p[0] * 114) / 1000;
            }
        return static_cast<double>(sum) / n;
    };
    // The strips cover x 460…519 and 560…619. Leaving out 20 pixels on each side of the line keeps
    // its own light from counting as heat.
    EXPECT_GT(meanLuma(540 - 80, 540 - 20), meanLuma(540 + 20, 540 + 80) + 2) << "heat behind the playhead only";
}

TEST_F(WaveVideoMovieTest, FailuresAreReported) {
    const fs::path wav = work / "loop.wav";
    writeToneWAV(wav, 48000, 0.5);
    auto s = spec(W::Orientation::horizontal, 0.5, 1);
    s.audioURL = wav;
    // 0.5 s gives 15 frames. The hook refuses frame 10, and the message must name both that frame
    // and the total.
    auto refused =
        W::exportMovie(s, work / "refused.mp4", {}, {.refuseFrame = [](int64_t frame) { return frame == 10; }});
    ASSERT_TRUE(std::holds_alternative<W::Failure>(refused));
    EXPECT_EQ(std::get<W::Failure>(refused).description(), "the encoder stopped at frame 10/15");

    // Quitting between frames stops both pumps, however far either got.
    std::atomic<bool> quitting{false};
    auto longer = s;
    longer.duration = 2.0;  // 60 frames: progress comes again at frame 15
    std::vector<double> reports;
    auto cancelled = W::exportMovie(longer, work / "cancelled.mp4",
                                    [&](double p) {
                                        reports.push_back(p);
                                        // The report at frame 0 has p 0 and leaves the flag down;
                                        // the one at frame 15 raises it. Frame 30 is then not
                                        // reported, so 0.475 is missing from the list, while 0.97
                                        // still comes.
                                        quitting = p > 0;
                                    },
                                    {.cancel = &quitting});
    ASSERT_TRUE(std::holds_alternative<W::Failure>(cancelled));
    EXPECT_EQ(std::get<W::Failure>(cancelled).description(), "Export cancelled.");
    EXPECT_EQ(reports, (std::vector<double>{0.0, 15.0 / 60 * 0.95, 0.97})) << "no frame after the one that quit";

    s.audioURL = work / "missing.wav";
    auto silent = W::exportMovie(s, work / "none.mp4");
    ASSERT_TRUE(std::holds_alternative<W::Failure>(silent));
    EXPECT_EQ(std::get<W::Failure>(silent).description(), "No loop audio to export.");
    EXPECT_FALSE(fs::exists(work / "none.mp4"));
}

// The movie lands in the export's own folder under a safe name, and the completion runs once on
// the main queue.
TEST_F(WaveVideoMovieTest, ServiceWritesIntoTheExportFolder) {
    dispatch::MainQueue main;
    WaveVideoExportService service(main);
    auto folder = this->folder();
    ASSERT_TRUE(folder);
    // Copied while the folder is still held, as the checks after the reset need the path.
    const fs::path where = folder->path();
    writeToneWAV(where / "Tavrel Loop.wav", 48000, 0.2);
    auto s = spec(W::Orientation::horizontal, 0.2, 1);
    s.name = "../../escape";
    s.audioURL = where / "Tavrel Loop.wav";
    int calls = 0;
    std::optional<WaveVideoExportService::Result> result;
    service.start(s, folder, [&](const WaveVideoExportService::Result& r) {
        ++calls;
        result = r;
    });
    // Gives up the test's own hold. The export, and later its result, must keep the folder alive,
    // or it would be gone before the movie is checked.
    folder.reset();
    // The completion arrives through the main queue, so calls would stay 0 unless the test runs
    // that queue here.
    tavrel::testing::runMainUntil(main, [&] { return calls > 0; });
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(std::holds_alternative<ExportedMovie>(*result));
    EXPECT_EQ(std::get<ExportedMovie>(*result).file, where / "..-..-escape.mp4");
    EXPECT_TRUE(fs::exists(where / "..-..-escape.mp4"));
    // The stored result is the last owner, so dropping it removes the folder along with the movie
    // and the WAV.
    result.reset();
    EXPECT_FALSE(fs::exists(where));
}
