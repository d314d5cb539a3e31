// The main face headless: its model on a stepped engine and a manual clock, its view in headless
// frames.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Tavrel/engine/EngineHarness.h"
#include "Tavrel/engine/EngineTestAccess.h"
#include "Tavrel/face/ContentView.h"
#include "Tavrel/face/ContentViewModel.h"
#include "Tavrel/face/FaceFixture.h"
#include "Tavrel/face/FaceGuide.h"
#include "Tavrel/face/SettingsKeys.h"
#include "Tavrel/family/FamilyTestRoot.h"
#include "Tavrel/guide/TRWhatsNew.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/ui/HeadlessFrame.h"
#include "platform/ui/Presenters.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;

using testing::CountingSettings;
using testing::Face;
using testing::FakeCamera;

// ---- Settings keys ----

TEST_F(Face, EmptyStoreGivesEveryDefaultReadsEachKeyOncePerFrameAndWritesNothing) {
    ContentViewModel& m = make();
    // Cleared after make(), so that reads made while building the model don't count towards the
    // frame's one read per key.
    store.reads.clear();
    m.beginFrame();
    for (const char* key :
         {keys::kCameraPassthrough, keys::kCameraDim, keys::kFaceOpacity, keys::kCameraDeviceID, keys::kBurnBlend,
          keys::kBurnOpacity, keys::kVideoMode, keys::kPreviewInPlayback, keys::kDuotone, keys::kWholePass})
        EXPECT_EQ(store.reads[key], 1) << key;
    // The ten keys above are the whole set; an eleventh entry would mean that the frame reads a
    // setting not listed here.
    EXPECT_EQ(store.reads.size(), 10u);

    const FaceSettings& s = m.settings();
    EXPECT_FALSE(s.cameraOn);
    EXPECT_EQ(s.cameraDim, 0.55);
    EXPECT_EQ(s.faceOpacity, 0.55);
    EXPECT_EQ(s.cameraDeviceID, "");
    EXPECT_EQ(s.burnBlendRaw, "imprint");
    EXPECT_EQ(s.burnOpacity, 0.5);
    EXPECT_EQ(s.videoModeRaw, "live");
    EXPECT_TRUE(s.previewInPlayback);
    EXPECT_FALSE(s.duotone);
    EXPECT_TRUE(s.wholePass);
    EXPECT_TRUE(m.transport().monitor().value());
    EXPECT_TRUE(m.transport().playing().value());
    EXPECT_TRUE(m.transport().overdubMode().value());
    EXPECT_TRUE(m.mixer().fxEnabled());
    EXPECT_EQ(m.mixer().gain().value(), 1.0f);
    EXPECT_EQ(m.mixer().pan().value(), 0.0f);
    EXPECT_EQ(m.mixer().fxMix(), 0.5f);

    // 61 ticks go past both the camera's retry at 30 and the once in 60 ticks boundary for
    // autosave and diagnostics, so a write from any of those steps would show.
    tick(61);  // the tick reads the frame's copy, and writes no setting either
    EXPECT_TRUE(store.writes.empty());
    // The write log and the stored contents are both checked: defaults must come from reading and
    // never be filled into the store.
    EXPECT_TRUE(store.dictionaryRepresentation().empty());
}

TEST_F(Face, UnknownModeAndBlendTextsReadAsTheirDefaultCaseAndStayAsStored) {
    store.set(keys::kVideoMode, std::string("kaleidoscope"));
    store.set(keys::kBurnBlend, std::string("glow"));
    // Drops the two writes just made by the test itself, so that the log shows only what the model
    // writes.
    store.writes.clear();
    ContentViewModel& m = make();
    m.beginFrame();
    EXPECT_EQ(m.settings().videoMode(), video::VideoMode::live);
    EXPECT_EQ(m.settings().burnBlend(), video::BurnBlend::imprint);
    EXPECT_EQ(m.settings().videoModeRaw, "kaleidoscope");  // the diagnostics show it as stored
    EXPECT_TRUE(store.writes.empty());
    EXPECT_EQ(store.stringForKey(keys::kVideoMode), "kaleidoscope");
}

