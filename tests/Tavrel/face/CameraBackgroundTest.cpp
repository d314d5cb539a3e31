// The camera behind the face: which layers show by state, where they go, the pictures the
// providers give, and the face's camera over CameraPassthrough with frames pushed by the test.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Tavrel/engine/EngineHarness.h"
#include "Tavrel/face/ContentView.h"
#include "Tavrel/face/ContentViewModel.h"
#include "Tavrel/face/FaceFixture.h"
#include "Tavrel/face/FaceGuide.h"
#include "Tavrel/face/PassthroughFaceCamera.h"
#include "Tavrel/face/SettingsKeys.h"
#include "Tavrel/family/FamilyTestRoot.h"
#include "Tavrel/guide/TRWhatsNew.h"
#include "Tavrel/video/TapeDrain.h"
#include "platform/camera/PushedFrameCamera.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/ui/HeadlessFrame.h"

namespace tavrel {
namespace {

using camera::PushedFrameCamera;
using Kind = VideoLayerKind;

// ---- Layers ----

TEST(CameraBackground, LayersByModePreviewInPlaybackAndRecording) {
    struct Case {
        const char* mode;
        bool previewInPlayback, recording;
        std::vector<Kind> kinds;  // bottom to top
        double o;                 // the live layer's opacity
    };
    // Either previewInPlayback or recording is enough to give the live layer opacity 1. With
    // neither it is 0, but the layer stays in the list. The mode decides which layers exist and
    // their order: burn lays the playback over the live picture, mosaic lays the live cell over
    // the playback.
    const Case cases[] = {
        {"live", true, false, {Kind::live}, 1},
        {"live", false, false, {Kind::live}, 0},  // merely playing: only the dim shows
        {"live", false, true, {Kind::live}, 1},
        {"burn", true, false, {Kind::live, Kind::playback}, 1},
        {"burn", false, false, {Kind::live, Kind::playback}, 0},
        {"burn", false, true, {Kind::live, Kind::playback}, 1},
        {"mosaic", true, false, {Kind::playback, Kind::live}, 1},
        {"mosaic", false, false, {Kind::playback, Kind::live}, 0},
        {"mosaic", false, true, {Kind::playback, Kind::live}, 1},
        {"sepia", false, false, {Kind::live}, 0},  // unknown text: live
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " previewInPlayback " + std::to_string(c.previewInPlayback) + " recording " +
                     std::to_string(c.recording));
        // The cell and the tape's size are passed in every mode, so a difference in layers between
        // rows comes from the mode and not from missing input.
        const CameraBackground b = cameraBackground({.cameraOn = true,
                                                     .hasSession = true,
                                                     .cameraDim = 0.55,
                                                     .videoModeRaw = c.mode,
                                                     .previewInPlayback = c.previewInPlayback,
                                                     .recording = c.recording,
                                                     .previewCell = image::UnitRect{0, 0, 0.5, 0.5},
                                                     .tapeWidth = 252,
                                                     .tapeHeight = 448});
        ASSERT_TRUE(b.showsCamera);
        EXPECT_EQ(b.dim, 0.55);
        // The sizes must agree before the loop, which indexes b.layers by the expected count. A
        // plain EXPECT would carry on and read past the end of a shorter list.
        ASSERT_EQ(b.layers.size(), c.kinds.size());
        for (std::size_t i = 0; i < c.kinds.size(); ++i) {
            EXPECT_EQ(b.layers[i].kind, c.kinds[i]) << "layer " << i;
            EXPECT_EQ(b.layers[i].opacity, b.layers[i].kind == Kind::live ? c.o : 1.0) << "layer " << i;
        }
    }
}

TEST(CameraBackground, GroundColourUnlessTheCameraIsOnAndHasASession) {
    const struct {
        bool cameraOn, hasSession, shows;
    } cases[] = {{false, false, false}, {false, true, false}, {true, false, false}, {true, true, true}};
    for (const auto& c : cases) {
        const CameraBackground b = cameraBackground({.cameraOn = c.cameraOn, .hasSession = c.hasSession});
        EXPECT_EQ(b.showsCamera, c.shows) << "on " << c.cameraOn << " session " << c.hasSession;
        if (!c.shows) {
            // A hidden camera leaves the whole value equal to a default one, so no dim, aspect or
            // layer from the input may remain in it.
            EXPECT_EQ(b, CameraBackground{});
        }
    }
}

TEST(CameraBackground, MosaicCellFromBottomLeftOriginAndAspectOfAFlatTape) {
    // Helper that changes only the cell and the tape's size. previewInPlayback is left at its
    // default because only positions are checked here, not opacity.
    const auto mosaic = [](std::optional<image::UnitRect> cell, int w, int h) {
        return cameraBackground({.cameraOn = true,
                                 .hasSession = true,
                                 .videoModeRaw = "mosaic",
                                 .previewCell = cell,
                                 .tapeWidth = w,
                                 .tapeHeight = h});
    };
    const double W = 252, H = 448;
    const CameraBackground b = mosaic(image::UnitRect{0.5, 0, 0.5, 0.5}, 252, 448);
    EXPECT_EQ(layerRect(b.layers[0], W, H), (VideoRect{0, 0, W, H}));  // the playback, full size
    // The cell counts y from the bottom and the layer's rectangle counts it from the top, so the
    // top edge is 1 - y - height. Here that is 1 - 0 - 0.5 = 0.5, which puts the preview at (126,
    // 224) with size 126 × 224, the bottom right quarter.
    EXPECT_EQ(layerRect(b.layers[1], W, H), (VideoRect{W / 2, H / 2, W / 2, H / 2}));
    // The same flip for a cell in the upper half: 1 - 0.5 - 0.5 = 0, so the preview starts at the
    // top left corner.
    EXPECT_EQ(layerRect(mosaic(image::UnitRect{0, 0.5, 0.5, 0.5}, 252, 448).layers[1], W, H),
              (VideoRect{0, 0, W / 2, H / 2}));
    // Before the first tick the cell is empty: the preview has no size.
    const VideoRect none = layerRect(mosaic(std::nullopt, 252, 448).layers[1], W, H);
    // Only the size is checked, since the position of an empty rectangle doesn't matter.
    EXPECT_EQ(none.width, 0);
    EXPECT_EQ(none.height, 0);

    EXPECT_DOUBLE_EQ(b.aspect, 252.0 / 448);
    // A tape height of 0 is counted as 1, so the aspect is 252 / 1 and stays finite instead of
    // dividing by zero.
    EXPECT_EQ(mosaic(std::nullopt, 252, 0).aspect, 252);
}

TEST(CameraBackground, EveryLayerIsFittedInsideTheWindowAtTheTapesAspectInEveryMode) {
    // A 16:10 tape (the screen's aspect) in windows of other shapes: the video is fitted and
    // centred, the ground shows beside it, and no layer (no mosaic cell) leaves the window.
    const struct {
        const char* shape;
        double W, H;
        // Where the fitted video must lie. The tape's aspect is 1280 / 800 = 1.6, so 1024 wide
        // gives 1024 / 1.6 = 640 high with bars of (768 - 640) / 2 = 64. In the wide window the
        // height is the limit: 600 × 1.6 = 960, with bars of (1600 - 960) / 2 = 320.
        VideoRect video;
    } windows[] = {
        {"4:3", 1024, 768, {0, 64, 1024, 640}},    // bars top and bottom
        {"tall", 600, 900, {0, 262.5, 600, 375}},  // bars top and bottom
        {"wide", 1600, 600, {320, 0, 960, 600}},   // bars left and right
        {"exact", 1280, 800, {0, 0, 1280, 800}},   // the tape's own shape
    };
    // Mosaic cells, origin at the bottom left: the first take's (top left on screen) and the last's.
    const image::UnitRect firstCell{0, 0.5, 0.5, 0.5}, lastCell{0.5, 0, 0.5, 0.5};
    // Only mosaic uses the cell. The live and burn rows pass one as well, to show that their live
    // layer still fills the whole video.
    const struct {
        const char* mode;
        image::UnitRect cell;
        VideoRect live;  // the live layer, in units of the video (top-left origin)
    } modes[] = {
        {"live", firstCell, {0, 0, 1, 1}},
        {"burn", firstCell, {0, 0, 1, 1}},
        {"mosaic", firstCell, {0, 0, 0.5, 0.5}},
        {"mosaic", lastCell, {0.5, 0.5, 0.5, 0.5}},
    };
    for (const auto& w : windows) {
        for (const auto& m : modes) {
            SCOPED_TRACE(std::string(w.shape) + " " + m.mode);
            const CameraBackground b = cameraBackground({.cameraOn = true,
                                                         .hasSession = true,
                                                         .videoModeRaw = m.mode,
                                                         .previewInPlayback = true,
                                                         .previewCell = m.cell,
                                                         .tapeWidth = 1280,
                                                         .tapeHeight = 800});
            const std::vector<VideoRect> rects = layerRectsInWindow(b, w.W, w.H);
            // One rectangle must come back for each layer, in the same order, because the loop
            // reads rects[i] and b.layers[i] as a pair.
            ASSERT_EQ(rects.size(), b.layers.size());
            for (std::size_t i = 0; i < rects.size(); ++i) {
                const VideoRect& r = rects[i];
                EXPECT_GE(r.x, 0) << "layer " << i;
                EXPECT_GE(r.y, 0) << "layer " << i;
                // The 1e-9 allows for rounding, as an edge is the sum of a scaled offset and a
                // scaled size and may land a hair beyond the window.
                EXPECT_LE(r.x + r.width, w.W + 1e-9) << "layer " << i;
                EXPECT_LE(r.y + r.height, w.H + 1e-9) << "layer " << i;
                // The live layer's unit rectangle is scaled by the fitted video and then moved by
                // its offset, not scaled by the window. For the last cell in the 4:3 window, x is
                // 0.5 × 1024 = 512 and y is 64 + 0.5 × 640 = 384, with size 512 × 320. It ends at
                // 704, where the lower bar begins.
                const VideoRect expected =
                    b.layers[i].kind == Kind::playback
                        ? w.video
                        : VideoRect{w.video.x + m.live.x * w.video.width, w.video.y + m.live.y * w.video.height,
                                    m.live.width * w.video.width, m.live.height * w.video.height};
                EXPECT_NEAR(r.x, expected.x, 1e-9) << "layer " << i;
                EXPECT_NEAR(r.y, expected.y, 1e-9) << "layer " << i;
                EXPECT_NEAR(r.width, expected.width, 1e-9) << "layer " << i;
                EXPECT_NEAR(r.height, expected.height, 1e-9) << "layer " << i;
            }
        }
    }
    // No usable aspect or window: the whole window, never a negative size.
    EXPECT_EQ(fitVideo(0.0, 1000, 800), (VideoRect{0, 0, 1000, 800}));
    // NaN needs its own check: each ordered comparison with it is false, so a guard such as aspect
    // <= 0 alone would let it through.
    EXPECT_EQ(fitVideo(NAN, 1000, 800), (VideoRect{0, 0, 1000, 800}));
    // A negative width becomes 0 while the height is kept, so the result is empty but never
    // inverted.
    EXPECT_EQ(fitVideo(1.6, -5, 800), (VideoRect{0, 0, 0, 800}));
}

// ---- The face with its camera ----

struct CameraFace : ::testing::Test {
    testing::TempRoot root;
    defaults::MemorySettings store, shared;
    testing::EngineHarness h;
    // A reference into the harness, so h has to be declared before it; members are built in the
    // order they are declared.
    AudioEngine& engine = h.engine;
    QuorVaneShared registry;
    TavrelLibrary library{shared, registry, dispatch::mainQueue()};
    TRTrainingStore training{TRTraining::tracks(), shared, std::nullopt, "1.0.1", dispatch::mainQueue()};
    TRWhatsNewStore whatsNew{TRWhatsNew::releases(), shared, "1.0.1",
                             [] { return std::optional<std::string>("1.0.0"); }};
    // The camera object itself moves into the passthrough below. This shared state is the handle
    // the test keeps for pushing frames into it.
    std::shared_ptr<PushedFrameCamera::Shared> pushed = std::make_shared<PushedFrameCamera::Shared>();
    // Declared before the model and therefore destroyed after it. It also outlives a model that a
    // test resets early, which the burn target test depends on.
    video::CameraPassthrough passthrough{std::make_unique<PushedFrameCamera>(pushed), dispatch::mainQueue()};
    std::unique_ptr<ContentViewModel> model;

