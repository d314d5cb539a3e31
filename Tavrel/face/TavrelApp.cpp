#include "Tavrel/face/TavrelApp.h"

#include "Tavrel/guide/TRWhatsNew.h"
#include "Tavrel/kit/TRPalette.h"

namespace tavrel {

TavrelApp::TavrelApp(Platform platform) : platform_(std::move(platform)) {
    engine_ = std::make_unique<AudioEngine>(kTapeMinutes);
    const std::optional<std::string> legacy = legacyLastSeenVersion(platform_.defaults);
    const auto& releases = TRWhatsNew::releases();
    whatsNew_ = std::make_unique<TRWhatsNewStore>(releases, platform_.defaults, platform_.appVersion,
                                                  [legacy] { return legacy; });
    TRWhatsNewStore::shared = whatsNew_.get();
}

TavrelApp::~TavrelApp() {
    if (TRWhatsNewStore::shared == whatsNew_.get()) TRWhatsNewStore::shared = nullptr;
}

namespace {
// A window drawing the engine with `draw`, looked up each frame (it may be left unset).
ui::WindowGroup engineWindow(std::string id, std::string title, int width, int height,
                             const std::function<void(AudioEngine&)>& draw, AudioEngine& engine) {
    ui::WindowGroup w;
    w.id = std::move(id);
    w.title = std::move(title);
    w.defaultWidth = width;
    w.defaultHeight = height;
    w.background = TRPalette::background;
    w.content = [&draw, &engine] {
        if (draw) draw(engine);
    };
    return w;
}
}  // namespace

std::vector<ui::WindowGroup> TavrelApp::body() {
    ui::WindowGroup main = engineWindow("", "Tavrel", 1024, 768, platform_.mainContent, *engine_);
    main.onAppear = [this] { requestRecordPermission(); };
    return {main, engineWindow(kInstrumentWindowId, "Instrument", 540, 400, platform_.instrumentContent, *engine_)};
}

void TavrelApp::requestRecordPermission() {
    // The answer may come on any thread; the start always runs on the main queue.
    auto post = platform_.postToMainQueue;
    auto start = platform_.startEngine;
    AudioEngine* engine = engine_.get();
    platform_.requestRecordPermission([post, start, engine](bool /*granted*/) {
        post([start, engine] {
            if (start) start(*engine);
        });
    });
}

}  // namespace tavrel
