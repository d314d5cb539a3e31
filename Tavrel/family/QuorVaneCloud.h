#pragma once
// The family's cloud service: one record zone per family app (and "suite") in the private
// database, created on demand; batched saves and deletes of records that callers build; a change
// fetch per zone that remembers where it stopped; asset copies; shares of a zone or a record.
// When the account is not usable the service stays local: every operation gives its empty result.
//   [x] every operation runs on the serial queue "app.quorvane.tavrel.cloud", which alone touches
//       isAvailable and the bootstrapped zones; completions reach the main queue while the
//       service lives
//   [x] runs of at most 400; a rate-limited or busy run waits the server's delay (clamped to
//       0–300 s; 3.0 s by default) on the queue's clock and retries at most 5 times
//   [x] a missing zone re-creates every zone of the run before the retry, within the same bound
//   [x] an expired change token restarts the fetch from the beginning once
//   [x] asset copies to a temporary name, renamed over the destination
//   [x] account changes (platform/notify) re-check the account on the queue
// Built by AppServices; nothing here is a process-wide instance.
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cloud/CloudBackend.h"
#include "platform/defaults/Settings.h"
#include "platform/dispatch/Liveness.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/notify/NotificationCenter.h"

namespace tavrel {

class QuorVaneCloud {
public:
    enum class Zone { suite, velmo, skorra, tavrel, noxa, ithrin, dabrel, cartul };
    static constexpr std::array<Zone, 8> allZones = {Zone::suite, Zone::velmo,  Zone::skorra, Zone::tavrel,
                                                     Zone::noxa,  Zone::ithrin, Zone::dabrel, Zone::cartul};
    static std::string_view rawValue(Zone zone);
    // None for a name that is not one of the eight.
    static std::optional<Zone> zoneNamed(std::string_view name);
    static cloud::ZoneID zoneID(Zone zone) { return {.zoneName = std::string(rawValue(zone))}; }

    static constexpr std::size_t batchLimit = 400;
    static constexpr double defaultRetryDelay = 3.0;
    static constexpr int maxRetries = 5;
    static constexpr double maxRetryDelay = 300.0;
    static constexpr std::string_view kQueueLabel = "app.quorvane.tavrel.cloud";

    enum class Database { privateDatabase, sharedDatabase };

    struct Services {
        cloud::CloudBackend& backend;
        defaults::Settings& standard;            // change tokens
        std::shared_ptr<dispatch::Clock> clock;  // the retry waits' time; required
        dispatch::MainQueue& mainQueue;          // completions run here
        notify::NotificationCenter& center;      // account changes are observed here
    };
    explicit QuorVaneCloud(Services services);
    // Waits for the request in flight; completions not yet delivered are dropped.
    ~QuorVaneCloud();
    QuorVaneCloud(const QuorVaneCloud&) = delete;
    QuorVaneCloud& operator=(const QuorVaneCloud&) = delete;

    // ---- [SECTION] Operations (any thread; each completion runs on the main queue) ----
    void observeAccountChanges();
    void checkAccount(std::function<void(bool available)> done);
    void ensureZones(std::vector<Zone> zones, std::function<void()> done = {});
    void saveRecords(std::vector<cloud::Record> records, std::optional<Database> database,
                     std::function<void(std::vector<cloud::Record>)> done);
    void deleteRecords(std::vector<cloud::RecordID> ids, std::optional<Database> database,
                       std::function<void()> done = {});
    void fetchChanges(Zone zone, std::optional<Database> database,
                      std::function<void(std::vector<cloud::Record>, std::vector<cloud::RecordID>)> done);
    void shareZone(Zone zone, std::string title, std::function<void(std::optional<cloud::Record>)> done);
    void shareRecord(cloud::Record root, std::string title, std::function<void(std::optional<cloud::Record>)> done);

    // ---- [SECTION] Assets (any thread) ----
    static cloud::Asset makeAsset(const std::filesystem::path& file) { return {.fileURL = file}; }
    // The destination, or none without an asset file or when the copy fails (said in a line).
    static std::optional<std::filesystem::path> copyAsset(const std::optional<cloud::Asset>& asset,
                                                          const std::filesystem::path& destination);

    // ---- [SECTION] Change tokens (any thread) ----
    static std::string tokenKey(Zone zone) { return "qrvn.cloud.token." + std::string(rawValue(zone)); }
    std::optional<std::string> loadToken(Zone zone);
    // None removes the key.
    void saveToken(Zone zone, const std::optional<std::string>& token);

    // ---- [SECTION] Error classes ----
    // The server's delay when it gave one, else 3.0 s for codes 7, 23 and 6, else none.
    static std::optional<double> retryDelay(const cloud::Error& error);
    static bool isZoneMissing(const cloud::Error& error);
    static bool isTokenExpired(const cloud::Error& error) { return error.code == cloud::kChangeTokenExpired; }

    // Tests: returns once every block submitted to the cloud queue before it has run.
    void drainQueueForTesting() {
        queue_.sync([] {});
    }

private:
    struct SaveJob;
    // Cloud queue only, all of them.
    bool checkAccountNow();
    bool gate();
    void ensureZonesNow(const std::vector<Zone>& zones);
    void runSave(const std::shared_ptr<SaveJob>& job);
    std::pair<std::vector<cloud::Record>, std::vector<cloud::RecordID>> fetchNow(Zone zone, cloud::Scope scope);
    std::optional<cloud::Record> saveShare(const std::vector<cloud::Record>& records, std::string_view what);
    // Runs `done` on the main queue while the service lives.
    void deliver(std::function<void()> done);

    cloud::CloudBackend& backend_;
    defaults::Settings& standard_;
    dispatch::MainQueue& main_;
    notify::NotificationCenter& center_;
    bool isAvailable_ = false;               // cloud queue only
    std::set<Zone> bootstrapped_;            // cloud queue only
    notify::ObserverToken accountObserver_;  // set by observeAccountChanges()
    dispatch::Liveness liveness_;            // ends first in the destructor
    dispatch::SerialQueue queue_;            // last: its thread starts when the rest exists
};

}  // namespace tavrel
