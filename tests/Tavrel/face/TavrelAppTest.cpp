// The app composed without a window: settings in memory, the engine on a manual device, the
// main queue on a manual clock, the main window's content drawn in headless frames.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "MainQueuePump.h"
#include "Tavrel/engine/EngineTestAccess.h"
#include "Tavrel/engine/InstrumentHost.h"
#include "Tavrel/engine/MIDIInput.h"
#include "Tavrel/face/TavrelApp.h"
#include "Tavrel/family/QuorVaneShared.h"
#include "Tavrel/kit/Routes.h"
#include "Tavrel/library/TavrelLibrary.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/ManualDevice.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/log/Log.h"
#include "platform/midi/FakeMIDIClient.h"
#include "platform/paths/Paths.h"
#include "platform/ui/HeadlessFrame.h"

namespace tavrel {
namespace {

// A standard store that notes every key read, in order.
struct TracingSettings : defaults::MemorySettings {
    std::vector<std::string> reads;
    std::optional<defaults::DefaultsValue> object(const std::string& key) override {
        reads.push_back(key);
        return MemorySettings::object(key);
    }
};

// The library and the family registry the services build go into a folder of the test's own.
struct TempRoot {
    std::filesystem::path path;
    TempRoot() {
        char name[] = "/tmp/tavrel-app-XXXXXX";
        path = ::mkdtemp(name);
        paths::setRootForTesting(path);
    }
    ~TempRoot() {
        paths::setRootForTesting({});
        std::filesystem::remove_all(path);
    }
};

struct ComposedApp : ::testing::Test {
    TempRoot root;
    std::shared_ptr<dispatch::ManualClock> clock = std::make_shared<dispatch::ManualClock>();
    std::shared_ptr<audio::ManualDevice> device = std::make_shared<audio::ManualDevice>(48000.0, 256, 2);
    midi::FakeMIDISystem midi;  // not the machine's MIDI, which other tests use
    std::shared_ptr<TracingSettings> settings = std::make_shared<TracingSettings>();
    std::unique_ptr<TavrelApp> app;

    audio::AudioSession& session() { return audio::AudioSession::shared(); }

