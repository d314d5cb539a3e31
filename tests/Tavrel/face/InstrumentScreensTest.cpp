// The instrument screens driven headless: the picker, the keys and the instrument window over a
// host on fake instruments, with the main queue pumped by the test.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tavrel/engine/EngineTestAccess.h"
#include "Tavrel/engine/InstrumentHost.h"
#include "Tavrel/face/AudioSettingsModel.h"
#include "Tavrel/face/AudioSettingsView.h"
#include "Tavrel/face/InstPickerModel.h"
#include "Tavrel/face/InstWindowModel.h"
#include "Tavrel/face/KeyboardModel.h"
#include "Tavrel/face/KeyboardView.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/ui/HeadlessFrame.h"
#include "platform/ui/Presenters.h"
#include "platform/units/FakeUnits.h"

namespace tavrel {
namespace {

using units::FakeInstrumentKind;
using units::fourCC;

// A host over its own component manager holding fake instruments: "piano" (v2), "Bass" (v3, held
// on the worker while the probe says so) and "organ" (v2, refuses its output format).
struct FakeInstruments {
    // The fixture and its three fake components share this probe, so a test can count the units
    // made or still alive, read the MIDI they saw and hold back a v3 instantiation.
    std::shared_ptr<units::FakeProbe> probe = std::make_shared<units::FakeProbe>();
    // Declared before the host, so it is built first and is still there when the host member goes.
    units::ComponentManager components;
    std::shared_ptr<InstrumentHost> host;

    // Registered in the order piano, Bass, organ, which differs from the order the picker is
    // expected to list them in.
    FakeInstruments() {
        components.addComponent(units::fakeInstrumentComponent("piano", fourCC("pian"), FakeInstrumentKind::v2, probe));
        components.addComponent(units::fakeInstrumentComponent("Bass", fourCC("bass"), FakeInstrumentKind::v3, probe));
        components.addComponent(
            units::fakeInstrumentComponent("organ", fourCC("orgn"), FakeInstrumentKind::v2RefusesOutputFormat, probe));
        host = std::make_shared<InstrumentHost>(4096, components);
    }
    ~FakeInstruments() {
        probe->holdInstantiate = false;  // the manager finishes what it queued before it goes
        // The members of a derived fixture are destroyed before this runs, so its picker or row
        // has already dropped its own hold on the host.
        host.reset();
    }
    // Hands the model a way to post to the process's queue. What is posted waits until the test
    // pumps, which lets a test look at the state between a load's start and its completion.
    static InstrumentHost::MainQueue mainQueue() {
        return [](std::function<void()> block) { dispatch::mainQueue().post(std::move(block)); };
    }
    // Waits for the worker's instantiations to reach `count` and for what they posted to run.
    void finishInstantiations(int count) {
        while (probe->instantiations.load() < count) std::this_thread::yield();
        // The completion posts right after the unit is made.
        while (dispatch::mainQueue().pump() == 0) dispatch::mainQueue().waitForWork(1.0);
    }
};

// ---- Picker

struct Picker : ::testing::Test, FakeInstruments {
    // Both callbacks write here, so one comparison checks how often each ran and in which order.
    std::vector<std::string> trace;
    // The FakeInstruments base is complete before this initialiser runs, so make() can already use
    // the host.
    std::unique_ptr<InstPickerModel> picker = make();

