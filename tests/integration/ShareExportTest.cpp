// Getting a loop out end to end, in the composed app's window under Xvfb on a JACK server:
// jack_metro plays into Tavrel's inputs, two presses of record make a loop of about 2 s,
// then the WAV (also once asked for during an overdub, when it waits for the overdub to stop),
// the video tape (from the test-pattern camera burned while recording) and a wave video named
// "../escape" are shared and saved through the share sheet, and ffprobe reads the copies. One picture after each
// top-bar button is kept in the build tree.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "BuildTree.h"
#include "JackClient.h"
#include "Shell.h"
#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/face/SettingsKeys.h"
#include "Tavrel/face/TavrelApp.h"
#include "Tavrel/face/WindowTestFixture.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/paths/Paths.h"

extern char** environ;

namespace tavrel {
namespace {

namespace fs = std::filesystem;

bool stepUntil(ui::Application& loop, const std::function<bool()>& done, int steps = 6000) {
    for (int i = 0; i < steps && !done(); ++i) loop.step(0.01);
    return done();
}

void frames(ui::Application& loop, int n) {
    for (int i = 0; i < n; ++i) {
        loop.requestRedraw();
        loop.step(0.02);
    }
}

using tavrel::testing::shell;

std::string shellQuoted(const fs::path& p) {
    std::string q = "'";
    for (char c : p.string()) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// jack_metro, started and ended by this test only.
struct Metronome {
    pid_t pid = 0;
    explicit Metronome(const std::string& name) {
        std::vector<std::string> args{"jack_metro", "-n", name, "-b", "240"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid, "jack_metro", nullptr, nullptr, argv.data(), environ) != 0) pid = 0;
    }
    ~Metronome() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
};

struct Shots {
    unsigned long window;
    fs::path dir = testing::inBuildTree(TAVREL_PICTURES);
    void take(ui::Application& loop, const char* name) {
        frames(loop, 8);
        const std::string cmd = "import -window " + std::to_string(window) + " " + shellQuoted(dir / name);
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
};

TEST(ShareExport, WAVVideoAndWaveVideoLeaveThroughTheShareSheet) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    testing::JackTestClient clock("tavrel-share-clock", 16, 48000 * 60);
    if (!clock.ok()) GTEST_SKIP() << "no JACK server reachable";
    clock.feeding = true;  // connected to nothing: its frames are the server's clock
    const testing::WindowTestRoot root;
    const fs::path saved = root.path() / "Saved";
    fs::create_directories(saved);

    ::setenv("TAVREL_CAMERA", "testpattern", 1);
    auto settings = std::make_shared<defaults::UserDefaults>(root.defaultsFile());
    settings->set(keys::kCameraPassthrough, true);
    settings->set(keys::kVideoMode, "burn");
    settings->set(keys::kOverdubMode, false);  // the second press ends the take
    TavrelApp app(AppServices::Config{.settings = settings, .appGroup = nullptr, .appVersion = "1.0", .catalogue = {}});
    ui::Application loop(ui::mainQueueHooks());
    for (ui::WindowGroup& group : app.body()) loop.addWindowGroup(std::move(group));
    ASSERT_TRUE(loop.start());
    AudioEngine& engine = app.services().engine();
    ASSERT_TRUE(stepUntil(loop, [&] { return app.face() && engine.hasRemoteIO(); }));
    const std::optional<unsigned long> window = loop.nativeWindowId("");
    if (!window) GTEST_SKIP() << "not on X11";
    ContentViewModel& face = *app.face();
    Shots shots{*window};

    // jack_metro into Tavrel's inputs only.
    const Metronome metro("tavrel-share-metro");
    ASSERT_GT(metro.pid, 0);
    std::string metroPort;
    ASSERT_TRUE(stepUntil(loop, [&] {
        metroPort = shell("jack_lsp tavrel-share-metro: 2>/dev/null | head -n1");
        return !metroPort.empty();
    }));
    const std::string tavrel = testing::engineClientName();
    for (int c = 1; c <= 2; ++c)
        ASSERT_EQ(
            std::system(("jack_connect '" + metroPort + "' '" + tavrel + ":in_" + std::to_string(c) + "'").c_str()), 0);

