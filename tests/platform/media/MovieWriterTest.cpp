#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/image/Image.h"
#include "platform/media/MediaProbe.h"
#include "platform/media/MovieModule.h"
#include "platform/media/MovieWriter.h"
#include "platform/paths/Paths.h"

namespace fs = std::filesystem;
using namespace tavrel;
using namespace tavrel::media;
using tavrel::testing::artifactsFolder;
using tavrel::testing::probeStreams;
using tavrel::testing::streamOf;
using tavrel::testing::videoPacketTimes;

namespace {

void paint(const FramePixels& px, uint8_t grey) {
    for (int y = 0; y < px.height; ++y)
        for (int x = 0; x < px.width; ++x) {
            uint8_t* p = px.data + y * px.stride + x * 4;
            p[0] = p[1] = p[2] = grey;
            p[3] = 255;
        }
}

std::vector<float> sine(double rate, double seconds, int channels) {
    std::vector<float> out(static_cast<size_t>(rate * seconds) * channels);
    for (size_t i = 0; i < out.size(); ++i) out[i] = 0.5f * std::sin(2 * M_PI * 440 * (i / channels) / rate);
    return out;
}

}  // namespace

// Uneven frame times (as truncated slot times are), a last frame held to an end, and mono
// 44.1 kHz audio resampled to 48 kHz stereo AAC.
TEST(MovieWriter, WritesH264AndAACThatFFprobeReads) {
    const fs::path movie = artifactsFolder("media") / "writer.mp4";
    std::string error;
    auto writer = MovieWriter::create(movie, VideoFormat{.width = 64, .height = 48},
                                      AudioFormat{.inputRate = 44100, .inputChannels = 1}, &error);
    ASSERT_TRUE(writer) << error;
    const std::vector<int64_t> times{0, 10000, 20000, 29999, 40000, 49999};
    for (size_t i = 0; i < times.size(); ++i) {
        paint(writer->framePixels(), static_cast<uint8_t>(40 * i));
        ASSERT_EQ(writer->appendFrame(times[i]), "");
    }
    ASSERT_EQ(writer->finishVideo(120000), "");
    auto tone = sine(44100, 1.0, 1);
    ASSERT_EQ(writer->appendAudio(tone.data(), static_cast<int64_t>(tone.size())), "");
    EXPECT_NEAR(writer->audioSeconds(), 1.0, 0.01);
    ASSERT_EQ(writer->finish(), "");

    auto streams = probeStreams(movie);
    auto video = streamOf(streams, "video");
    auto audio = streamOf(streams, "audio");
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["pix_fmt"], "yuv420p");
    EXPECT_EQ(video["width"], 64);
    EXPECT_EQ(video["height"], 48);
    EXPECT_EQ(video["time_base"], "1/240000");
    EXPECT_EQ(audio["codec_name"], "aac");
    EXPECT_EQ(audio["sample_rate"], "48000");
    EXPECT_EQ(audio["channels"], 2);
    EXPECT_NEAR(tavrel::testing::streamSeconds(audio), 1.0, 0.05);

    auto packets = videoPacketTimes(movie);
    ASSERT_EQ(packets.size(), times.size());
    for (size_t i = 0; i < times.size(); ++i) EXPECT_EQ(packets[i].pts, times[i]) << "frame " << i;
    EXPECT_NEAR(tavrel::testing::streamSeconds(video), 0.5, 1e-6) << "the last frame lasts until the end";
}

TEST(MovieWriter, RefusesWhatItCannotWrite) {
    std::string error;
    EXPECT_FALSE(MovieWriter::create(artifactsFolder("media") / "odd.mp4", VideoFormat{.width = 63, .height = 48},
                                     std::nullopt, &error));
    EXPECT_EQ(error, "The movie size must be even and positive.");
    error.clear();
    EXPECT_FALSE(
        MovieWriter::create("/nonexistent-folder/x.mp4", VideoFormat{.width = 64, .height = 48}, std::nullopt, &error));
    EXPECT_NE(error.find("Could not create the movie file"), std::string::npos) << error;

    auto writer = MovieWriter::create(artifactsFolder("media") / "backwards.mp4",
                                      VideoFormat{.width = 16, .height = 16}, std::nullopt, &error);
    ASSERT_TRUE(writer) << error;
    paint(writer->framePixels(), 0);
    ASSERT_EQ(writer->appendFrame(100), "");
    paint(writer->framePixels(), 0);
    EXPECT_EQ(writer->appendFrame(100), "Frame times must rise.");
    const std::vector<uint8_t> small(8 * 8 * 4);
    EXPECT_EQ(writer->appendTripled(small.data(), 8, 8, 32, 200), "The picture is not a third of the movie's size.");
    EXPECT_EQ(writer->framesWritten(), 1);
}

