// The training store: what it loads, what a tick writes, and when the toast hides, on a manual clock.
#include <gtest/gtest.h>

#include <memory>

#include "Tavrel/guide/TRTraining.h"
#include "platform/dispatch/ManualClock.h"

namespace tavrel {
namespace {

using defaults::DefaultsArray;
using defaults::DefaultsDictionary;
using defaults::DefaultsValue;
using StringMap = std::map<std::string, std::string>;

// Counts the writes that reach the store.
struct CountingSettings : defaults::MemorySettings {
    using MemorySettings::MemorySettings;
    // Values handed to the constructor are not counted, as LoadTable shows by expecting 0 right
    // after a store loads from them. Only calls to setObject() add to it, whichever key they name.
    int writes = 0;
    // The count goes up before the value is passed on, and the base class still stores it, so a
    // test can check both how often something was written and what was left there.
    void setObject(const std::string& key, std::optional<DefaultsValue> value) override {
        ++writes;
        MemorySettings::setObject(key, std::move(value));
    }
};

// Tests build their store as a local, so it is destroyed before the queue and settings it works
// with. The clock is declared before the queue because members are initialised in that order and
// the queue is built from it.
struct TrainingStoreTest : ::testing::Test {
    std::shared_ptr<dispatch::ManualClock> clock = std::make_shared<dispatch::ManualClock>();
    dispatch::MainQueue queue{clock};
    CountingSettings settings;

    std::unique_ptr<TRTrainingStore> make(std::optional<std::string> legacy = std::nullopt) {
        // The fixed "1.0.1" is the running version, which a tick records in foundIn beside the
        // goal's id. Only the legacy version varies between callers.
        return std::make_unique<TRTrainingStore>(TRTraining::tracks(), settings, std::move(legacy), "1.0.1", queue);
    }
    // Moves the clock to `t` seconds, running what falls due on the way.
    void runTo(double t) { queue.advanceAndPump(t - clock->now()); }
};

TEST_F(TrainingStoreTest, GoalList) {
    const auto& tracks = TRTraining::tracks();
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].steps.size(), 4u);
    EXPECT_EQ(tracks[1].steps.size(), 4u);
    // The bytes are the UTF-8 form of a long dash. A hex escape swallows every hex digit after it,
    // so the space that follows is what ends it; a letter from a to f there would change the byte.
    EXPECT_EQ(tracks[0].steps[0].line, "record something \xE2\x80\x94 the first take sets the loop");
    EXPECT_EQ(tracks[0].steps[2].line, "hit \xE2\x97\x80 and hear it run the other way");
    EXPECT_EQ(tracks[1].steps[3].id, "wave-video");
    EXPECT_EQ(stringSet({"b", "a", "b"}), (std::set<std::string>{"a", "b"}));
}

// Bad stored data is dropped a whole key at a time. The array holding "fx" and 1 loads as empty
// rather than as just "fx", and one numeric value empties the whole foundIn map while the valid
// done list beside it still loads, its repeated "fx" merged.
TEST_F(TrainingStoreTest, LoadTable) {
    const struct {
        const char* name;
        DefaultsDictionary stored;
        std::set<std::string> done, unseen;
        StringMap foundIn;
    } cases[] = {
        {"absent", {}, {}, {}, {}},
        {"wrong types",
         {{"tr.training.done", "first-loop"}, {"tr.training.unseen", 3}, {"tr.training.foundIn", DefaultsArray{"x"}}},
         {},
         {},
         {}},
        {"array with a number", {{"tr.training.done", DefaultsArray{"fx", 1}}}, {}, {}, {}},
        {"one non-string found-in value",
         {{"tr.training.done", std::vector<std::string>{"fx", "drop", "fx"}},
          {"tr.training.foundIn", DefaultsDictionary{{"fx", "1.0.1"}, {"drop", 2}}}},
         {"drop", "fx"},
         {},
         {}},
        {"all good",
         {{"tr.training.done", std::vector<std::string>{"fx"}},
          {"tr.training.unseen", std::vector<std::string>{"fx"}},
          {"tr.training.foundIn", DefaultsDictionary{{"fx", "1.0.1"}}}},
         {"fx"},
         {"fx"},
         {{"fx", "1.0.1"}}},
    };
    for (const auto& c : cases) {
        CountingSettings stored(c.stored);
        TRTrainingStore store(TRTraining::tracks(), stored, std::nullopt, "1.0.1", queue);
        EXPECT_EQ(store.done(), c.done) << c.name;
        EXPECT_EQ(store.unseen(), c.unseen) << c.name;
        EXPECT_EQ(store.foundIn(), c.foundIn) << c.name;
        EXPECT_FALSE(store.tab()) << c.name;
        // Loading does not repair what it rejects: even the rows with wrong types leave the stored
        // values as they were.
        EXPECT_EQ(stored.writes, 0) << c.name;
    }
}

