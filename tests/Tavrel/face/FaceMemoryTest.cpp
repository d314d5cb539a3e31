// The face's memory and scene phases: a fake effect chain, real defaults files for the standard
// store and the App Group suite in a temporary root, and a stepped engine.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/stat.h>
#include <future>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "Tavrel/engine/EngineHarness.h"
#include "Tavrel/engine/EngineTestAccess.h"
#include "Tavrel/engine/InputFXHarness.h"
#include "Tavrel/face/ContentView.h"
#include "Tavrel/face/ContentViewModel.h"
#include "Tavrel/face/FaceFixture.h"
#include "Tavrel/face/FaceGuide.h"
#include "Tavrel/face/FakeFaceFXChain.h"
#include "Tavrel/face/LoggingCamera.h"
#include "Tavrel/face/SettingsKeys.h"
#include "Tavrel/family/FamilyTestRoot.h"
#include "Tavrel/guide/TRWhatsNew.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/log/Log.h"
#include "platform/ui/HeadlessFrame.h"
#include "tests/SoundFile.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using Arrival = FaceFXChain::Arrival;

// The id doubles as the name, and one stored parameter, key "1" at 0.25, gives each slot a state
// that must survive encoding and decoding before two chains compare equal.
FXSlotState slot(int64_t index, const std::string& id, bool bypass = false) {
    return {.slot = index,
            .componentID = id,
            .name = id,
            .bypass = bypass,
            .auv3State = std::nullopt,
            .v2Params = {{{"1", 0.25f}}}};
}

// The defaults describe a chain that is on, crossfaded to the middle and fully wet. Tests that
// compare whole chains can therefore leave the mix out on both sides.
FXChainState chain(std::vector<FXSlotState> slots, bool bypassAll = false, float crossfade = 0.5f,
                   float wetDry = 1.0f) {
    return {.bypassAll = bypassAll, .slots = std::move(slots), .crossfade = crossfade, .wetDry = wetDry};
}

// The fixed fields match the macro JSON spelled out in the tests, so a decoded macro equals
// macro("x") exactly when its label is "x".
FXMacro macro(const std::string& label) { return {.label = label, .slot = 0, .key = "v2:1", .min = 0, .max = 1}; }

defaults::Data bytes(const std::string& text) { return defaults::Data(text.begin(), text.end()); }

using testing::FakeChain;
using testing::LoggingCamera;

// The App Group suite, whose writes can be made to fail as on a full disk.
struct FailableSuite final : defaults::Settings {
    // Held by reference, so the defaults file must outlive the suite. The fixture declares
    // suiteFile before suite for that reason.
    defaults::UserDefaults& file;
    bool failing = false;
    explicit FailableSuite(defaults::UserDefaults& f) : file(f) {}
    std::optional<defaults::DefaultsValue> object(const std::string& key) override { return file.object(key); }
    // A write while failing is dropped without a sign, since setObject returns nothing. The caller
    // learns of it only from synchronize(), while reads still give the value stored before.
    void setObject(const std::string& key, std::optional<defaults::DefaultsValue> value) override {
        if (!failing) file.setObject(key, std::move(value));
    }
    bool synchronize() override { return !failing && file.synchronize(); }
    defaults::DefaultsDictionary dictionaryRepresentation() override { return file.dictionaryRepresentation(); }
    std::string location() const override { return file.location(); }
};