    // Each call gives a new model over the same host, as when the sheet is opened again. The fixed
    // 44100 is the rate a load is expected to leave on the host.
    std::unique_ptr<InstPickerModel> make() {
        return std::make_unique<InstPickerModel>(
            InstPickerModel::Services{host, [] { return 44100.0; }, mainQueue()}, [this] { trace.push_back("done"); },
            [this] { trace.push_back("dismiss"); });
    }
    // Rows are found by name because the list is sorted. A missing name records a failure without
    // stopping the test, and 99 is no valid row among three instruments.
    size_t row(const std::string& name) {
        for (size_t i = 0; i < picker->instruments().size(); ++i)
            if (picker->instruments()[i].name == name) return i;
        ADD_FAILURE() << name << " is not listed";
        return 99;
    }
    void SetUp() override { picker->appear(); }
    // The queue belongs to the process and outlives the fixture: a block left in it would run in a
    // later test, after the models it was posted for are gone.
    void TearDown() override { dispatch::mainQueue().discardAll(); }
};

TEST_F(Picker, ListsByNameIgnoringCaseAndShowsTheEmptyStateWithNone) {
    std::vector<std::string> names;
    for (const auto& info : picker->instruments()) names.push_back(info.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Bass", "organ", "piano"}));
    EXPECT_FALSE(picker->showsEmptyState());

    // A manager with no components gives an empty list. The rate source and both callbacks can
    // stay empty functions because nothing is chosen here.
    units::ComponentManager none;
    InstPickerModel empty({std::make_shared<InstrumentHost>(4096, none), {}, mainQueue()}, {}, {});
    empty.appear();
    EXPECT_TRUE(empty.showsEmptyState());
    EXPECT_STREQ(InstPickerModel::kEmptyTitle, "No AU instruments found");
}

TEST_F(Picker, AV2SuccessTakesTheEnginesRateRunsOnDoneOnceThenDismisses) {
    // A v2 load completes inside choose(): the checks below follow with no pump in between.
    picker->choose(row("piano"));
    EXPECT_EQ(trace, (std::vector<std::string>{"done", "dismiss"}));
    EXPECT_TRUE(host->hasV2Unit());
    EXPECT_EQ(host->loadedName(), "piano");
    EXPECT_EQ(host->sampleRate, 44100.0);
    EXPECT_FALSE(picker->loadingID());
    picker->disappear();
    EXPECT_TRUE(host->isLoaded()) << "closing after a finished load keeps it";
}

TEST_F(Picker, ARefusedFormatShowsItsMessageReenablesTheRowsAndLeavesNothingLoaded) {
    picker->choose(row("piano"));
    // Drops the "done" and "dismiss" of the piano load, so that the trace checked below holds just
    // what the refused load reports.
    trace.clear();
    picker = make();
    picker->appear();
    picker->choose(row("organ"));
    EXPECT_EQ(picker->errorMsg(), "v2 format rejected");
    EXPECT_TRUE(picker->rowsEnabled());
    EXPECT_TRUE(trace.empty()) << "the sheet stays open";
    EXPECT_FALSE(host->isLoaded()) << "the instrument hosted before is gone too";
}

TEST_F(Picker, AV3LoadFinishesThroughTheMainQueue) {
    picker->choose(row("Bass"));
    // Until the main queue is pumped the load counts as running: the chosen row's id is shown as
    // loading and the rows are disabled.
    EXPECT_EQ(picker->loadingID(), picker->instruments()[row("Bass")].id);
    EXPECT_FALSE(picker->rowsEnabled());
    finishInstantiations(1);
    EXPECT_TRUE(host->hasRenderBlock());
    EXPECT_NE(host->unit(), nullptr);
    EXPECT_EQ(trace, (std::vector<std::string>{"done", "dismiss"}));
}

// A slow v3 load, then the picker goes one way or another before the unit is made: nothing is
// loaded and nothing is called back.
TEST_F(Picker, AnAbandonedV3LoadLoadsNothingAndCallsNothing) {
    enum class Ending { cancel, disappear, destroyedWithoutDisappear };
    for (Ending ending : {Ending::cancel, Ending::disappear, Ending::destroyedWithoutDisappear}) {
        SCOPED_TRACE(static_cast<int>(ending));
        // Every round needs its own model, since the last ending destroys the picker and the
        // others leave it closed.
        picker = make();
        picker->appear();
        trace.clear();
        // The probe's count runs on across the rounds, so the wait below is for one more than this
        // and not for a fixed number.
        const int before = probe->instantiations.load();
        // Set before the choice, so the worker cannot make the unit until the picker has gone its
        // way.
        probe->holdInstantiate = true;
        picker->choose(row("Bass"));
        // A v2 load would finish at once, so the host being empty on the next line shows that this
        // second choice was ignored.
        picker->choose(row("piano"));  // rows are disabled while one loads
        EXPECT_FALSE(host->isLoaded());
        switch (ending) {
            case Ending::cancel:
                picker->cancel();
                EXPECT_EQ(trace, (std::vector<std::string>{"dismiss"}));
                break;
            case Ending::disappear: picker->disappear(); break;
            case Ending::destroyedWithoutDisappear: picker.reset(); break;
        }
        // Cleared once more, so that anything found at the end was called by the late completion.
        trace.clear();
        probe->holdInstantiate = false;
        // The unit is still made after the picker was abandoned. Its completion has to run here,
        // or the checks below would pass simply because nothing had happened yet.
        finishInstantiations(before + 1);
        EXPECT_FALSE(host->isLoaded());
        EXPECT_TRUE(trace.empty());
        EXPECT_EQ(probe->live.load(), 0) << "the late unit was let go";
    }
}

// ---- Keyboard

struct Keys : ::testing::Test {
    std::vector<uint32_t> sent;  // 0xSSDDDD
    KeyboardModel::SendMIDI send() {
        // Packs status, note and velocity into one number: note-on 0x90, note 60 (0x3C) and
        // velocity 100 (0x64) become 0x903C64, and the matching note-off is 0x803C00.
        return [this](uint8_t s, uint8_t d1, uint8_t d2) { sent.push_back(uint32_t(s) << 16 | d1 << 8 | d2); };
    }
};

TEST_F(Keys, BlackKeyNotesTakeThePanelColourAndAllKeysAreEquallyWide) {
    // Thirteen keys from 60 run from one C to the next, 60 to 72, so the black keys are 61, 63,
    // 66, 68 and 70.
    KeyboardModel keys(send(), 60, 13);
    ASSERT_EQ(keys.keyCount(), 13);
    std::vector<int> panel;
    const ui::Rect strip{10, 0, 400, KeyboardModel::kHeight};
    const float width = keys.keyRect(0, strip).w;
    for (int k = 0; k < keys.keyCount(); ++k) {
        EXPECT_EQ(keys.note(k), 60 + k);
        if (keys.keyColor(k) == TRPalette::panel)
            panel.push_back(keys.note(k));
        else
            EXPECT_EQ(keys.keyColor(k), TRPalette::grey.opacity(0.3f));
        EXPECT_FLOAT_EQ(keys.keyRect(k, strip).w, width);
    }
    EXPECT_EQ(panel, (std::vector<int>{61, 63, 66, 68, 70}));
    // The strip starts at 10 and is 400 wide, so the right edge of the last key has to land on
    // 410.
    EXPECT_FLOAT_EQ(keys.keyRect(12, strip).x + width, strip.x + strip.w) << "the strip is filled";
}

TEST_F(Keys, NotesOutsideMidisRangeHaveNoKey) {
    struct Case {
        int low, count, first, shown;
    };
    // Keys are cut to 0..127: 120 with 13 keys would reach 132, so 120..127 leaves 8; -3 with 5
    // would cover -3..1, so 0 and 1 remain. With a count of 0 there is no first note to check.
    for (const Case c : {Case{120, 13, 120, 8}, Case{-3, 5, 0, 2}, Case{60, 0, 0, 0}, Case{127, 1, 127, 1}}) {
        KeyboardModel keys(send(), c.low, c.count);
        EXPECT_EQ(keys.keyCount(), c.shown) << c.low;
        if (c.shown) {
            EXPECT_EQ(keys.note(0), c.first);
        }
    }
}

// The keys drawn in headless frames: each test presses through the touch router as a window does.
struct KeysOnScreen : Keys {
    ui::HeadlessFrame frame{ImVec2(420, 200)};
    KeyboardModel keys{send(), 60, 13};
    // When false, a frame is drawn without the keyboard, as if the sheet holding it had closed.
    bool shown = true;
    float stripHeight = 0;
    // Filled by draw(), so at() gives a usable point only after the keys have been drawn once.
    ui::Rect strip;

    void draw() {
        frame.frame([&] {
            if (!shown) return;
            // Taken before drawKeyboard moves the cursor on. The strip has to match the area the
            // keys are drawn in, or the presses would miss them.
            const ImVec2 p = ImGui::GetCursorScreenPos();
            strip = {p.x, p.y, ImGui::GetContentRegionAvail().x, KeyboardModel::kHeight};
            drawKeyboard(keys, "keys");
            // ImGui moves the cursor down by the item's height plus the vertical spacing, so the
            // spacing is taken off to leave the height of the strip itself.
            stripHeight = ImGui::GetCursorScreenPos().y - p.y - ImGui::GetStyle().ItemSpacing.y;
        });
    }
    // The centre of key `k` as last drawn.
    ImVec2 at(int k) { return keys.keyRect(k, strip).center(); }
};

TEST_F(KeysOnScreen, APressDraggedOverThreeKeysSoundsOnlyTheFirstUntilItLifts) {
    // Lays the strip out first: the point pressed on the next line is computed from it.
    draw();
    frame.press(0, at(0));
    draw();
    for (int k = 1; k <= 3; ++k) {
        frame.move(0, at(k));
        draw();
        EXPECT_FALSE(keys.isHeld(k)) << "a neighbour does not light up";
    }
    frame.release(0, at(3));
    draw();
    // The lift happens over key 3, yet the note-off is for 60 (0x3C), the key where the press
    // began.
    EXPECT_EQ(sent, (std::vector<uint32_t>{0x903C64, 0x803C00}));
    EXPECT_FLOAT_EQ(stripHeight, KeyboardModel::kHeight);
}

TEST_F(KeysOnScreen, TwoPointersHoldTwoNotesThatLiftOnTheirOwn) {
    draw();
    frame.press(0, at(0));
    // Key 4 is note 64 (0x40). It is lifted first, so its note-off comes ahead of that of note 60,
    // which stays held until its own pointer lifts.
    frame.press(1, at(4));
    draw();
    EXPECT_TRUE(keys.isHeld(0) && keys.isHeld(4));
    frame.release(1, at(4));
    draw();
    EXPECT_TRUE(keys.isHeld(0));
    EXPECT_FALSE(keys.isHeld(4));
    frame.release(0, at(0));
    draw();
    EXPECT_EQ(sent, (std::vector<uint32_t>{0x903C64, 0x904064, 0x804000, 0x803C00}));
}

// A held key that never hears its lift still sends exactly one note-off.
TEST_F(KeysOnScreen, ACancelledOrVanishedHoldReleasesItsNoteOnce) {
    // The vanished hold comes last because its pointer is not lifted; a further round would start
    // with pointer 0 still down.
    for (const char* ending : {"cancel", "disappear"}) {
        SCOPED_TRACE(ending);
        sent.clear();
        shown = true;
        draw();
        frame.press(0, at(2));
        draw();
        if (std::string(ending) == "cancel") {
            frame.cancel(0);
        } else {
            shown = false;  // the sheet closed under the finger
        }
        // Several frames follow, the last with the keys back on screen, because a hold that was
        // not forgotten could send its note-off again in any of them. Key 2 is note 62 (0x3E).
        draw();
        draw();
        shown = true;
        draw();
        EXPECT_EQ(sent, (std::vector<uint32_t>{0x903E64, 0x803E00}));
        EXPECT_FALSE(keys.isHeld(2));
    }
}

TEST_F(Keys, AnEmptyStripIsStillItsFullHeight) {
    ui::HeadlessFrame frame(ImVec2(300, 200));
    KeyboardModel none(send(), 60, 0);
    float height = 0;
    frame.frame([&] {
        const float top = ImGui::GetCursorPosY();
        drawKeyboard(none, "keys");
        height = ImGui::GetCursorPosY() - top - ImGui::GetStyle().ItemSpacing.y;
    });
    // A literal pins the height, where the other tests compare with kHeight and would follow a
    // change of it.
    EXPECT_FLOAT_EQ(height, 52.0f);
    EXPECT_TRUE(sent.empty());
}

TEST_F(Keys, ModelGoneReleasesWhatItHeld) {
    {
        // The inner block ends the model's life while `sent` lives on in the fixture, so the
        // note-off sent by its destruction can be read. The repeated touch adds no second note-on;
        // key 12 is note 72 (0x48).
        KeyboardModel keys(send(), 60, 13);
        keys.touchChanged(12);
        keys.touchChanged(12);  // moves of the same touch
    }
    EXPECT_EQ(sent, (std::vector<uint32_t>{0x904864, 0x804800}));
}

// ---- Instrument window

struct RecordedEditor : UnitEditor {};

struct Window : ::testing::Test, FakeInstruments {
    std::vector<InstWindowModel::EditorCompletion> asked;  // answered by the test
    // Stores each completion instead of answering it, so the test decides when the editor arrives:
    // before, after or long past the window's closing.
    InstWindowModel::RequestEditor deferred() {
        return [this](std::shared_ptr<units::AudioUnitV3>, const std::string&, InstWindowModel::EditorCompletion done) {
            asked.push_back(std::move(done));
        };
    }
    void load(const std::string& name) {
        // Counted before the load: the worker may finish before this thread reads it again.
        const int before = probe->instantiations.load();
        for (const auto& info : host->availableInstruments())
            if (info.name == name) host->load(info, mainQueue(), {});
        // Of the instruments loaded here, Bass is the one made on the worker and finished through
        // the queue; piano is loaded when host->load returns.
        if (name == "Bass") finishInstantiations(before + 1);
        // A fatal assertion in a helper leaves just the helper, so the calling test goes on after
        // a failed load.
        ASSERT_TRUE(host->isLoaded());
    }
    void TearDown() override { dispatch::mainQueue().discardAll(); }
};

TEST_F(Window, NoV3UnitShowsThePlaceholderAtOnceAV3UnitWithoutAnEditorOnceAsked) {
    struct Case {
        const char* loaded;
        InstWindowModel::Shown afterAppear;
    };
    const Case cases[] = {
        {"", InstWindowModel::Shown::placeholder},
        {"piano", InstWindowModel::Shown::placeholder},
        {"Bass", InstWindowModel::Shown::waiting},  // asked from the main queue
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loaded);
        // Each case starts from an empty host, so the first one, with no name, really has no
        // instrument.
        host->unload();
        if (*c.loaded) load(c.loaded);
        InstWindowModel window(host, dispatch::mainQueue());  // units offer no editor
        EXPECT_EQ(window.shown(), InstWindowModel::Shown::waiting);
        window.appear();
        EXPECT_EQ(window.shown(), c.afterAppear);
        // For the v3 unit this runs the request put off by appear(), which finds no editor and
        // brings up the placeholder. The other two cases already show it and must keep it.
        dispatch::mainQueue().pump();
        EXPECT_EQ(window.shown(), InstWindowModel::Shown::placeholder);
    }
}

TEST_F(Window, RemovingTheInstrumentLetsGoOfItsUnitAndEditor) {
    load("Bass");
    InstWindowModel window(host, dispatch::mainQueue(), deferred());
    window.appear();
    window.appear();  // restored from minimised: asks nothing again
    EXPECT_TRUE(asked.empty()) << "asked from the main queue, between frames";
    dispatch::mainQueue().pump();
    // By now the request has been made but not answered. Appearing again must not ask a second
    // time, so one completion is expected after the next pump.
    window.appear();
    dispatch::mainQueue().pump();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(window.shown(), InstWindowModel::Shown::waiting);
    auto editor = std::make_shared<RecordedEditor>();
    std::weak_ptr<UnitEditor> watched = editor;
    // Moved in, so the test keeps just the weak pointer; once the window lets go, that pointer
    // expires.
    asked[0](std::move(editor));
    EXPECT_EQ(window.shown(), InstWindowModel::Shown::editor);
    window.appear();
    EXPECT_EQ(asked.size(), 1u) << "nothing is asked while the editor lives";

    host->unload();
    // The window learns of the removal here: update() sees the host without its unit and drops the
    // editor.
    window.update();
    EXPECT_EQ(window.shown(), InstWindowModel::Shown::placeholder);
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(probe->live.load(), 0) << "the unit was freed, and the window holds nothing of it";
}

TEST_F(Window, AnAnswerAfterTheWindowClosedOrWentIsDropped) {
    load("Bass");
    auto window = std::make_unique<InstWindowModel>(host, dispatch::mainQueue(), deferred());
    window->appear();
    window->disappear();  // before the main queue came round: nothing is asked
    dispatch::mainQueue().pump();
    EXPECT_TRUE(asked.empty());
    window->appear();
    dispatch::mainQueue().pump();
    window->disappear();
    // The request went out before the window closed, so its answer still arrives. It has to be
    // dropped, and the next appear() has to ask afresh.
    asked.at(0)(std::make_shared<RecordedEditor>());
    EXPECT_EQ(window->shown(), InstWindowModel::Shown::waiting);
    window->appear();
    dispatch::mainQueue().pump();
    ASSERT_EQ(asked.size(), 2u);
    window.reset();
    // The completion outlives the model, so it must notice that the model is gone instead of
    // writing through a dangling pointer.
    asked[1](std::make_shared<RecordedEditor>());  // no model to write into
}

TEST_F(Window, TheEditorIsAskedForIdledAndLetGoOnTheQueueHandedIn) {
    struct IdledEditor : UnitEditor {
        int idles = 0;
        bool shut = false;
        void idle() override { ++idles; }
        bool closed() const override { return shut; }
    };
    load("Bass");
    // A queue of its own on a manual clock, so work sent to the process's queue by mistake would
    // show, and the idle's timing is set by the test.
    dispatch::MainQueue queue(std::make_shared<dispatch::ManualClock>(0.0));
    InstWindowModel window(host, queue, deferred());
    window.appear();
    dispatch::mainQueue().pump();
    EXPECT_TRUE(asked.empty()) << "the process's queue is not the window's";
    queue.pump();
    ASSERT_EQ(asked.size(), 1u);
    auto editor = std::make_shared<IdledEditor>();
    // Passed as a copy: the test keeps its own reference to read the idle count and to set `shut`.
    asked[0](editor);
    queue.advanceAndPump(0.05);
    EXPECT_EQ(editor->idles, 1);

    editor->shut = true;  // its own window closed
    // Pumping the other queue changes nothing; the closed editor is noticed once the window's own
    // queue is advanced.
    dispatch::mainQueue().pump();
    EXPECT_EQ(window.shown(), InstWindowModel::Shown::editor);
    queue.advanceAndPump(0.05);  // the idle sees it, and the window lets go on the next turn
    EXPECT_EQ(window.shown(), InstWindowModel::Shown::placeholder);
}

// ---- The settings sheet's instrument row

struct QuietSession : SessionReadouts {
    audio::RecordPermission recordPermission() const override { return audio::RecordPermission::granted; }
    double ioBufferDuration() const override { return 256.0 / 48000.0; }
    double inputGain() const override { return 1.0; }
    bool isInputGainSettable() const override { return false; }
};

struct InstrumentRow : ::testing::Test, FakeInstruments {
    AudioEngine engine{1.0, PlatformServices::system()};  // never started: the row needs only its rate
    QuietSession session;
    bool overdub = true;  // a fresh face's OVERDUB
    std::vector<std::string> opened;
    // Declared last because its services refer to the members above: they exist before it is built
    // and are still alive when it is destroyed.
    AudioSettingsModel row{
        {engine, session, &overdub, host, [this](std::string_view id) { opened.emplace_back(id); }, mainQueue(), {}}};