// A tick counts once per goal. The first one writes three keys and raises the toast, a repeat does
// neither, and an id outside the tracks changes nothing.
TEST_F(TrainingStoreTest, TickWritesOnceAndIgnoresUnknownIds) {
    auto store = make();
    store->tick("no-such-goal");
    EXPECT_EQ(settings.writes, 0);
    EXPECT_FALSE(store->tab());

    store->tick("first-loop");
    EXPECT_EQ(settings.writes, 3);  // done, unseen, foundIn
    EXPECT_EQ(settings.stringArrayForKey("tr.training.done"), std::vector<std::string>{"first-loop"});
    EXPECT_EQ(settings.stringArrayForKey("tr.training.unseen"), std::vector<std::string>{"first-loop"});
    EXPECT_EQ(settings.stringMapForKey("tr.training.foundIn"), (StringMap{{"first-loop", "1.0.1"}}));
    ASSERT_TRUE(store->tab());
    EXPECT_EQ(store->tab()->title, "FIRST LOOP");
    EXPECT_FALSE(store->showing);

    // The wait takes the clock past the 4.5 seconds a toast lasts. Without it, the check after the
    // repeated tick would see the first toast and could not show that the repeat raises none.
    runTo(5);  // the toast hides
    store->tick("first-loop");
    EXPECT_EQ(settings.writes, 3);
    EXPECT_FALSE(store->tab());
    // The total of 8 is the two tracks of 4 steps each; given one track's steps, progress() counts
    // within those alone.
    EXPECT_EQ(store->progress(), (TRTrainingStore::Progress{1, 8}));
    EXPECT_EQ(store->progress(TRTraining::tracks()[1].steps), (TRTrainingStore::Progress{0, 4}));

    store->clearUnseen();
    // Clearing costs three more writes, as many as a tick, although only the unseen set has
    // changed.
    EXPECT_EQ(settings.writes, 6);
    EXPECT_TRUE(store->unseen().empty());
    store->clearUnseen();  // already empty: nothing written
    EXPECT_EQ(settings.writes, 6);
}

TEST_F(TrainingStoreTest, FoundVersionFallsBackToTheLegacyVersionOnlyForDoneGoals) {
    CountingSettings stored({{"tr.training.done", std::vector<std::string>{"fx", "drop"}},
                             {"tr.training.foundIn", DefaultsDictionary{{"fx", "1.0.1"}, {"camera", "1.0.1"}}}});
    // Both stores here read the same settings, in which "drop" is done but has no recorded
    // version. This one has a legacy version to answer with; the one below has none, so it gives
    // nullopt for the same goal.
    TRTrainingStore legacy(TRTraining::tracks(), stored, "1.0.0", "1.0.1", queue);
    EXPECT_EQ(legacy.foundVersion("fx"), "1.0.1");
    EXPECT_EQ(legacy.foundVersion("drop"), "1.0.0");
    EXPECT_EQ(legacy.foundVersion("camera"), std::nullopt);  // recorded but not done
    TRTrainingStore plain(TRTraining::tracks(), stored, std::nullopt, "", queue);
    EXPECT_EQ(plain.foundVersion("drop"), std::nullopt);
    plain.tick("mosaic");
    EXPECT_EQ(plain.foundVersion("mosaic"), "?");  // no known version
}

// Each tick restarts the toast's time. The first hide would fall due at 4.5 and the second tick at
// 2 moves it to 6.5, so the checks at 6.49 and 6.5 sit on either side of the new end.
TEST_F(TrainingStoreTest, ToastHidesFourAndAHalfSecondsAfterTheLatestTick) {
    auto store = make();
    store->tick("first-loop");
    runTo(2);
    store->tick("reverse");
    EXPECT_EQ(store->tab()->id, "reverse");
    runTo(6.49);
    EXPECT_TRUE(store->tab()) << "the first tick's hide must not cut the second toast short";
    runTo(6.5);
    EXPECT_FALSE(store->tab());
}

TEST_F(TrainingStoreTest, DismissingTheToastCancelsItsHideAndOpensTheSheet) {
    auto store = make();
    store->tick("drop");
    runTo(1);
    store->dismissTab();
    EXPECT_FALSE(store->tab());
    EXPECT_TRUE(store->showing);
    // dismissTab() has set the flag, so it is put back by hand. If the clock then passes 4.5 and
    // the flag stays false, nothing left over from the dismissed toast has opened the sheet again.
    store->showing = false;
    runTo(4.5);
    EXPECT_FALSE(store->tab());
    EXPECT_FALSE(store->showing);
    store->tick("fx");  // a toast after the cancelled one keeps its full time
    // The tick came at 4.5, so this toast is due to hide at 9.0 and must still be up at 8.9.
    runTo(8.9);
    EXPECT_TRUE(store->tab());
}

// Destroying the store does not take its pending hide off the queue. The block still runs when
// due, so it has to cope with a store that no longer exists.
TEST_F(TrainingStoreTest, AHideDueAfterTheStoreIsGoneRunsNothing) {
    auto store = make();
    store->tick("camera");
    store.reset();
    // The return value is the number of blocks run, so 1 proves that the hide was really reached.
    EXPECT_EQ(queue.advanceAndPump(5), 1);  // the block ran and touched nothing (ASan would say)
}

}  // namespace
}  // namespace tavrel
