// The share-targets and wave export sheets' models: their rows, what each press runs, and what
// EXPORT hands the face.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Tavrel/share/SettingsKeys.h"
#include "Tavrel/share/ShareTargetsModel.h"
#include "Tavrel/share/WaveExportModel.h"
#include "platform/defaults/Settings.h"
#include "platform/ui/HeadlessFrame.h"
#include "platform/ui/Presenters.h"

namespace tavrel::share {
namespace {

using Kind = ShareTargetsModel::RowKind;

// The models it makes hold pointers to its strings and callbacks that capture this, so a Targets
// must outlive its models and stay where it is. calls records the actions in the order they ran.
struct Targets {
    std::string wallState, videoState, wavState;
    bool waiting = false;       // the exports wait for the recording to stop
    std::string wavAfterPress;  // what the face's WAV share leaves in wavState: "…" while it writes
    std::vector<std::string> calls;
    ShareTargetsModel model(bool hasVideo) {
        // Wraps a fixed answer, for tests in which the tape does not change.
        return model([hasVideo] { return hasVideo; });
    }
    ShareTargetsModel model(std::function<bool()> hasVideo) {
        const auto log = [this](const char* what) { return [this, what] { calls.push_back(what); }; };
        return ShareTargetsModel({.wallState = &wallState,
                                  .videoState = &videoState,
                                  .wavState = &wavState,
                                  .hasVideo = std::move(hasVideo),
                                  .waitingForTape = [this](ShareTargetsModel::RowKind) { return waiting; }},
                                 {.onSkorra =
                                      [this] {
                                          // The WAV state changes inside the callback, so once it
                                          // returns the model can tell whether a write began. The
                                          // other actions just log, leaving wavState as it was.
                                          calls.push_back("skorra");
                                          wavState = wavAfterPress;
                                      },
                                  .onWall = log("wall"),
                                  .onVideo = log("video"),
                                  .onWaveVideo = log("wave"),
                                  .onSystemShare = log("share"),
                                  .dismiss = log("dismiss")});
    }
};

std::vector<std::string> titles(const ShareTargetsModel& m) {
    std::vector<std::string> t;
    for (const auto& row : m.rows()) t.push_back(row.title);
    return t;
}

// Without a picture the row is absent, not disabled, so the rows below it move up by one. The
// state is appended to the title after two spaces; "…" also changes the line, while "✗" leaves the
// usual one.
TEST(ShareTargets, TheVideoRowShowsOnceTheTapeHoldsAPictureWithItsState) {
    Targets t;
    EXPECT_EQ(titles(t.model(false)), (std::vector<std::string>{"→ SKORRA", "→ WAVE VIDEO", "SHARE…"}));
    struct Case {
        const char* state;
        const char* title;
        const char* line;
    };
    const Case cases[] = {
        {"", "→ VIDEO", "mp4 of the loop, watermarked"},
        {"…", "→ VIDEO  …", "rendering the mp4…"},
        {"✗", "→ VIDEO  ✗", "mp4 of the loop, watermarked"},
    };
    for (const Case& c : cases) {
        t.videoState = c.state;
        const auto rows = t.model(true).rows();
        ASSERT_EQ(rows.size(), 4u);
        EXPECT_EQ(rows[1].kind, Kind::video);
        EXPECT_EQ(rows[1].title, c.title);
        EXPECT_EQ(rows[1].line, c.line);
    }
    EXPECT_EQ(t.model(true).rows()[3].line, "open, show in folder, copy path, save a copy");
}

// wavAfterPress is empty here, so SKORRA and SHARE count as having written nothing and close at
// once. Video logs no dismiss.
TEST(ShareTargets, EveryRowButVideoClosesTheSheetAfterItsAction) {
    struct Case {
        Kind kind;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {Kind::skorra, {"skorra", "dismiss"}},
        {Kind::video, {"video"}},
        {Kind::waveVideo, {"wave", "dismiss"}},
        {Kind::systemShare, {"share", "dismiss"}},
    };
    for (const Case& c : cases) {
        // A fresh Targets for each case keeps earlier calls out of the comparison.
        Targets t;
        t.model(true).press(c.kind);
        EXPECT_EQ(t.calls, c.calls);
    }
}

// The tape's first picture, burned while the sheet is up, brings the video row into it.
TEST(ShareTargets, TheVideoRowFollowsTheTapeWhileTheSheetIsOpen) {
    Targets t;
    // The model asks hasVideo again for its rows and for a press instead of keeping the answer
    // from construction. Flipping this flag therefore changes a model that already exists.
    bool burned = false;
    ShareTargetsModel m = t.model([&] { return burned; });
    EXPECT_EQ(titles(m), (std::vector<std::string>{"→ SKORRA", "→ WAVE VIDEO", "SHARE…"}));
    // A press naming a row that is not shown must be ignored, since the model can be called
    // without going through the drawn rows.
    m.press(Kind::video);
    EXPECT_TRUE(t.calls.empty()) << "no video row, no export";
    burned = true;
    EXPECT_EQ(titles(m), (std::vector<std::string>{"→ SKORRA", "→ VIDEO", "→ WAVE VIDEO", "SHARE…"}));
    m.press(Kind::video);
    EXPECT_EQ(t.calls, std::vector<std::string>{"video"});
}

// A WAV row whose file is being written keeps the sheet open and shows it, waiting for the
// recording to stop first when it must; a share that wrote nothing closes the sheet at once.
TEST(ShareTargets, AWAVRowShowsItsFileBeingWrittenAndKeepsTheSheetUntilItIsHandedOn) {
    Targets t;
    ShareTargetsModel m = t.model(true);
    m.press(Kind::systemShare);  // the face wrote nothing (no loop)
    EXPECT_EQ(t.calls, (std::vector<std::string>{"share", "dismiss"}));

    // Empties the log, so the next check sees just the calls of the second sheet.
    t.calls.clear();
    t.wavAfterPress = "…";  // the face's write begins
    t.waiting = true;
    ShareTargetsModel open = t.model(true);
    // The callback sets wavState to "…", so the model sees a write under way and holds back the
    // dismiss that followed in the first part.
    open.press(Kind::skorra);
    EXPECT_EQ(t.calls, std::vector<std::string>{"skorra"});
    std::vector<ShareTargetsModel::Row> rows = open.rows();
    // With the video row present the order is SKORRA 0, VIDEO 1, WAVE VIDEO 2, SHARE 3. Both WAV
    // rows read the same wavState, so the model has to remember which one was pressed to mark that
    // one alone.
    EXPECT_EQ(rows[0].title, "→ SKORRA  …");
    EXPECT_EQ(rows[0].line, "waiting for the recording to stop…");
    EXPECT_EQ(rows[3].title, "SHARE…") << "only the row pressed";
    t.waiting = false;
    // The line is worked out on each call to rows(), so it follows the waiting flag without
    // another press.
    EXPECT_EQ(open.rows()[0].line, "writing the wav…");

    // Reopened mid-write, the sheet knows no row: both show the write.
    rows = t.model(true).rows();
    // This model is new and saw no press, while wavState still says "…". Marking both WAV rows
    // shows the write without claiming which row began it.
    EXPECT_EQ(rows[0].title, "→ SKORRA  …");
    EXPECT_EQ(rows[3].title, "SHARE…  …");

    // Waiting takes precedence over rendering: the same "…" gives "rendering the mp4…" when
    // nothing is waiting.
    t.videoState = "…";
    t.waiting = true;
    EXPECT_EQ(t.model(true).rows()[1].line, "waiting for the recording to stop…");
}

TEST(ShareTargets, TheWallAlertAsksFirstAndReplaceAlonePostsAndClosesTheSheet) {
    Targets t;
    ShareTargetsModel m = t.model(true);
    EXPECT_STREQ(ShareTargetsModel::kWallAlertTitle, "REPLACE YOUR WALL DROP?");
    EXPECT_STREQ(ShareTargetsModel::kWallAlertMessage,
                 "The members wall keeps one drop per app. Posting this loop takes down whichever one is up there "
                 "now.");
    // The order matters to the checks below, which run REPLACE as buttons[0] and CANCEL as
    // buttons[1].
    std::vector<ui::AlertButton> buttons = m.wallAlertButtons();
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0].label, "REPLACE");
    EXPECT_EQ(buttons[0].role, ui::AlertButton::Role::destructive);
    EXPECT_EQ(buttons[1].label, "CANCEL");
    EXPECT_EQ(buttons[1].role, ui::AlertButton::Role::cancel);

