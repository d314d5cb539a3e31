// The share model on its own, over a stepped engine and a real library, with no export services
// and no members wall: what a build without them does, the save problem's order, and the sheets'
// flags.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "Tavrel/engine/EngineHarness.h"
#include "Tavrel/engine/EngineTestAccess.h"
#include "Tavrel/face/ShareModel.h"
#include "Tavrel/family/FamilyTestRoot.h"
#include "Tavrel/guide/TRTraining.h"
#include "platform/defaults/Settings.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/image/Image.h"
#include "tests/MainQueuePump.h"

namespace tavrel {
namespace {

using O = video::WaveVideoExport::Orientation;

struct Share : ::testing::Test {
    testing::TempRoot root;
    testing::EngineHarness h;
    defaults::MemorySettings store, shared;
    QuorVaneShared registry;
    TavrelLibrary library{shared, registry, dispatch::mainQueue()};
    TRTrainingStore training{TRTraining::tracks(), shared, std::nullopt, "1.0.1", dispatch::mainQueue()};
    std::shared_ptr<video::VideoLoop> tape = video::VideoLoop::make(1.6, nullptr);
    std::unique_ptr<ShareModel> model;

    ShareModel& make(FaceShareServices services = {}) {
        model = std::make_unique<ShareModel>(ShareModel::Deps{.engine = h.engine,
                                                              .mainQueue = dispatch::mainQueue(),
                                                              .store = store,
                                                              .library = library,
                                                              .training = training,
                                                              .tape = tape,
                                                              .services = std::move(services)});
        return *model;
    }
    void TearDown() override {
        model.reset();
        dispatch::mainQueue().discardAll();
    }
    void giveLoop(int64_t frames) {
        EngineTestAccess::tape(h.engine).ensure(frames, 3);
        EngineTestAccess::setLoopFrames(h.engine, frames);
    }
};

// Without the services: the tape export fails at once (and may be tried again), the wave request
// still renames the take and fails with its reason, and a wall post fails on the main queue.
TEST_F(Share, WithoutServicesEveryWayOutFailsVisiblyAndTicksNothing) {
    ShareModel& s = make();
    s.exportVideoTape();
    EXPECT_EQ(s.videoState(), ShareModel::kFailed);
    s.exportVideoTape();
    EXPECT_EQ(s.videoState(), ShareModel::kFailed) << "a failed export is no busy guard";

    giveLoop(4800);
    ASSERT_TRUE(library.saveCurrentNow(h.engine));
    std::optional<video::WaveVideoExportService::Result> result;
    s.exportWaveVideo("Night Take", O::vertical, 1, [&](const auto& r) { result = r; });
    EXPECT_EQ(library.currentTitle(), "Night Take");
    ASSERT_TRUE(result);
    ASSERT_TRUE(std::holds_alternative<video::WaveVideoExport::Failure>(*result));
    EXPECT_EQ(std::get<video::WaveVideoExport::Failure>(*result).description(), "No wave-video export in this build.");
    s.waveExportPressed("n", O::vertical, 1);
    EXPECT_EQ(s.waveState(), "\xe2\x9c\x97 No wave-video export in this build.");
    EXPECT_FALSE(training.done().count("wave-video"));

    s.shareToWall();
    EXPECT_EQ(s.wall().wallState(), share::WallPostModel::kBusy);
    ASSERT_TRUE(testing::pumpUntil([&] { return s.wall().wallState() != share::WallPostModel::kBusy; }));
    EXPECT_EQ(s.wall().wallState(), share::WallPostModel::kFailed);
    EXPECT_FALSE(s.wallShared());
    EXPECT_FALSE(s.shareItem());
}

// The library's problem shows before the share's; a tap takes both away.
TEST_F(Share, TheSaveProblemIsTheLibrarysFirstAndATapClearsBoth) {
    ShareModel& s = make();
    giveLoop(4800);
    const std::filesystem::path exports = *media::ExportFolder::root();
    std::filesystem::remove_all(exports);
    testing::writeAll(exports, "a file where the export folders go");
    s.systemShareWAV();
    ASSERT_TRUE(testing::pumpUntil([&] { return s.wavState().empty(); }));
    std::filesystem::remove(exports);
    ASSERT_TRUE(s.saveProblem());
    EXPECT_EQ(s.saveProblem()->rfind("WAV not exported \u2014 ", 0), 0u) << *s.saveProblem();

    const std::filesystem::path junk = root.path / "junk.wav";
    testing::writeAll(junk, "not audio");
    EXPECT_FALSE(library.importWAV(junk));
    EXPECT_EQ(s.saveProblem(), "Not imported \u2014 junk.wav: not an audio file");
    library.dismissProblem();
    ASSERT_TRUE(s.saveProblem());
    EXPECT_EQ(s.saveProblem()->rfind("WAV not exported", 0), 0u) << "the share's, once the library's is gone";

    EXPECT_FALSE(library.importWAV(junk));
    s.saveProblemTapped();
    EXPECT_EQ(s.saveProblem(), std::nullopt);
    EXPECT_EQ(library.problem(), std::nullopt);
}

// The share button opens the targets only with a loop; a finished movie closes whichever sheet
// asked for it and presents the share sheet.
TEST_F(Share, TheSheetsFlagsOpenWithALoopAndCloseWhenTheirMovieIsHandedOn) {
    ShareModel& s = make();
    s.sharePressed();
    EXPECT_FALSE(s.shareShown());
    giveLoop(1);
    s.sharePressed();
    EXPECT_TRUE(s.shareShown());
    s.setShareShown(false);  // the presenter closed it
    EXPECT_FALSE(s.shareShown());

    s.setWaveExportShown(true);
    std::string error;
    auto folder = std::make_shared<media::ExportFolder>(*media::ExportFolder::make(&error));
    testing::writeAll(folder->path() / "Tavrel.mp4", "movie");
    s.shareWaveVideo({folder->path() / "Tavrel.mp4", folder});
    EXPECT_FALSE(s.waveExportShown());
    ASSERT_TRUE(s.shareItem());
    EXPECT_EQ(s.shareItem()->url, folder->path() / "Tavrel.mp4");
    const std::filesystem::path dir = folder->path();
    folder.reset();
    s.shareSheetClosed();
    EXPECT_FALSE(std::filesystem::exists(dir));
}

// "→ VIDEO" follows the tape while the targets are open: the first picture burned under an open
// sheet brings its row, without closing and reopening the sheet.
TEST_F(Share, TheVideoRowAppearsInAnOpenSheetOnceAFrameIsBurned) {
    ShareModel& s = make();
    giveLoop(4800);
    s.sharePressed();
    share::ShareTargetsModel& targets = s.shareTargets();
    ASSERT_EQ(targets.rows().size(), 3u);
    video::BurnRequest burn;
    burn.image = image::Image::filled(8, 8, {1, 0, 0, 1});
    burn.slot = 0;
    ASSERT_EQ(tape->burn(burn), video::BurnOutcome::stored);
    ASSERT_TRUE(tape->hasContent());
    const auto rows = targets.rows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1].kind, share::ShareTargetsModel::RowKind::video);
    EXPECT_EQ(rows[1].title, "\xe2\x86\x92 VIDEO");
}

}  // namespace
}  // namespace tavrel
