/*
 * Drives the camera settings model over in-memory settings and a main queue on a manual clock, so
 * no camera is needed. The fixture hands the model callbacks that read its own fields; a test
 * changes a field, calls the model or advances the clock, then checks the store and the texts.
 * Each test makes its model first and calls appear() before it relies on stored or default values.
 */
#include <gtest/gtest.h>

#include "Tavrel/face/SettingsKeys.h"
#include "Tavrel/face/VideoPassthroughSettingsModel.h"
#include "platform/dispatch/ManualClock.h"

namespace tavrel {
namespace {

using Model = VideoPassthroughSettingsModel;

struct SettingsFixture : ::testing::Test {
    defaults::MemorySettings settings;
    dispatch::MainQueue main{std::make_shared<dispatch::ManualClock>()};
    std::vector<video::CameraLens> lenses{{"cam-a", "CAM A"}, {"cam-b", "CAM B"}};
    std::uint64_t frames = 0;
    bool attached = true;
    std::optional<std::string> problem;
    int tapeReads = 0;

    // The callbacks capture the fixture, so a field changed after make() shows at the model's next
    // read, without building a new model.
    std::unique_ptr<Model> make() {
        return std::make_unique<Model>(Model::Services{settings, [this] { return lenses; }, [this] { return frames; },
                                                       [this] { return attached; }, [this] { return problem; },
                                                       [this] {
                                                           // Counts the calls, which lets a test tell how many
                                                           // refreshes ran.
                                                           ++tapeReads;
                                                           return std::string("slots 0/360");
                                                       },
                                                       main});
    }
};

TEST_F(SettingsFixture, OpeningStoresAKnownCameraEvenWithTheCameraOff) {
    const struct {
        std::vector<video::CameraLens> lenses;
        std::optional<std::string> stored;
        std::string expected;
    } cases[] = {
        {{{"cam-a", "A"}, {"cam-b", "B"}}, std::nullopt, "cam-a"},
        {{{"cam-a", "A"}, {"cam-b", "B"}}, "cam-b", "cam-b"},
        {{{"cam-a", "A"}}, "unplugged", "cam-a"},
        {{}, "unplugged", ""},
    };
    // Nothing stored takes the first lens, a stored id still in the list stays, and an unknown one
    // gives way to the first lens, or to empty text when there is no lens.
    for (const auto& c : cases) {
        if (c.stored)
            settings.set(keys::kCameraDeviceID, *c.stored);
        else
            settings.removeObject(keys::kCameraDeviceID);
        // Has to be in place before appear(), which picks the camera from this list.
        lenses = c.lenses;
        auto model = make();
        model->appear();
        EXPECT_EQ(settings.stringForKey(keys::kCameraDeviceID), c.expected);
        EXPECT_FALSE(model->cameraOn());
    }
}

TEST_F(SettingsFixture, RowsFollowTheSwitchAndTheMode) {
    auto model = make();
    model->appear();
    EXPECT_FALSE(model->cameraOn());
    model->setCameraOn(true);
    EXPECT_EQ(settings.boolForKey(keys::kCameraPassthrough), true);
    EXPECT_EQ(model->cameraOptions().front(), (std::pair<std::string, std::string>{"CAM A", "cam-a"}));

    // "BURN" is in the list because the mode is matched by case: just the lower-case "burn" shows
    // the blend row.
    for (const char* mode : {"live", "mosaic", "BURN", "smear"}) {
        model->setVideoMode(mode);
        EXPECT_FALSE(model->showsBlend()) << mode;
    }
    model->setVideoMode("burn");
    EXPECT_TRUE(model->showsBlend());
    EXPECT_EQ(Model::modeOptions()[0].first, "LIVE  \u2014  camera only, nothing recorded");
    EXPECT_EQ(Model::blendOptions()[1].second, "lighten");
}

TEST_F(SettingsFixture, PercentagesCutTowardZeroAndSlidersKeepTheirRanges) {
    const struct {
        double value;
        const char* text;
    } cases[] = {{0.55, "55%"}, {0.999, "99%"}, {0.29, "28%"}, {0, "0%"}, {1, "100%"}};
    // 0.29 * 100 is 28.999… in a double, so cutting gives 28 where rounding would give 29; 0.999
    // likewise stays at 99.
    for (const auto& c : cases) EXPECT_EQ(Model::percent(c.value), c.text) << c.value;

    auto model = make();
    model->appear();
    // Nothing is stored yet, so these are the defaults, 0.55 and 0.5.
    EXPECT_EQ(model->dimText(), "Dim  55%");
    EXPECT_EQ(model->imprintText(), "Imprint  50%");
    model->setCameraDim(1.0);
    model->setFaceOpacity(0.0);
    model->setBurnOpacity(0.0);
    // The setters clamp before they store: 1.0 becomes 0.9 for the dim, and 0.0 becomes 0.15 and
    // 0.05 for the two opacities.
    EXPECT_DOUBLE_EQ(settings.doubleForKey(keys::kCameraDim), 0.9);
    EXPECT_DOUBLE_EQ(settings.doubleForKey(keys::kFaceOpacity), 0.15);
    EXPECT_DOUBLE_EQ(settings.doubleForKey(keys::kBurnOpacity), 0.05);
    // A stored value outside a slider's range shows as it is.
    settings.set(keys::kCameraDim, 0.95);
    // The value went into the store past setCameraDim, which would have cut it to 0.9, so the
    // model has to read it again.
    model->readSettings();
    EXPECT_EQ(model->dimText(), "Dim  95%");
}

TEST_F(SettingsFixture, DiagnosticsRefreshTwiceASecondOnlyWhileShownWithTheCameraOn) {
    auto model = make();
    model->appear();
    main.advanceAndPump(2);
    EXPECT_EQ(tapeReads, 0);  // camera off: no diagnostics on screen

    model->setCameraOn(true);
    EXPECT_EQ(model->diagLine(), "");  // empty until the first refresh
    frames = 42;
    attached = false;
    // Half a second is one refresh period, so each such step adds one tape read, two by the end of
    // this part.
    main.advanceAndPump(0.5);
    EXPECT_EQ(model->diagLine(), "camera frames 42  \u26a0 OUTPUT NOT ATTACHED");
    EXPECT_EQ(model->tapeDiag(), "slots 0/360");
    EXPECT_TRUE(model->diagnosticsInRed());
    attached = true;
    main.advanceAndPump(0.5);
    EXPECT_EQ(model->diagLine(), "camera frames 42");
    EXPECT_EQ(tapeReads, 2);

    model->disappear();
    main.advanceAndPump(2);
    EXPECT_EQ(tapeReads, 2);
    model->appear();
    // The camera was still on when the model reappeared; switching it off before half a second
    // passes leaves no refresh to run.
    model->setCameraOn(false);
    main.advanceAndPump(2);
    EXPECT_EQ(tapeReads, 2);

    problem = "No usable camera on this device.";
    model->readSettings();
    EXPECT_EQ(model->problem(), problem);
}

}  // namespace
}  // namespace tavrel