    void SetUp() override {
        dispatch::mainQueue().setClock(clock);
        session().useManualDeviceForTesting(device);
    }
    void TearDown() override {
        app.reset();
        dispatch::mainQueue().discardAll();
        session().useManualDeviceForTesting(nullptr);
        session().setRecordPermissionForTesting(audio::RecordPermission::granted);
        dispatch::mainQueue().setClock(dispatch::systemClock());
    }
    TavrelApp& compose(std::function<std::vector<units::Component>()> catalogue = {}) {
        app = std::make_unique<TavrelApp>(AppServices::Config{
            .settings = settings, .appGroup = nullptr, .appVersion = "1.0.1", .catalogue = std::move(catalogue)});
        AudioEngine& engine = app->services().engine();
        EngineTestAccess::replaceMIDIInput(engine, std::make_unique<MIDIInput>(*engine.instrument(), midi.factory()));
        return *app;
    }
};

// A composed app's main window on a 1024 × 768 screen, drawn one frame at a time.
struct MainWindow {
    std::vector<ui::WindowGroup> windows;
    ui::HeadlessFrame frame{ImVec2(1024, 768)};
    bool appeared = false;
    void draw() {
        frame.frame([&] { ui::drawWindowContent(windows[0], appeared); });
    }
};

// Quitting waits for the take's save, with the audio stopped so a recording cannot hold it up;
// a save that fails says so on the console.
TEST_F(ComposedApp, QuittingWaitsForTheTakesSaveAndSaysWhenItFailed) {
    for (const bool diskFails : {false, true}) {
        SCOPED_TRACE(diskFails ? "the WAV cannot be written" : "the WAV is written");
        TavrelApp& a = compose();
        AudioEngine& engine = a.services().engine();
        TavrelLibrary& library = a.services().library();
        EngineTestAccess::tape(engine).ensure(4800, 3);
        EngineTestAccess::setLoopFrames(engine, 4800);
        ASSERT_TRUE(testing::startEngine(engine));
        ASSERT_TRUE(engine.hasRemoteIO());
        engine.setLayering(true);  // still recording as the app goes
        library.startNewProject();
        const std::filesystem::path wav = library.wavURL(*library.currentID());
        if (diskFails) std::filesystem::create_directories(wav / "inside");
        const size_t takes = library.takes().size();
        log::Capture lines;
        library.saveCurrent(engine);
        ASSERT_TRUE(library.saving());
        a.finishSaves();
        EXPECT_FALSE(library.saving());
        EXPECT_FALSE(engine.hasRemoteIO());
        EXPECT_EQ(std::filesystem::is_regular_file(wav), !diskFails);
        EXPECT_EQ(library.takes().size(), takes + (diskFails ? 0 : 1));
        EXPECT_EQ(
            lines.text().find("[Library] \u26a0\ufe0f quitting with the loop not saved: Loop not saved \u2014 ") !=
                std::string::npos,
            diskFails)
            << lines.text();
        EXPECT_EQ(lines.text().find("[Engine] WAV export failed: ") != std::string::npos, diskFails) << lines.text();
        app.reset();
        std::filesystem::remove_all(wav);
    }
}

// A save that failed before the quit, with no save running then, still leaves the loop unsaved:
// the quit says so with the cause, even after the face's problem was dismissed.
TEST_F(ComposedApp, QuittingAfterASaveFailedEarlierSaysTheLoopIsNotSavedAndWhy) {
    const struct {
        const char* name;
        bool libraryHeld;  // else the WAV cannot be written
        const char* cause;
    } cases[] = {
        {"another copy holds the library", true, "Loop not saved \u2014 another Tavrel holds the library"},
        {"the disk refused the WAV", false, "Loop not saved \u2014 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        defaults::MemorySettings otherSettings;
        QuorVaneShared otherRegistry;
        std::optional<TavrelLibrary> otherCopy;  // takes the library's lock first, as a second Tavrel
        if (c.libraryHeld) otherCopy.emplace(otherSettings, otherRegistry, dispatch::mainQueue());
        TavrelApp& a = compose();
        AudioEngine& engine = a.services().engine();
        TavrelLibrary& library = a.services().library();
        ASSERT_EQ(library.readOnly(), c.libraryHeld);
        EngineTestAccess::tape(engine).ensure(4800, 3);
        EngineTestAccess::setLoopFrames(engine, 4800);
        library.startNewProject();
        const std::filesystem::path wav = library.wavURL(*library.currentID());
        if (!c.libraryHeld) std::filesystem::create_directories(wav / "inside");
        library.saveCurrent(engine);
        library.finishSaves();
        ASSERT_FALSE(library.saving());
        library.dismissProblem();

        log::Capture lines;
        a.finishSaves();
        EXPECT_NE(lines.text().find(std::string("[Library] \u26a0\ufe0f quitting with the loop not saved: ") + c.cause),
                  std::string::npos)
            << lines.text();
        app.reset();
        otherCopy.reset();
        std::filesystem::remove_all(wav);
    }
}

// Quitting while "+" saves: the take is written, and its registry entry with its staged copy are
// there too, so the next launch keeps them (it removes staged copies no entry names).
TEST_F(ComposedApp, QuittingWhileNewProjectSavesKeepsTheTakesRegistryEntryForTheNextLaunch) {
    MainWindow window{compose().body()};
    window.draw();
    dispatch::mainQueue().pump();
    AudioEngine& engine = app->services().engine();
    ASSERT_TRUE(engine.hasRemoteIO());
    ASSERT_TRUE(app->services().registry().container());
    EngineTestAccess::tape(engine).ensure(4800, 3);
    EngineTestAccess::setLoopFrames(engine, 4800);
    TavrelLibrary& library = app->services().library();
    library.startNewProject();
    const family::UUID old = *library.currentID();

    app->face()->newProject();
    ASSERT_TRUE(app->face()->newProjectPending());
    app->finishSaves();  // the quit: the main queue turns no more
    EXPECT_TRUE(std::filesystem::is_regular_file(library.wavURL(old)));
    app.reset();
    dispatch::mainQueue().discardAll();

    log::Capture lines;
    compose();  // the next launch
    QuorVaneShared& registry = app->services().registry();
    EXPECT_TRUE(std::any_of(registry.entries().begin(), registry.entries().end(), [&](const SuiteEntry& e) {
        return e.matchesID(old);
    })) << "the saved take has no registry entry";
    EXPECT_TRUE(std::filesystem::is_regular_file(*registry.container() / "audio" / QuorVaneShared::stagedName(old)));
    EXPECT_EQ(lines.text().find("staged file"), std::string::npos) << lines.text();
}

// The audio thread stalls in the middle of a record fade: "+" waits no longer than its bound, then
// keeps the loop and says why; the save goes on and writes the take once the fade has settled.
TEST_F(ComposedApp, NewProjectGivesUpWhenTheRecordFadeNeverSettlesAndKeepsTheLoop) {
    MainWindow window{compose().body()};
    window.draw();
    dispatch::mainQueue().pump();
    AudioEngine& engine = app->services().engine();
    ASSERT_TRUE(engine.hasRemoteIO());
    EngineTestAccess::tape(engine).ensure(48000, 3);
    EngineTestAccess::setLoopFrames(engine, 48000);
    ContentViewModel& face = *app->face();
    TavrelLibrary& library = app->services().library();
    library.startNewProject();
    const auto project = library.currentID();
    face.transport().layering().set(true);  // an overdub
    ASSERT_TRUE(device->step(256));
    log::Capture lines;

    face.newProject();  // no pass runs from here: the fade stays where it was
    EXPECT_FALSE(engine.layering());
    dispatch::mainQueue().advanceAndPump(ContentViewModel::kNewProjectSettleSeconds + 0.1);
    EXPECT_FALSE(face.newProjectPending());
    EXPECT_EQ(lines.lines(),
              std::vector<std::string>{"[Library] new project: the audio did not settle, so the loop stays"});
    EXPECT_EQ(library.currentID(), project);

    for (int i = 0; i < 40; ++i) ASSERT_TRUE(device->step(256));  // the fade ends
    dispatch::mainQueue().advanceAndPump(1.0);
    library.finishSaves();
    dispatch::mainQueue().pump();
    EXPECT_EQ(library.currentID(), project) << "the save's outcome started a new project after all";
    EXPECT_TRUE(std::filesystem::is_regular_file(library.wavURL(*project)));
    EXPECT_EQ(engine.loopFrames(), 48000);
}

TEST_F(ComposedApp, LegacyCheckRunsOnceBeforeTheStoreReadsLastSeen) {
    settings->set("tavrel.playing", true);  // written by an earlier version
    compose();
    // Then the library and the training store load their state.
    EXPECT_EQ(settings->reads,
              (std::vector<std::string>{"tavrel.monitor", "tavrel.overdubMode", "tavrel.playing",
                                        "tr.whatsnew.lastSeenVersion", "tavrel.currentProjectID", "tr.training.done",
                                        "tr.training.unseen", "tr.training.foundIn"}));
    ASSERT_TRUE(app->services().whatsNew().pending);  // the earlier install sees the 1.0.1 notes
    EXPECT_EQ(app->services().appGroup(), nullptr);
}

// A process killed between writing the diagnostics file and renaming it leaves its temp in the
// user's documents; the next start removes those of dead writers and leaves a live one's.
TEST_F(ComposedApp, StartRemovesTheDiagnosticsTempsOfKilledWriters) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::filesystem::path documents = paths::documentsDirectory();
    std::filesystem::create_directories(documents);
    const std::string dead = "burn-diag.txt.tmp-" + std::to_string(child) + "-";
    for (const std::string& name : {dead + "0", dead + "7", std::string("burn-diag.txt.tmp-1-0")})
        std::ofstream(documents / name) << "frames 0";
    // A live writer holds its temp locked, whatever pid its name gives.
    const int live = ::open((documents / "burn-diag.txt.tmp-1-0").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);

    compose();
    EXPECT_FALSE(std::filesystem::exists(documents / (dead + "0")));
    EXPECT_FALSE(std::filesystem::exists(documents / (dead + "7")));
    EXPECT_TRUE(std::filesystem::exists(documents / "burn-diag.txt.tmp-1-0")) << "its writer holds it";
    ::close(live);
}

TEST_F(ComposedApp, DeclaresTheMainWindowAndTheInstrumentWindow) {
    const auto windows = compose().body();
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0].id, routes::kMainWindow);
    EXPECT_EQ(windows[0].title, "Tavrel");
    EXPECT_TRUE(windows[0].onAppear);
    EXPECT_EQ(windows[1].id, "tavrel.instrument");
    EXPECT_EQ(windows[1].title, "Instrument");
    EXPECT_EQ(windows[1].defaultWidth, 540);
    EXPECT_EQ(windows[1].defaultHeight, 400);
    EXPECT_FALSE(windows[1].onAppear);  // opened by id, not at launch
}