TEST_F(Face, TapeIsSizedFromTheScreensAspectAndAZeroHeightCountsAsOne) {
    EXPECT_EQ(tapeAspect({1280, 0}), 1280.0);
    EXPECT_EQ(tapeAspect({1280, 800}), 1.6);
    // A zero height is divided as 1, so {3, 0} has aspect 3 and {0, 0} has aspect 0. The second
    // would give a tape without width, which is why a lower limit is checked below.
    for (const ScreenSize screen : {ScreenSize{1280, 800}, ScreenSize{3, 0}, ScreenSize{0, 0}, ScreenSize{1, 1}}) {
        ContentViewModel& m = make(screen);
        EXPECT_EQ(m.camera().videoLoop().height, 448);
        EXPECT_EQ(m.camera().videoLoop().width, video::VideoLoop::widthFor(tapeAspect(screen)));
        // The width has to be even and at least 2 for every screen, even one without any size.
        EXPECT_EQ(m.camera().videoLoop().width % 2, 0);
        EXPECT_GE(m.camera().videoLoop().width, 2);
    }
    // The aspect of 3 times the height of 448 gives 1344.
    EXPECT_EQ(make({3, 0}).camera().videoLoop().width, 1344);
}

TEST_F(Face, AWriteThroughASettingsBindingShowsOnTheNextFrame) {
    ContentViewModel& m = make();
    m.beginFrame();
    // Another screen bound to the same key (the video settings) turns the camera on.
    ui::Binding<bool> elsewhere{[&] { return store.boolForKey(keys::kCameraPassthrough); },
                                [&](bool on) { store.set(keys::kCameraPassthrough, on); }};
    elsewhere.set(true);
    // The store has changed, but the frame's copy has not: code that runs within one frame sees
    // the same settings throughout.
    EXPECT_FALSE(m.settings().cameraOn);
    m.beginFrame();
    EXPECT_TRUE(m.settings().cameraOn);
    // QUANT writes only its setting.
    m.wholePassBinding().set(false);
    EXPECT_EQ(store.object(keys::kWholePass), defaults::DefaultsValue(false));
    m.beginFrame();
    EXPECT_FALSE(m.settings().wholePass);
}

TEST_F(Face, MonitorReachesTheEngineOnChangeButNotForItsFirstValue) {
    // Set against the face's own default, which is on, so that a face passing on its first value
    // would be noticed.
    engine.setMonitorOn(false);
    ContentViewModel& m = make();
    m.beginFrame();
    EXPECT_FALSE(engine.monitorOn()) << "the first value seen is not a change";
    m.monitorBinding().set(false);
    // This beginFrame lets the face see the off value. Without it the binding would go from on to
    // off and back between two looks, and no change would reach the engine.
    m.beginFrame();
    m.monitorBinding().set(true);
    m.beginFrame();
    EXPECT_TRUE(engine.monitorOn());
}

// ---- Meters, logo, face opacity, what's new ----

// The tick's first step reads the meters (the mixer's own test covers what they show).
TEST_F(Face, TheTickReadsTheMetersIntoTheMixer) {
    ContentViewModel& m = make();
    EngineTestAccess::setPeak(engine, EngineTestAccess::Meter::inR, 1.0f);
    EngineTestAccess::setPeak(engine, EngineTestAccess::Meter::outL, 0.01f);
    tick();
    EXPECT_EQ(m.mixer().inputFill(1), 1.0f);
    // A peak of 0.01 is 20 × log10(0.01) = -40 dB, and a third is what a linear scale from -60 to
    // 0 dB gives for it: (60 - 40) / 60. Channel 0 is the left one and channel 1 the right.
    EXPECT_NEAR(m.mixer().outputFill(0), 1.0f / 3, 1e-6);
}

TEST_F(Face, PanelsAreOpaqueWithTheCameraOffAndAtFiftyFivePercentWithItOnAndNothingStored) {
    ContentViewModel& m = make();
    m.beginFrame();
    // With the camera off the panels are opaque although the opacity setting reads 0.55; that
    // setting only counts while the camera is on.
    EXPECT_EQ(m.faceOpacity(), 1.0);
    store.set(keys::kCameraPassthrough, true);
    m.beginFrame();
    EXPECT_EQ(m.faceOpacity(), 0.55);
    store.set(keys::kFaceOpacity, 0.05);
    m.beginFrame();
    // The stored 0.05 is raised to the floor of 0.15, so the panels cannot fade away altogether.
    EXPECT_EQ(m.faceOpacity(), 0.15);
}

