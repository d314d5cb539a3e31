// The main face's ways out: the WAV share, the video and wave exports with their busy states,
// export folders and their lifecycle, the top bar and the wall toast. The loop's WAV is written
// for real on its worker; the movie exports are fakes that keep their completions.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Tavrel/engine/EngineTestAccess.h"
#include "Tavrel/face/FaceFixture.h"
#include "Tavrel/face/SettingsKeys.h"
#include "Tavrel/video/ExportQueue.h"
#include "platform/audio/AudioFile.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/log/Log.h"
#include "platform/paths/AtomicFile.h"
#include "tests/MainQueuePump.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using testing::Face;
using testing::pumpUntil;
using O = video::WaveVideoExport::Orientation;

// Posts succeed at once, on the main queue.
struct FakeWall final : share::MembersWall {
    // Paths only, with no hold on the folders they lie in, so a posted file stays on disk just as
    // long as some other owner keeps its folder.
    std::vector<fs::path> posts;
    // The file is recorded before the call returns, but done runs in a later turn of the main
    // queue, so a test has to pump the queue before it can see the outcome.
    void post(const fs::path& file, std::string, std::function<void(bool)> done) override {
        posts.push_back(file);
        dispatch::mainQueue().post([done = std::move(done)] { done(true); });
    }
};

// Fixture that swaps the face's outside services for recorders. The service lambdas capture this
// fixture, and the stored completions are run by the tests themselves, which lets a test decide
// when an export ends and how.
struct ShareFace : Face {
    std::vector<video::VideoExport::Completion> videoExports;
    // These copies also hold each loop's export folder, which keeps the WAV readable after the
    // export call has returned.
    std::vector<video::LoopAudio> videoWAVs;  // what each video export was handed
    // One wave export as it was asked for. The folder passed along with it is not stored here, so
    // the request does not keep that folder alive.
    struct WaveRequest {
        video::WaveVideoExport::Spec spec;
        video::WaveVideoExportService::Completion completion;
    };
    std::vector<WaveRequest> waveExports;
    std::vector<std::vector<std::string>> spawned;
    std::vector<std::string> clipboard, openedURLs;
    FakeWall wall;
    std::string wallPage;
    // Not owned. The wave lambda looks at it on each call, and the service it points to must live
    // as long as exports may start.
    video::WaveVideoExportService* realWave = nullptr;  // set: the wave export is the real one

    // Builds the model from the fixture's current members. A second call replaces the model, so
    // references from the first call must not be used afterwards. Set wallPage before calling,
    // because its text is copied into the services here.
    ContentViewModel& makeSharing() {
        FaceShareServices share;
        share.exportVideo = [this](const video::LoopAudio& loop, double, std::shared_ptr<const video::VideoLoop>,
                                   video::VideoExport::Completion c) {
            videoWAVs.push_back(loop);
            videoExports.push_back(std::move(c));
        };
        share.exportWave = [this](video::WaveVideoExport::Spec spec, std::shared_ptr<media::ExportFolder> folder,
                                  video::WaveVideoExportService::Completion c) {
            // The real service gets the folder and the completion as well, so nothing is recorded
            // in waveExports on this path.
            if (realWave) return realWave->start(std::move(spec), std::move(folder), std::move(c));
            waveExports.push_back({std::move(spec), std::move(c)});
        };
        share.wall = &wall;
        share.wallPageURL = wallPage;
        share.openURL = [this](const std::string& url) { openedURLs.push_back(url); };
        // Records the command line and starts no process, so opening a file in a test launches
        // nothing on the desktop.
        share.sheet.spawn = [this](const std::vector<std::string>& argv) -> std::optional<std::string> {
            spawned.push_back(argv);
            return std::nullopt;
        };
        share.sheet.setClipboard = [this](const std::string& text) {
            clipboard.push_back(text);
            return true;
        };
        ContentViewModel::Deps deps = testing::faceDeps(engine, store, library, training, whatsNew, *clock);
        deps.documents = documents;
        deps.share = std::move(share);
        model = std::make_unique<ContentViewModel>(std::move(deps));
        return *model;
    }