TEST_F(ComposedApp, MainWindowAppearingStartsTheEngineOnceFromTheMainQueueWhateverThePermission) {
    for (const auto permission : {audio::RecordPermission::granted, audio::RecordPermission::denied}) {
        const bool denied = permission == audio::RecordPermission::denied;
        session().setRecordPermissionForTesting(permission);
        const int startsBefore = device->starts();
        MainWindow window{compose().body()};
        AudioEngine& engine = app->services().engine();
        for (int i = 0; i < 3; ++i) window.draw();
        EXPECT_FALSE(engine.hasRemoteIO()) << "started outside the main queue";

        dispatch::mainQueue().pump();
        ASSERT_TRUE(engine.hasRemoteIO()) << denied;
        EXPECT_EQ(session().playbackOnly(), denied);
        EXPECT_TRUE(device->step(256));
        EXPECT_GT(engine.renderPasses(), 0u);

        // Later frames start nothing more.
        window.draw();
        dispatch::mainQueue().pump();
        EXPECT_EQ(device->starts(), startsBefore + 1) << denied;
        app.reset();
    }
}

// Scanning the installed plug-ins takes seconds with many installed: it starts only after the
// main window's first frame and runs on the component worker while the window keeps drawing.
TEST_F(ComposedApp, TheWindowAppearsBeforeThePluginCatalogueHasLoaded) {
    std::promise<void> gate;
    std::atomic<bool> scanning{false};
    MainWindow window{compose([&, opened = gate.get_future().share()] {
                          scanning = true;
                          opened.wait();
                          return std::vector<units::Component>{};
                      }).body()};
    AppServices& services = app->services();
    window.draw();
    EXPECT_FALSE(scanning.load()) << "the scan began before the first frame was shown";
    EXPECT_FALSE(services.catalogueReady());
    // What a chain restored in that frame asks: not ready, so it waits for the scan.
    EXPECT_FALSE(services.engine().effectChain().catalogueReady());

    dispatch::mainQueue().pump();  // after the first frame: the start and the scan
    while (!scanning.load()) std::this_thread::yield();
    window.draw();  // not held up by the scan
    EXPECT_FALSE(services.catalogueReady());

    gate.set_value();
    while (!services.catalogueReady()) std::this_thread::yield();
}