TEST_F(Face, ClosingTheWhatsNewSheetByAnyMeansStoresTheVersion) {
    for (const bool byEscape : {true, false}) {
        // The first pass stores the version, and with that the notes would no longer be pending.
        // Removing the key gives the second pass the same start.
        shared.removeObject(TRWhatsNewStore::kKey);
        TRWhatsNewStore notes(TRWhatsNew::releases(), shared, "1.0.1",
                              [] { return std::optional<std::string>("1.0.0"); });
        ASSERT_TRUE(notes.pending);
        // This guide is built on the local notes store and not on the fixture's whatsNew, so
        // closing the sheet is seen on notes.pending.
        FaceGuide guide({&training, &notes, {}, "1.0.1", "1", true, &dispatch::mainQueue()});
        ui::HeadlessFrame frame(ImVec2(1024, 768));
        // The sheet has to be drawn once before the input, so that there is something on screen to
        // take the key or the tap.
        frame.frame([&] { guide.draw(); });
        if (byEscape)
            frame.pressKey(ImGuiKey_Escape);
        else
            frame.tap(0, ImVec2(512, 10));  // the dimmed area above the card
        frame.frame([&] { guide.draw(); });
        frame.frame([&] { guide.draw(); });
        EXPECT_FALSE(notes.pending) << byEscape;
        EXPECT_EQ(shared.stringForKey(TRWhatsNewStore::kKey), "1.0.1") << byEscape;
    }
}

TEST_F(Face, EscapeClosesTheInfoOverlayFromEitherPage) {
    for (const bool howTo : {false, true}) {
        FaceGuide guide({&training, &whatsNew, {}, "1.0.1", "1", true, &dispatch::mainQueue()});
        whatsNew.dismiss();  // no notes sheet above it
        ui::HeadlessFrame frame(ImVec2(1024, 768));
        guide.overlay().open();
        // Goes on to the second page. Escape there closes the overlay as a whole and does not lead
        // back to the first page.
        if (howTo) guide.overlay().tapRow(InfoOverlayModel::RowAction::howItWorks);
        frame.frame([&] { guide.draw(); });
        frame.pressKey(ImGuiKey_Escape);
        frame.frame([&] { guide.draw(); });
        EXPECT_FALSE(guide.overlay().isShown()) << howTo;
    }
}

// ---- The tick ----

TEST_F(Face, AutosaveRunsAtTheFirstBoundaryAfterRecordingAndDropEndWithALoop) {
    struct Case {
        const char* name;
        bool recordingAtBoundary, dropAtBoundary, loop;
        bool saved;
    };
    // The first case is the one that saves. Each of the others changes a single condition from it,
    // so a case that fails points to the condition that was not respected.
    for (const Case c :
         {Case{"idle with a loop", false, false, true, true}, Case{"still recording", true, false, true, false},
          Case{"DROP still held", false, true, true, false}, Case{"no loop", false, false, false, false}}) {
        // A fresh project for each case, so that a WAV saved by an earlier case isn't taken for
        // this one's.
        library.startNewProject();
        ContentViewModel& m = make();
        // The engine belongs to the fixture and carries its state from case to case, so recording
        // and loop length are put back first.
        engine.setLayering(false);
        EngineTestAccess::setLoopFrames(engine, 0);
        if (c.loop) giveLoop(4800);
        // Ticks that see the engine recording mark the loop dirty, even in the case without a
        // loop. That case therefore fails to save for want of a loop and not because nothing had
        // changed.
        engine.setLayering(true);
        tick(10);  // recorded: the loop is dirty
        ASSERT_TRUE(m.memory().loopDirty()) << c.name;
        engine.setLayering(c.recordingAtBoundary);
        m.transport().holdDrop(c.dropAtBoundary);
        // With the 10 ticks above this makes 59, and the next tick is the boundary at 60.
        tick(49);  // one before the boundary
        EXPECT_FALSE(library.currentWAVURL() && fs::exists(*library.currentWAVURL())) << c.name;
        tick();
        library.finishSaves();  // the save runs in the background
        const bool saved = library.currentWAVURL() && fs::exists(*library.currentWAVURL());
        EXPECT_EQ(saved, c.saved) << c.name;
        // The flag is cleared only by a save. A skipped boundary leaves it set, so that a later
        // one can still save the loop.
        EXPECT_EQ(m.memory().loopDirty(), !c.saved) << c.name;
        // The model goes before the next case changes the project and the engine beneath it.
        model.reset();
    }
}