    fs::path exportsRoot() const { return *media::ExportFolder::root(); }
    // Counts the direct entries of the exports root, whatever their kind, without descending into
    // them.
    size_t exportFolders() const {
        std::error_code ec;
        // A root that has not been made yet counts as zero; the directory iterator below would
        // throw on a missing path.
        if (!fs::exists(exportsRoot(), ec)) return 0;
        return static_cast<size_t>(std::distance(fs::directory_iterator(exportsRoot()), fs::directory_iterator()));
    }
    // A finished movie in an export folder of its own, as the export services hand it over.
    video::ExportedMovie movie(const std::string& name) {
        std::string error;
        auto folder = std::make_shared<media::ExportFolder>(*media::ExportFolder::make(&error));
        testing::writeAll(folder->path() / name, "movie");
        // The movie shares ownership of its folder, so a test that wants the file to stay must
        // keep the movie or hand it to something that does.
        return {folder->path() / name, folder};
    }
};

TEST_F(ShareFace, WithoutALoopTheWAVRowsCloseTheSheetAndShareNothing) {
    ContentViewModel& m = makeSharing();
    for (auto kind : {share::ShareTargetsModel::RowKind::skorra, share::ShareTargetsModel::RowKind::systemShare}) {
        m.share().setShareShown(true);
        m.share().shareTargets().press(kind);
        // Checked without pumping the queue: with no loop, the press closes the sheet before it
        // returns.
        EXPECT_FALSE(m.share().shareShown());
        EXPECT_FALSE(m.share().shareItem());
        // Ends this presentation, so that the second row is pressed in a sheet shown anew.
        m.share().shareTargetsClosed();
    }
    EXPECT_EQ(exportFolders(), 0u);
}

// Each share writes its own folder under a fresh UUID; the file keeps its user-visible name.
TEST_F(ShareFace, EachWAVShareIsAFreshItemInAFolderOfItsOwn) {
    ContentViewModel& m = makeSharing();
    giveLoop(4800);
    m.share().systemShareWAV();
    ASSERT_TRUE(pumpUntil([&] { return m.share().shareItem().has_value(); }));
    // A copy, because the second share below replaces the model's item and the two have to be
    // compared.
    const ShareModel::ShareItem first = *m.share().shareItem();
    EXPECT_EQ(first.url.filename(), "Tavrel Loop.wav");
    // The layout is root, then one folder per share, then the file, so the root is two parents up
    // from the file.
    EXPECT_EQ(first.url.parent_path().parent_path(), exportsRoot());
    EXPECT_EQ(first.url.parent_path(), first.folder->path());
    // A UUID in text form is 32 hex digits and 4 hyphens, 36 characters.
    EXPECT_EQ(first.id.size(), 36u);

    m.share().systemShareWAV();
    // The first item is still set, so waiting for a value would succeed at once. A changed id is
    // what marks the second share as finished.
    ASSERT_TRUE(pumpUntil([&] { return m.share().shareItem()->id != first.id; }));
    EXPECT_NE(m.share().shareItem()->url, first.url);
    EXPECT_EQ(m.share().shareItem()->url.filename(), "Tavrel Loop.wav");
}

// A WAV share that cannot be written says so on the face, and a later share takes it away.
TEST_F(ShareFace, AWAVShareThatCannotBeWrittenShowsOnTheFaceUntilOneIs) {
    ContentViewModel& m = makeSharing();
    giveLoop(4800);
    // A plain file takes the root's place, so no folder can be made beneath it. The directory has
    // to go first, or the file could not be written at that path.
    fs::remove_all(exportsRoot());
    testing::writeAll(exportsRoot(), "a file where the export folders go");
    log::Capture console;
    m.share().systemShareWAV();
    // No item will ever appear on this path, so the wait is for the busy mark to go away instead.
    ASSERT_TRUE(pumpUntil([&] { return m.share().wavState().empty(); }));
    EXPECT_FALSE(m.share().shareItem());
    ASSERT_TRUE(m.share().saveProblem());
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The words after the colon are left open, as is fitting for a cause that may differ
    // between systems.
    EXPECT_EQ(m.share().saveProblem()->rfind("WAV not exported \u2014 Could not make the export folder: ", 0), 0u)
        << *m.share().saveProblem();
    EXPECT_EQ(console.lines().size(), 1u) << console.text();

    // After this nothing exists at the root's path, so the next share has to create the root as
    // well as its own folder.
    fs::remove(exportsRoot());
    m.share().systemShareWAV();
    ASSERT_TRUE(pumpUntil([&] { return m.share().shareItem().has_value(); }));
    EXPECT_EQ(m.share().saveProblem(), std::nullopt);
}