    void SetUp() override {
        ContentViewModel::Deps deps =
            testing::faceDeps(engine, store, library, training, whatsNew, *dispatch::systemClock());
        // The camera and the screen are put in before the deps are moved into the model; after the
        // move this local no longer holds them.
        deps.camera = std::make_unique<PassthroughFaceCamera>(passthrough);
        // The tape is 448 high with its width taken from the screen's aspect: 448 × 252 / 448 =
        // 252. The tape therefore has exactly this size, and the pixel positions below count on
        // it.
        deps.screen = {252, 448};
        model = std::make_unique<ContentViewModel>(std::move(deps));
    }
    void TearDown() override {
        // The model goes first, so that whatever its destruction leaves on the main queue is
        // discarded too. The queue is shared by the whole process, and leftovers could otherwise
        // run in a later test against objects that are gone.
        model.reset();
        dispatch::mainQueue().discardAll();
    }
    void settle() {
        // Work can go back and forth: the session queue posts to the main queue, and a main block
        // may start session work again. The two are therefore drained in turn until a pump finds
        // nothing to run.
        do passthrough.waitForSessionQueue();
        while (dispatch::mainQueue().pump() > 0);
    }
    void deliver(const image::ImageRef& frame) { PushedFrameCamera::deliver(*pushed, frame); }
};

TEST_F(CameraFace, TheCameraLayerShowsFromTheSessionOnKeepsWhileStoppedAndGoesWithTheSwitch) {
    store.set(keys::kCameraPassthrough, true);
    model->beginFrame();
    // The switch alone is not enough, since the background also needs a session, and that only
    // exists once the device has been started.
    EXPECT_FALSE(model->camera().cameraBackground().showsCamera);  // on, but nothing opened yet

    model->camera().device().start("");
    settle();
    ASSERT_TRUE(model->camera().device().running());
    EXPECT_TRUE(model->camera().cameraBackground().showsCamera);

    model->camera().device().stop();
    settle();
    // Showing the camera depends on the session and not on running(), so the layer stays after a
    // stop.
    EXPECT_TRUE(model->camera().cameraBackground().showsCamera);

    store.set(keys::kCameraPassthrough, false);
    // The background goes by the frame's copy of the settings, so a changed switch takes effect
    // after the next beginFrame.
    model->beginFrame();
    EXPECT_FALSE(model->camera().cameraBackground().showsCamera);
}

TEST_F(CameraFace, LivePreviewCoversTheTapeTintsWithDuotoneAndIsMadeOncePerFrame) {
    model->beginFrame();
    EXPECT_EQ(model->camera().livePreview()(), nullptr);  // no frame yet
    model->camera().device().start("");
    settle();

    // A 4:3 frame, red on the left half and blue on the right: covering the 252 × 448 tape it
    // is cropped to its middle, so the tape's left edge is red and its right edge blue.
    std::vector<std::uint8_t> px(64 * 48 * 4);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            std::uint8_t* p = &px[(y * 64 + x) * 4];
            // The bytes are in the order blue, green, red, alpha: the left half sets p[2] and the
            // right half p[0].
            p[0] = x < 32 ? 0 : 255, p[1] = 0, p[2] = x < 32 ? 255 : 0, p[3] = 255;
        }
    deliver(image::Image::fromBGRA(64, 48, 64 * 4, px.data()));
    const video::PictureProvider live = model->camera().livePreview();
    const image::ImageRef picture = live();
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->width(), 252);
    EXPECT_EQ(picture->height(), 448);
    // The frame is scaled by 448 / 48, about 9.33, and the 252 columns of the tape then show 27
    // source columns, from 18.5 to 45.5. The colour change at column 32 falls in the middle, so x
    // = 2 is still red and x = 249 is blue. Pixel lists blue first, as the buffer does.
    EXPECT_EQ(picture->pixel(2, 224), (image::Pixel{0, 0, 255, 255}));
    EXPECT_EQ(picture->pixel(249, 224), (image::Pixel{255, 0, 0, 255}));
    EXPECT_EQ(live(), picture) << "the same frame is not made again";

    store.set(keys::kDuotone, true);
    model->beginFrame();
    const image::ImageRef tinted = model->camera().livePreview()();
    ASSERT_NE(tinted, nullptr);
    EXPECT_NE(tinted, picture);
    EXPECT_NE(tinted->pixel(2, 224), picture->pixel(2, 224));
    // No beginFrame follows: the mix is read when the picture is made and isn't part of the
    // frame's settings copy, so the kept picture must also be dropped when the mix changes.
    model->mixer().fxMixBinding().set(0.25f);
    EXPECT_NE(model->camera().livePreview()()->pixel(2, 224), tinted->pixel(2, 224)) << "the hue follows the mix";

    deliver(image::Image::filled(64, 48, {0, 1, 0, 1}));
    EXPECT_NE(model->camera().livePreview()(), tinted);
}