    void SetUp() override {
        // Done before the row appears, so the engine has already let go of the machine's MIDI
        // input by then.
        EngineTestAccess::replaceMIDIInput(engine, nullptr);  // nothing here plays from MIDI: leave the machine's alone
        row.appear();
    }
    void TearDown() override { dispatch::mainQueue().discardAll(); }
    // Stands in for the presenter, which would call appear() when drawing the sheet. The reference
    // is good until pickerDismissed() drops the model.
    InstPickerModel& picker() {
        row.showPicker();
        EXPECT_TRUE(row.pickerShown());
        row.picker()->appear();
        return *row.picker();
    }
    void choose(const std::string& name) {
        InstPickerModel& p = picker();
        // The loop goes on reading the list after choose(), so the picker model has to survive its
        // own closing.
        for (size_t i = 0; i < p.instruments().size(); ++i)
            if (p.instruments()[i].name == name) p.choose(i);
    }
    // What the instrument played in one render.
    std::vector<uint32_t> played() {
        float l[256] = {}, r[256] = {};
        // The render comes before the reading, so that notes sent to the host since the last block
        // have a chance to reach the instrument.
        host->render(256, l, r);
        return probe->midiSeen();
    }
};

TEST_F(InstrumentRow, EmptyShowsOnlyTheAddButton) {
    EXPECT_FALSE(row.instrumentLoaded());
    EXPECT_EQ(row.keyboard(), nullptr);
}

TEST_F(InstrumentRow, AV2LoadShowsItsNameAndThirteenKeysFromMiddleC) {
    const uint32_t version = row.instVersion();
    choose("piano");
    EXPECT_FALSE(row.pickerShown()) << "the picker closed itself";
    // No sheet is drawn in this test, so the call is made by hand.
    row.pickerDismissed();  // the presenter's on-dismiss
    EXPECT_NE(row.instVersion(), version);
    ASSERT_TRUE(row.instrumentLoaded());
    EXPECT_EQ(row.instrumentName(), "piano");
    KeyboardModel* keys = row.keyboard();
    ASSERT_NE(keys, nullptr);
    ASSERT_EQ(keys->keyCount(), 13);
    std::vector<uint32_t> expected;
    for (int i = 0; i < 13; ++i) {
        keys->touchChanged(i);
        keys->touchEnded(i);
        // The shift binds tighter than the bitwise or: for i = 0 this is 0x900064 | 0x3C00 =
        // 0x903C64, and the last key, note 72, gives 0x904864.
        expected.push_back(0x900064 | uint32_t(60 + i) << 8);
        expected.push_back(0x800000 | uint32_t(60 + i) << 8);
    }
    EXPECT_EQ(played(), expected);
}

TEST_F(InstrumentRow, ClosingThePickerDuringAV3LoadLeavesTheHostEmpty) {
    probe->holdInstantiate = true;
    choose("Bass");
    ASSERT_TRUE(row.picker()->loadingID());
    // Hiding leaves the model in place; pickerDismissed() is what drops it. The held load then
    // completes with no picker to receive it.
    row.hidePicker();  // a tap beside the sheet
    row.pickerDismissed();
    EXPECT_EQ(row.picker(), nullptr);
    probe->holdInstantiate = false;
    finishInstantiations(1);
    EXPECT_FALSE(host->isLoaded());
    EXPECT_FALSE(row.instrumentLoaded());
}

TEST_F(InstrumentRow, RemoveBringsTheAddButtonBackAndSilencesTheHeldKey) {
    choose("piano");
    row.pickerDismissed();
    // No touchEnded() follows, so the keyboard goes away with this key still down.
    row.keyboard()->touchChanged(0);  // held while the instrument goes
    row.openInstrumentWindow();
    EXPECT_EQ(opened, (std::vector<std::string>{"tavrel.instrument"}));
    InstWindowModel window(host, dispatch::mainQueue());
    window.appear();
    row.removeInstrument();
    window.update();
    EXPECT_FALSE(row.instrumentLoaded());
    EXPECT_EQ(row.keyboard(), nullptr);
    EXPECT_EQ(window.shown(), InstWindowModel::Shown::placeholder);
    EXPECT_FALSE(host->isLoaded());
    EXPECT_EQ(probe->live.load(), 0);
}

TEST_F(InstrumentRow, AV3InstrumentInTheWindowThenRemovedIsLetGo) {
    choose("Bass");
    finishInstantiations(1);
    row.pickerDismissed();
    ASSERT_TRUE(row.instrumentLoaded());
    std::vector<InstWindowModel::EditorCompletion> asked;
    InstWindowModel window(host, dispatch::mainQueue(),
                           [&](std::shared_ptr<units::AudioUnitV3>, const std::string&,
                               InstWindowModel::EditorCompletion done) { asked.push_back(std::move(done)); });
    window.appear();
    dispatch::mainQueue().pump();
    // The window now holds an editor for the unit, so the count of live units can reach 0 only if
    // removal makes it let go.
    asked.at(0)(std::make_shared<RecordedEditor>());
    row.removeInstrument();
    window.update();
    EXPECT_EQ(window.shown(), InstWindowModel::Shown::placeholder);
    EXPECT_EQ(probe->live.load(), 0) << "no view keeps the removed unit";
}

// The sheet drawn as the face presents it, with the picker above it: Escape closes only the
// picker, and closing the sheet under a held key releases the note.
TEST_F(InstrumentRow, DrawnSheetsCloseThroughTheModelAndLeaveNoNoteSounding) {
    ui::HeadlessFrame frame(ImVec2(800, 900));
    bool sheetShown = true;
    auto draw = [&] { frame.frame([&] { ui::sheet("audio", &sheetShown, [&] { drawAudioSettings(row); }); }); };
    draw();
    row.showPicker();
    draw();
    ASSERT_NE(row.picker(), nullptr);
    EXPECT_EQ(row.picker()->instruments().size(), 3u) << "the picker appeared and listed";
    // The generation is expected to have moved on once the picker is dismissed, which is how a
    // load still on its way can be told from a current one.
    const uint64_t generation = host->loadGeneration.load();
    frame.pressKey(ImGuiKey_Escape);
    // Two frames give the sheet time to take the key and then to report its dismissal, which
    // clears the picker model.
    draw();
    draw();
    EXPECT_FALSE(row.pickerShown());
    EXPECT_EQ(row.picker(), nullptr);
    EXPECT_GT(host->loadGeneration.load(), generation);
    EXPECT_TRUE(sheetShown) << "Escape closed only the picker";

    choose("piano");
    // choose() opened and closed the picker between frames. Drawing here lets that settle, so the
    // next Escape is meant for the settings sheet.
    draw();
    draw();
    ASSERT_NE(row.keyboard(), nullptr);
    row.keyboard()->touchChanged(3);  // a finger on the key
    frame.pressKey(ImGuiKey_Escape);
    draw();
    draw();
    EXPECT_FALSE(sheetShown);
    // Key 3 is note 63 (0x3F). The test sends no lift, so the note-off comes from the closing of
    // the sheet.
    EXPECT_EQ(played(), (std::vector<uint32_t>{0x903F64, 0x803F00}));
}

// Names come from plug-ins and devices: format directives in them are drawn, not obeyed.
TEST(InstrumentNames, AreDrawnAsText) {
    units::ComponentManager components;
    // Used as a printf format, this name would make %s read and %n write through arguments that
    // were not passed. The null probe means no counts are kept here.
    components.addComponent(
        units::fakeInstrumentComponent("%s%n%s%n 100%", fourCC("evil"), FakeInstrumentKind::v2, nullptr));
    auto host = std::make_shared<InstrumentHost>(4096, components);
    AudioEngine engine{1.0, PlatformServices::system()};
    EngineTestAccess::replaceMIDIInput(engine, nullptr);
    QuietSession session;
    bool overdub = true;  // a fresh face's OVERDUB
    // The main-queue function can stay empty because the one instrument is v2 and loads without
    // it.
    AudioSettingsModel row{{engine, session, &overdub, host, {}, {}, {}}};
    ui::HeadlessFrame frame(ImVec2(800, 900));
    row.showPicker();
    // Draws the name in the picker's list; the frames after the choice draw it again in the
    // instrument row, so both places are covered.
    for (int i = 0; i < 3; ++i) frame.frame([&] { drawAudioSettings(row); });
    ASSERT_NE(row.picker(), nullptr);
    row.picker()->choose(0);
    for (int i = 0; i < 3; ++i) frame.frame([&] { drawAudioSettings(row); });
    EXPECT_EQ(row.instrumentName(), "%s%n%s%n 100%");
}

}  // namespace
}  // namespace tavrel