// A WAV in a share sheet and an export writing its own WAV later: two folders, the first file
// untouched (one fixed path used to be rewritten under the sheet).
TEST_F(ShareFace, TwoSharesAliveAtOnceNeverTouchEachOthersFiles) {
    ContentViewModel& m = makeSharing();
    giveLoop(4800);
    m.share().systemShareWAV();
    ASSERT_TRUE(pumpUntil([&] { return m.share().shareItem().has_value(); }));
    const fs::path shared = m.share().shareItem()->url;
    // Taken before the second writer runs, so that a rewrite of the shared file would show up as a
    // different stamp.
    const auto stamp = paths::stampOf(shared);
    // Declared before the writer that uses it, so it is destroyed after the writer.
    dispatch::SerialQueue worker("test.loopwav");
    video::LoopAudioWriter writer(dispatch::mainQueue(), worker);
    std::optional<video::LoopAudio> other;
    // Copying the loop out of the callback keeps its folder alive once the writer has let go of
    // it.
    writer.write(engine, [&](const video::LoopAudio& loop) { other = loop; });  // what the exports do first
    ASSERT_TRUE(pumpUntil([&] { return other.has_value(); }));
    ASSERT_TRUE(other->wav);
    EXPECT_NE(other->folder->path(), m.share().shareItem()->folder->path());
    EXPECT_EQ(exportFolders(), 2u);
    EXPECT_EQ(paths::stampOf(shared), stamp);
    // This was the last owner of the second folder, so the folder is deleted right here: the count
    // drops from 2 to 1 and the shared file stays.
    other.reset();
    EXPECT_EQ(exportFolders(), 1u);
    EXPECT_TRUE(fs::exists(shared));
}

// A closed sheet's folder goes, unless an outside program was handed the file; the next start
// sweeps what was kept.
TEST_F(ShareFace, TheFolderGoesWhenItsSheetClosesUnlessAnOutsideProgramHasTheFile) {
    // The action selects one call on the share sheet, and "none" matches no call, so the sheet is
    // simply closed. The flag tells whether the folder must outlast the close.
    struct Case {
        const char* action;
        bool kept;
    };
    const Case cases[] = {{"none", false}, {"copy path", false}, {"open", true}, {"show in folder", true}};
    ContentViewModel& m = makeSharing();
    giveLoop(4800);
    std::vector<fs::path> kept;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        m.share().systemShareWAV();
        ASSERT_TRUE(pumpUntil([&] { return m.share().shareItem().has_value(); }));
        // The path is copied now because closing the sheet clears the item it comes from.
        const fs::path folder = m.share().shareItem()->folder->path();
        ui::ShareSheetModel* sheet = m.share().shareSheet();
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->file(), m.share().shareItem()->url);
        const std::string action = c.action;
        if (action == "copy path") sheet->copyPath();
        if (action == "open") sheet->open();
        if (action == "show in folder") sheet->showInFolder();
        m.share().shareSheetClosed();
        EXPECT_FALSE(m.share().shareItem());
        // Read straight after the close, without pumping, so the folder has to be removed within
        // the close itself.
        EXPECT_EQ(fs::exists(folder), c.kept);
        if (c.kept) kept.push_back(folder);
    }
    // Opening and showing in the folder each start one program, which makes two; copying the path
    // touches just the clipboard.
    EXPECT_EQ(spawned.size(), 2u);
    EXPECT_EQ(clipboard.size(), 1u);
    ASSERT_EQ(exportFolders(), kept.size());
    media::ExportFolder::sweepStale();  // the next start
    EXPECT_EQ(exportFolders(), 0u);
}