    // About 2 s: two presses of record, 96000 server frames apart.
    const size_t before = clock.fedFrames.load();
    face.recordPressed();
    ASSERT_TRUE(engine.layering());
    const size_t start = clock.fedFrames.load();
    ASSERT_TRUE(stepUntil(loop, [&] { return clock.fedFrames.load() >= start + 96000; }));
    face.recordPressed();
    ASSERT_TRUE(stepUntil(loop, [&] { return engine.loopFrames() > 0 && !engine.layering(); }));
    // The take spans the presses as the server counted them, however long the steps between
    // took: at least the frames waited for, at most those served from before the first press
    // until the engine had taken the second (with a few periods for where in its cycle the
    // engine saw each press).
    const size_t end = clock.fedFrames.load();
    const size_t taken = engine.loopFrames();
    EXPECT_GE(taken + 1024, 96000u);
    EXPECT_LE(taken, end - before + 1024);
    const double seconds = static_cast<double>(taken) / 48000;

    const auto saveCopy = [&](const char* expectedName) -> fs::path {
        EXPECT_TRUE(stepUntil(loop, [&] { return face.share().shareItem().has_value(); }));
        if (!face.share().shareItem()) return {};
        EXPECT_EQ(face.share().shareItem()->url.filename(), expectedName);
        frames(loop, 4);
        ui::ShareSheetModel* sheet = face.share().shareSheet();
        sheet->saveInto(saved);
        EXPECT_FALSE(sheet->messageIsError()) << sheet->message();
        face.share().shareSheetClosed();
        return saved / expectedName;
    };

    // 1. Share → SHARE… → Save a copy: the loop as 16-bit stereo at 48 kHz, as long as the loop.
    face.share().sharePressed();
    ASSERT_TRUE(face.share().shareShown());
    shots.take(loop, "share-targets.png");
    face.share().shareTargets().press(share::ShareTargetsModel::RowKind::systemShare);
    frames(loop, 4);
    shots.take(loop, "share-sheet.png");
    const fs::path wav = saveCopy("Tavrel Loop.wav");
    EXPECT_EQ(shell("ffprobe -v error -show_streams -of json " + shellQuoted(wav) +
                    " | jq -c '.streams[0]|{codec_name,channels,sample_rate}'"),
              R"({"codec_name":"pcm_s16le","channels":2,"sample_rate":"48000"})");
    EXPECT_NEAR(std::stod(shell("ffprobe -v error -show_streams -of json " + shellQuoted(wav) +
                                " | jq -r '.streams[0].duration'")),
                seconds, 0.01);

    // 1b. SHARE… during an overdub: nothing reads the tape the overdub writes; the targets stay
    // up saying they wait, and once the overdub stops the share sheet opens with the whole loop.
    fs::remove(wav);
    face.recordPressed();
    ASSERT_TRUE(stepUntil(loop, [&] { return engine.layering(); }));
    face.share().sharePressed();
    face.share().shareTargets().press(share::ShareTargetsModel::RowKind::systemShare);
    frames(loop, 10);
    EXPECT_TRUE(face.share().shareShown());
    EXPECT_TRUE(face.share().waitingForTape());
    EXPECT_EQ(face.share().shareTargets().rows().back().line, "waiting for the recording to stop\xe2\x80\xa6");
    EXPECT_FALSE(face.share().shareItem());
    shots.take(loop, "share-waiting.png");
    face.recordPressed();
    const fs::path overdubbed = saveCopy("Tavrel Loop.wav");
    EXPECT_FALSE(engine.layering());
    EXPECT_FALSE(face.share().shareShown());
    EXPECT_NEAR(std::stod(shell("ffprobe -v error -show_streams -of json " + shellQuoted(overdubbed) +
                                " | jq -r '.streams[0].duration'")),
                seconds, 0.01);

