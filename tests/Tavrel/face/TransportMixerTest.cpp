// The transport row's actions and the mixer's controls on a stepped engine, then the row and
// the lower half driven through the view in headless frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Tavrel/engine/EngineTestAccess.h"
#include "Tavrel/face/ContentView.h"
#include "Tavrel/face/FXChainModel.h"
#include "Tavrel/face/FaceFixture.h"
#include "Tavrel/face/FaceGuide.h"
#include "Tavrel/face/SettingsKeys.h"
#include "Tavrel/face/TopBar.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/ui/HeadlessFrame.h"

namespace tavrel {
namespace {

using testing::Face;

// A face over an engine that has recorded a first take of `frames` frames of a constant input.
struct Transport : Face {
    // Returns the loop length the engine reports instead of assuming `frames`, so callers work
    // from the real length. The second press ends the take, and the extra 256 frames let the
    // engine act on it. The 0.5 input stays on afterwards, so whatever records later in a test
    // picks it up unless the test sets another input.
    int64_t recordFirstTake(ContentViewModel& m, int64_t frames) {
        m.transport().overdubMode().mirror(false);
        h.constantInput(0.5f, 0.5f);
        m.recordPressed();
        h.run(frames);
        m.recordPressed();
        h.run(256);
        return engine.loopFrames();
    }
    // The loudest sample on the tape: the take alone stays at 0.5, an overdub of 0.25 adds to it.
    float tapePeak() const {
        // Reads the first channel only, which is enough because both inputs get the same constant.
        // An empty loop gives 0.
        float peak = 0;
        for (int64_t f = 0; f < engine.loopFrames(); ++f) peak = std::max(peak, std::abs(h.tape(f)[0]));
        return peak;
    }
    // Counts each write of the key, even one that repeats the stored value, so a test clears
    // `store.writes` just before the action it measures.
    int writesOf(const char* key) const {
        return static_cast<int>(std::count(store.writes.begin(), store.writes.end(), key));
    }
};

// ---- Transport ----

TEST_F(Transport, StopWhileArmedKeepsTheArmBlinkingAndTheToggleLandsAtTheSeamAfterPlay) {
    ContentViewModel& m = make();
    m.beginFrame();  // QUANT on
    const int64_t loop = recordFirstTake(m, 9600);
    ASSERT_GT(loop, 9000);
    // The baseline for the 0.7 check at the end: the take alone must not already exceed it.
    ASSERT_LE(tapePeak(), 0.5f);

    // Added to the 0.5 take this gives about 0.75. Neither the old take nor the new input alone
    // could pass the 0.7 check, so only a real overdub does.
    h.constantInput(0.25f, 0.25f);
    m.recordPressed();
    ASSERT_TRUE(engine.recordArmed());
    m.stopPressed();
    EXPECT_TRUE(engine.recordArmed()) << "Stop leaves the armed toggle pending";
    EXPECT_TRUE(engine.armTarget());
    EXPECT_FALSE(engine.layering());
    // While playing, this many frames would cross the seam and let the armed toggle land.
    h.run(3 * loop);  // stopped: no seam passes
    bool blinked = false;
    // A blinking light is off part of the time, so one lit tick out of ten is enough; checking a
    // single tick could hit a dark phase.
    for (int i = 0; i < 10; ++i) {
        tick();
        blinked = blinked || m.transport().armBlink();
    }
    EXPECT_TRUE(blinked) << "the record button blinks while stopped and armed";
    EXPECT_TRUE(engine.recordArmed());
    EXPECT_LE(tapePeak(), 0.5f) << "nothing recorded while stopped";

    // The first argument says whether the pressed button is lit, the second whether it is the
    // backward one. After Stop the forward button is unlit, so this press plays rather than
    // pauses.
    m.directionPressed(m.directionLit(false), false);  // play from the start
    // From the start, half a loop stays short of the seam and the next whole loop crosses it once.
    // With a loop of 9600 frames the run goes to 4800, then to 14400, passing the seam at 9600.
    h.run(loop / 2);
    EXPECT_FALSE(engine.layering()) << "not before the seam";
    h.run(loop);
    tick();
    EXPECT_TRUE(engine.layering()) << "the toggle lands at the first seam after play";
    EXPECT_FALSE(engine.recordArmed());
    EXPECT_TRUE(m.transport().layering().value());
    // One more full round, so the overdub has been laid over the whole loop before its peak is
    // measured.
    h.run(loop + 256);
    EXPECT_GT(tapePeak(), 0.7f) << "the overdub went onto the loop";
}

TEST_F(Transport, QuantKeepsTheTargetOnASecondPressAndTheSeamAppliesIt) {
    ContentViewModel& m = make();
    m.beginFrame();
    const int64_t loop = recordFirstTake(m, 9600);
    m.recordPressed();
    m.recordPressed();  // before the seam: re-armed with the same target
    // A second press that flipped the target would leave false here, and the seam would then
    // switch layering off instead of on.
    EXPECT_TRUE(engine.armTarget());
    EXPECT_FALSE(m.transport().layering().value()) << "the face waits for the seam";
    // A whole loop plus a little crosses the seam wherever the playhead stood at the presses.
    h.run(loop + 256);
    tick();
    EXPECT_TRUE(engine.layering());
    EXPECT_TRUE(m.transport().layering().value());
    EXPECT_FALSE(engine.recordArmed());
}

TEST_F(Transport, ALitDirectionPausesInPlaceAndAnUnlitOneSetsTheDirectionAndPlays) {
    struct Case {
        const char* name;
        bool playing, reversed;  // before
        bool backwardButton;
        bool playingAfter, reversedAfter;
        // Expected writes of the reversed key by this one press. Pausing writes none, and neither
        // does playing on in the direction already set; only a real change of direction writes
        // once.
        int reversedSaves;
        bool reverseTicked;
    };
    // Carried across the rows because the training record outlives each row's model: once the
    // third row has ticked "reverse", the later rows must still find it done.
    bool ticked = false;
    for (const Case c : {
             Case{"lit forward: pause", true, false, false, false, false, 0, false},
             Case{"lit backward: pause", true, true, true, false, true, 0, false},
             Case{"unlit backward while playing forward: reverses", true, false, true, true, true, 1, true},
             Case{"unlit forward from pause: plays on", false, false, false, true, false, 0, false},
             Case{"unlit forward while reversed: plays forward", true, true, false, true, false, 1, false},
         }) {
        ContentViewModel& m = make();
        giveLoop(48000);
        engine.setPlaying(c.playing);
        engine.setReversed(c.reversed);
        // Layering is on before the press, so the last check of the row can show that neither a
        // pause nor a change of direction ends it.
        m.transport().layering().set(true);
        // Drops whatever the setup queued, so a seek found pending at the end of the row can only
        // come from the press. The engine is not run in between, so such a seek would still be
        // waiting there.
        EngineTestAccess::discardRequests(engine);
        store.writes.clear();

        // In the third row, for example, forward is playing, so the backward button is unlit: the
        // press sets reversed and keeps playing. In the first row the forward button is lit, and
        // the same call pauses.
        m.directionPressed(m.directionLit(c.backwardButton), c.backwardButton);
        EXPECT_EQ(m.transport().playing().value(), c.playingAfter) << c.name;
        EXPECT_EQ(engine.playing(), c.playingAfter) << c.name;
        EXPECT_EQ(m.transport().reversed().value(), c.reversedAfter) << c.name;
        EXPECT_EQ(engine.reversed(), c.reversedAfter) << c.name;
        EXPECT_EQ(writesOf(keys::kReversed), c.reversedSaves) << c.name;
        ticked = ticked || c.reverseTicked;  // a goal is done once
        EXPECT_EQ(training.done().count("reverse"), ticked ? 1u : 0u) << c.name;
        EXPECT_EQ(EngineTestAccess::pendingSeek(engine), -1) << c.name << ": the playhead stays";
        EXPECT_TRUE(m.transport().layering().value() && engine.layering()) << c.name << ": recording is not touched";
    }
}

TEST_F(Transport, APauseKeepsThePlayheadAndPlayingAgainGoesOnFromThere) {
    ContentViewModel& m = make();
    recordFirstTake(m, 9600);
    // Moves the playhead away from zero, so that pausing in place can be told from jumping back to
    // the start.
    h.run(1000);
    m.directionPressed(m.directionLit(false), false);
    const int64_t at = engine.playhead();
    h.run(2048);
    EXPECT_EQ(engine.playhead(), at);
    m.directionPressed(m.directionLit(false), false);
    h.run(256);
    // The exact sum also shows that no frame was skipped or repeated on resuming. It holds because
    // these short runs stay clear of the seam, where the playhead would wrap.
    EXPECT_EQ(engine.playhead(), at + 256);

    m.stopPressed();
    // The return to the start is checked only after the engine has run a block.
    h.run(256);
    EXPECT_FALSE(engine.playing());
    EXPECT_EQ(engine.playhead(), 0) << "Stop goes back to the start";
    EXPECT_EQ(m.progress, 0.0);
}

TEST_F(Transport, DropPunchesInWhileHeldAndEveryWayOfLettingGoEndsIt) {
    ContentViewModel& m = make();
    engine.setPlaying(false);
    m.dropPressed();
    EXPECT_TRUE(m.transport().playing().value() && engine.playing()) << "DROP while stopped plays";
    EXPECT_TRUE(m.transport().dropHeld());
    EXPECT_TRUE(engine.punching());
    EXPECT_EQ(training.done().count("drop"), 1u);
    // Switched off behind the model's back: if the repeated press below punched in again, the flag
    // would come back on and show it.
    engine.setPunching(false);
    m.dropPressed();  // a move of the finger: nothing more
    EXPECT_FALSE(engine.punching());
    m.dropReleased();
    EXPECT_FALSE(m.transport().dropHeld());
    EXPECT_FALSE(engine.punching());
    EXPECT_TRUE(m.transport().playing().value()) << "releasing does not stop";

    // Through the pad: a lift and a pointer cancel (the window lost focus) both release.
    FaceGuide guide({&training, &whatsNew, {}, "1.0.1", "1", true, &dispatch::mainQueue()});
    whatsNew.dismiss();
    ContentView view(m, guide);
    ui::HeadlessFrame frame(ImVec2(1024, 768));
    // The pointer calls between draws only feed input; the view answers it when it is drawn, so
    // each step below is followed by a draw before anything is checked.
    const auto draw = [&] { frame.frame([&] { view.draw(); }); };
    // The layout must be asked for with the frame's own size, or the press would miss the pad.
    const ImVec2 pad = ContentViewLayout::at(ImVec2(1024, 768)).drop.center();
    // The release goes first and the cancel second, so the second round also shows that the pad
    // can be pressed again after a normal lift.
    for (const bool cancel : {false, true}) {
        draw();
        frame.press(0, pad);
        draw();
        frame.move(0, ImVec2(pad.x + 5, pad.y));
        draw();
        EXPECT_TRUE(m.transport().dropHeld()) << cancel;
        EXPECT_TRUE(engine.punching()) << cancel;
        if (cancel)
            frame.cancel(0);
        else
            frame.release(0, pad);
        draw();
        EXPECT_FALSE(m.transport().dropHeld()) << cancel;
        EXPECT_FALSE(engine.punching()) << cancel;
    }
}

TEST_F(Transport, ClearEndsStoppedForwardWithNoLoopNoTakeAndTheSameProject) {
    for (const bool wasReversed : {false, true}) {
        // CLEAR keeps the current project, so each round needs a new one to start from a clean
        // state.
        library.startNewProject();
        ContentViewModel& m = make();
        m.beginFrame();
        const int64_t loop = recordFirstTake(m, 9600);
        // Puts a real WAV on disk, so that its removal by the clear can be seen.
        ASSERT_TRUE(library.saveCurrentNow(engine));
        const auto project = library.currentID();
        const auto wav = library.currentWAVURL();
        ASSERT_TRUE(wav && std::filesystem::exists(*wav)) << wasReversed;
        if (wasReversed) m.directionPressed(false, true);
        m.recordPressed();  // armed
        // Set by hand, so the check below sees the clear reset it.
        m.memory().setLoopDirty(true);
        // Two saves when reversed: the first stores forward while still playing, the second stopped.
        bool forwardStillPlaying = false;
        // Runs after each write to the store and looks at the stored pair at that moment. In the
        // forward round it must stay false, so no write there may leave playing still stored as
        // true.
        store.afterWrite = [&] {
            forwardStillPlaying =
                forwardStillPlaying || (store.boolForKey(keys::kPlaying) && !store.boolForKey(keys::kReversed));
        };

        m.clearLoop();
        // The hook holds a reference to a local of this round, so it is removed before that local
        // goes away.
        store.afterWrite = nullptr;
        h.run(256);
        EXPECT_EQ(engine.loopFrames(), 0) << wasReversed;
        EXPECT_FALSE(engine.recordArmed() || engine.layering() || engine.punching()) << wasReversed;
        EXPECT_FALSE(m.transport().playing().value() || engine.playing()) << wasReversed;
        EXPECT_FALSE(m.transport().reversed().value() || engine.reversed()) << wasReversed;
        EXPECT_FALSE(m.memory().loopDirty());
        EXPECT_EQ(m.progress, 0.0);
        EXPECT_FALSE(std::filesystem::exists(*wav)) << wasReversed;
        EXPECT_TRUE(library.takes().empty()) << wasReversed;
        EXPECT_EQ(library.currentID(), project) << "CLEAR keeps the project";
        EXPECT_EQ(forwardStillPlaying, wasReversed);
        EXPECT_FALSE(store.boolForKey(keys::kPlaying));
        EXPECT_FALSE(store.boolForKey(keys::kReversed));
        // The input is still 0.5 and a record toggle was armed before the clear; if that arm had
        // survived, this run would give it time to record.
        h.run(loop);
        EXPECT_EQ(engine.loopFrames(), 0) << "nothing records after the clear";
        model.reset();
    }
}

TEST_F(Transport, NewProjectKeepsAnOldLoopDeletesAnEmptyOnesTakeAndPlaysForward) {
    struct Case {
        const char* name;
        bool loopAtPress;  // false: the loop was cleared after it was saved
        bool diskFull;     // the WAV cannot be written
        bool newProject, oldWAVKept, loopKept;
    };
    for (const Case c : {
             Case{"a loop: saved under the old project", true, false, true, true, false},
             Case{"an empty loop: its take is deleted", false, false, true, false, false},
             Case{"a loop that cannot be saved stays on the tape", true, true, false, false, true},
         }) {
        library.startNewProject();
        ContentViewModel& m = make();
        m.beginFrame();
        // All rows share one engine, and the last row leaves its loop on the tape. The request is
        // carried out only when the engine runs, hence the short run before the next first take.
        engine.requestClear();
        h.run(256);
        recordFirstTake(m, 9600);
        const auto old = library.currentID();
        const std::filesystem::path wav = library.wavURL(*old);
        if (c.diskFull) {
            // A directory with something in it now stands at the WAV's path, so no file can be
            // written there. That is also why this row expects no regular file afterwards.
            std::filesystem::create_directories(wav / "inside");
        } else {
            ASSERT_TRUE(library.saveCurrentNow(engine)) << c.name;
        }
        if (!c.loopAtPress) {
            // Clears the tape directly instead of through the model's `clearLoop`, which would
            // delete the saved take as well. The take must still be on disk for `newProject` to
            // delete.
            engine.requestClear();
            h.run(256);
        }
        m.directionPressed(false, true);  // reversed, still playing
        // Zero in the row whose loop was cleared; in the row that cannot save, it is the length
        // that must still be on the tape afterwards.
        const int64_t loop = engine.loopFrames();

        m.newProject();
        library.finishSaves();  // the tape is cleared once the save is written
        h.run(256);
        EXPECT_EQ(library.currentID() != old, c.newProject) << c.name;
        EXPECT_EQ(std::filesystem::is_regular_file(wav), c.oldWAVKept) << c.name;
        EXPECT_EQ(engine.loopFrames(), c.loopKept ? loop : 0) << c.name;
        // When the save fails no new project begins, so playback and direction are checked only in
        // the other rows.
        if (c.newProject) {
            EXPECT_TRUE(m.transport().playing().value() && engine.playing()) << c.name;
            EXPECT_FALSE(m.transport().reversed().value() || engine.reversed()) << c.name;
        }
        // Copes with both leftovers: a plain WAV, and the non-empty directory, which a simple
        // remove would refuse.
        std::filesystem::remove_all(wav);
        model.reset();
    }
}

// ---- Mixer ----

TEST_F(Face, TheFXSwitchBypassesTheWholeChainAndPublishesItAtOnce) {
    defaults::MemorySettings suite;
    appGroup = &suite;
    ContentViewModel& m = make();
    // The switch starts on, so the first press gives off and the second gives on. The engine's
    // flag is a bypass and therefore the opposite of the switch.
    for (const bool on : {false, true}) {
        m.fxSwitchPressed();
        EXPECT_EQ(m.mixer().fxEnabled(), on);
        EXPECT_EQ(engine.effectChain().bypassAll(), !on);
        // Loaded back from the shared settings straight after the press, with no frame drawn and
        // no engine run in between.
        const std::optional<SharedFXPatch> patch = SharedFXPatch::load(&suite);
        ASSERT_TRUE(patch) << on;
        EXPECT_EQ(patch->chain.bypassAll, !on) << "the family hears the switch at once";
        EXPECT_EQ(patch->author, "tavrel");
    }
}

// ---- The view, headless ----

TEST_F(Face, TheTransportRowAndTheLowerHalfCallTheModel) {
    ContentViewModel& m = make({1024, 768});
    FaceGuide guide({&training, &whatsNew, {}, "1.0.1", "1", true, &dispatch::mainQueue()});
    whatsNew.dismiss();
    ContentView view(m, guide);
    ui::HeadlessFrame frame(ImVec2(1024, 768));
    const auto draw = [&] { frame.frame([&] { view.draw(); }); };
    const auto tapAt = [&](ImVec2 p) {
        frame.tap(0, p, 0.5);  // far enough apart to be no double tap
        draw();
    };
    draw();
    const ContentViewLayout layout = ContentViewLayout::at(ImVec2(1024, 768));
    EXPECT_EQ(layout.record.w, layout.drop.w);
    EXPECT_EQ(layout.stop.w, ContentViewLayout::kDirectionWidth);
    EXPECT_LT(layout.record.x + layout.record.w, layout.backward.x);
    EXPECT_LE(layout.drop.x + layout.drop.w, layout.outputMeter.x);

    giveLoop(48000);
    // The loop is not reversed, so the backward button is unlit and one tap both reverses and
    // plays. The same tap repeated finds it lit and pauses.
    tapAt(layout.backward.center());
    EXPECT_TRUE(m.transport().reversed().value() && m.transport().playing().value());
    tapAt(layout.backward.center());
    EXPECT_FALSE(m.transport().playing().value()) << "the lit button pauses";
    tapAt(layout.forward.center());
    EXPECT_TRUE(m.transport().playing().value() && !m.transport().reversed().value());
    tapAt(layout.stop.center());
    EXPECT_FALSE(m.transport().playing().value());

    // Pad: the top-left corner is pan -1, gain 2; a double tap centres it.
    const ContentView::Placed placed = view.placed();
    tapAt(placed.pad.min());
    EXPECT_EQ(m.mixer().pan().value(), -1.0f);
    EXPECT_EQ(m.mixer().gain().value(), 2.0f);
    // These two taps come without the 0.5 gap and so count as a double tap. The second lands near
    // the corner, where a single tap would give a pan near -1 and a gain near 2; exactly 0 and 1
    // therefore come from the reset, not from the position.
    frame.tap(0, placed.pad.center());
    frame.tap(0, ImVec2(placed.pad.x + 3, placed.pad.y + 3));
    draw();
    EXPECT_EQ(m.mixer().pan().value(), 0.0f);
    EXPECT_EQ(m.mixer().gain().value(), 1.0f);

    tapAt(ImVec2(placed.fxMix.x + placed.fxMix.w * 0.75f, placed.fxMix.center().y));
    EXPECT_NEAR(m.mixer().fxMix(), 0.75f, 0.01f);
    // The mix slider and the crossfade between the patches are separate values: moving the first
    // leaves the second at 0.
    EXPECT_EQ(engine.effectChain().crossfade(), 0.0f);

    // FX off: the patches still open the effect chain sheet, on the patch pressed.
    tapAt(placed.fxSwitch.center());
    EXPECT_FALSE(m.mixer().fxEnabled());
    tapAt(placed.patchB.center());
    EXPECT_TRUE(m.mixer().fxChainShown());
    EXPECT_EQ(m.mixer().fxOpenPatch(), 1);
    // The model only records that the sheet is wanted; the view builds it while drawing, so it is
    // drawn once more before the sheet is looked up.
    draw();
    ASSERT_NE(view.fxChainSheet(), nullptr);
    EXPECT_EQ(view.fxChainSheet()->patch(), 1);
    m.mixer().closeFXChain();
    // The sheet is expected gone only after two draws, not right after the close.
    draw();
    draw();
    EXPECT_EQ(view.fxChainSheet(), nullptr);
    tapAt(placed.patchA.center());
    draw();
    ASSERT_NE(view.fxChainSheet(), nullptr);
    EXPECT_EQ(view.fxChainSheet()->patch(), 0);
    m.mixer().closeFXChain();
    draw();
    draw();

    // Both are set true first, so the tap on CLEAR has something to reset.
    m.transport().playing().set(true);
    m.transport().reversed().set(true);
    tapAt(view.placed().clear.center());
    // The engine is not run after the tap, so the request is still in its queue and can be seen
    // there.
    EXPECT_TRUE(EngineTestAccess::hasPending(engine, EngineRequest::Kind::clear));
    EXPECT_FALSE(m.transport().playing().value() || m.transport().reversed().value());
}

// The logo is a button (the info overlay): in a narrow window it must not sit over the top bar's
// buttons, and it stays in the window.
TEST(FaceLayout, TheLogoIsCentredWhereItClearsTheTopBarElseBesideIt) {
    // The right edge of this button is the limit the logo must not cross, at every width tried.
    const ui::Rect settings = TopBarLayout::button(TopBarLayout::settings,
                                                   ImVec2(ContentViewLayout::kMargin, ContentViewLayout::kMargin + 14));
    for (const float width : {480.0f, 600.0f, 1024.0f, 1920.0f}) {
        const ui::Rect logo = ContentViewLayout::at(ImVec2(width, 480)).logo;
        EXPECT_GE(logo.x, settings.x + settings.w) << width;
        EXPECT_LE(logo.x + logo.w, width) << width;
        // True when a centred logo's left edge, half the window minus half the logo, clears the
        // button. Only then must it be centred, at 512 in a window 1024 wide; otherwise the two
        // bounds above are all that is required.
        if (width * 0.5f - logo.w * 0.5f >= settings.x + settings.w) {
            EXPECT_FLOAT_EQ(logo.center().x, width * 0.5f) << width;
        }
    }
}

}  // namespace
}  // namespace tavrel
