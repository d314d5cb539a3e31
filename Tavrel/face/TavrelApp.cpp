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

std::vector<ui::WindowGroup> TavrelApp::body() {
  ui::WindowGroup main;
  main.title = "Tavrel";
  main.defaultWidth = 1024;
  main.defaultHeight = 768;
  main.background = TRPalette::background;
  main.content = [this] {
    if (platform_.mainContent) platform_.mainContent(*engine_);
  };
  main.onAppear = [this] { requestRecordPermission(); };

  ui::WindowGroup instrument;
  instrument.id = kInstrumentWindowId;
  instrument.title = "Instrument";
  instrument.defaultWidth = 540;
  instrument.defaultHeight = 400;
  instrument.background = TRPalette::background;
  instrument.content = [this] {
    if (platform_.instrumentContent) platform_.instrumentContent(*engine_);
  };
  return {main, instrument};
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
