// The guide's screen models, headless: the training sheet's catch-up on a manual clock, the info
// overlay's rows, the what's-new sheet's closing, and the toast's outline.
#include <gtest/gtest.h>

#include <memory>

#include "GuideTestStore.h"
#include "Tavrel/guide/InfoOverlayModel.h"
#include "Tavrel/guide/TRTrainingScreen.h"
#include "Tavrel/guide/TRTrainingViewModel.h"
#include "Tavrel/guide/TRWhatsNewModel.h"
#include "platform/dispatch/ManualClock.h"

namespace tavrel {
namespace {

using defaults::DefaultsDictionary;

struct GuideModelsTest : testing::GuideStoreTest {
    // Takes a time on the clock, not a length: after runTo(0.42), runTo(0.71) advances by 0.29.
    // Times must therefore rise within a test.
    void runTo(double t) { queue.advanceAndPump(t - clock->now()); }
};

// The first goal gets the focus at 0.42 s and its check 0.30 s later, at 0.72. The next focus
// follows 0.56 s after that, at 1.28, with its check at 1.58, and the catch-up ends at 2.14. The
// checks 0.01 s before a step show that it does not come early.
TEST_F(GuideModelsTest, CatchUpChecksFreshGoalsOneAfterTheOther) {
    TRTrainingViewModel sheet(store, "Tavrel", queue);
    EXPECT_TRUE(sheet.checked().empty());
    sheet.appear();
    EXPECT_EQ(sheet.checked(), (std::set<std::string>{"first-loop"}));  // seen goals at once
    EXPECT_EQ(sheet.counter(), "1 / 8");
    EXPECT_EQ(sheet.title(), "TAVREL");

    runTo(0.42);
    EXPECT_EQ(sheet.focus(), "reverse");  // track order, not the stored order
    EXPECT_EQ(sheet.scrollTarget, "reverse");
    runTo(0.71);
    EXPECT_FALSE(sheet.isChecked("reverse"));
    runTo(0.72);
    EXPECT_TRUE(sheet.isChecked("reverse"));
    runTo(1.28);
    EXPECT_EQ(sheet.focus(), "fx");
    runTo(1.57);
    EXPECT_FALSE(sheet.isChecked("fx"));
    runTo(1.58);
    EXPECT_TRUE(sheet.isChecked("fx"));
    EXPECT_EQ(sheet.trackCounter(TRTraining::tracks()[1]), "1/4");
    // The goals stay unseen until the whole run is over, although both are checked by now; an
    // interrupted catch-up can then be played again.
    runTo(2.13);
    EXPECT_FALSE(store.unseen().empty());
    runTo(2.14);
    EXPECT_TRUE(store.unseen().empty());
    EXPECT_FALSE(sheet.focus());
    // The key stays, holding an empty list.
    EXPECT_EQ(settings.stringArrayForKey("tr.training.unseen"), std::vector<std::string>{});

    sheet.appear();  // once per presentation
    // advanceAndPump returns how many steps it ran, so 0 means the second appear() queued nothing.
    EXPECT_EQ(queue.advanceAndPump(5), 0);

    TRTrainingViewModel again(store, "TAVREL", queue);  // nothing fresh: all checked, nothing plays
    again.appear();
    EXPECT_EQ(again.checked(), store.done());
    EXPECT_EQ(queue.advanceAndPump(5), 0);
}

// Two copies of the app under one user: the sheet counts the goals as stored, whichever copy
// reached them, and a goal this copy reaches does not write over the other's.
TEST_F(GuideModelsTest, TheSheetCountsTheStoredGoalsWhicheverCopyReachedThem) {
    {
        // This sheet plays to its end first, so the store's own goals are seen and only the other
        // copy's are fresh later.
        TRTrainingViewModel first(store, "Tavrel", queue);
        first.appear();
        runTo(5);
        ASSERT_EQ(first.counter(), "3 / 8");
    }
    // A second store on the same settings plays the other copy. The first store is not told of its
    // ticks and has to find them in the settings.
    TRTrainingStore other(TRTraining::tracks(), settings, std::nullopt, "1.0.1", queue);
    for (const char* goal : {"first-layer", "drop", "camera"}) other.tick(goal);

    TRTrainingViewModel sheet(store, "Tavrel", queue);
    sheet.appear();
    EXPECT_EQ(sheet.counter(), "3 / 8");  // the other's goals are fresh here: checked off in turn
    runTo(15);
    EXPECT_EQ(sheet.counter(), "6 / 8");
    // The first sheet left this track at 2/4, so two of the three new goals belong here and the
    // third brings the other track to 2/4.
    EXPECT_EQ(sheet.trackCounter(TRTraining::tracks()[0]), "4/4");

    store.tick("mosaic");
    // Six stored goals plus this one. A list written from what this store knew before the other's
    // ticks would hold only four.
    EXPECT_EQ(settings.stringArrayForKey("tr.training.done")->size(), 7u);
}

TEST_F(GuideModelsTest, ClosingDuringTheCatchUpFinishesItAtOnce) {
    // Set by hand to stand for a sheet on screen, so that dismissed() has something to turn off.
    store.showing = true;
    TRTrainingViewModel sheet(store, "TAVREL", queue);
    sheet.appear();
    // Between the first check at 0.72 and the second focus at 1.28, so one goal is done and one is
    // still waiting.
    runTo(1.0);
    EXPECT_TRUE(sheet.isChecked("reverse"));
    EXPECT_FALSE(sheet.isChecked("fx"));
    sheet.dismissed();
    EXPECT_TRUE(sheet.isChecked("fx"));
    EXPECT_TRUE(store.unseen().empty());
    EXPECT_FALSE(store.showing);
    EXPECT_FALSE(sheet.focus());
    runTo(5);  // the pending steps find the catch-up over
    // first-loop, reverse and fx: the late steps add nothing and bring no focus back.
    EXPECT_EQ(sheet.checked().size(), 3u);
}

// At 0.5 s the focus step has run and the check due at 0.72 is queued. Each step queues the next,
// so just one is left, and once it finds the sheet gone the chain ends. Destroying the sheet
// without dismissed() does not mark the goals as seen.
TEST_F(GuideModelsTest, DestroyingTheSheetMidCatchUpLeavesItsStepsHarmless) {
    auto sheet = std::make_unique<TRTrainingViewModel>(store, "TAVREL", queue);
    sheet->appear();
    runTo(0.5);
    sheet.reset();
    EXPECT_EQ(queue.advanceAndPump(5), 1);  // the one pending step ran and touched nothing
    EXPECT_FALSE(store.unseen().empty());   // the marks wait for the next presentation
}

// The arguments are left, top, width and height, then the depth of the notch. Point 4 is the tip,
// at half the height. At width 100 the full 13 fits; at width 20 it is cut to 10, so the tip lies
// at 5 + 10 = 15. Points 0 and 2 lie on the left and right edges, 5 and 25.
TEST_F(GuideModelsTest, NotchTipNeverPassesHalfTheWidth) {
    const auto wide = notchedTab({0, 0, 100, 40}, 13);
    EXPECT_FLOAT_EQ(wide[4].x, 13);
    EXPECT_FLOAT_EQ(wide[4].y, 20);
    const auto narrow = notchedTab({5, 0, 20, 40}, 13);
    EXPECT_FLOAT_EQ(narrow[4].x, 15);  // 10 in from the left edge
    EXPECT_FLOAT_EQ(narrow[0].x, 5);
    EXPECT_FLOAT_EQ(narrow[2].x, 25);
}

// The settings are declared before the store built on them. The stored last-seen version equals
// the running one, so these tests start with a user who is up to date.
struct OverlayFixture : GuideModelsTest {
    defaults::MemorySettings whatsNewSettings{DefaultsDictionary{{"tr.whatsnew.lastSeenVersion", "1.0.1"}}};
    TRWhatsNewStore whatsNew{TRWhatsNew::releases(), whatsNewSettings, "1.0.1", {}};
    std::vector<std::string> opened;
    // What the opener answers: no value for success, a text for failure. It is read at each call,
    // so a test can change it after the overlay is made.
    std::optional<std::string> openerError;
    // The opener holds this, so an overlay must not outlive the fixture. The releases are handed
    // over as a pointer, and the caller keeps the list alive.
    InfoOverlayModel make(std::string version, const std::vector<TRWhatsNew::Release>* releases = nullptr) {
        return InfoOverlayModel({&store, &whatsNew,
                                 [this](std::string_view url) {
                                     opened.emplace_back(url);
                                     return openerError;
                                 },
                                 std::move(version), "7", releases, &dispatch::mainQueue()});
    }
};

TEST_F(OverlayFixture, ReopeningStartsOnTheMenuPage) {
    InfoOverlayModel overlay = make("1.0.1");
    overlay.open();
    overlay.tapRow(InfoOverlayModel::RowAction::howItWorks);
    EXPECT_TRUE(overlay.showingHowTo());
    // Closed while the how-to page is up, so the reopened overlay would show it if open() did not
    // reset the page.
    overlay.close();
    overlay.open();
    EXPECT_TRUE(overlay.isShown());
    EXPECT_FALSE(overlay.showingHowTo());
    EXPECT_EQ(overlay.caption(), "TAVREL 1.0.1 (7)");
    EXPECT_EQ(overlay.rows()[2].line, "what changed in 1.0.1");
    EXPECT_EQ(InfoOverlayModel::sections().size(), 6u);
}

TEST_F(OverlayFixture, TrainingCancelsTheToastAndOpensTheSheet) {
    store.tick("drop");
    ASSERT_TRUE(store.tab());
    InfoOverlayModel overlay = make("1.0.1");
    overlay.open();
    overlay.tapRow(InfoOverlayModel::RowAction::training);
    EXPECT_FALSE(overlay.isShown());
    EXPECT_FALSE(store.tab());
    EXPECT_TRUE(store.showing);
    store.showing = false;
    // Runs well past the time the toast would have lived, to show that no step left in the queue
    // brings back the toast or the sheet.
    runTo(10);
    EXPECT_FALSE(store.tab());
    EXPECT_FALSE(store.showing);
}

TEST_F(OverlayFixture, WhatsNewOpensTheRunningVersionsNotes) {
    // The invented 0.9 goes first in the list, so falling back to the first release cannot be
    // mistaken for finding 1.0.1.
    TRWhatsNew::Release older = TRWhatsNew::releases()[0];
    older.version = "0.9";
    const std::vector<TRWhatsNew::Release> two{older, TRWhatsNew::releases()[0]};
    const std::vector<TRWhatsNew::Release> none;
    const struct {
        const char* name;
        std::string version;
        const std::vector<TRWhatsNew::Release>* releases;
        std::optional<std::string> pending;
    } cases[] = {
        {"running version listed", "1.0.1", &two, "1.0.1"},
        {"unknown version: the first release", "2.0", &two, "0.9"},
        {"empty list: nothing", "1.0.1", &none, std::nullopt},
    };
    for (const auto& c : cases) {
        // The store is shared by all cases; without the reset the empty list would seem to have
        // opened the notes of the case before.
        whatsNew.pending.reset();
        InfoOverlayModel overlay = make(c.version, c.releases);
        overlay.open();
        overlay.tapRow(InfoOverlayModel::RowAction::whatsNew);
        EXPECT_FALSE(overlay.isShown()) << c.name;
        EXPECT_EQ(whatsNew.pending ? std::optional(whatsNew.pending->version) : std::nullopt, c.pending) << c.name;
    }
    // Opening the notes from the menu leaves the record of the last seen version alone; the
    // sheet's own closing writes it, as the last test shows.
    EXPECT_EQ(whatsNewSettings.stringForKey("tr.whatsnew.lastSeenVersion"), "1.0.1");  // nothing written
}

TEST_F(OverlayFixture, DiscordOpensTheInviteAndStays) {
    InfoOverlayModel overlay = make("1.0.1");
    overlay.open();
    overlay.tapRow(InfoOverlayModel::RowAction::discord);
    EXPECT_EQ(opened, std::vector<std::string>{std::string(kSupportChatURL)});
    EXPECT_TRUE(overlay.isShown());
    EXPECT_FALSE(overlay.linkError());
    // The second tap fails. The overlay has to stay open, since that is where the error is shown.
    openerError = "no browser";
    overlay.tapRow(InfoOverlayModel::RowAction::discord);
    EXPECT_EQ(overlay.linkError(), "no browser");
    EXPECT_TRUE(overlay.isShown());
}

TEST_F(OverlayFixture, WhatsNewSheetClosesOnceAndRecordsTheVersion) {
    // Holds a setting but no last-seen version; the previous version, 1.0.0, comes from the
    // callback below. Together they make the notes for 1.0.1 due, so the sheet is shown at once.
    defaults::MemorySettings fresh{DefaultsDictionary{{"tavrel.playing", true}}};
    TRWhatsNewStore pendingStore(TRWhatsNew::releases(), fresh, "1.0.1",
                                 [] { return std::optional<std::string>("1.0.0"); });
    TRWhatsNewModel sheet(pendingStore, "Tavrel");
    ASSERT_TRUE(sheet.isShown());
    EXPECT_EQ(sheet.title(), "TAVREL 1.0.1");
    EXPECT_FALSE(sheet.showsLink());
    sheet.gotIt();
    EXPECT_FALSE(sheet.isShown());
    EXPECT_EQ(fresh.stringForKey("tr.whatsnew.lastSeenVersion"), "1.0.1");
    // Removed by hand so that a second write would show: with the key still there, writing the
    // same version again would go unnoticed.
    fresh.removeObject("tr.whatsnew.lastSeenVersion");
    sheet.closed();  // a close reported after GOT IT writes nothing more
    EXPECT_EQ(fresh.stringForKey("tr.whatsnew.lastSeenVersion"), std::nullopt);
}

}  // namespace
}  // namespace tavrel