TEST_F(ComposedApp, AStartStillQueuedWhenTheAppGoesDoesNothing) {
    compose().requestRecordPermission();
    app.reset();
    EXPECT_EQ(dispatch::mainQueue().pump(), 1);
    EXPECT_EQ(device->starts(), 0);
}

// The face's AUDIO sheet is the "Audio" settings: opened through the face's model it restarts
// nothing, reads what the device granted, and its instrument name opens the instrument window.
TEST_F(ComposedApp, TheFacesSettingsSheetIsTheAudioSettings) {
    MainWindow window{compose().body()};
    window.draw();
    dispatch::mainQueue().pump();
    AudioEngine& engine = app->services().engine();
    ASSERT_TRUE(engine.hasRemoteIO());
    const int opens = device->opens();
    ContentViewModel* face = app->face();
    ASSERT_NE(face, nullptr);
    face->showSettings = true;
    window.draw();
    window.draw();
    AudioSettingsModel& sheet = face->audioSettings();
    EXPECT_EQ(sheet.grantedText(), "256 frames");
    EXPECT_EQ(sheet.sampleRateText(), "48000 Hz");
    EXPECT_EQ(device->opens(), opens) << "opening the sheet restarted the engine";
    EXPECT_FALSE(sheet.instrumentLoaded());

    sheet.done();
    window.draw();
    window.draw();
    EXPECT_FALSE(face->showSettings);
    // A new presentation starts afresh and shows an instrument loaded meanwhile.
    for (const auto& info : engine.instrument()->availableInstruments())
        if (info.name == "Synth") engine.instrument()->load(info, {}, {});
    face->showSettings = true;
    window.draw();
    EXPECT_TRUE(face->audioSettings().instrumentLoaded());
    EXPECT_EQ(face->audioSettings().instrumentName(), "Synth");
}

}  // namespace
}  // namespace tavrel
