#pragma once
// The program's entry: builds the one AudioEngine and the shared what's-new store, declares the
// main window and the instrument window, and starts the engine when the main window appears.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/guide/DefaultsAccess.h"
#include "Tavrel/guide/TRWhatsNewStore.h"
#include "platform/ui/Application.h"

namespace tavrel {

class TavrelApp {
public:
    // What the entry needs of the platform; tests pass their own.
    struct Platform {
        DefaultsAccess defaults;  // the standard store
        std::string appVersion;
        // Asks for record permission; calls back once with the answer, on any thread.
        std::function<void(std::function<void(bool granted)>)> requestRecordPermission;
        // Runs a block on the main queue later; callable from any thread.
        std::function<void(std::function<void()>)> postToMainQueue;
        // Starts the engine (does nothing while it runs); main thread.
        std::function<void(AudioEngine&)> startEngine;
        // Draws the main window's content (the main face).
        std::function<void(AudioEngine&)> mainContent;
        // Draws the instrument window's content.
        std::function<void(AudioEngine&)> instrumentContent;
    };

    static constexpr double kTapeMinutes = 60.0;
    static constexpr const char* kInstrumentWindowId = "tavrel.instrument";

    // Steps, in order: the engine; the legacy last-seen check, once; the release list; the store
    // from them; the store made the shared one.
    explicit TavrelApp(Platform platform);
    ~TavrelApp();

    AudioEngine& engine() { return *engine_; }
    TRWhatsNewStore& whatsNew() { return *whatsNew_; }

    // The window list: the main window (no id) and the instrument window, not shown at launch.
    std::vector<ui::WindowGroup> body();

    // The main window's appear action: ask for record permission; whatever the answer, start the
    // engine from the main queue.
    void requestRecordPermission();

private:
    Platform platform_;
    std::unique_ptr<AudioEngine> engine_;
    std::unique_ptr<TRWhatsNewStore> whatsNew_;
};

}  // namespace tavrel