// A caller whose frames differ in a few rows draws only those over a picture that holds an
// earlier frame, and says so; the writer converts only those rows. The movie decodes to the
// same pictures as one drawn and converted whole every frame.
TEST(MovieWriter, ConvertingOnlyTheChangedRowsGivesTheSameMovie) {
    constexpr int kWidth = 64, kHeight = 48;
    constexpr ChangedRows kBand{17, 31};  // odd top: the chroma rows it shares are converted too
    // Static rows: a pattern that differs from row to row and column to column.
    auto draw = [&](const FramePixels& px, int frame, int top, int bottom) {
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < px.width; ++x) {
                uint8_t* p = px.data + y * px.stride + x * 4;
                const bool band = y >= kBand.top && y < kBand.bottom;
                p[0] = static_cast<uint8_t>(band ? (x * 4 + frame * 25) : y * 5);
                p[1] = static_cast<uint8_t>(band ? 200 - frame * 20 : x * 3);
                p[2] = static_cast<uint8_t>(band ? y * 7 : 255 - x * 3);
                p[3] = 255;
            }
    };
    auto write = [&](const fs::path& movie, bool onlyTheBand) {
        std::string error;
        auto writer = MovieWriter::create(movie, VideoFormat{.width = kWidth, .height = kHeight}, std::nullopt, &error);
        ASSERT_TRUE(writer) << error;
        for (int i = 0; i < 8; ++i) {
            const FramePixels px = writer->framePixels();
            EXPECT_EQ(px.holdsEarlierFrame, i >= 2) << "each of the two pictures, once drawn";
            if (onlyTheBand && px.holdsEarlierFrame)
                draw(px, i, kBand.top, kBand.bottom);
            else
                draw(px, i, 0, kHeight);
            ASSERT_EQ(writer->appendFrame(i * 10000, onlyTheBand ? std::optional(kBand) : std::nullopt), "");
        }
        ASSERT_EQ(writer->finish(), "");
    };
    // Each movie comes from a fresh process of its own: x264's AVX-512 code codes the same
    // pictures a little differently from one encoder to the next within a process (its output
    // follows what the heap held before; with AVX-512 off it is the same every time), so only
    // movies written in equal places compare.
    auto writeInChild = [&](const fs::path& movie, bool onlyTheBand) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            write(movie, onlyTheBand);
            ::_exit(::testing::Test::HasFailure() ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << movie;
    };
    const fs::path folder = artifactsFolder("media");
    writeInChild(folder / "whole-rows.mp4", false);
    writeInChild(folder / "changed-rows.mp4", true);
    auto decoded = [](const fs::path& movie) {
        return tavrel::testing::runCapture("ffmpeg -v error -i " + tavrel::testing::shellQuoted(movie.string()) +
                                           " -f rawvideo -pix_fmt bgra -");
    };
    const std::string whole = decoded(folder / "whole-rows.mp4");
    ASSERT_EQ(whole.size(), 8u * kWidth * kHeight * 4);
    EXPECT_TRUE(decoded(folder / "changed-rows.mp4") == whole);
}

namespace {

bool ffmpegLoaded() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libavcodec.so") != std::string::npos) return true;
    return false;
}

}  // namespace