TEST_F(CameraFace, TheBurnTargetLayersFramesIntoTheTapeAndGoesWithTheFace) {
    model->camera().device().start("");
    settle();
    const std::shared_ptr<video::VideoLoop> tape = model->camera().videoLoopRef();
    // The baseline count, which includes this local reference. The checks below compare with it to
    // see whether the camera holds the tape as well.
    const long held = tape.use_count();
    // The aliasing constructor with an empty owner gives a pointer that owns nothing and never
    // deletes the engine. The fixture's harness stays the owner and must outlive each burn context
    // made from it.
    const std::shared_ptr<AudioEngine> engineRef(std::shared_ptr<void>(), &engine);
    model->camera().device().setBurnTarget(video::makeBurnContext(true, {.mode = video::VideoMode::burn}, engineRef,
                                                                  tape, std::make_shared<video::LapSync>(),
                                                                  std::make_shared<video::SlotGate>()));
    EXPECT_GT(tape.use_count(), held);

    engine.setLayering(true);
    deliver(image::Image::filled(64, 48, {1, 0, 0, 1}));
    testing::drainTape(*tape);
    EXPECT_TRUE(tape->hasContent());
    EXPECT_EQ(model->camera().playbackPicture()()->pixel(10, 10), (image::Pixel{0, 0, 255, 255}));

    // No target: the live picture only.
    model->camera().device().setBurnTarget(std::nullopt);
    // Exactly the baseline again: clearing the target releases the camera's reference to the tape.
    EXPECT_EQ(tape.use_count(), held);

    // Installed again so that the model goes while a target is set. The passthrough lives on, so
    // the model has to clear the target itself; the one reference left is then the local one.
    model->camera().device().setBurnTarget(video::makeBurnContext(true, {.mode = video::VideoMode::burn}, engineRef,
                                                                  tape, std::make_shared<video::LapSync>(),
                                                                  std::make_shared<video::SlotGate>()));
    model.reset();
    EXPECT_EQ(tape.use_count(), 1) << "the camera still holds the gone face's tape";
}