TEST_F(Face, AFailedAutosaveKeepsTheLoopDirtyAndIsTriedAgainAtTheNextBoundary) {
    library.startNewProject();
    ContentViewModel& m = make();
    giveLoop(4800);
    m.memory().setLoopDirty(true);
    // A folder where the WAV goes: the save fails as on a full disk.
    const fs::path wav = library.wavURL(*library.currentID());
    // The folder has a child, so even a plain remove of the path fails and the save cannot clear
    // the way for its file.
    fs::create_directories(wav / "inside");
    tick(60);
    library.finishSaves();
    EXPECT_TRUE(m.memory().loopDirty());
    EXPECT_TRUE(library.takes().empty());

    fs::remove_all(wav);
    // Once the obstacle is gone the save is not tried at once: after 59 ticks the loop is still
    // dirty, and only the 60th, the next boundary, saves it.
    tick(59);
    EXPECT_TRUE(m.memory().loopDirty());
    tick();
    library.finishSaves();
    EXPECT_FALSE(m.memory().loopDirty());
    ASSERT_EQ(library.takes().size(), 1u);
    EXPECT_TRUE(fs::is_regular_file(wav));
}

TEST_F(Face, ProgressFollowsThePlayheadUnlessScrubbingAndIsFullDuringTheFirstTake) {
    ContentViewModel& m = make();
    tick();
    EXPECT_EQ(m.progress, 0.0);                  // empty and idle
    // A playhead that has moved while the loop length is 0 is how the face recognises the first
    // take. There is no length to divide by, so the strip is shown full.
    EngineTestAccess::setPlayhead(engine, 500);  // first take running, no loop yet
    tick();
    EXPECT_EQ(m.progress, 1.0);
    giveLoop(1000);
    EngineTestAccess::setPlayhead(engine, 250);
    tick();
    EXPECT_EQ(m.progress, 0.25);
    // 60 of 100 points is 0.6. Until scrubEnded, the tick must leave that value alone, although
    // the playhead moves to 900 of 1000 meanwhile.
    m.scrubChanged(60, 100);
    EngineTestAccess::setPlayhead(engine, 900);
    tick();
    EXPECT_EQ(m.progress, 0.6) << "the drag owns progress";
    m.scrubEnded();
    tick();
    EXPECT_EQ(m.progress, 0.9);
}

TEST_F(Face, HeatPulseStopsOnceAnIdleFacesGlowHasFaded) {
    ContentViewModel& m = make();
    tick(3);
    EXPECT_EQ(m.heatPulse, 0) << "nothing to animate";
    giveLoop(48000);
    EngineTestAccess::setPlayhead(engine, 24000);
    tick(5);
    // One pulse for each tick while the playhead is moved into a loop.
    EXPECT_EQ(m.heatPulse, 5);
    EngineTestAccess::setLoopFrames(engine, 0);
    EngineTestAccess::setPlayhead(engine, 0);
    int last = m.heatPulse, still = 0;
    // The fade has no fixed length here. The loop ends once ten ticks in a row leave the pulse
    // unchanged, and gives up after 150 ticks so that an endless animation fails the check below
    // instead of hanging.
    for (int i = 0; i < 150 && still < 10; ++i) {
        tick();
        still = m.heatPulse == last ? still + 1 : 0;
        last = m.heatPulse;
    }
    ASSERT_EQ(still, 10) << "the strip never stopped animating";
    // The glow need not reach 0; a heat of 0.01 or less counts as faded.
    for (float heat : m.scrubHeat.heat) EXPECT_LE(heat, 0.01f);
    EXPECT_GT(m.heatPulse, 5);  // it went on while the glow faded

    // Signed overflow is undefined in C++, so the step from the largest to the smallest int must
    // not be a plain increment in the model.
    m.heatPulse = std::numeric_limits<int>::max();
    // Moves the playhead off 0 so that the face is no longer idle and the next tick pulses again.
    EngineTestAccess::setPlayhead(engine, 1);
    tick();
    EXPECT_EQ(m.heatPulse, std::numeric_limits<int>::min()) << "wraps";
}

TEST_F(Face, CameraIsRetriedAboutOnceASecondUntilItRunsOrReportsAProblem) {
    ContentViewModel& m = make();
    store.set(keys::kCameraDeviceID, std::string("usb-cam"));
    tick(60);
    EXPECT_EQ(camera->starts, 0) << "camera off";
    store.set(keys::kCameraPassthrough, true);
    tick();
    EXPECT_EQ(camera->starts, 1) << "the switch's handler starts it at once";
    // The tick that switched the camera on already counted as 1 towards the retry. These 28 make
    // 29, and the next one reaches 30 and starts the camera again.
    tick(28);
    EXPECT_EQ(camera->starts, 1);
    tick();
    EXPECT_EQ(camera->starts, 2);
    EXPECT_EQ(camera->lastDevice, "usb-cam");
    tick(30);
    EXPECT_EQ(camera->starts, 3) << "not running yet: again";
    camera->failure = "Camera access denied";
    tick(120);
    EXPECT_EQ(camera->starts, 3) << "a problem stops the retries";
    EXPECT_EQ(m.camera().cameraRetry(), 0);

    camera->failure.reset();
    // The fake doesn't clear isRunning when it is stopped. The supervision in the same tick
    // therefore still finds a running camera that should be off, and stops it a second time.
    camera->isRunning = true;
    store.set(keys::kCameraPassthrough, false);
    tick();
    EXPECT_EQ(camera->stops, 2) << "the switch's handler, then the tick (the fake keeps running)";
}