    // 2. → VIDEO, then Save a copy: the tape burned from the test pattern, with the loop's audio.
    ASSERT_TRUE(stepUntil(loop, [&] { return face.camera().videoLoop().hasContent(); })) << "nothing was burned";
    face.share().setShareShown(true);
    frames(loop, 4);
    face.share().shareTargets().press(share::ShareTargetsModel::RowKind::video);
    EXPECT_EQ(face.share().videoState(), "…");
    ASSERT_TRUE(stepUntil(
        loop, [&] { return face.share().videoState() != "…"; }, 60000));
    EXPECT_EQ(face.share().videoState(), "");
    const fs::path movie = saveCopy("Tavrel Loop.mp4");
    EXPECT_EQ(shell("ffprobe -v error -show_streams -of json " + shellQuoted(movie) +
                    " | jq -c '[.streams[].codec_name]|sort'"),
              R"(["aac","h264"])");

    // 3. → WAVE VIDEO named "../escape": one file inside its own export folder, tall, with audio.
    face.share().setWaveExportShown(true);
    frames(loop, 4);
    share::WaveExportModel& sheet = face.share().waveExportSheet();
    sheet.name = "../escape";
    sheet.exportPressed();
    ASSERT_TRUE(stepUntil(
        loop, [&] { return face.share().waveState() != "…"; }, 60000));
    EXPECT_EQ(face.share().waveState(), "");
    ASSERT_TRUE(face.share().shareItem());
    const fs::path exports = *media::ExportFolder::root();
    EXPECT_EQ(face.share().shareItem()->url.parent_path().parent_path(), exports);
    const std::string outside =
        shell("find " + shellQuoted(exports.parent_path().parent_path()) + " -name '*escape*' | grep -v " +
              shellQuoted(exports.string() + "/") + " || true");
    EXPECT_EQ(outside, "");
    const fs::path wave = saveCopy("..-escape.mp4");
    EXPECT_EQ(shell("ffprobe -v error -show_streams -of json " + shellQuoted(wave) +
                    " | jq -c '[.streams[]|{codec_name,width,height}]|sort_by(.codec_name)'"),
              R"([{"codec_name":"aac","width":null,"height":null},{"codec_name":"h264","width":1080,"height":1920}])");

    // 4. Every sheet closed: no export folder is left (none was handed to an outside program).
    frames(loop, 4);
    EXPECT_TRUE(fs::is_empty(exports)) << shell("ls -R " + shellQuoted(exports));

    // 5. One picture after each top-bar button's action; new project last, it clears the loop.
    struct Shot {
        std::function<void()> press;
        const char* picture;
        std::function<void()> close;
    };
    const Shot shotsAfter[] = {
        {[&] { face.showLibrary = true; }, "topbar-library.png", [&] { face.showLibrary = false; }},
        {[&] { face.cameraButtonPressed(); }, "topbar-camera.png", [] {}},
        {[&] { face.share().sharePressed(); }, "topbar-share.png", [&] { face.share().setShareShown(false); }},
        {[&] { face.showSettings = true; }, "topbar-settings.png", [&] { face.showSettings = false; }},
        {[&] { face.newProject(); }, "topbar-new-project.png", [] {}},
    };
    for (const Shot& s : shotsAfter) {
        s.press();
        shots.take(loop, s.picture);
        s.close();
        frames(loop, 8);
    }
    EXPECT_FALSE(face.settings().previewInPlayback) << "the camera button hid the preview";
    EXPECT_TRUE(stepUntil(loop, [&] { return engine.loopFrames() == 0; })) << "new project kept the loop";
    loop.finish();
    ::unsetenv("TAVREL_CAMERA");
}

}  // namespace
}  // namespace tavrel
