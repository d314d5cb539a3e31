#pragma once
// The main face's model on a stepped engine, a manual clock, counting settings and a fake camera;
// faceDeps() for a test that builds the face over parts of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tavrel/engine/EngineHarness.h"
#include "Tavrel/engine/EngineTestAccess.h"
#include "Tavrel/face/ContentViewModel.h"
#include "Tavrel/family/FamilyTestRoot.h"
#include "Tavrel/guide/TRWhatsNew.h"
#include "Tavrel/guide/TRWhatsNewStore.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/services/PlatformServices.h"

namespace tavrel::testing {

// The face over what a test holds, on the main queue and the process's audio session, with no
// camera, no documents directory, a 1280 × 800 screen and library previews on a stepped output
// nobody steps (silent); a test sets what else it needs on the result. `clock` is the scrub
// heat's: the test's manual clock, or dispatch::systemClock().
inline ContentViewModel::Deps faceDeps(AudioEngine& engine, defaults::Settings& settings, TavrelLibrary& library,
                                       TRTrainingStore& training, TRWhatsNewStore& whatsNew, dispatch::Clock& clock) {
    return {.engine = &engine,
            .mainQueue = &dispatch::mainQueue(),
            .session = &PlatformServices::system().session,
            .settings = &settings,
            .library = &library,
            .training = &training,
            .whatsNew = &whatsNew,
            .camera = nullptr,
            .screen = {1280, 800},
            .documents = std::nullopt,
            .clock = &clock,
            .tapeQueue = nullptr,
            .previewOutput = [](double rate, std::string*) -> std::unique_ptr<audio::Stream> {
                return std::make_unique<audio::SteppedOutput>(rate);
            }};
}

// A store that counts every read and write, per key.
struct CountingSettings : defaults::MemorySettings {
    std::map<std::string, int> reads;
    std::vector<std::string> writes;
    std::function<void()> afterWrite;  // sees the store as each write left it
    std::optional<defaults::DefaultsValue> object(const std::string& key) override {
        ++reads[key];
        return MemorySettings::object(key);
    }
    void setObject(const std::string& key, std::optional<defaults::DefaultsValue> value) override {
        writes.push_back(key);
        MemorySettings::setObject(key, std::move(value));
        if (afterWrite) afterWrite();
    }
};

struct FakeCamera final : FaceCamera {
    bool isRunning = false;
    std::optional<std::string> failure;
    int64_t frames = 0;
    bool attached = false;
    int starts = 0, stops = 0;
    std::string lastDevice;
    std::string burnLine;

    bool running() const override { return isRunning; }
    std::optional<std::string> problem() const override { return failure; }
    int64_t framesSeen() const override { return frames; }
    bool frameOutputAttached() const override { return attached; }
    void start(const std::string& deviceID) override {
        ++starts;
        lastDevice = deviceID;
    }
    void stop() override { ++stops; }
    std::string burnStatsLine() const override { return burnLine; }
};

struct Face : ::testing::Test {
    testing::TempRoot root;
    std::shared_ptr<dispatch::ManualClock> clock = std::make_shared<dispatch::ManualClock>(5.0);
    CountingSettings store;           // the face's settings
    defaults::MemorySettings shared;  // the library's and the guide's
    testing::EngineHarness h;
    AudioEngine& engine = h.engine;
    QuorVaneShared registry;
    TavrelLibrary library{shared, registry, dispatch::mainQueue()};
    TRTrainingStore training{TRTraining::tracks(), shared, std::nullopt, "1.0.1", dispatch::mainQueue()};
    TRWhatsNewStore whatsNew{TRWhatsNew::releases(), shared, "1.0.1",
                             [] { return std::optional<std::string>("1.0.0"); }};
    FakeCamera* camera = nullptr;
    defaults::Settings* appGroup = nullptr;  // the shared patch's suite for the next make(); none: sharing off
    std::filesystem::path documents = root.path / "Documents";
    // Where the face writes its diagnostics; sync() on it waits for what the ticks handed it.
    std::shared_ptr<dispatch::SerialQueue> diagnostics = std::make_shared<dispatch::SerialQueue>("test.diagnostics");
    std::unique_ptr<ContentViewModel> model;

    void SetUp() override { dispatch::mainQueue().setClock(clock); }
    void TearDown() override {
        model.reset();
        dispatch::mainQueue().discardAll();
        dispatch::mainQueue().setClock(dispatch::systemClock());
    }

    ContentViewModel& make(ScreenSize screen = {1280, 800}, bool withDocuments = true, bool nullCamera = false) {
        auto fake = std::make_unique<FakeCamera>();
        camera = nullCamera ? nullptr : fake.get();
        std::filesystem::create_directories(documents);
        ContentViewModel::Deps deps = faceDeps(engine, store, library, training, whatsNew, *clock);
        if (!nullCamera) deps.camera = std::move(fake);
        deps.screen = screen;
        if (withDocuments) deps.documents = documents;
        deps.diagnosticsQueue = diagnostics;
        deps.appGroup = appGroup;
        model = std::make_unique<ContentViewModel>(std::move(deps));
        return *model;
    }
    // One 30 Hz tick after a frame, as the app runs them.
    void tick(int n = 1) {
        for (int i = 0; i < n; ++i) {
            clock->advance(1.0 / 30);
            model->beginFrame();
            model->onTick();
        }
    }
    void giveLoop(int64_t frames) {
        EngineTestAccess::tape(engine).ensure(frames, 3);
        EngineTestAccess::setLoopFrames(engine, frames);
    }
};

}  // namespace tavrel::testing