TEST_F(Face, TheTapeFollowsTheLoopLengthOnlyInBurnOrMosaicWithTheCameraOn) {
    struct Case {
        const char* mode;
        bool cameraOn;
        bool sized;
    };
    // The match is exact: "Burn" with a capital is an unknown text, reads as live and leaves the
    // tape's size alone.
    for (const Case c :
         {Case{"live", false, false}, Case{"live", true, false}, Case{"burn", false, false}, Case{"burn", true, true},
          Case{"mosaic", true, true}, Case{"mosaic", false, false}, Case{"Burn", true, false}}) {
        store.set(keys::kVideoMode, std::string(c.mode));
        store.set(keys::kCameraPassthrough, c.cameraOn);
        // The loop is emptied before the model is made, so that giveLoop below is a change of
        // length that this model sees.
        EngineTestAccess::setLoopFrames(engine, 0);
        ContentViewModel& m = make();
        giveLoop(48000);  // one second: 24 slots
        tick();
        // One second at 48000 frames takes 24 slots. In the other cases the tape keeps its default
        // count, kSlots.
        EXPECT_EQ(m.camera().videoLoop().slotCount(), c.sized ? 24 : video::VideoLoop::kSlots)
            << c.mode << " " << c.cameraOn;
    }
}

TEST_F(Face, TheRecordButtonBlinksOnlyWhileAToggleIsArmed) {
    ContentViewModel& m = make();
    giveLoop(4800);
    tick(20);
    EXPECT_FALSE(m.transport().armBlink());
    engine.requestArm(true);
    // The blink changes every 10 ticks and starts dark: after 9 ticks it is still off, at 10 it
    // lights (opacity 1.0), and at 20 it is dark again (0.25). The idle look is 0.55, different
    // from both.
    tick(9);
    EXPECT_FALSE(m.transport().armBlink());
    tick();
    EXPECT_TRUE(m.transport().armBlink());
    EXPECT_EQ(m.recordLook().symbolOpacity, 1.0);
    tick(10);
    EXPECT_FALSE(m.transport().armBlink());
    EXPECT_EQ(m.recordLook().symbolOpacity, 0.25);
    // Stops in the middle of a phase, so that the check on blinkTick shows the count going back to
    // 0. The next arming then begins with a full dark phase.
    tick(5);
    engine.cancelArm();
    tick();
    EXPECT_FALSE(m.transport().armBlink());
    EXPECT_EQ(m.transport().blinkTick(), 0);
    EXPECT_EQ(m.recordLook().symbolOpacity, 0.55);
}

TEST_F(Face, TheRecordButtonTurnsFromArmedToRecordingAtTheTickThatSeesTheSeam) {
    ContentViewModel& m = make();
    giveLoop(4800);
    tick();
    m.recordPressed();  // QUANT on: armed for the seam
    ASSERT_TRUE(engine.recordArmed());
    tick();
    EXPECT_EQ(m.recordLook().symbolOpacity, 0.25) << "armed, blink off";
    h.run(4800);  // the seam: the engine records and is armed no more
    ASSERT_TRUE(engine.layering() && !engine.recordArmed());
    // The engine has already changed but no tick has run. The look comes from what the last tick
    // saw, so it still shows armed and cannot drop to the idle 0.55 in between.
    EXPECT_EQ(m.recordLook().symbolOpacity, 0.25) << "no idle look between armed and recording";
    tick();
    EXPECT_EQ(m.recordLook().symbolOpacity, 1.0);
    EXPECT_EQ(m.recordLook().glow, 0.8);
}