// A file's identity: a replaced file (temp + rename) has a new inode.
std::pair<ino_t, int64_t> identity(const fs::path& file) {
    // A file that cannot be examined gives {0, 0}, so two missing files compare equal. The
    // modification time is folded into nanoseconds, 2 s and 5 ns becoming 2000000005, which
    // catches a rewrite in place that keeps the inode.
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return {0, 0};
    return {st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
}

// The library, the training store and the release notes share the face's own defaults file here,
// so a write by one of them changes that file's identity too. Calling make() again on the same
// fixture stands for a relaunch, because both files keep what the earlier model stored.
struct Memory : ::testing::Test {
    testing::TempRoot root;
    defaults::UserDefaults store{root.path / "defaults.json"};
    defaults::UserDefaults suiteFile{root.path / "suite.json"};
    FailableSuite suite{suiteFile};
    testing::EngineHarness h;
    AudioEngine& engine = h.engine;
    QuorVaneShared registry;
    TavrelLibrary library{store, registry, dispatch::mainQueue()};
    TRTrainingStore training{TRTraining::tracks(), store, std::nullopt, "1.0.1", dispatch::mainQueue()};
    TRWhatsNewStore whatsNew{TRWhatsNew::releases(), store, "1.0.1",
                             [] { return std::optional<std::string>("1.0.1"); }};
    // These two only observe objects the model owns. They change at the next make() and dangle
    // once the model is reset; fx is null when the face works on the engine's chain.
    FakeChain* fx = nullptr;
    LoggingCamera* camera = nullptr;
    std::unique_ptr<ContentViewModel> model;

    // The model goes first because it refers to the stores and the engine declared above it. The
    // queue is emptied after that, so work its destruction leaves behind cannot run in a later
    // test against a fixture that is gone.
    void TearDown() override {
        model.reset();
        dispatch::mainQueue().discardAll();
    }

    // `engineChain`: the face works on the engine's own chain, not a fake.
    ContentViewModel& make(bool engineChain = false) {
        auto fake = engineChain ? nullptr : std::make_unique<FakeChain>();
        auto cam = std::make_unique<LoggingCamera>();
        // Both pointers are taken before the moves below, which leave fake and cam empty.
        fx = fake.get();
        camera = cam.get();
        fs::create_directories(root.path / "Documents");
        ContentViewModel::Deps deps =
            testing::faceDeps(engine, store, library, training, whatsNew, *dispatch::systemClock());
        deps.camera = std::move(cam);
        deps.documents = root.path / "Documents";
        deps.appGroup = &suite;
        deps.fxChain = std::move(fake);
        // The new model is built before the assignment destroys the old one, so on a second make()
        // both exist for a moment and the old one's destructor runs last.
        model = std::make_unique<ContentViewModel>(std::move(deps));
        return *model;
    }

    std::optional<SharedFXPatch> storedPatch() { return SharedFXPatch::load(&suite); }
    // An absent key gives nullopt. Otherwise the stored bytes go through the app's own decoder, so
    // tests compare chains and not JSON text.
    std::optional<FXChainState> storedChain() {
        const auto data = store.dataForKey(keys::kFXChainState);
        if (!data) return std::nullopt;
        return decodeFXChainState(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    }
    // The encoder's result is dereferenced unchecked, so this is only for chains that can be
    // encoded. Corrupt bytes are written to the key directly.
    void storeChain(const FXChainState& s) { store.set(keys::kFXChainState, bytes(*encodeFXChainState(s))); }
    void storeMacros(const std::string& json) { store.set(keys::kFXMacros, bytes(json)); }
    // Puts a loop in the engine without a recording. The tape is asked for the room before the
    // length is set, so the length does not run ahead of the storage. A test that needs the model
    // to count the loop as changed sets the dirty flag itself.
    void giveLoop(int64_t frames) {
        EngineTestAccess::tape(engine).ensure(frames, 3);
        EngineTestAccess::setLoopFrames(engine, frames);
    }
    // Runs the main queue (where the take's load begins and lands) and the tick's step that takes
    // its outcome, until `done`.
    template <typename Done>
    bool runLoad(ContentViewModel& m, Done done) {
        // The 60 s limit turns a stuck load into a failed assertion instead of a hanging test. The
        // condition is looked at after a round of work, so even one that already holds gets the
        // queue pumped once.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            dispatch::mainQueue().waitForWork(0.02);
            dispatch::mainQueue().pump();
            // Called directly and not through onTick(), so a RECORD press waiting for the take
            // stays waiting until the test runs a tick of its own.
            m.memory().followTakeLoad();
            if (done()) return true;
        }
        return false;
    }
};

// ---- Restoring the effect state ----

TEST_F(Memory, ASharedPatchAtLaunchBeatsTheLocalChainAndMacros) {
    storeChain(chain({slot(0, "1:1:1")}));
    storeMacros(R"([{"label":"local","slot":0,"key":"v2:1","min":0,"max":1},null])");
    // Differs from the local chain in slot, bypass and mix, so each check below can tell which of
    // the two was taken.
    const FXChainState shared = chain({slot(2, "2:2:2")}, true, 0.0f, 0.25f);
    const auto stamp = SharedFXPatch::publish(&suite, shared, std::nullopt, macro("sibling"), "sibling",
                                              json::dateFromSecondsSinceReferenceDate(1000));
    ASSERT_TRUE(stamp);

    ContentViewModel& m = make();
    m.memory().restoreFXState();
    // A shared patch goes in through apply, a locally stored chain through restore; the fake logs
    // the two separately.
    EXPECT_TRUE(fx->restores.empty());
    ASSERT_EQ(fx->applies.size(), 1u);
    EXPECT_EQ(fx->applies[0], shared);
    EXPECT_EQ(m.memory().fxMacroX(), std::nullopt);
    EXPECT_EQ(m.memory().fxMacroY(), macro("sibling"));
    EXPECT_FALSE(m.mixer().fxEnabled());
    // Crossfade 0 is side B, the upper half of the fader, and a wet share of 0.25 moves it a
    // quarter of the way from the middle to the end: 0.5 + 0.25 / 2 = 0.625.
    EXPECT_FLOAT_EQ(m.mixer().fxMix(), 0.625f);
    // Taking over the sibling's stamp keeps the same patch from counting as newer the next time
    // the suite is looked at.
    EXPECT_EQ(m.memory().lastPatchStamp(), *stamp);
    EXPECT_EQ(storedPatch()->author, "sibling");  // adopted, not republished
}

TEST_F(Memory, ACorruptStoredChainRestoresTheMacrosPublishesNothingAndIsKeptAsideBeforeTheNextSave) {
    // The JSON breaks off inside the word true, so the key is present but does not decode, which
    // is a different case from an absent key.
    const defaults::Data corrupt = bytes(R"({"bypassAll":tru)");
    store.set(keys::kFXChainState, corrupt);
    storeMacros(R"([{"label":"x","slot":0,"key":"v2:1","min":0,"max":1},null])");
    ContentViewModel& m = make();
    // The switch and the fader are moved away from their starting values first; otherwise a
    // restore that reset them would look the same as one that left them alone.
    m.mixer().showFXEnabled(false);
    m.mixer().fxMixBinding().set(0.3f);

    m.memory().restoreFXState();
    EXPECT_EQ(m.memory().fxMacroX(), macro("x"));
    EXPECT_TRUE(fx->restores.empty());
    EXPECT_FALSE(m.mixer().fxEnabled());
    EXPECT_FLOAT_EQ(m.mixer().fxMix(), 0.3f);
    // Publishing here would hand the other apps a chain that came from a failed read. The stamp
    // stays at its minimum, meaning no patch has been published or adopted yet.
    EXPECT_FALSE(storedPatch());
    EXPECT_EQ(m.memory().lastPatchStamp(), json::Date::min());

    // The capture starts after the restore, so the one line counted below comes from the save that
    // sets the corrupt bytes aside.
    log::Capture lines;
    fx->captured = chain({slot(1, "1:1:1")});
    m.memory().saveFXState();
    // The save overwrites the chain's key, so the undecodable bytes survive only because they were
    // copied under a second key first.
    EXPECT_EQ(store.dataForKey(keys::kUnreadableFXChainState), corrupt);
    EXPECT_EQ(storedChain(), fx->captured);
    EXPECT_EQ(lines.lines().size(), 1u);

    // The kept copy is not replaced by the good chain at the next save.
    fx->captured = chain({});
    // The captured chain is different this time, so the save has something to write. A copy made
    // at each save would now replace the corrupt bytes with the good chain.
    m.memory().saveFXState();
    EXPECT_EQ(store.dataForKey(keys::kUnreadableFXChainState), corrupt);
    EXPECT_EQ(lines.lines().size(), 1u);
}

TEST_F(Memory, StoredMacrosAreTakenOnlyAsAPairAndNullClearsItsMacro) {
    const std::string m1 = R"({"label":"x","slot":0,"key":"v2:1","min":0,"max":1})";
    const std::string m2 = R"({"label":"y","slot":0,"key":"v2:1","min":0,"max":1})";
    struct Case {
        std::string json;
        std::optional<FXMacro> x, y;
    };
    // A list of one or three entries is refused whole and both old macros stay. In a list of
    // exactly two, null is a value of its own: [null, y] clears X and sets Y.
    for (const Case& c :
         {Case{"[" + m1 + "]", macro("old x"), macro("old y")},
          Case{"[" + m1 + "," + m2 + "," + m1 + "]", macro("old x"), macro("old y")},
          Case{"[null," + m2 + "]", std::nullopt, macro("y")}, Case{"[" + m1 + ",null]", macro("x"), std::nullopt}}) {
        storeMacros(c.json);
        ContentViewModel& m = make();
        // Old macros are put in place first, so that "left alone" and "cleared" give different
        // results.
        m.memory().setFXMacros(macro("old x"), macro("old y"));
        m.memory().restoreFXMacros();
        EXPECT_EQ(m.memory().fxMacroX(), c.x) << c.json;
        EXPECT_EQ(m.memory().fxMacroY(), c.y) << c.json;
    }
}

// ---- Saving it ----

TEST_F(Memory, ASecondSaveWithNothingChangedWritesNoFileAndKeepsTheStamp) {
    ContentViewModel& m = make();
    fx->captured = chain({slot(0, "1:1:1")}, false, 0.2f, 0.6f);
    // 1.5 is exact in binary, so the float gain can be compared for equality with the double read
    // back below.
    m.mixer().gain().set(1.5f);
    m.mixer().pan().set(-0.25f);
    m.memory().setFXMacros(macro("x"), m.memory().fxMacroY());
    m.memory().saveTransportState();
    m.memory().saveFXState();
    const auto stamp = m.memory().lastPatchStamp();
    ASSERT_NE(stamp, json::Date::min());
    ASSERT_EQ(storedPatch()->chain, fx->captured);
    EXPECT_EQ(storedPatch()->author, "tavrel");
    EXPECT_EQ(store.doubleForKey(keys::kGain), 1.5);
    // Taken after the first save, which had everything to write. From here a rewritten file would
    // show a new inode or a new time.
    const auto defaultsFile = identity(store.file()), suiteFileId = identity(suiteFile.file());

    m.memory().saveTransportState();
    m.memory().saveFXState();
    EXPECT_EQ(identity(store.file()), defaultsFile);
    EXPECT_EQ(identity(suiteFile.file()), suiteFileId);
    // The files alone do not settle it: the stamp shows that the model did not count the second
    // save as a new publication either.
    EXPECT_EQ(m.memory().lastPatchStamp(), stamp);
}

TEST_F(Memory, AFailedPublishKeepsTheStampAndOnlyAStrictlyNewerPatchIsApplied) {
    ContentViewModel& m = make();
    // This test runs no restore, so the model is told that it is done before it saves and looks at
    // the shared patch.
    m.memory().markRestored();
    fx->captured = chain({slot(0, "1:1:1")});
    m.memory().saveFXState();
    const auto stamp = m.memory().lastPatchStamp();

    suite.failing = true;
    // Slot 0 is now bypassed, so the chain differs from the published one and the save has a
    // reason to publish. With the same chain the stamp would stay for want of a change and the
    // failure would go untested.
    fx->captured = chain({slot(0, "1:1:1", true)});
    m.memory().saveFXState();
    // Were the stamp to advance for a patch that was not stored, a sibling's patch dated between
    // the two would be taken for an old one and ignored.
    EXPECT_EQ(m.memory().lastPatchStamp(), stamp);
    suite.failing = false;

    m.memory().applyNewerSharedPatch();  // the stored stamp equals ours
    EXPECT_TRUE(fx->applies.empty());

    const FXChainState sibling = chain({slot(3, "3:3:3")});
    // Five seconds past our own stamp makes the patch strictly newer, where the equal stamp just
    // above was not enough.
    const auto later =
        SharedFXPatch::publish(&suite, sibling, std::nullopt, std::nullopt, "sibling", stamp + std::chrono::seconds(5));
    m.memory().applyNewerSharedPatch();
    ASSERT_EQ(fx->applies.size(), 1u);
    EXPECT_EQ(fx->applies[0], sibling);
    EXPECT_EQ(m.memory().lastPatchStamp(), *later);
}

TEST_F(Memory, ASaveWhileARestoreLoadsKeepsItsSlotsAndPublishesOnlyOnceTheyArrive) {
    // The three slots stand for the three outcomes: a unit that is there at once, one still
    // loading and one that cannot be loaded.
    const FXChainState saved = chain({slot(0, "v2:delay"), slot(1, "lv2:slow"), slot(3, "lv2:gone")});
    storeChain(saved);
    ContentViewModel& m = make();
    // Indexed by slot: 0 has arrived, 1 is on its way, 2 is not part of the chain and 3 cannot be
    // found.
    fx->arrivals = {Arrival::none, Arrival::pending, Arrival::none, Arrival::missing};
    m.memory().restoreFXState();
    ASSERT_EQ(fx->restores.size(), 1u);
    ASSERT_EQ(storedPatch()->chain, saved);  // the restored chain is the family's
    const auto stamp = m.memory().lastPatchStamp();

    // Only the built-in unit is in the chain yet, and the user bypassed it.
    fx->captured = chain({slot(0, "v2:delay", true)});
    m.memory().saveFXState();
    // The merge goes slot by slot: slot 0 comes from the capture with its new bypass, and slots 1
    // and 3 come from the restored chain because the capture lacks them. Saving the bare capture
    // would lose both plug-ins for good.
    const FXChainState expected = chain({slot(0, "v2:delay", true), slot(1, "lv2:slow"), slot(3, "lv2:gone")});
    EXPECT_EQ(storedChain(), expected);
    // The merged chain is stored locally at once, but the shared patch and its stamp wait while a
    // slot is pending.
    EXPECT_EQ(storedPatch()->chain, saved);
    EXPECT_EQ(m.memory().lastPatchStamp(), stamp);

    // The plug-in arrives: the whole chain is published, the missing one still carried.
    fx->arrivals[1] = Arrival::none;
    fx->captured = chain({slot(0, "v2:delay", true), slot(1, "lv2:slow")});
    m.memory().saveFXState();
    EXPECT_EQ(storedChain(), expected);
    EXPECT_EQ(storedPatch()->chain, expected);
    EXPECT_NE(m.memory().lastPatchStamp(), stamp);
}

TEST_F(Memory, FXOffIsSavedAndPublishedAsBypassAll) {
    ContentViewModel& m = make();
    fx->captured = chain({slot(0, "1:1:1")}, true);
    m.mixer().showFXEnabled(false);
    m.memory().saveFXState();
    EXPECT_TRUE(storedChain()->bypassAll);
    EXPECT_TRUE(storedPatch()->chain.bypassAll);

    ContentViewModel& relaunched = make();
    relaunched.memory().restoreFXState();  // the patch wins, and says off
    EXPECT_FALSE(relaunched.mixer().fxEnabled());
}

// What the fader presents ("dry", or the side and the wet share, "A 100" at the left end) and
// what the chain plays, told in the same words.
std::string shownBy(float fxMix) {
    // The middle of the fader is dry and both ends are fully wet: 0.3 gives |0.6 - 1| = 0.4, shown
    // as "A 40", while 0.625 gives "B 25".
    const int wet = static_cast<int>(std::lround(std::abs(2.0f * fxMix - 1.0f) * 100));
    if (wet == 0) return "dry";
    return (fxMix < 0.5f ? "A " : "B ") + std::to_string(wet);
}
std::string heardFrom(float crossfade, float wetDry) {
    // Crossfade runs the other way from the fader, with 0.5 and above being side A. Crossfade 0.3
    // with a wet share of 0.4 is therefore "B 40", and 0.5 with 1.0 is "A 100".
    const int wet = static_cast<int>(std::lround(std::clamp(wetDry, 0.0f, 1.0f) * 100));
    if (wet == 0) return "dry";
    return (crossfade >= 0.5f ? "A " : "B ") + std::to_string(wet);
}

// From the first frame of every launch the fader shows what the engine's chain plays.
TEST_F(Memory, TheFXMixFaderAndTheChainAgreeAtEveryLaunch) {
    // An empty function means the step is skipped. One caption serves both the fader and the
    // chain, so they have to agree with each other and with the expected words.
    struct Launch {
        const char* name;
        std::function<void(Memory&)> before;                    // what is stored before the launch
        std::function<void(Memory&, ContentViewModel&)> after;  // what happens once it is up
        const char* caption;
    };
    const auto storeOldChain = [](Memory& t) {
        // A chain saved before the mix was written: it played fully wet on side A.
        t.store.set(keys::kFXChainState, bytes(R"({"bypassAll":false,"slots":[]})"));
    };
    const Launch launches[] = {
        {"first launch, nothing stored", {}, {}, "dry"},
        {"a stored chain", [](Memory& t) { t.storeChain(chain({}, false, 0.3f, 0.4f)); }, {}, "B 40"},
        {"a stored chain without its mix", storeOldChain, {}, "A 100"},
        {"a corrupt stored chain",
         [](Memory& t) { t.store.set(keys::kFXChainState, bytes(R"({"bypassAll":tru)")); },
         {},
         "dry"},
        {"a newer shared patch while running",
         {},
         [](Memory& t, ContentViewModel& m) {
             // The stamp lies an hour ahead, so it is newer than one the launch itself may just
             // have published. Crossfade 0 is side B and 0.25 is its wet share.
             ASSERT_TRUE(SharedFXPatch::publish(&t.suite, chain({}, false, 0.0f, 0.25f), std::nullopt, std::nullopt,
                                                "sibling", std::chrono::system_clock::now() + std::chrono::hours(1)));
             // Coming to the front is what makes the running face look for a newer shared patch.
             m.onScenePhase(ui::ScenePhase::active);
         },
         "B 25"},
        {"the fader touched where it stands",
         {},
         [](Memory&, ContentViewModel& m) { m.mixer().fxMixBinding().set(m.mixer().fxMixBinding().get()); },
         "dry"},
        {"the fader touched after a stored chain without its mix", storeOldChain,
         [](Memory&, ContentViewModel& m) { m.mixer().fxMixBinding().set(m.mixer().fxMixBinding().get()); }, "A 100"},
    };
    for (const Launch& launch : launches) {
        SCOPED_TRACE(launch.name);
        // The rounds share one store, one suite and one engine, so what the previous launch saved,
        // published or set on the chain has to go before the next begins.
        store.removeObject(keys::kFXChainState);
        suiteFile.removeObject(SharedFXPatch::kDefaultsKey);
        // This leaves the chain heard as "A 100", whereas a first launch must end up "dry". That
        // round passes only if the launch brings the chain to the fader.
        engine.effectChain().setMix(0.5f, engine.effectChain().wetDry());  // a fresh engine's chain
        engine.effectChain().setMix(engine.effectChain().crossfade(), 1.0f);
        if (launch.before) launch.before(*this);
        // The face drives the engine's real chain here, so fx is null for the rest of the round.
        ContentViewModel& m = make(true);
        m.restoreOnAppear();
        if (launch.after) launch.after(*this, m);
        EXPECT_EQ(shownBy(m.mixer().fxMix()), launch.caption);
        EXPECT_EQ(heardFrom(engine.effectChain().crossfade(), engine.effectChain().wetDry()), launch.caption);
    }
}

// The engine's chain tells which slots of a restore have not arrived: a plug-in whose
// instantiation has not landed is pending, one that failed or is not installed is missing.
TEST(EngineFXChainArrival, SlotsArePendingUntilTheirLoadLandsAndMissingWhenItCannot) {
    testing::ChainFixture f;
    // The gain unit, added with false, is in place as soon as restore() returns. The slow one,
    // added with true, lands only when the fixture's queue is pumped.
    const auto builtIn = f.add("Gain", units::fourCC("gain"), false);
    const auto plugin = f.add("Slow", units::fourCC("slow"), true);
    units::FakeBehaviour failing;
    failing.instantiateError = "no such bundle";
    const auto broken = f.add("Broken", units::fourCC("brok"), true, failing);
    EngineFXChain adapter(*f.chain);
    // Slot 3 names a component that was not added to the fixture, so it is missing at once, with
    // no load to wait for.
    const FXChainState state =
        chain({slot(0, builtIn.id), slot(1, plugin.id), slot(2, broken.id), slot(3, "1:2:3")}, false, 0.25f, 0.5f);
    adapter.restore(state, 48000);
    EXPECT_EQ(adapter.arrival(0), Arrival::none);
    EXPECT_EQ(adapter.arrival(1), Arrival::pending);
    EXPECT_EQ(adapter.arrival(3), Arrival::missing);
    // The mix is set by the restore itself and does not wait for the units that are still loading.
    EXPECT_FLOAT_EQ(adapter.crossfade(), 0.25f);
    EXPECT_FLOAT_EQ(adapter.wetDry(), 0.5f);

    // Waits for both results together: the slow unit's success and the broken unit's failure each
    // leave the pending state in their own way.
    ASSERT_TRUE(f.queue.pumpUntil(
        [&] { return adapter.arrival(1) == Arrival::none && adapter.arrival(2) == Arrival::missing; }));
    EXPECT_TRUE(f.chain->isLoaded(1));

    // A load from the effect screens supersedes a pending one, which then never reports.
    adapter.restore(chain({slot(1, plugin.id)}), 48000);
    ASSERT_EQ(adapter.arrival(1), Arrival::pending);
    EXPECT_EQ(adapter.arrival(2), Arrival::none);  // not in this restore
    // This load goes to the chain directly and not through the adapter. If the adapter kept
    // waiting for its own superseded load, the slot would stay pending and saves would go on
    // holding back the shared patch.
    ASSERT_EQ(f.load(builtIn, 1), std::nullopt);
    EXPECT_EQ(adapter.arrival(1), Arrival::none);
}

// ---- Transport ----

TEST_F(Memory, MonitorReachesTheEngineBeforeItIsSavedAndTheTogglesComeBack) {
    // Records what the engine held when the key was written.
    struct Watching : defaults::MemorySettings {
        AudioEngine* engine = nullptr;
        std::optional<bool> engineAtWrite;
        void setObject(const std::string& key, std::optional<defaults::DefaultsValue> value) override {
            // The engine is read before the value is passed on, so the test sees the state at the
            // moment of the write. The optional stays empty if the key is not written, which fails
            // the check as well.
            if (key == keys::kMonitor) engineAtWrite = engine->monitorOn();
            MemorySettings::setObject(key, std::move(value));
        }
    };
    Watching watching;
    watching.engine = &engine;
    // Builds the face over a settings store of the test's choosing, on the same engine and
    // library, with no camera and no fake chain.
    const auto deps = [&](defaults::Settings& settings) {
        return testing::faceDeps(engine, settings, library, training, whatsNew, *dispatch::systemClock());
    };
    ContentViewModel m(deps(watching));
    m.beginFrame();
    m.monitorBinding().set(false);
    m.beginFrame();
    EXPECT_EQ(watching.engineAtWrite, false);
    EXPECT_EQ(watching.boolForKey(keys::kMonitor), false);

    // A launch: an absent key keeps the face's value, the three switches reach the engine.
    defaults::MemorySettings launch;
    launch.set(keys::kMonitor, false);
    launch.set(keys::kPlaying, false);
    launch.set(keys::kReversed, true);
    ContentViewModel next(deps(launch));
    // The engine is set to the opposite of the stored value, so finding monitor off afterwards
    // proves that the restore reached it.
    engine.setMonitorOn(true);
    next.memory().restoreTransportState();
    EXPECT_FALSE(next.transport().monitor().value());
    EXPECT_TRUE(next.transport().overdubMode().value());
    EXPECT_FALSE(next.transport().playing().value());
    EXPECT_TRUE(next.transport().reversed().value());
    EXPECT_FALSE(engine.monitorOn());
    EXPECT_FALSE(engine.playing());
    EXPECT_TRUE(engine.reversed());
}

TEST_F(Memory, OverdubSetInTheAudioSheetReachesTheFaceWhenTheSheetCloses) {
    ContentViewModel& m = make();
    ASSERT_TRUE(m.transport().overdubMode().value());
    m.showSettings = true;
    m.audioSettings().setOverdubMode(false);
    // The audio sheet changes the setting without the face's own switch following. If closing did
    // not carry the value over, the save below would write the face's stale true.
    m.settingsClosed();
    EXPECT_FALSE(m.transport().overdubMode().value());
    m.memory().saveTransportState();
    EXPECT_FALSE(store.boolForKey(keys::kOverdubMode));
}

TEST_F(Memory, EveryWayOfClosingTheFXSheetSavesTheChain) {
    FaceGuide guide({&training, &whatsNew, {}, "1.0.1", "1", true, &dispatch::mainQueue()});
    for (const char* way : {"escape", "outside", "done"}) {
        // Without this the chain saved in the previous round could stand in for one that this way
        // of closing failed to save. The slot's id is the way's own name for the same reason.
        store.removeObject(keys::kFXChainState);
        ContentViewModel& m = make();
        fx->captured = chain({slot(0, way)});
        ContentView view(m, guide);
        ui::HeadlessFrame frame(ImVec2(1024, 768));
        m.mixer().openPatch(0);
        frame.frame([&] { view.draw(); });
        // Compared as a std::string because way is a pointer, and == on two pointers would compare
        // addresses instead of text.
        if (way == std::string("escape"))
            frame.pressKey(ImGuiKey_Escape);
        else if (way == std::string("outside"))
            frame.tap(0, ImVec2(512, 4));
        else
            m.mixer().closeFXChain();  // what the sheet's Done does
        // Two frames go by before the check, leaving one for the input to close the sheet and one
        // for the view to notice that it is closed.
        frame.frame([&] { view.draw(); });
        frame.frame([&] { view.draw(); });
        EXPECT_FALSE(m.mixer().fxChainShown()) << way;
        EXPECT_EQ(storedChain(), fx->captured) << way;
    }
}

// ---- Appearing and phases ----

TEST_F(Memory, ASecondAppearanceRestoresNothing) {
    storeChain(chain({slot(0, "1:1:1")}));
    // With passthrough stored as on, the first appearance starts the camera, so a second start
    // would show up in the log.
    store.set(keys::kCameraPassthrough, true);
    ContentViewModel& m = make();
    m.restoreOnAppear();
    m.restoreOnAppear();
    EXPECT_EQ(fx->restores.size(), 1u);
    EXPECT_EQ(std::count(camera->calls->begin(), camera->calls->end(), "start "), 1);
}

TEST_F(Memory, LeavingTheFrontWithNoLoopSavesEffectsAndTransportButNoTake) {
    library.startNewProject();
    ContentViewModel& m = make();
    fx->captured = chain({slot(0, "1:1:1")});
    m.transport().reversed().set(true);
    m.onScenePhase(ui::ScenePhase::background);
    EXPECT_EQ(storedChain(), fx->captured);
    EXPECT_TRUE(store.boolForKey(keys::kReversed));
    // An empty loop must not become a take: neither a row in the library nor a file under the new
    // project's id.
    EXPECT_TRUE(library.takes().empty());
    EXPECT_FALSE(fs::exists(library.wavURL(*library.currentID())));
    EXPECT_EQ(camera->calls->back(), "stop");
}

TEST_F(Memory, LeavingTheFrontWhileDROPIsHeldEndsThePunchIn) {
    for (const auto phase : {ui::ScenePhase::inactive, ui::ScenePhase::background}) {
        ContentViewModel& m = make();
        giveLoop(4800);
        m.dropPressed();
        // Both the face's flag and the engine's punch-in have to be on first, or the checks below
        // would pass without anything having ended.
        ASSERT_TRUE(m.transport().dropHeld() && engine.punching());
        m.onScenePhase(phase);
        // A release made after the front is lost may not reach the face, so the phase change
        // itself has to end the hold, on the face and in the engine alike.
        EXPECT_FALSE(m.transport().dropHeld());
        EXPECT_FALSE(engine.punching());
    }
}

TEST_F(Memory, FocusLossSavesTheTakeOnlyWhenTheLoopChangedAndAFailureStaysDirty) {
    library.startNewProject();
    ContentViewModel& m = make();
    giveLoop(4800);
    const fs::path wav = library.wavURL(*library.currentID());

    m.onScenePhase(ui::ScenePhase::inactive);  // never saved: saved now (in the background)
    // The phase change only starts the save. Its result may be looked at once finishSaves() has
    // waited for it.
    library.finishSaves();
    ASSERT_TRUE(fs::is_regular_file(wav));
    const auto first = identity(wav);
    m.onScenePhase(ui::ScenePhase::inactive);  // nothing changed
    // Asked without waiting: no save may even have begun, so the file's identity can be compared
    // right away.
    EXPECT_FALSE(library.saving());
    EXPECT_EQ(identity(wav), first);

    // A folder in the take's place: the save fails as on a full disk.
    m.memory().setLoopDirty(true);
    fs::remove(wav);
    // The folder has something in it, so neither a rename over it nor a plain remove can put the
    // take's file in its place.
    fs::create_directories(wav / "inside");
    m.onScenePhase(ui::ScenePhase::background);
    library.finishSaves();
    // The flag has to outlive the failed save, because it is what makes the next loss of focus try
    // again.
    EXPECT_TRUE(m.memory().loopDirty());
    fs::remove_all(wav);
    m.onScenePhase(ui::ScenePhase::inactive);
    library.finishSaves();
    EXPECT_FALSE(m.memory().loopDirty());
    EXPECT_TRUE(fs::is_regular_file(wav));
}

TEST_F(Memory, ATakeThatFailsToLoadStartsANewProjectAndIsNeverOverwritten) {
    library.startNewProject();
    giveLoop(4800);
    ASSERT_TRUE(library.saveCurrentNow(engine));
    const family::UUID old = *library.currentID();
    const fs::path wav = library.wavURL(old);
    testing::writeAll(wav, "RIFF-not-really");  // the take's file no longer decodes
    // The engine still holds the loop that was saved. Emptying it gives the state of a fresh
    // launch, where a loop could only come from the file.
    EngineTestAccess::setLoopFrames(engine, 0);

    log::Capture lines;
    ContentViewModel& m = make();
    m.restoreOnAppear();
    ASSERT_TRUE(runLoad(m, [&] { return !m.memory().takeLoading(); }));
    // Moving to another project id is what protects the old file, since a save writes to the
    // current id's path.
    EXPECT_NE(library.currentID(), old);
    ASSERT_EQ(lines.lines().size(), 1u);
    EXPECT_NE(lines.lines()[0].find("could not be loaded"), std::string::npos);

    // Leaving the front with the empty loop, and a new project, leave the old take alone.
    m.onScenePhase(ui::ScenePhase::background);
    m.newProject();
    EXPECT_EQ(testing::readAll(wav), "RIFF-not-really");
    EXPECT_EQ(library.takes().size(), 1u);
}

// The window comes before the take: while it loads the strip says how far it is, a RECORD press
// is remembered and acts once the take plays, and CLEAR stops the load, drops the press and
// leaves the take as it is on disk.
TEST_F(Memory, ATakeLoadsAfterTheFirstFrameAndARecordPressedMeanwhileActsOnceItPlays) {
    library.startNewProject();
    giveLoop(300000);  // more than a block of the copy
    ASSERT_TRUE(library.saveCurrentNow(engine));
    const fs::path wav = *library.currentWAVURL();
    const std::string saved = testing::readAll(wav);
    EngineTestAccess::setLoopFrames(engine, 0);

    // The round left to load comes first because it keeps the take current for the next one. CLEAR
    // moves the library to another project, so it has to be last.
    for (const bool clearWhileLoading : {false, true}) {
        SCOPED_TRACE(clearWhileLoading ? "CLEAR while it loads" : "left to load");
        const family::UUID take = *library.currentID();
        ContentViewModel& m = make();
        std::promise<void> release;
        // Blocks the queue the tape grows on, so the load can make progress but cannot finish
        // until the test releases it. The shared future lets the task be copied. Should an
        // assertion leave the round early, destroying the promise makes the future ready, and the
        // queue is not stuck.
        EngineTestAccess::growQueue(engine).async([held = release.get_future().share()] { held.wait(); });
        m.restoreOnAppear();
        EXPECT_EQ(engine.loopFrames(), 0) << "nothing is read in the first frame";
        EXPECT_EQ(m.takeLoadingText(), "LOADING TAKE 0%");
        EXPECT_FALSE(m.showsPrompt());
        // Progress has to be above zero while the queue is still held, so the press below falls in
        // the middle of the load.
        ASSERT_TRUE(runLoad(m, [&] { return m.takeLoadProgress() > 0; }));

        m.recordPressed();
        EXPECT_FALSE(engine.recordArmed() || engine.layering() || m.transport().layering().value());
        EXPECT_NE(m.takeLoadingText()->find("\u2014 RECORD WHEN LOADED"), std::string::npos) << *m.takeLoadingText();
        if (clearWhileLoading) m.clearLoop();
        release.set_value();
        ASSERT_TRUE(runLoad(m, [&] { return !engine.loadingTape(); }));
        EXPECT_EQ(m.takeLoadingText(), std::nullopt);
        // Left alone, the take stays the current one. After CLEAR another project is current, so
        // what is recorded next does not land in this take's file.
        EXPECT_EQ(library.currentID() == take, !clearWhileLoading);
        EXPECT_EQ(testing::readAll(wav), saved);
        EXPECT_EQ(library.takes().size(), 1u);

        // The loaded loop reaches the render at its next pass; the press waits for it, so it
        // layers onto the take (or arms at its seam) rather than starting a first take over it.
        m.onTick();
        EXPECT_FALSE(engine.recordArmed() || engine.layering()) << "the loop is not on the render yet";
        // One render pass takes over the loaded loop, and the tick after it can then act on the
        // remembered press.
        h.run(256);
        m.onTick();
        EXPECT_EQ(engine.loopFrames(), clearWhileLoading ? 0 : 300000);
        EXPECT_EQ(engine.recordArmed() || engine.layering(), !clearWhileLoading);
        EXPECT_FALSE(m.recordWaitsForTake);
        if (clearWhileLoading) break;
        m.onTick();
        EXPECT_EQ(engine.recordArmed() || engine.layering(), true) << "acted on once, not toggled back";
        m.stopPressed();
        engine.cancelArm();  // Stop leaves an armed toggle pending; the next round starts unarmed
        EngineTestAccess::setLoopFrames(engine, 0);
    }
}

// A take the tape cannot hold whole, or one at another rate than the session's, is on the tape
// as a cut or converted copy: "+" with nothing recorded leaves its file as it was, and a take cut
// to the tape says so on the face until the performer records on it, when "+" saves the loop.
TEST_F(Memory, PlusOnAnUntouchedLoadedTakeLeavesItsFileWhole) {
    // 61 s is one second more than the tape holds, so that take is cut. The 6 s take fits but is
    // converted from 48000 to 44100. In both cases the tape differs from the file, and saving it
    // unasked would lose audio.
    const struct {
        const char* name;
        int fileRate;
        double seconds;
        double sessionRate;
        std::optional<std::string> notice;
        bool recordedOn = false;
    } cases[] = {
        {"longer than the tape", 48000, 61.0, 48000, " is longer than the tape: the loop was cut to 1:00."},
        {"another rate", 48000, 6.0, 44100, std::nullopt},
        {"longer than the tape, recorded on", 48000, 61.0, 48000, " is longer than the tape: the loop was cut to 1:00.",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineTestAccess::setLoopFrames(engine, 0);
        EngineTestAccess::setSampleRate(engine, c.sessionRate);
        library.startNewProject();
        giveLoop(4800);
        // A short ordinary save gives the take its id, its row and its file. The file is then
        // replaced by the longer one under the same id.
        ASSERT_TRUE(library.saveCurrentNow(engine));
        const family::UUID id = *library.currentID();
        const fs::path wav = library.wavURL(id);
        const auto frames = static_cast<size_t>(c.fileRate * c.seconds);
        std::vector<float> mono(frames);
        for (size_t i = 0; i < frames; ++i)
            mono[i] = 0.25f * static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
        tavrel::testing::writeSoundFile(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, c.fileRate, 1, mono);
        // The row still describes the 4800-frame loop saved above, so it is brought into line with
        // the new file's length and rate before the launch reads it.
        library.correctTake(id, c.seconds, c.fileRate, std::vector<float>(64, 0.25f));
        const std::string before = testing::readAll(wav);
        EngineTestAccess::setLoopFrames(engine, 0);

        ContentViewModel& m = make();
        m.restoreOnAppear();
        ASSERT_TRUE(runLoad(m, [&] { return !m.memory().takeLoading(); }));
        h.run(256);
        ASSERT_GT(engine.loopFrames(), 0);
        if (c.notice) {
            EXPECT_EQ(engine.loopFrames(), engine.tape().capacity());
            ASSERT_TRUE(m.memory().takeNotice());
            // The title is numbered by the count of takes because each round adds one and the
            // earlier ones stay in the library.
            EXPECT_EQ(*m.memory().takeNotice(), "\u201cTake " + std::to_string(library.takes().size()) + "\u201d" +
                                                    *c.notice + " Its file stays whole until you record on it.");
        } else {
            // 6 s at 44100 is 264600 frames; the 2 frames of tolerance leave room for rounding in
            // the rate conversion.
            EXPECT_NEAR(static_cast<double>(engine.loopFrames()), c.seconds * c.sessionRate, 2.0);
            EXPECT_EQ(m.memory().takeNotice(), std::nullopt);
        }

        if (c.recordedOn) {
            // Stands in for a recording without rendering one. The dirty mark is made between the
            // two switches because it is taken while layering is on.
            m.transport().layering().set(true);
            m.memory().markDirtyWhileRecording();
            m.transport().layering().set(false);
            EXPECT_EQ(m.memory().takeNotice(), std::nullopt) << "the file no longer stays whole";
        }

        // The save runs in the background and its completion lands on the main queue. The wait
        // comes before the pump so that the new project has begun when the checks run.
        m.newProject();
        library.finishSaves();
        dispatch::mainQueue().pump();
        EXPECT_NE(library.currentID(), id) << "a new project began";
        EXPECT_FALSE(m.newProjectPending());
        EXPECT_EQ(m.memory().takeNotice(), std::nullopt) << "the loop it spoke of is gone";
        ASSERT_TRUE(library.takeWithID(id));
        if (c.recordedOn) {
            // The comparison is done inside EXPECT_FALSE so that a failure does not print two
            // files of several megabytes.
            EXPECT_FALSE(testing::readAll(wav) == before) << "the loop recorded on was not saved";
            // The loop on the tape replaced the file, so the 61st second is gone and the row says
            // 60.
            EXPECT_EQ(library.takeWithID(id)->durationSec, 60.0) << "the take holds what the tape held";
            continue;
        }
        EXPECT_TRUE(testing::readAll(wav) == before) << "the take's file was written over";
        // The row has to keep the file's own figures. The tape's 60 s or the session's 44100 here
        // would mean that the loaded copy had been taken for the take.
        EXPECT_EQ(library.takeWithID(id)->durationSec, c.seconds);
        EXPECT_EQ(library.takeWithID(id)->sampleRate, c.fileRate);
    }
}

// The current take that did not load, or not whole, is said on the face. One that did not load
// stays in the library, marked, and a new project begins, so what is recorded next is a new take
// with its own title and date; one cut short on disk loads what is there and its row follows it.
TEST_F(Memory, ACurrentTakeThatDidNotLoadWholeIsSaidOnTheFace) {
    using TakeFile = TavrelLibrary::TakeFile;
    const struct {
        const char* name;
        std::function<void(const fs::path&)> damage;
        std::string notice;  // after the take's quoted title
        bool staysCurrent;
        TakeFile file;
    } cases[] = {
        {"missing", [](const fs::path& wav) { fs::remove(wav); }, " could not be loaded \u2014 its file is missing.",
         false, TakeFile::missing},
        {"empty", [](const fs::path& wav) { testing::writeAll(wav, ""); },
         " could not be loaded \u2014 its file holds no audio.", false, TakeFile::empty},
        {"a folder",
         [](const fs::path& wav) {
             fs::remove(wav);
             fs::create_directories(wav);
         },
         " could not be loaded \u2014 its file cannot be read as audio.", false, TakeFile::unreadable},
        {"a bad header", [](const fs::path& wav) { testing::writeAll(wav, "RIFF-not-really"); },
         " could not be loaded \u2014 its file cannot be read as audio.", false, TakeFile::unreadable},
        {"truncated", [](const fs::path& wav) { fs::resize_file(wav, fs::file_size(wav) - 4 * (48000 - 14400)); },
         " was cut short on disk: only 0.3 s of its 1.0 s could be loaded.", true, TakeFile::ok},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        library.startNewProject();
        giveLoop(48000);
        ASSERT_TRUE(library.saveCurrentNow(engine));
        const family::UUID old = *library.currentID();
        // Kept from before the damage, because a take that fails to load leaves a new project
        // current, with another title.
        const std::string title = library.currentTitle();
        c.damage(library.wavURL(old));
        EngineTestAccess::setLoopFrames(engine, 0);

        ContentViewModel& m = make();
        m.restoreOnAppear();
        ASSERT_TRUE(runLoad(m, [&] { return !m.memory().takeLoading(); }));
        ASSERT_TRUE(m.memory().takeNotice());
        const std::string expected = "\u201c" + title + "\u201d" + c.notice;
        // Only the beginning is compared, as the notice may go on after the reason.
        EXPECT_EQ(m.memory().takeNotice()->substr(0, expected.size()), expected) << *m.memory().takeNotice();
        EXPECT_EQ(library.currentID() == old, c.staysCurrent);
        EXPECT_EQ(library.takeFile(old), c.file);
        ASSERT_TRUE(library.takeWithID(old)) << "the take stays in the library";
        if (c.staysCurrent) {
            h.run(256);
            // The damage cut 4 bytes for each of 33600 frames from a loop of 48000, which leaves
            // 14400 frames, or 0.3 s at 48000.
            EXPECT_EQ(engine.loopFrames(), 14400);
            EXPECT_EQ(library.takeWithID(old)->durationSec, 0.3) << "the row follows the file";
            EXPECT_EQ(library.takeWithID(old)->waveform.size(), 64u);
        } else {
            // Recorded now, the loop is a take of its own, not the old one under its title.
            giveLoop(4800);
            // giveLoop() bypasses recording, so the loop is marked as changed by hand for the
            // phase change to save it.
            m.memory().setLoopDirty(true);
            m.onScenePhase(ui::ScenePhase::background);
            library.finishSaves();
            ASSERT_TRUE(library.currentTake());
            EXPECT_NE(library.currentTake()->id, old);
            EXPECT_NE(library.currentTake()->title, title);
            EXPECT_EQ(library.takeWithID(old)->title, title);
        }
        m.memory().dismissTakeNotice();
        EXPECT_EQ(m.memory().takeNotice(), std::nullopt);
        model.reset();
        EngineTestAccess::setLoopFrames(engine, 0);
    }
}

TEST_F(Memory, TheBurnHandlerFollowsModeAndCameraAndTheFaceRemovesItFirstWhenItGoes) {
    struct Case {
        bool cameraOn;
        const char* mode;
        const char* blend;
        bool installed;
        video::BurnBlend expected;
    };
    // Any mode but "live" counts as burn here, as the unknown "mosaic" shows, and the unknown
    // blend "sparkle" falls back to imprint. The first two cases install nothing, so their
    // expected blend is not read.
    for (const Case c : {Case{false, "burn", "lighten", false, {}}, Case{true, "live", "lighten", false, {}},
                         Case{true, "burn", "darken", true, video::BurnBlend::darken},
                         Case{true, "mosaic", "sparkle", true, video::BurnBlend::imprint}}) {
        store.set(keys::kCameraPassthrough, c.cameraOn);
        store.set(keys::kVideoMode, c.mode);
        store.set(keys::kBurnBlend, c.blend);
        ContentViewModel& m = make();
        m.mixer().fxMixBinding().set(0.75f);
        m.camera().applyVideoMode();
        // Stops the test on a mismatch, because the lines below dereference the target.
        ASSERT_EQ(camera->target.has_value(), c.installed) << c.mode;
        if (!c.installed) continue;
        EXPECT_EQ(camera->target->params.blend, c.expected) << c.blend;
        // The fader's position, 0.75, arrives unchanged as the burn's hue.
        EXPECT_EQ(camera->target->params.hue, 0.75);
        EXPECT_EQ(camera->target->tape, m.camera().videoLoopRef());
    }

    // The camera goes with the model, so the log is held through a pointer of its own to be
    // readable afterwards.
    const auto calls = camera->calls;
    model.reset();
    ASSERT_GE(calls->size(), 2u);
    // The handler has to be gone before the camera stops, so that a late frame cannot reach a
    // video loop that is being torn down with the face.
    EXPECT_EQ((*calls)[calls->size() - 2], "burn none");
    EXPECT_EQ(calls->back(), "stop");
}

TEST_F(Memory, ADeviceChangeRebuildsTheSessionOnlyWhileTheCameraRuns) {
    ContentViewModel& m = make();
    m.beginFrame();
    store.set(keys::kCameraDeviceID, "usb-cam");
    m.beginFrame();
    // With the camera off, the new device is only noted; there is no session to rebuild.
    EXPECT_TRUE(camera->calls->empty());

    camera->isRunning = true;
    // A second, different id is needed because the frame above has already seen "usb-cam", and an
    // unchanged id would give nothing to react to.
    store.set(keys::kCameraDeviceID, "usb-other");
    m.beginFrame();
    // The whole log is compared, so the order counts: the running session is stopped and discarded
    // before one is built for the new device.
    EXPECT_EQ(*camera->calls, (std::vector<std::string>{"stop", "discard", "session usb-other"}));
}

}  // namespace
}  // namespace tavrel