// Every way out reads the loop on a worker under a lease of the quiet tape. While the tape is
// being written (here a load; recording and DROP alike) the WAV share and the movie exports wait
// and their sheets say so; then the share waits for its file with the targets open, which close
// as the share sheet opens with the whole loop.
TEST_F(ShareFace, TheWAVShareAndTheMovieExportsWaitForAQuietTapeThenGetTheWholeLoop) {
    ContentViewModel& m = makeSharing();
    giveLoop(4800);
    // A ramp that repeats every 100 frames, with the right channel negated, so that shifted frames
    // or swapped channels would be noticed. Frame 137, for example, holds 37 / 200 = 0.185 on the
    // left and -0.185 on the right.
    for (int64_t i = 0; i < 4800; ++i) {
        float* f = EngineTestAccess::tape(engine).frameAt(i);
        f[0] = static_cast<float>(i % 100) / 200;
        f[1] = -f[0];
    }
    // Set after the samples are in place and before any export is asked for, so all three requests
    // below meet a busy tape.
    EngineTestAccess::setImporting(engine, true);
    m.share().sharePressed();
    share::ShareTargetsModel& targets = m.share().shareTargets();
    targets.press(share::ShareTargetsModel::RowKind::systemShare);
    m.share().exportVideoTape();
    m.share().waveExportSheet().exportPressed();
    // Ten steps of 0.05 make half a second of queue time, enough for a waiting export to look at
    // the tape repeatedly and still find it busy.
    for (int i = 0; i < 10; ++i) dispatch::mainQueue().advanceAndPump(0.05);
    EXPECT_EQ(m.share().waveExportSheet().buttonTitle(), "WAITING FOR THE RECORDING TO STOP…");
    EXPECT_TRUE(m.share().shareShown()) << "the targets wait with the performer";
    EXPECT_EQ(m.share().wavState(), "…");
    EXPECT_TRUE(m.share().waitingForTape());
    EXPECT_EQ(targets.rows().back().title, "SHARE…  …");
    EXPECT_EQ(targets.rows().back().line, "waiting for the recording to stop…");
    EXPECT_FALSE(m.share().shareItem());
    EXPECT_TRUE(videoExports.empty()) << "nothing reads a tape being written";
    EXPECT_TRUE(waveExports.empty());
    // Waiting leaves nothing on disk: a folder is made only once the tape can be read.
    EXPECT_EQ(exportFolders(), 0u);

    EngineTestAccess::setImporting(engine, false);
    // One step of 0.05 has to be enough for the waiting share to notice that the tape is quiet.
    dispatch::mainQueue().advanceAndPump(0.05);
    EXPECT_FALSE(m.share().waitingForTape());
    // The WAVs are written on a real worker thread, so the time they take is unknown and the wait
    // is for all three results rather than for a fixed number of steps.
    ASSERT_TRUE(pumpUntil(
        [&] { return m.share().shareItem().has_value() && videoExports.size() == 1 && waveExports.size() == 1; }));
    EXPECT_EQ(m.share().waveExportSheet().buttonTitle(), "RENDERING…");
    EXPECT_EQ(m.share().wavState(), "");
    EXPECT_FALSE(m.share().shareShown());
    ASSERT_TRUE(videoWAVs[0].wav);
    EXPECT_NE(videoWAVs[0].folder->path(), m.share().shareItem()->folder->path());
    for (const fs::path& file : {m.share().shareItem()->url, *videoWAVs[0].wav}) {
        std::string error;
        auto reader = audio::AudioFileReader::open(file.string(), &error);
        ASSERT_TRUE(reader) << error;
        ASSERT_EQ(reader->frames(), 4800);
        // Stereo frames are interleaved: frame i has its left sample at 2 * i and its right one at
        // 2 * i + 1, hence 9600 floats for 4800 frames.
        std::vector<float> samples(2 * 4800);
        ASSERT_EQ(reader->read(samples.data(), 4800, &error), 4800);
        // 37 shares no factor with 100, so the 130 frames checked still meet each of the ramp's
        // 100 values. The tolerance leaves room for small losses in the file's sample format.
        for (int64_t i = 0; i < 4800; i += 37) {
            EXPECT_NEAR(samples[2 * i], static_cast<float>(i % 100) / 200, 1e-4) << i;
            EXPECT_NEAR(samples[2 * i + 1], -static_cast<float>(i % 100) / 200, 1e-4) << i;
        }
    }
}

