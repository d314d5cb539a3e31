// A window showing only the library screen, for window tests until the top bar opens it.
// Usage: library_window [--seed] [tab]
//   --seed  first saves one take whose waveform is [1, 0, …] and publishes loops from "velmo"
//           (held by velmo, tavrel and noxa) and "noxa" to the family registry
//   tab     0 COLLECTIONS (the default), 1 QUORVANE, 2 FOLDERS
// Files live under $XDG_DATA_HOME as the app's would. Done quits.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/engine/EngineTestAccess.h"
#include "Tavrel/kit/KitFonts.h"
#include "Tavrel/kit/TRPalette.h"
#include "Tavrel/library/LibraryView.h"
#include "platform/defaults/Settings.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/ui/Application.h"
#include "platform/ui/Presenters.h"

namespace {

using namespace tavrel;

void seedTake(TavrelLibrary& library) {
    AudioEngine engine(1.0, PlatformServices::system());
    const int64_t frames = 64 * 750;  // bin 0 at full scale, every other bin silent
    EngineTestAccess::tape(engine).ensure(frames, 3);
    for (int64_t i = 0; i < frames; ++i) {
        float* s = engine.tape().frameAt(i);
        s[0] = s[1] = i < 750 ? (i % 2 ? 1.0f : -1.0f) : 0.0f;
    }
    EngineTestAccess::setLoopFrames(engine, frames);
    library.saveCurrentNow(engine);
    library.waitForStaging();
    dispatch::mainQueue().pump();
}

void seedRegistry(QuorVaneShared& registry) {
    std::vector<SuiteEntry> entries;
    const family::Date now = family::nowWholeSeconds();
    auto wave = [](int n, float phase) {
        std::vector<float> bins;
        for (int i = 0; i < n; ++i) bins.push_back(0.15f + 0.8f * std::abs(std::sin(phase + i * 0.21f)));
        return bins;
    };
    struct Loop {
        std::string owner;
        std::vector<std::string> apps;
        std::string title;
        int bins;
    };
    const Loop loops[] = {{"velmo", {"velmo", "tavrel", "noxa"}, "Velmo pad at dusk", 128},
                          {"noxa", {"noxa"}, "Noxa beat 90", 4096}};
    for (const auto& [owner, apps, title, count] : loops) {
        SuiteEntry e{.id = family::UUID::random(),
                     .title = title,
                     .owner = owner,
                     .apps = apps,
                     .createdAt = now,
                     .durationSec = 8.25,
                     .sampleRate = 48000,
                     .waveform = wave(count, 1.0f)};
        e.wavName = QuorVaneShared::stagedName(e.id);
        entries.push_back(std::move(e));
    }
    registry.setEntries(entries);
    registry.saveRegistry();
}

}  // namespace

int main(int argc, char** argv) {
    bool seed = false;
    int tab = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seed") == 0)
            seed = true;
        else
            tab = std::atoi(argv[i]);
    }
    defaults::MemorySettings settings;
    QuorVaneShared registry;
    if (seed) seedRegistry(registry);
    TavrelLibrary library(settings, registry, dispatch::mainQueue());
    if (seed) seedTake(library);

    LibraryScreen screen(library, registry, audio::systemOutput(), dispatch::mainQueue());  // previews are heard
    screen.model().selectTab(tab);
    ui::Application app(ui::mainQueueHooks());
    bool shown = true;
    ui::WindowGroup main;
    main.title = "Tavrel";
    main.defaultWidth = 1024;
    main.defaultHeight = 768;
    main.background = TRPalette::background;
    main.content = [&] {
        applyKitPresenterStyle();
        ui::sheet(
            "library", &shown, [&] { drawLibraryView("library", screen, [&] { shown = false; }); },
            [&] { app.quit(); });
    };
    app.addWindowGroup(std::move(main));
    return app.run();
}
