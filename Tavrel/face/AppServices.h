#pragma once
// The app's services, built once by TavrelApp and kept for the life of the app: the engine, the
// standard settings store, the App Group suite, the what's-new store, the family registry, the
// take library and the training store. Services that later screens need (camera, media) are
// added here.
// A screen model is handed the narrow pieces it uses (the engine, one Settings, one store),
// never the whole AppServices; nothing reaches a service through a process-wide pointer: the
// platform's services (main queue, notification centre, audio session, component manager) come
// from TavrelApp, which builds them, and go down from here.
#include <functional>
#include <memory>
#include <string>

#include "Tavrel/family/FolderResources.h"
#include "Tavrel/share/TRSocial.h"
#include "platform/defaults/Settings.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/net/HttpClient.h"
#include "platform/services/PlatformServices.h"

namespace tavrel {

// The services it owns, held by pointer and built in AppServices.cpp.
class AudioEngine;
class QuorVaneCloud;
class QuorVaneShared;
class SharedSettings;
class SuitePool;
class TavrelLibrary;
class TRTrainingStore;
class TRWhatsNewStore;
class UserFolderStore;
namespace camera {
class CameraBackend;
}
namespace cloud {
class CloudBackend;
}
namespace keychain {
class Keychain;
}
namespace share {
class MemberTokenSource;
class MembersWall;
}  // namespace share
namespace video {
class CameraPassthrough;
class VideoExportService;
class WaveVideoExportService;
}  // namespace video

class AppServices {
public:
    static constexpr double kTapeMinutes = 60.0;

    // What the services are built on; tests pass MemorySettings.
    struct Config {
        std::shared_ptr<defaults::Settings> settings;  // the standard store; required
        std::shared_ptr<defaults::Settings> appGroup;  // the App Group suite; null when unavailable
        std::string appVersion;                        // the running app's
        // Scans the installed plug-ins (on the component manager's scan thread); system() scans
        // LV2's. Tests pass one they gate. None: only the built-in units are listed.
        std::function<std::vector<units::Component>()> catalogue{};
        // Finds a restored chain's plug-ins before that scan ends (where they were found last
        // time); system() looks in the places the last LV2 scan wrote. None: they wait for it.
        units::ComponentManager::EarlyLookup earlyLookup{};
        // Posting: the hosts the clients talk to, and where credentials live (null: the file
        // store under the user's data dir).
        share::SocialHosts socialHosts{};
        std::string membersWallBase = "https://members.quorvane.app";
        std::string membersWallPage{};  // the page the wall toast opens; none by default
        net::HttpClient::Options http{};
        std::shared_ptr<keychain::Keychain> keychain{};
        // The camera's backend; none: the one the environment asks for (TAVREL_CAMERA).
        std::function<std::unique_ptr<camera::CameraBackend>()> cameraBackend{};
    };
    // The real ones: the standard user defaults, the App Group suite, the compiled-in version.
    static Config system();

    // main thread. Steps, in order: the keychain file's leftovers swept; the engine; the legacy last-seen check, once;
    // the release list; the what's-new store from them; the family registry; the take library; the training store.
    // Nothing starts audio.
    AppServices(Config config, const PlatformServices& platform);
    ~AppServices();
    AppServices(const AppServices&) = delete;
    AppServices& operator=(const AppServices&) = delete;

    const PlatformServices& platform() const { return platform_; }
    AudioEngine& engine() { return *engine_; }
    defaults::Settings& settings() { return *settings_; }
    // Null when the App Group container could not be made: sharing with the family is off.
    defaults::Settings* appGroup() { return appGroup_.get(); }
    TRWhatsNewStore& whatsNew() { return *whatsNew_; }
    share::TRSocial& social() { return *social_; }
    share::MembersWall& membersWall() { return *membersWall_; }
    const std::string& membersWallPage() const { return membersWallPage_; }
    QuorVaneShared& registry() { return *registry_; }
    // The family services no screen calls yet.
    UserFolderStore& userFolders() { return *userFolders_; }
    // Made on first use (it opens the cloud database and starts its queue). Main thread.
    QuorVaneCloud& cloud();
    TavrelLibrary& library() { return *library_; }
    TRTrainingStore& training() { return *training_; }
    video::VideoExportService& videoExport() { return *videoExport_; }
    video::WaveVideoExportService& waveExport() { return *waveExport_; }
    // The camera behind the face; it opens nothing until the face starts it.
    video::CameraPassthrough& camera() { return *camera_; }

    // main thread: starts scanning the installed plug-ins on the component manager's scan
    // thread; called once the first frame is shown, so the scan never delays the window.
    // Effects and instruments list them once catalogueReady(), which holds only once that scan
    // has finished (at once with no catalogue configured).
    void loadCatalogue();
    bool catalogueReady() const;

    // main thread: hands the settings changes not yet written to the writer queue now (the app
    // leaving the front); returns without waiting for the disk.
    void flushSettings();
    // Waits until what flushSettings() handed the writer is on disk (a test that kills the app
    // once it is in the background). Not on the writer queue.
    void waitForSettingsWrites() {
        settingsWriter_->sync([] {});
    }

private:
    void deferSettingsWrites();

    PlatformServices platform_;
    // Writes the settings stores off the main thread, one write per main-loop turn of changes.
    const std::shared_ptr<dispatch::SerialQueue> settingsWriter_ =
        std::make_shared<dispatch::SerialQueue>("app.quorvane.tavrel.settings");
    // Stores first: everything built after them may keep a reference and goes before them.
    std::shared_ptr<defaults::Settings> settings_;
    std::shared_ptr<defaults::Settings> appGroup_;
    std::unique_ptr<AudioEngine> engine_;
    std::unique_ptr<TRWhatsNewStore> whatsNew_;
    std::unique_ptr<QuorVaneShared> registry_;
    std::unique_ptr<TavrelLibrary> library_;  // publishes to registry_, so it goes first
    std::unique_ptr<TRTrainingStore> training_;
    std::function<std::vector<units::Component>()> catalogue_;
    bool catalogueStarted_ = false;
    // Export folders left by an earlier run are swept before these are built.
    std::unique_ptr<video::VideoExportService> videoExport_;
    std::unique_ptr<video::WaveVideoExportService> waveExport_;
    // Posting: the network and the keychain before the clients that use them.
    std::unique_ptr<net::HttpClient> http_;
    std::shared_ptr<keychain::Keychain> keychain_;
    std::unique_ptr<share::TRSocial> social_;
    std::unique_ptr<share::MemberTokenSource> memberTokens_;
    std::unique_ptr<share::MembersWall> membersWall_;
    std::string membersWallPage_;
    // Family services on the stores above.
    std::unique_ptr<SharedSettings> sharedSettings_;
    std::unique_ptr<SuitePool> suitePool_;
    family::LocalFileResources fileResources_;
    std::unique_ptr<UserFolderStore> userFolders_;  // reads fileResources_
    std::unique_ptr<cloud::CloudBackend> cloudBackend_;
    std::unique_ptr<QuorVaneCloud> cloud_;  // uses cloudBackend_, so it goes first
    // Last, so it goes first: its capture thread may be inside a burn that reads the engine.
    std::unique_ptr<video::CameraPassthrough> camera_;
};

}  // namespace tavrel