    // Through the sheet's view: the alert is up while confirmWall is set; Escape cancels it.
    ui::HeadlessFrame frame(ImVec2(800, 600));
    m.confirmWall = true;
    bool shown = true;
    const auto draw = [&] { frame.frame([&] { ui::sheet("share", &shown, [&] { drawShareTargets(m); }); }); };
    // The first draw puts the alert on screen, and the second handles the Escape pressed in
    // between. With one draw there would be no open alert to receive the key.
    draw();
    frame.pressKey(ImGuiKey_Escape);
    draw();
    EXPECT_FALSE(m.confirmWall);
    EXPECT_TRUE(shown) << "Escape closed the alert, not the sheet";
    EXPECT_TRUE(t.calls.empty()) << "CANCEL posts nothing";

    // CANCEL may carry no action, and calling an empty std::function throws, hence the test before
    // the call.
    buttons[1].action ? buttons[1].action() : void();
    EXPECT_TRUE(t.calls.empty());
    // Escape cleared the flag, so it is set again to show that REPLACE's own action clears it.
    // That action posts first and dismisses second.
    m.confirmWall = true;
    buttons[0].action();
    EXPECT_EQ(t.calls, (std::vector<std::string>{"wall", "dismiss"}));
    EXPECT_FALSE(m.confirmWall);
}

