// Publishing takes to the family registry: staged audio and entries that follow the takes.
#include <condition_variable>
#include <mutex>

#include "LibraryHarness.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/log/Log.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using testing::fillLoop;
using testing::LibraryTest;
using testing::readAll;

// Staging that waits at a gate the test opens, like a large copy on a slow disk.
struct SlowRegistry : QuorVaneShared {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int entered = 0;

    std::optional<std::string> stageAudio(const fs::path& source, const family::UUID& id, bool replace) override {
        {
            std::unique_lock lock(mutex);
            ++entered;
            changed.notify_all();
            changed.wait(lock, [&] { return open; });
        }
        return QuorVaneShared::stageAudio(source, id, replace);
    }
    void waitUntilStaging() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return entered > 0; });
    }
    void letThrough() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

struct SlowPublishing : LibraryTest {
    SlowRegistry* slow = nullptr;
    void SetUp() override {
        library.reset();
        auto made = std::make_unique<SlowRegistry>();
        slow = made.get();
        registry = std::move(made);
        library = std::make_unique<TavrelLibrary>(settings, *registry, dispatch::mainQueue());
    }
    void TearDown() override { slow->letThrough(); }
};

TEST_F(LibraryTest, ASavedTakeIsStagedAndListedAndARe_saveRestagesItsAudio) {
    fillLoop(engine, 48000, 0.5f, 0.25f);
    ASSERT_TRUE(library->saveCurrentNow(engine));
    settle();
    const TavrelTake take = library->takes()[0];
    const SuiteEntry* entry = entryFor(take.id);
    ASSERT_TRUE(entry);
    EXPECT_EQ(*entry, (SuiteEntry{.id = take.id,
                                  .title = "Take 1",
                                  .owner = "tavrel",
                                  .apps = {"tavrel"},
                                  .createdAt = take.createdAt,
                                  .durationSec = 1.0,
                                  .sampleRate = 48000,
                                  .waveform = take.waveform,
                                  .wavName = take.wavName}));
    EXPECT_EQ(readAll(staged(take.id)), readAll(libraryDir() / take.wavName));

    // The same length, other audio: the staged copy follows the new WAV.
    fillLoop(engine, 48000, 0.125f, 0.0f);
    ASSERT_TRUE(library->saveCurrentNow(engine));
    settle();
    EXPECT_EQ(readAll(staged(take.id)), readAll(libraryDir() / take.wavName));
    entry = entryFor(take.id);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->waveform, std::vector<float>(64, 0.125f));
    EXPECT_EQ(entry->createdAt, take.createdAt);

    // Re-saved at another rate: the entry says the staged file's rate, as the take does.
    EngineTestAccess::setLoopFrames(engine, 0);
    EngineTestAccess::setSampleRate(engine, 44100);
    fillLoop(engine, 44100, 0.125f, 0.0f);
    ASSERT_TRUE(library->saveCurrentNow(engine));
    settle();
    EXPECT_EQ(readAll(staged(take.id)), readAll(libraryDir() / take.wavName));
    entry = entryFor(take.id);
    ASSERT_TRUE(entry);
    EXPECT_EQ(library->takes()[0].sampleRate, 44100);
    EXPECT_EQ(entry->sampleRate, 44100);
    EXPECT_EQ(entry->durationSec, 1.0);
}

TEST_F(SlowPublishing, ARenameDuringStagingIsTheTitleThatLands) {
    fillLoop(engine, 4800);
    ASSERT_TRUE(library->saveCurrentNow(engine));
    slow->waitUntilStaging();
    library->renameCurrent("Newer");
    slow->letThrough();
    settle();
    const SuiteEntry* entry = entryFor(*library->currentID());
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->title, "Newer");
}

TEST_F(SlowPublishing, ATakeDeletedDuringStagingIsNotPutBack) {
    fillLoop(engine, 4800);
    ASSERT_TRUE(library->saveCurrentNow(engine));
    const family::UUID id = *library->currentID();
    slow->waitUntilStaging();
    library->deleteCurrent();
    slow->letThrough();
    settle();
    EXPECT_EQ(entryFor(id), nullptr);
    EXPECT_FALSE(fs::exists(staged(id)));
}

// Deleted before its queued publish ran: its WAV is gone by then, and that is no failure to report.
TEST_F(SlowPublishing, ATakeDeletedBeforeItsPublishRunsIsNotStagedAndNothingIsSaid) {
    fillLoop(engine, 4800);
    ASSERT_TRUE(library->saveCurrentNow(engine));  // its staging holds the queue
    slow->waitUntilStaging();
    library->startNewProject();
    ASSERT_TRUE(library->saveCurrentNow(engine));  // queued behind it
    const family::UUID id = *library->currentID();
    log::Capture console;
    library->deleteCurrent();
    slow->letThrough();
    settle();
    EXPECT_EQ(console.lines(), std::vector<std::string>{});
    EXPECT_EQ(entryFor(id), nullptr);
    EXPECT_FALSE(fs::exists(staged(id)));
}

// A registry a sibling wrote in a form we cannot read whole is left byte for byte.
TEST_F(LibraryTest, ARegistryThatDoesNotReadIsLeftAsItIsByPublishAndRelease) {
    const family::UUID sibling = family::UUID::random();
    const std::string text = R"([{"id": ")" + sibling.upperString() +
                             R"(", "title": "theirs", "owner": "velmo", "createdAt": "2024-05-01T12:00:00.5Z",
                             "durationSec": 1, "sampleRate": 48000, "waveform": [], "wavName": "x.wav"}])";
    testing::writeAll(root.container() / "registry.json", text);
    fillLoop(engine, 4800);
    log::Capture console;
    ASSERT_TRUE(library->saveCurrentNow(engine));
    settle();
    library->renameCurrent("Mine");
    settle();
    library->deleteCurrent();
    library->reconcileSuite();
    settle();
    EXPECT_EQ(readAll(root.container() / "registry.json"), text);
    EXPECT_EQ(console.lines().size(), 1u) << console.text();
}

// Reconcile withdraws this app's entries whose take is gone, whatever their wavName says, and
// leaves the siblings' entries alone.
TEST_F(LibraryTest, ReconcileWithdrawsOnlyOurEntriesWhoseTakeIsGone) {
    testing::writeAll(root.container() / "canary", "canary");
    const family::UUID ours = family::UUID::random(), theirs = family::UUID::random();
    registry->setEntries({SuiteEntry{.id = ours, .owner = "tavrel", .apps = {}, .wavName = "../canary"},
                          SuiteEntry{.id = theirs, .owner = "velmo", .apps = {"tavrel"}, .wavName = "t.wav"}});
    ASSERT_TRUE(registry->saveRegistry());
    fillLoop(engine, 4800);
    ASSERT_TRUE(library->saveCurrentNow(engine));
    settle();

    registry->loadRegistry();
    library->reconcileSuite();
    settle();
    EXPECT_EQ(entryFor(ours), nullptr);
    EXPECT_TRUE(entryFor(theirs));
    EXPECT_TRUE(entryFor(*library->currentID()));
    EXPECT_EQ(readAll(root.container() / "canary"), "canary");
}

}  // namespace
}  // namespace tavrel
