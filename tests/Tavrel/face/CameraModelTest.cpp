// The camera and video tape on their own, over a stepped engine, a logging camera and a frame's
// settings the test writes: the tick's steps, the change handlers and the model's going.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Tavrel/engine/EngineHarness.h"
#include "Tavrel/face/CameraModel.h"
#include "Tavrel/face/LoggingCamera.h"
#include "Tavrel/guide/TRTraining.h"
#include "platform/defaults/Settings.h"
#include "platform/dispatch/MainQueue.h"

namespace tavrel {
namespace {

using testing::LoggingCamera;

struct Camera : ::testing::Test {
    testing::EngineHarness h;
    defaults::MemorySettings store, shared;
    TRTrainingStore training{TRTraining::tracks(), shared, std::nullopt, "1.0.1", dispatch::mainQueue()};
    FaceSettings frame;  // the face's copy of this frame's settings
    float mix = 0.5f;
    LoggingCamera* camera = nullptr;
    std::unique_ptr<CameraModel> model;

    CameraModel& make() {
        auto fake = std::make_unique<LoggingCamera>();
        camera = fake.get();
        model = std::make_unique<CameraModel>(CameraModel::Deps{.engine = h.engine,
                                                                .store = store,
                                                                .mainQueue = dispatch::mainQueue(),
                                                                .training = training,
                                                                .settings = frame,
                                                                .effectMix = [this] { return mix; },
                                                                .camera = std::move(fake),
                                                                .screen = {1280, 800},
                                                                .tapeQueue = nullptr});
        return *model;
    }
    void TearDown() override {
        model.reset();
        dispatch::mainQueue().discardAll();
    }
    std::vector<std::string> calls() const { return *camera->calls; }
};

// Supervision, tick by tick: a camera that is on but not running is started on every 30th tick
// until it runs or reports a problem; one that is off but running is stopped.
TEST_F(Camera, SupervisionRetriesOnTheThirtiethTickUntilItRunsOrFailsAndStopsItWhenOff) {
    CameraModel& m = make();
    frame.cameraOn = true;
    frame.cameraDeviceID = "usb-cam";
    for (int i = 0; i < 29; ++i) m.superviseCamera();
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(m.cameraRetry(), 29);
    m.superviseCamera();
    EXPECT_EQ(calls(), std::vector<std::string>{"start usb-cam"});
    EXPECT_EQ(m.cameraRetry(), 0);

    for (int i = 0; i < 10; ++i) m.superviseCamera();
    camera->failure = "Camera access denied";
    m.superviseCamera();
    EXPECT_EQ(m.cameraRetry(), 0) << "a problem ends the retries";
    for (int i = 0; i < 60; ++i) m.superviseCamera();
    EXPECT_EQ(calls().size(), 1u);

    camera->failure.reset();
    camera->isRunning = true;
    frame.cameraOn = false;
    m.superviseCamera();
    EXPECT_EQ(calls().back(), "stop");
}

// Takes come from the readout: the first recording begins take 1, each lap after it another.
// The second take ticks "first-layer"; a take in mosaic mode with the camera on ticks "mosaic".
TEST_F(Camera, TakesFollowTheLapsAndTickTheirTraining) {
    CameraModel& m = make();
    EngineReadout r;
    r.layering = true;
    m.followTakes(r);
    EXPECT_EQ(m.takeClock().takes, 1);
    EXPECT_FALSE(training.done().count("first-layer"));
    r.loopFrames = 48000;  // the first lap closed
    r.lapCount = 1;
    m.followTakes(r);
    EXPECT_EQ(m.takeClock().takes, 2);
    EXPECT_TRUE(training.done().count("first-layer"));
    EXPECT_FALSE(training.done().count("mosaic")) << "live mode";

    frame.videoModeRaw = "mosaic";
    m.followTakes(r);
    EXPECT_FALSE(training.done().count("mosaic")) << "no new lap, no new take";
    r.lapCount = 2;
    m.followTakes(r);
    EXPECT_FALSE(training.done().count("mosaic")) << "camera off";
    frame.cameraOn = true;
    r.lapCount = 3;
    m.followTakes(r);
    EXPECT_EQ(m.takeClock().takes, 4);
    EXPECT_TRUE(training.done().count("mosaic"));

    m.resetLayers();
    EXPECT_EQ(m.takeClock().takes, 0);
}

// The handlers see the frame's settings as the face left them: nothing for the first values;
// a video setting installs the burn handler anew, the mix only while duotone tints; the switch
// starts (ticking "camera") or stops; a device change rebuilds only a running camera's session.
TEST_F(Camera, ChangeHandlersFollowTheFramesSettingsAndTheModelTakesItsHandlerAwayBeforeStopping) {
    CameraModel& m = make();
    m.watchSettings();
    EXPECT_TRUE(calls().empty()) << "the first values are only remembered";

    frame.cameraOn = true;
    frame.cameraDeviceID = "cam-2";  // the camera is off: the next start opens it
    m.watchSettings();
    EXPECT_EQ(calls(), (std::vector<std::string>{"start cam-2", "burn none"}));
    EXPECT_TRUE(training.done().count("camera"));

    camera->calls->clear();
    mix = 0.75f;
    m.watchSettings();
    EXPECT_TRUE(calls().empty()) << "no tint, no new handler";
    frame.videoModeRaw = "burn";
    m.watchSettings();
    ASSERT_EQ(calls(), std::vector<std::string>{"burn"});
    EXPECT_EQ(camera->target->tape, m.videoLoopRef());
    EXPECT_EQ(camera->target->params.hue, 0.75);
    frame.duotone = true;
    m.watchSettings();
    EXPECT_EQ(calls().size(), 2u);
    EXPECT_TRUE(camera->target->params.duotone);
    mix = 0.25f;
    m.watchSettings();
    EXPECT_EQ(calls().size(), 3u) << "the tint's hue follows the mix";
    EXPECT_EQ(camera->target->params.hue, 0.25);

    camera->calls->clear();
    camera->isRunning = true;
    frame.cameraDeviceID = "cam-3";
    m.watchSettings();
    EXPECT_EQ(calls(), (std::vector<std::string>{"stop", "discard", "session cam-3"}));

    const auto log = camera->calls;
    model.reset();
    ASSERT_GE(log->size(), 2u);
    EXPECT_EQ((*log)[log->size() - 2], "burn none");
    EXPECT_EQ(log->back(), "stop");
}

}  // namespace
}  // namespace tavrel