// The store and the state string outlive each model, as the sheet's settings and the face's state
// do. A model built later in the same test sees what an earlier one left, unless the test resets
// it.
struct WaveSheet : ::testing::Test {
    defaults::MemorySettings store;
    std::string state;
    struct Request {
        std::string name;
        WaveExportModel::Orientation orientation;
        int repeats;
    };
    std::vector<Request> requests;
    WaveExportModel model(std::string initial = "Take 1") {
        return WaveExportModel(std::move(initial), store, &state,
                               {.onExport =
                                    [this](const std::string& n, WaveExportModel::Orientation o, int r) {
                                        requests.push_back({n, o, r});
                                        // Exporting leaves the state busy, so a test that wants
                                        // another export to go through must change or clear it
                                        // first.
                                        state = "…";  // the face's busy state
                                    },
                                .dismiss = {}});
    }
};

// Stored choices as they are read back and handed on: unknown shapes are tall, plays unclamped.
TEST_F(WaveSheet, StoredChoicesAreReadAsTheyArePassedOn) {
    using O = WaveExportModel::Orientation;
    // An empty optional stands for a key that was not stored, which is different from a stored
    // value that is not recognised.
    struct Case {
        std::optional<std::string> shape;
        std::optional<int> plays;
        O orientation;
        int repeats;
    };
    // Absent keys give vertical and one play. "bogus" falls back to vertical without disturbing
    // the stored 4, and 3 is passed on although the sheet offers no such choice.
    const Case cases[] = {
        {std::nullopt, std::nullopt, O::vertical, 1},
        {"horizontal", 2, O::horizontal, 2},
        {"bogus", 4, O::vertical, 4},
        {"vertical", 3, O::vertical, 3},  // no plays option is selected
    };
    for (const Case& c : cases) {
        // The store keeps its values between cases, so without the removal the absent-key case
        // would depend on its place in the table.
        store.removeObject(keys::kWaveExportOrientation);
        store.removeObject(keys::kWaveExportRepeats);
        if (c.shape) store.set(keys::kWaveExportOrientation, *c.shape);
        if (c.plays) store.set(keys::kWaveExportRepeats, *c.plays);
        requests.clear();
        // The previous case's export left "…" here, and the next press would be ignored as long as
        // it stayed.
        state.clear();
        WaveExportModel m = model();
        EXPECT_EQ(m.orientation(), c.orientation);
        EXPECT_EQ(m.repeats(), c.repeats);
        m.exportPressed();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].orientation, c.orientation);
        EXPECT_EQ(requests[0].repeats, c.repeats);
    }
    // Starts from the last case's stored "vertical" and 3, so the values checked below can come
    // only from these two calls, which write to the store without waiting for an export.
    WaveExportModel m = model();
    m.chooseOrientation(O::horizontal);
    m.chooseRepeats(2);
    EXPECT_EQ(store.stringForKey(keys::kWaveExportOrientation), "horizontal");
    EXPECT_EQ(store.integerForKey(keys::kWaveExportRepeats), 2);
}

TEST_F(WaveSheet, TheNameStartsAsTheTakesTitleAndIsTrimmedOfSpacesAndTabsOnly) {
    WaveExportModel m = model();
    // appeared() is called before the name is checked, as when the sheet comes up; the title given
    // at construction is then the name.
    m.appeared();
    EXPECT_EQ(m.name, "Take 1");
    // A name of nothing but spaces is still exported, as an empty string. The newline in "a\n"
    // survives because trimming covers spaces and tabs alone, and the inner space of "my loop" is
    // kept.
    const std::pair<std::string, std::string> names[] = {{"   ", ""}, {" \tmy loop\t ", "my loop"}, {"a\n", "a\n"}};
    for (const auto& [typed, passed] : names) {
        state.clear();
        m.name = typed;
        m.exportPressed();
        EXPECT_EQ(requests.back().name, passed);
    }
}

TEST_F(WaveSheet, ExportIsIgnoredWhileTheFaceRendersAndAFailureIsShown) {
    WaveExportModel m = model();
    m.exportPressed();
    // The first press set the state to "…", so this one adds no request and the button reads
    // RENDERING… in the meantime.
    m.exportPressed();
    EXPECT_EQ(requests.size(), 1u);
    EXPECT_EQ(m.buttonTitle(), "RENDERING…");
    EXPECT_FALSE(m.failureText());
    // A state that starts with "✗" ends the busy phase: the button returns to EXPORT, the whole
    // string becomes the failure text, and the next press is accepted, bringing the requests to
    // two.
    state = "✗ No loop audio to export.";
    EXPECT_EQ(m.buttonTitle(), "EXPORT");
    EXPECT_EQ(m.failureText(), std::optional<std::string>("✗ No loop audio to export."));
    m.exportPressed();
    EXPECT_EQ(requests.size(), 2u);
}

}  // namespace
}  // namespace tavrel::share