TEST_F(ShareFace, VideoExportStartsOnceAndAcceptsANewOneAfterAFailure) {
    ContentViewModel& m = makeSharing();
    m.share().setShareShown(true);
    m.share().exportVideoTape();
    // Asked for while the first export is still busy, so it is dropped, not queued.
    m.share().exportVideoTape();
    // No pumping is needed: without a loop there is no WAV to wait for, and the export is reached
    // within the call.
    ASSERT_EQ(videoExports.size(), 1u);
    EXPECT_EQ(m.share().videoState(), "…");
    // A failure leaves its mark and keeps the targets open, so the performer can try again from
    // the same sheet. The mark does not block the next attempt, unlike the busy state.
    videoExports[0](video::VideoExport::Failure{video::VideoExport::FailureKind::emptyTape, ""});
    EXPECT_EQ(m.share().videoState(), "✗");
    EXPECT_TRUE(m.share().shareShown());

    m.share().exportVideoTape();
    ASSERT_EQ(videoExports.size(), 2u);
    const video::ExportedMovie done = movie("Tavrel Loop.mp4");
    videoExports[1](done);
    EXPECT_EQ(m.share().videoState(), "");
    EXPECT_FALSE(m.share().shareShown());
    ASSERT_TRUE(m.share().shareItem());
    EXPECT_EQ(m.share().shareItem()->url, done.file);
}

// The wave export's busy state is the face's: reopening the sheet mid-render shows the render and
// starts nothing, and the movie is handed on though the sheet is gone.
TEST_F(ShareFace, WaveExportStateOutlivesItsSheet) {
    ContentViewModel& m = makeSharing();
    giveLoop(4800);
    m.share().setWaveExportShown(true);
    share::WaveExportModel* sheet = &m.share().waveExportSheet();
    // A name of nothing but blanks must reach the export as an empty one.
    sheet->name = "   ";
    sheet->exportPressed();
    ASSERT_TRUE(pumpUntil([&] { return waveExports.size() == 1; }));
    EXPECT_EQ(waveExports[0].spec.name, "");
    EXPECT_EQ(waveExports[0].spec.orientation, O::vertical);
    EXPECT_EQ(waveExports[0].spec.repeats, 1);
    // The loop's 4800 frames at 48000 per second last 0.1 seconds, and one repeat leaves that
    // unchanged.
    EXPECT_DOUBLE_EQ(waveExports[0].spec.duration, 0.1) << "the WAV's length";

    m.share().waveExportClosed();
    // Fetched again after the close, as the earlier pointer belongs to the presentation that has
    // ended.
    sheet = &m.share().waveExportSheet();
    EXPECT_EQ(sheet->buttonTitle(), "RENDERING…");
    sheet->exportPressed();
    EXPECT_EQ(waveExports.size(), 1u);

    m.share().waveExportClosed();
    const video::ExportedMovie done = movie("Tavrel.mp4");
    // The completion does its work before it returns, so the state, the item and the training tick
    // are all checked without pumping.
    waveExports[0].completion(done);
    EXPECT_EQ(m.share().waveState(), "");
    EXPECT_FALSE(m.share().waveExportShown());
    ASSERT_TRUE(m.share().shareItem());
    EXPECT_EQ(m.share().shareItem()->url, done.file);
    EXPECT_TRUE(training.done().count("wave-video"));
}

TEST_F(ShareFace, AFailedWaveExportIsShownAndTicksNothing) {
    ContentViewModel& m = makeSharing();
    m.share().waveExportSheet().exportPressed();  // no loop: it fails at once
    EXPECT_TRUE(waveExports.empty());
    EXPECT_EQ(m.share().waveState(), "✗ No loop audio to export.");
    EXPECT_EQ(m.share().waveExportSheet().failureText(), std::optional<std::string>("✗ No loop audio to export."));
    EXPECT_FALSE(training.done().count("wave-video"));
    EXPECT_FALSE(m.share().shareItem());

    // The next presentation starts idle.
    m.share().waveExportClosed();
    EXPECT_EQ(m.share().waveExportSheet().failureText(), std::nullopt);
    EXPECT_EQ(m.share().waveExportSheet().buttonTitle(), "EXPORT");
    EXPECT_EQ(m.share().waveState(), "");

    // An export that outlives its sheet and fails meanwhile: the reopened sheet says why, once.
    giveLoop(4800);
    // With a loop present the export first writes its WAV on the worker, which leaves time to
    // close the sheet before the request arrives.
    m.share().waveExportSheet().exportPressed();
    m.share().waveExportClosed();
    ASSERT_TRUE(pumpUntil([&] { return waveExports.size() == 1; }));
    // The failure carries no text of its own, yet the sheet shows the same sentence as before, so
    // the wording comes from the failure's kind.
    waveExports[0].completion(video::WaveVideoExport::Failure{video::WaveVideoExport::FailureKind::noAudio, ""});
    EXPECT_EQ(m.share().waveExportSheet().failureText(), std::optional<std::string>("✗ No loop audio to export."));
    m.share().waveExportClosed();
    // Closing the sheet that displayed the failure uses it up; until then it was kept for the next
    // presentation.
    EXPECT_EQ(m.share().waveExportSheet().failureText(), std::nullopt);
}