TEST_F(Face, DiagnosticsFileHasTheFaceLineTheTapesLineAndTheBurnLine) {
    {
        ContentViewModel& m = make({1280, 800}, true, /*nullCamera=*/true);
        store.set(keys::kVideoMode, std::string("mosaic"));
        tick(59);
        // An empty block run with sync returns only after the work queued before it, so the file
        // is looked at once a pending write would be done.
        diagnostics->sync([] {});
        EXPECT_FALSE(fs::exists(documents / "burn-diag.txt"));
        tick();
        diagnostics->sync([] {});
        const std::string expected =
            "frames 0 attached false running false problem - mode mosaic cameraOn false rec false/false takes 0 lap 0 "
            "hasContent false\n" +
            m.camera().videoLoop().statsLine() + "\n\n";
        EXPECT_EQ(testing::readAll(documents / "burn-diag.txt"), expected);
    }
    {
        ContentViewModel& m = make();
        camera->frames = 1234;
        camera->attached = true;
        camera->isRunning = true;
        camera->burnLine = "draws 7";
        store.set(keys::kCameraPassthrough, true);
        engine.setLayering(true);
        engine.setPunching(true);
        EngineTestAccess::setLapCount(engine, 3);
        // Taken before beginFrame: the store already has the camera on, but the line prints the
        // frame's copy and so says cameraOn false. The mosaic text was stored earlier and had been
        // read by the time make() returned.
        const std::string line = m.diagnosticsText();
        EXPECT_EQ(line.substr(0, line.find('\n')),
                  "frames 1234 attached true running true problem - mode mosaic cameraOn "
                  "false rec true/true takes 0 lap 3 hasContent false");
        m.beginFrame();
        EXPECT_TRUE(m.diagnosticsText().ends_with("\ndraws 7\n"));
        camera->failure = "denied";
        EXPECT_NE(m.diagnosticsText().find(" problem denied mode "), std::string::npos);
    }
    // The file from the first part is removed, so that its absence below proves that nothing was
    // written.
    fs::remove(documents / "burn-diag.txt");
    make({1280, 800}, /*withDocuments=*/false);
    // Two boundaries pass, and without a documents folder neither writes a file.
    tick(120);
    diagnostics->sync([] {});
    EXPECT_FALSE(fs::exists(documents / "burn-diag.txt"));
}

// ---- Strip ----

TEST_F(Face, DraggingTheStripClampsSeeksAndIgnoresAStripWithoutWidth) {
    struct Case {
        float x, width;
        bool scrubs;
        double progress;
    };
    // Positions outside the strip are clamped to its ends. A width of 0 or less is refused before
    // any division, so progress keeps the 0.5 set below and no scrub begins.
    for (const Case c : {Case{1500, 1000, true, 1.0}, Case{-40, 1000, true, 0.0}, Case{250, 1000, true, 0.25},
                         Case{10, 0, false, 0.5}, Case{10, -5, false, 0.5}}) {
        ContentViewModel& m = make();
        giveLoop(48000);
        m.progress = 0.5;
        // Drops requests still pending in the shared engine, so that a seek found afterwards comes
        // from this drag.
        EngineTestAccess::discardRequests(engine);
        m.scrubChanged(c.x, c.width);
        EXPECT_EQ(m.scrubbing, c.scrubs) << c.x << "/" << c.width;
        EXPECT_EQ(m.progress, c.progress) << c.x << "/" << c.width;
        // Progress 0.25 asks for frame 12000. Progress 1.0 would be frame 48000, one past the end,
        // so the seek is held to 47999. A value of -1 means that no seek is pending.
        EXPECT_EQ(EngineTestAccess::pendingSeek(engine), c.scrubs ? std::min<int64_t>(48000 * c.progress, 47999) : -1);
        EXPECT_TRUE(std::isfinite(m.progress));
    }
}

TEST_F(Face, WithNoLoopADragMovesProgressButRequestsNoSeek) {
    ContentViewModel& m = make();
    EngineTestAccess::setPlayhead(engine, 300);  // first take running
    m.scrubChanged(30, 100);
    EXPECT_TRUE(m.scrubbing);
    EXPECT_EQ(m.progress, 0.3);
    // The strip follows the finger, but without a loop there is no frame to seek to, so the engine
    // is asked for nothing.
    EXPECT_EQ(EngineTestAccess::pendingSeek(engine), -1);
    m.scrubEnded();
    tick();
    // After the drag the tick takes progress back, and a first take shows as full.
    EXPECT_EQ(m.progress, 1.0);
}