TEST_F(CameraFace, TheViewDrawsTheCameraBehindTheColumnAndTheAudioSheetCarriesTheVideoSection) {
    store.set(keys::kCameraPassthrough, true);
    // An id that is not in the test camera's device list, which holds only cam-1.
    store.set(keys::kCameraDeviceID, std::string("gone"));
    model->camera().device().start("");
    settle();
    deliver(image::Image::filled(64, 48, {1, 0, 0, 1}));
    FaceGuide guide({&training, &whatsNew, {}, "1.0.1", "1", true, &dispatch::mainQueue()});
    // Closes the release notes, which would otherwise lie over the face.
    whatsNew.dismiss();
    {
        ContentView view(*model, guide);
        ui::HeadlessFrame frame(ImVec2(1024, 768));
        frame.frame([&] { view.draw(); });
        // A headless frame has no GL context: the live layer's view counts it and draws nothing.
        EXPECT_EQ(model->camera().burnStats().line(), "draws 1 painted 0 blank 0 nodrawable 1");

        model->showSettings = true;
        frame.frame([&] { view.draw(); });
        frame.frame([&] { view.draw(); });
        // The section came on screen: the stored camera that is gone was replaced.
        EXPECT_EQ(store.stringForKey(keys::kCameraDeviceID), "cam-1");
        EXPECT_EQ(model->camera().videoSettings().cameras(),
                  (std::vector<camera::CameraDevice>{{"cam-1", "TEST CAM"}}));
    }
    // The settings sheet was still open when the view went out of scope, so the model is told here
    // that the video section is closed.
    model->camera().videoSettingsClosed();
}

}  // namespace
}  // namespace tavrel