// The request ticks "wave-video" before its caller hears of the success; the real service without
// a loop fails at once, after the take was renamed.
TEST_F(ShareFace, TheWaveRequestTicksBeforeTheCompletionAndRenamesFirst) {
    ContentViewModel& m = makeSharing();
    giveLoop(4800);
    bool tickedFirst = false;
    // Looks at the training record at the moment of the callback. A check made after the
    // completion returned could not tell which of the two came first.
    m.share().exportWaveVideo("x", O::horizontal, 2, [&](const video::WaveVideoExportService::Result&) {
        tickedFirst = training.done().count("wave-video") > 0;
    });
    ASSERT_TRUE(pumpUntil([&] { return waveExports.size() == 1; }));
    EXPECT_EQ(waveExports[0].spec.wave.size(), 320u);
    waveExports[0].completion(movie("x.mp4"));
    EXPECT_TRUE(tickedFirst);

    // Saved while the loop still has frames, so that there is a current take for the export to
    // rename once the loop is emptied.
    ASSERT_TRUE(library.saveCurrentNow(engine));
    EngineTestAccess::setLoopFrames(engine, 0);
    video::WaveVideoExportService service(dispatch::mainQueue());
    realWave = &service;
    // The first model is destroyed here and m refers to nothing from now on, which is why the rest
    // goes through the new reference.
    ContentViewModel& real = makeSharing();
    std::optional<video::WaveVideoExportService::Result> result;
    real.share().exportWaveVideo("My Take", O::vertical, 1, [&](const auto& r) { result = r; });
    // The title has changed although the export failed, so a failed export does not undo the
    // rename.
    EXPECT_EQ(library.currentTitle(), "My Take");
    ASSERT_TRUE(result) << "no loop fails at once";
    ASSERT_TRUE(std::holds_alternative<video::WaveVideoExport::Failure>(*result));
    EXPECT_EQ(std::get<video::WaveVideoExport::Failure>(*result).description(), "No loop audio to export.");
    // The folder of the first movie is gone too, since the item that held it went away with the
    // first model.
    EXPECT_EQ(exportFolders(), 0u);
}

// Completions that arrive after the face is gone touch nothing.
TEST_F(ShareFace, CompletionsOnADeadFaceAreDropped) {
    ContentViewModel& m = makeSharing();
    giveLoop(4800);
    m.share().exportVideoTape();
    m.share().waveExportPressed("n", O::vertical, 1);
    // Both completions must be in the test's hands before the model is destroyed, because it is
    // their late arrival that is being tried.
    ASSERT_TRUE(pumpUntil([&] { return videoExports.size() == 1 && waveExports.size() == 1; }));
    model.reset();
    videoExports[0](movie("Tavrel Loop.mp4"));
    waveExports[0].completion(movie("n.mp4"));
    EXPECT_FALSE(training.done().count("wave-video"));
}