TEST_F(Face, PlayheadColourSaysWhatTheLooperDoes) {
    ContentViewModel& m = make();
    struct Case {
        bool layering, drop;
        Color colour;
    };
    // Recording wins over DROP: with both on the colour is red. Amber needs DROP alone, and with
    // neither the playhead has the text colour.
    for (const Case c : {Case{true, false, TRPalette::red}, Case{true, true, TRPalette::red},
                         Case{false, true, TRPalette::amber}, Case{false, false, TRPalette::text}}) {
        m.transport().layering().set(c.layering);
        m.transport().holdDrop(c.drop);
        EXPECT_EQ(m.playheadColor(), c.colour) << c.layering << c.drop;
    }
}

TEST_F(Face, ThePromptHidesOnceTheFirstTakeMovesThePlayheadAndTheStripPaintsItsBins) {
    ContentViewModel& m = make();
    EXPECT_TRUE(m.showsPrompt());
    h.constantInput(0.5f, -0.25f);
    m.recordPressed();
    h.run(4800);
    // Checked before any tick: the prompt looks at the engine directly, so it goes as soon as the
    // take has moved the playhead.
    EXPECT_FALSE(m.showsPrompt());
    tick();
    ASSERT_EQ(m.wave.size(), 180u);
    EXPECT_NEAR(m.wave[90].first, 0.5f, 0.05f);

    // Bins rise above and hang below the centre line.
    const image::ImageRef picture = m.paintWave(360, 144);
    ASSERT_TRUE(picture);
    int above = 0, below = 0;
    // Counts the painted pixels in the middle column, x = 180 of 360. Rows 60 to 84 around the
    // centre row 72 are left out, so the centre line cannot pass for a bin; rows before 60 count
    // as above and rows after 84 as below.
    for (int y = 0; y < 144; ++y) (y < 60 ? above : below) += picture->pixel(180, y).a > 0 && (y < 60 || y > 84);
    EXPECT_GT(above, 0);
    EXPECT_GT(below, 0);
    // A picture without width is not made at all, so callers have to expect a null reference.
    EXPECT_FALSE(m.paintWave(0, 144));
}

// ---- Camera button tint ----

TEST(CameraButtonTint, AmberOnlyWhileTheCameraAndPreviewInPlaybackAreOn) {
    struct Case {
        bool cameraOn;
        std::optional<bool> preview;  // none: never written
        bool amber;
    };
    for (const Case c : {Case{false, std::nullopt, false}, Case{false, true, false}, Case{false, false, false},
                         Case{true, std::nullopt, true}, Case{true, true, true}, Case{true, false, false}}) {
        defaults::MemorySettings s;
        s.set(keys::kCameraPassthrough, c.cameraOn);
        // Left unwritten when the case has no value. The preview then reads as on, which is why a
        // camera switched on with nothing stored gives amber.
        if (c.preview) s.set(keys::kPreviewInPlayback, *c.preview);
        const FaceSettings read = FaceSettings::read(s);
        EXPECT_EQ(cameraButtonTint(read.cameraOn, read.previewInPlayback), c.amber ? TRPalette::amber : TRPalette::grey)
            << c.cameraOn << " " << c.preview.value_or(-1);
    }
}

// ---- Record ----

TEST_F(Face, RecordStartsClosesAndTogglesTakesByState) {
    struct Case {
        const char* name;
        int64_t loopFrames;
        bool faceLayering, overdub, quant, playing;
        // after
        bool faceLayeringAfter, engineLayeringAfter, markRequested, armed, armTarget;
    };
    for (const Case c : {
             Case{"no loop: first take starts at once, QUANT or not", 0, false, true, true, false, true, true, false,
                  false, false},
             Case{"first take, overdub on: closed, recording goes on", 0, true, true, true, true, true, true, true,
                  false, false},
             Case{"first take, overdub off: closed and stopped", 0, true, false, true, true, false, false, true, false,
                  false},
             Case{"loop, QUANT on: armed for the seam, face untouched", 4800, false, true, true, true, false, false,
                  false, true, true},
             Case{"loop, QUANT on, overdubbing: armed to stop", 4800, true, true, true, true, true, true, false, true,
                  false},
             Case{"loop, QUANT off: toggled at once", 4800, false, true, false, true, true, true, false, false, false},
         }) {
        store.set(keys::kWholePass, c.quant);
        ContentViewModel& m = make();
        m.beginFrame();
        // The order matters: loop and recording state come first, then requests left by them or by
        // the previous case are dropped, and only then does the face take over the engine's state.
        // A mark found after the press can then only come from the press.
        EngineTestAccess::setLoopFrames(engine, c.loopFrames);
        engine.setLayering(c.faceLayering);
        EngineTestAccess::discardRequests(engine);
        engine.setPlaying(c.playing);
        m.transport().followRecording(engine.readout());  // the face shows the engine's layering
        m.transport().overdubMode().mirror(c.overdub);

        m.recordPressed();
        // Each press leaves the transport playing, also in the first case, which starts from
        // stopped.
        EXPECT_TRUE(m.transport().playing().value()) << c.name;
        EXPECT_TRUE(engine.playing()) << c.name;
        EXPECT_EQ(m.transport().layering().value(), c.faceLayeringAfter) << c.name;
        EXPECT_EQ(engine.layering(), c.engineLayeringAfter) << c.name;
        // The mark is requested only when the press closes the first take, that is, when there is
        // recording but no loop yet.
        EXPECT_EQ(EngineTestAccess::hasPending(engine, EngineRequest::Kind::mark), c.markRequested) << c.name;
        EXPECT_EQ(engine.recordArmed(), c.armed) << c.name;
        EXPECT_EQ(engine.armRequested(), c.armed) << c.name;
        if (c.armed) {
            // The target is the opposite of what the face shows: true when the press is to begin a
            // take and false when it is to end an overdub. It is only compared when armed, since
            // otherwise it has no meaning.
            EXPECT_EQ(engine.armTarget(), c.armTarget) << c.name;
        }
        // The engine is shared by the cases, and a toggle left armed would carry over into the
        // next one.
        engine.cancelArm();
    }
}

