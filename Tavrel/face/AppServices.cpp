#include "Tavrel/face/AppServices.h"

#include <cassert>

#include "Tavrel/guide/TRWhatsNew.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/paths/Paths.h"

namespace tavrel {

AppServices::Config AppServices::system() {
    Config config;
    // The standard store lives as long as the process; the pointer shares nothing.
    config.settings = std::shared_ptr<defaults::Settings>(std::shared_ptr<void>(), &defaults::UserDefaults::standard());
    config.appGroup = defaults::UserDefaults::suite(paths::kAppGroupID);
    config.appVersion = appVersion();
    return config;
}

AppServices::AppServices(Config config) : settings_(std::move(config.settings)), appGroup_(std::move(config.appGroup)) {
    assert(settings_ && "AppServices needs a standard settings store: pass AppServices::system() or MemorySettings");
    engine_ = std::make_unique<AudioEngine>(kTapeMinutes);
    const std::optional<std::string> legacy = legacyLastSeenVersion(*settings_);
    whatsNew_ = std::make_unique<TRWhatsNewStore>(TRWhatsNew::releases(), *settings_, config.appVersion,
                                                  [legacy] { return legacy; });
    registry_ = std::make_unique<QuorVaneShared>();
    library_ = std::make_unique<TavrelLibrary>(*settings_, *registry_);
    training_ =
        std::make_unique<TRTrainingStore>(TRTraining::tracks(), *settings_, std::nullopt, std::move(config.appVersion));
}

AppServices::~AppServices() = default;

}  // namespace tavrel