TEST_F(ShareFace, CameraButtonByState) {
    // The settings before a press, the look they give, and the settings after that press.
    struct Case {
        bool cameraOn, preview;
        ui::Symbol symbol;
        const char* label;
        bool lit;
        bool cameraAfter, previewAfter;
    };
    // With the camera off, a press turns on both camera and preview, whatever the preview was.
    // With it on, a press flips the preview alone, so the button never turns the camera off.
    const Case cases[] = {
        {false, false, ui::Symbol::camera, "Turn on the camera", false, true, true},
        {false, true, ui::Symbol::camera, "Turn on the camera", false, true, true},
        {true, true, ui::Symbol::cameraFill, "Hide camera preview during playback", true, true, false},
        {true, false, ui::Symbol::cameraSlash, "Show camera preview during playback", false, true, true},
    };
    ContentViewModel& m = makeSharing();
    for (const Case& c : cases) {
        store.set(keys::kCameraPassthrough, c.cameraOn);
        store.set(keys::kPreviewInPlayback, c.preview);
        // The settings were written straight to the store, so a new frame is begun before the
        // button's look is read.
        m.beginFrame();
        const auto look = m.cameraButton();
        EXPECT_EQ(look.symbol, c.symbol);
        EXPECT_STREQ(look.label, c.label);
        EXPECT_EQ(look.lit, c.lit);
        m.cameraButtonPressed();
        EXPECT_EQ(store.boolForKey(keys::kCameraPassthrough), c.cameraAfter);
        EXPECT_EQ(store.boolForKey(keys::kPreviewInPlayback), c.previewAfter);
    }
}

// What the tooltips of the icon-only buttons read: the top bar's, the camera's by state, the logo's.
TEST_F(ShareFace, IconButtonsCarryTheirAccessibilityLabels) {
    using B = ContentViewModel::LabelledButton;
    // Just the camera's label depends on the two settings, so the other buttons appear once, with
    // both off.
    struct Case {
        B button;
        bool cameraOn, preview;
        const char* label;
    };
    const Case cases[] = {
        {B::logo, false, false, "What is this?"},
        {B::library, false, false, "Library"},
        {B::newProject, false, false, "New project"},
        {B::share, false, false, "Share"},
        {B::settings, false, false, "Audio settings"},
        {B::camera, false, false, "Turn on the camera"},
        {B::camera, false, true, "Turn on the camera"},
        {B::camera, true, true, "Hide camera preview during playback"},
        {B::camera, true, false, "Show camera preview during playback"},
    };
    ContentViewModel& m = makeSharing();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        store.set(keys::kCameraPassthrough, c.cameraOn);
        store.set(keys::kPreviewInPlayback, c.preview);
        m.beginFrame();
        EXPECT_STREQ(m.accessibilityLabel(c.button), c.label);
    }
}

TEST_F(ShareFace, ShareButtonWaitsForALoop) {
    ContentViewModel& m = makeSharing();
    EXPECT_FALSE(m.share().shareEnabled());
    // The press checks for a loop itself and does not rely on the button having been disabled.
    m.share().sharePressed();
    EXPECT_FALSE(m.share().shareShown());
    // One frame is already a loop; there is no minimum length to reach.
    giveLoop(1);
    m.share().sharePressed();
    EXPECT_TRUE(m.share().shareShown());
}

TEST_F(ShareFace, TappingTheWallToastHidesItBeforeItsFiveSeconds) {
    // Has to come before makeSharing, which copies the address into the services.
    wallPage = "https://wall.example/tavrel";
    ContentViewModel& m = makeSharing();
    giveLoop(4800);
    m.share().shareToWall();
    // The mark appears only after the WAV has been written on the worker and the wall's answer has
    // come back through the main queue.
    ASSERT_TRUE(pumpUntil([&] { return m.share().wall().wallState() == "✓"; }));
    ASSERT_EQ(wall.posts.size(), 1u);
    // The file is still there after the wall has answered, though the fake holds no folder: the
    // face's side keeps it.
    EXPECT_TRUE(fs::exists(wall.posts[0]));
    EXPECT_EQ(m.share().wall().wallState(), "✓");
    EXPECT_TRUE(m.share().wallShared());
    clock->advance(1.0);
    m.share().wallToastTapped();
    EXPECT_FALSE(m.share().wallShared());
    EXPECT_EQ(openedURLs, std::vector<std::string>{wallPage});
    // Now 6 seconds after the toast appeared, past its normal end. Whatever was due by then runs
    // in the pump below and must not bring the toast back.
    clock->advance(5.0);
    dispatch::mainQueue().pump();
    EXPECT_FALSE(m.share().wallShared());
}

}  // namespace
}  // namespace tavrel