TEST_F(Face, PressingRecordAgainBeforeTheSeamKeepsThePendingToggle) {
    ContentViewModel& m = make();
    giveLoop(4800);
    m.recordPressed();
    m.recordPressed();
    EXPECT_TRUE(engine.recordArmed());
    // The second press works out its target from the face's layering, which stays false until the
    // seam, and so gets true again. Flipping the pending target instead would cancel the take.
    EXPECT_TRUE(engine.armTarget()) << "re-armed from the unchanged face layering";
    EXPECT_FALSE(m.transport().layering().value());
}

TEST_F(Face, AnInterruptionThatEndedARecordingShowsTheTakeStopped) {
    ContentViewModel& m = make();
    m.transport().layering().set(true);
    PlatformServices::system().session.postInterruption(audio::kInterruptionBegan);
    dispatch::mainQueue().pump();
    EXPECT_FALSE(m.transport().layering().value());
}

// ---- The view, headless ----

TEST_F(Face, TheViewsControlsCallTheModelAndItsSheetsCloseWithDone) {
    ContentViewModel& m = make({1024, 768});
    FaceGuide guide({&training, &whatsNew, {}, "1.0.1", "1", true, &dispatch::mainQueue()});
    whatsNew.dismiss();
    ContentView view(m, guide);
    ui::HeadlessFrame frame(ImVec2(1024, 768));
    const auto draw = [&] { frame.frame([&] { view.draw(); }); };
    // One frame is drawn before the first tap, so that the controls are on screen to receive it.
    draw();
    // The layout is computed for the same size as the headless frame; with another size the
    // centres used below would miss the controls.
    const ContentViewLayout layout = ContentViewLayout::at(ImVec2(1024, 768));

    frame.tap(0, layout.record.center());
    draw();
    EXPECT_TRUE(m.transport().layering().value());
    EXPECT_TRUE(engine.layering());

    // Gives the strip a loop, so that the press at three quarters of its width is a scrub within a
    // loop and reads as 0.75.
    giveLoop(48000);
    frame.press(0, ImVec2(layout.strip.x + layout.strip.w * 0.75f, layout.strip.center().y));
    draw();
    EXPECT_TRUE(m.scrubbing);
    EXPECT_NEAR(m.progress, 0.75, 1e-3);
    frame.release(0, ImVec2(layout.strip.x + layout.strip.w * 0.75f, layout.strip.center().y));
    draw();
    EXPECT_FALSE(m.scrubbing);

    frame.tap(0, layout.logo.center());
    draw();
    EXPECT_TRUE(guide.overlay().isShown());
    // The overlay is closed again before the library sheet is opened, so that it doesn't take the
    // taps that follow.
    guide.overlay().close();

    m.showLibrary = true;
    draw();
    draw();
    // "Done" sits at the trailing end of the card's bar.
    const ui::Rect card = ui::sheetCard(ImVec2(1024, 768));
    frame.tap(0, ImVec2(card.x + card.w - 24, card.y + 22));
    draw();
    EXPECT_FALSE(m.showLibrary);
}

}  // namespace
}  // namespace tavrel
