#include "Tavrel/face/AppServices.h"

#include <cassert>

#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/face/ContentViewModel.h"
#include "Tavrel/face/SettingsKeys.h"
#include "Tavrel/family/QuorVaneCloud.h"
#include "Tavrel/family/QuorVaneShared.h"
#include "Tavrel/family/SharedSettings.h"
#include "Tavrel/family/SuitePool.h"
#include "Tavrel/family/UserFolderStore.h"
#include "Tavrel/guide/TRTraining.h"
#include "Tavrel/guide/TRWhatsNew.h"
#include "Tavrel/guide/TRWhatsNewStore.h"
#include "Tavrel/library/TavrelLibrary.h"
#include "Tavrel/share/MembersWall.h"
#include "Tavrel/video/CameraPassthrough.h"
#include "Tavrel/video/WaveVideoExport.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/keychain/Keychain.h"
#include "platform/log/Log.h"
#include "platform/paths/AtomicFile.h"
#include "platform/paths/Paths.h"
#include "platform/units/Lv2Catalog.h"
#include "platform/units/Lv2Places.h"

namespace tavrel {

AppServices::Config AppServices::system() {
    Config config;
    // The standard store lives as long as the process; the pointer shares nothing.
    config.settings = std::shared_ptr<defaults::Settings>(std::shared_ptr<void>(), &defaults::UserDefaults::standard());
    config.appGroup = defaults::UserDefaults::suite(paths::kAppGroupID);
    config.appVersion = appVersion();
    const std::filesystem::path places = units::defaultLv2PlacesFile();
    config.catalogue = [places] { return units::installedLv2ComponentsRemembered(places); };
    config.earlyLookup = [places](const std::vector<units::AudioComponentDescription>& wanted) {
        return units::earlyLv2Components(places, wanted);
    };
    config.keychain = keychain::makeSystemKeychain();
    return config;
}

AppServices::AppServices(Config config, const PlatformServices& platform)
    : platform_(platform),
      settings_(std::move(config.settings)),
      appGroup_(std::move(config.appGroup)),
      catalogue_(std::move(config.catalogue)),
      membersWallPage_(std::move(config.membersWallPage)) {
    assert(settings_ && "AppServices needs a standard settings store: pass AppServices::system() or MemorySettings");
    deferSettingsWrites();
    // Before the other stores sweep their leftovers: a secrets temp holds every secret, even
    // ones signed out since.
    if (const int removed = keychain::sweepFileKeychain(keychain::defaultFileKeychainFolder()); removed > 0)
        log::line("Keychain", "removed " + std::to_string(removed) + (removed == 1 ? " file" : " files") +
                                  " left by killed writers");
    engine_ = std::make_unique<AudioEngine>(kTapeMinutes, platform_);
    const std::optional<std::string> legacy = legacyLastSeenVersion(*settings_, keys::kLegacyInstallKeys);
    whatsNew_ = std::make_unique<TRWhatsNewStore>(TRWhatsNew::releases(), *settings_, config.appVersion,
                                                  [legacy] { return legacy; });
    registry_ = std::make_unique<QuorVaneShared>();
    library_ = std::make_unique<TavrelLibrary>(*settings_, *registry_, platform_.mainQueue);
    training_ = std::make_unique<TRTrainingStore>(TRTraining::tracks(), *settings_, std::nullopt,
                                                  std::move(config.appVersion), platform_.mainQueue);
    media::ExportFolder::sweepStale();
    // The diagnostics file is rewritten every 2 s: a kill between its write and its rename
    // leaves a temp in the user's documents.
    if (const int removed =
            paths::sweepStaleTemporaries(paths::documentsDirectory() / ContentViewModel::kDiagnosticsFile);
        removed > 0)
        log::line("Face", "removed " + std::to_string(removed) +
                              (removed == 1 ? " diagnostics file" : " diagnostics files") + " left by killed writers");
    videoExport_ = std::make_unique<video::VideoExportService>(platform_.mainQueue);
    waveExport_ = std::make_unique<video::WaveVideoExportService>(platform_.mainQueue);
    http_ = std::make_unique<net::HttpClient>(std::move(config.http));
    keychain_ = config.keychain ? std::move(config.keychain)
                                : keychain::makeFileKeychain(keychain::defaultFileKeychainFolder());
    social_ = std::make_unique<share::TRSocial>(std::move(config.socialHosts), *http_, *keychain_, *settings_,
                                                platform_.mainQueue);
    memberTokens_ = std::make_unique<share::KeychainMemberTokenSource>(*keychain_);
    membersWall_ = std::make_unique<share::MembersWallUpload>(std::move(config.membersWallBase), *http_, *memberTokens_,
                                                              platform_.mainQueue);
    sharedSettings_ = std::make_unique<SharedSettings>(*settings_, fixedSuite(appGroup_));
    suitePool_ = std::make_unique<SuitePool>();
    userFolders_ = std::make_unique<UserFolderStore>(*settings_, fixedSuite(appGroup_), fileResources_);
    camera_ = std::make_unique<video::CameraPassthrough>(
        config.cameraBackend ? config.cameraBackend() : camera::makeCameraBackend(), platform_.mainQueue);
    // The scan starts after the first frame, but a chain restored in that frame must already
    // wait for it rather than search the built-in units alone.
    if (catalogue_) engine_->effectChain().components().expectCatalogue();
    if (catalogue_ && config.earlyLookup) engine_->effectChain().components().setEarlyLookup(config.earlyLookup);
}

AppServices::~AppServices() {
    if (catalogue_ && !catalogueStarted_) engine_->effectChain().components().cancelExpectedCatalogue();
    // Quitting: what is still pending is written before the process goes, and what the services
    // write while they are torn down is written at once.
    for (defaults::Settings* store : {settings_.get(), appGroup_.get()}) {
        if (!store) continue;
        store->deferWrites(nullptr);
        store->synchronize();
    }
}

// The hop through the main queue gathers what one turn of the main loop changed (a tap, a tick)
// into one write; the write itself runs on the writer queue, so the main thread never waits for
// the disk. The stores merge per key under their file lock as before, so sibling apps' keys stay.
void AppServices::deferSettingsWrites() {
    auto schedule = [main = &platform_.mainQueue, writer = settingsWriter_](std::function<void()> job) {
        main->post([writer, job = std::move(job)]() mutable { writer->async(std::move(job)); });
    };
    settings_->deferWrites(schedule);
    if (appGroup_) appGroup_->deferWrites(schedule);
}

void AppServices::flushSettings() {
    for (const std::shared_ptr<defaults::Settings>& store : {settings_, appGroup_})
        if (store) settingsWriter_->async([store] { store->synchronize(); });
}

QuorVaneCloud& AppServices::cloud() {
    if (!cloud_) {
        cloudBackend_ =
            std::make_unique<cloud::CloudBackend>(cloud::CloudBackend::defaultDatabasePath(), &platform_.notifications);
        cloud_ = std::make_unique<QuorVaneCloud>(QuorVaneCloud::Services{.backend = *cloudBackend_,
                                                                         .standard = *settings_,
                                                                         .clock = platform_.clock,
                                                                         .mainQueue = platform_.mainQueue,
                                                                         .center = platform_.notifications});
        cloud_->observeAccountChanges();
    }
    return *cloud_;
}

void AppServices::loadCatalogue() {
    if (catalogueStarted_ || !catalogue_) return;
    catalogueStarted_ = true;
    engine_->effectChain().components().loadCatalogue(catalogue_);
}

bool AppServices::catalogueReady() const { return engine_->effectChain().catalogueReady(); }

}  // namespace tavrel