// Starting costs no FFmpeg: a program that links the movie front has none of FFmpeg's libraries
// until its first movie. In a fresh process, as the app is at start.
TEST(MovieModule, FFmpegLoadsWithTheFirstMovieOnly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (ffmpegLoaded()) std::_Exit(1);
            std::string error;
            auto writer = MovieWriter::create(artifactsFolder("media") / "first.mp4",
                                              VideoFormat{.width = 16, .height = 16}, std::nullopt, &error);
            std::_Exit(writer && ffmpegLoaded() ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

// A missing module, or a library that is not one, is an error the export shows; a later
// candidate that is the module still loads.
TEST(MovieModule, AModuleThatDoesNotLoadIsAnErrorValue) {
    const std::string refused =
        "Movies cannot be made: the movie encoder (libtavrel-media.so) is missing or broken. "
        "Reinstall the app.";
    const struct {
        const char* name;
        std::vector<std::string> candidates;
        bool loads;
    } cases[] = {
        {"missing", {"/nonexistent-folder/libtavrel-media.so"}, false},
        {"not a module", {"libm.so.6"}, false},
        {"none", {}, false},
        {"missing, then found where the app looks", {"/nonexistent-folder/libtavrel-media.so"}, true},
    };
    for (const auto& c : cases) {
        std::string error;
        std::vector<std::string> candidates = c.candidates;
        if (c.loads)
            for (const std::string& place : movieModuleCandidates()) candidates.push_back(place);
        const MovieModule* module = loadMovieModuleFrom(candidates, &error);
        EXPECT_EQ(module != nullptr, c.loads) << c.name;
        EXPECT_EQ(error, c.loads ? "" : refused) << c.name;
    }
}

TEST(ExportFolder, EachExportGetsAPrivateFolderThatGoesUnlessKept) {
    const fs::path root = fs::temp_directory_path() / ("tavrel-media-" + uuidText());
    paths::setRootForTesting(root);
    std::string error;
    fs::path gone, kept;
    {
        auto a = ExportFolder::make(&error);
        auto b = ExportFolder::make(&error);
        ASSERT_TRUE(a && b) << error;
        EXPECT_NE(a->path(), b->path());
        EXPECT_EQ(a->path().parent_path(), ExportFolder::root());
        struct stat st {};
        ASSERT_EQ(::stat(a->path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        gone = a->path();
        kept = b->path();
        b->keep();
    }
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_TRUE(fs::exists(kept));
    ExportFolder::sweepStale();
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_TRUE(fs::exists(*ExportFolder::root()));
    paths::setRootForTesting({});
    fs::remove_all(root);
}

// Two copies of the app under one user: the second one's start-up sweep leaves the folder the
// first holds (its share sheet is open) in place, and takes it once the first has quit.
TEST(ExportFolder, TheStartUpSweepLeavesAFolderAnotherRunningCopyHolds) {
    const fs::path root = fs::temp_directory_path() / ("tavrel-media-" + uuidText());
    paths::setRootForTesting(root);
    int toParent[2], toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const pid_t first = ::fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
        // The first copy: an export folder with its file, held until told to quit.
        std::string error;
        auto folder = ExportFolder::make(&error);
        const std::string path = folder ? folder->path().string() : std::string();
        if (folder) std::fclose(std::fopen((folder->path() / "Tavrel Loop.wav").c_str(), "w"));
        const ssize_t wrote = ::write(toParent[1], path.c_str(), path.size() + 1);
        char quit = 0;
        const ssize_t heard = ::read(toChild[0], &quit, 1);
        ::_exit(folder && wrote > 0 && heard == 1 ? 0 : 1);
    }
    char buffer[4096] = {};
    ASSERT_GT(::read(toParent[0], buffer, sizeof buffer - 1), 1) << "the first copy made no folder";
    const fs::path held = buffer;

    // An older run's folder, held by nobody, beside it.
    const fs::path stale = *ExportFolder::root() / uuidText();
    fs::create_directories(stale);
    ExportFolder::sweepStale();  // the second copy starts
    EXPECT_TRUE(fs::exists(held / "Tavrel Loop.wav"));
    EXPECT_FALSE(fs::exists(stale));

    ASSERT_EQ(::write(toChild[1], "q", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(first, &status, 0), first);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ExportFolder::sweepStale();  // a later start: the first copy has quit
    EXPECT_FALSE(fs::exists(held));
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) ::close(fd);
    paths::setRootForTesting({});
    fs::remove_all(root);
}

// A small picture handed to appendTripled, with the overlay, decodes to the same frames as the
// same picture tripled in BGRA, the overlay drawn over it with sourceOver, and appended whole:
// the writer converts at the small size and scales the planes instead. Sharp colour edges and a
// half-transparent overlay with edges of its own show any misplaced or misweighted sample.
TEST(MovieWriter, TripledPicturesDecodeAsTheSamePicturesDrawnTripled) {
    constexpr int kSmallWidth = 64, kSmallHeight = 48, kWidth = 3 * kSmallWidth, kHeight = 3 * kSmallHeight;
    constexpr int kFrames = 3;
    auto small = [](int frame) {
        std::vector<uint8_t> bytes(4 * kSmallWidth * kSmallHeight);
        for (int y = 0; y < kSmallHeight; ++y)
            for (int x = 0; x < kSmallWidth; ++x) {
                uint8_t* p = bytes.data() + 4 * (y * kSmallWidth + x);
                const int block = ((x + frame * 5) / 7 + y / 5) % 4;
                p[0] = block == 0 ? 255 : block == 2 ? 30 : 0;
                p[1] = block == 1 ? 255 : static_cast<uint8_t>(x * 4);
                p[2] = block == 3 || (x + y) % 11 == 0 ? 255 : static_cast<uint8_t>(y * 5);
                p[3] = 255;
            }
        return image::Image::fromBGRA(kSmallWidth, kSmallHeight, 4 * kSmallWidth, bytes.data());
    };
    // Text-like strokes: white at 72 % over a faint dark shadow, premultiplied.
    const image::PixelRect box{101, 110, 70, 25};
    std::vector<uint8_t> overlayBytes(4 * kWidth * kHeight, 0);
    for (int y = 110; y < 135; ++y)
        for (int x = 101; x < 171; ++x) {
            uint8_t* p = overlayBytes.data() + 4 * (y * kWidth + x);
            if ((x / 3 + y / 4) % 3 == 0)
                p[0] = p[1] = p[2] = p[3] = 184;
            else if ((x + y) % 4 != 0)
                p[3] = 36;
        }
    const image::ImageRef overlay = image::Image::fromBGRA(kWidth, kHeight, 4 * kWidth, overlayBytes.data());
    ASSERT_TRUE(overlay);

    // Enough bits that the encoder's losses stay below the differences looked for.
    const VideoFormat format{.width = kWidth, .height = kHeight, .bitRate = 40'000'000, .preset = "ultrafast"};
    const fs::path folder = artifactsFolder("media");
    std::string error;
    {
        auto writer = MovieWriter::create(folder / "drawn-tripled.mp4", format, std::nullopt, &error);
        ASSERT_TRUE(writer) << error;
        for (int i = 0; i < kFrames; ++i) {
            const FramePixels px = writer->framePixels();
            ASSERT_TRUE(image::tripleInto(*small(i), px.data, px.stride));
            auto canvas = image::Canvas::wrap(px.data, px.width, px.height, px.stride);
            ASSERT_TRUE(canvas);
            canvas->draw(*overlay, {}, image::BlendOp::sourceOver, 1, box);
            canvas.reset();
            ASSERT_EQ(writer->appendFrame(i * 10000), "");
        }
        ASSERT_EQ(writer->finish(), "");
    }
    {
        auto writer = MovieWriter::create(folder / "tripled.mp4", format, std::nullopt, &error);
        ASSERT_TRUE(writer) << error;
        writer->setOverlay(overlay->data(), overlay->stride(), 101, 110, 70, 25);
        for (int i = 0; i < kFrames; ++i) {
            const image::ImageRef picture = small(i);
            ASSERT_EQ(writer->appendTripled(picture->data(), kSmallWidth, kSmallHeight, picture->stride(), i * 10000),
                      "");
        }
        EXPECT_EQ(writer->framesWritten(), kFrames);
        ASSERT_EQ(writer->finish(), "");
    }

    for (int i = 0; i < kFrames; ++i) {
        const auto drawn = tavrel::testing::decodedFrame(folder / "drawn-tripled.mp4", i, kWidth, kHeight);
        const auto tripled = tavrel::testing::decodedFrame(folder / "tripled.mp4", i, kWidth, kHeight);
        ASSERT_FALSE(drawn.empty());
        ASSERT_FALSE(tripled.empty());
        // Per channel over the frame and over the overlay's box. The two inputs differ by one
        // level at most per Y, U or V sample; the encoder and the decoder's YUV → RGB (which
        // doubles a step of U in blue) make that about 0.7 on average and up to 6 at sharp edges.
        // An overlay blended on 2 × 2 means instead of per pixel already shows 1.1 and 17.
        for (const bool inBox : {false, true}) {
            for (int c = 0; c < 3; ++c) {
                long total = 0, count = 0;
                int most = 0;
                for (int y = 0; y < kHeight; ++y)
                    for (int x = 0; x < kWidth; ++x) {
                        if (inBox && !(x >= 101 && x < 171 && y >= 110 && y < 135)) continue;
                        const size_t at = 4 * (static_cast<size_t>(y) * kWidth + x) + c;
                        const int d = std::abs(int(drawn[at]) - int(tripled[at]));
                        total += d;
                        most = std::max(most, d);
                        ++count;
                    }
                const double mean = static_cast<double>(total) / count;
                SCOPED_TRACE("frame " + std::to_string(i) + " channel " + std::to_string(c) +
                             (inBox ? " in the overlay" : ""));
                EXPECT_LE(mean, 1.0);
                EXPECT_LE(most, 8);
            }
        }
    }
}
