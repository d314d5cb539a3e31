/*
 * Sends record saves, deletes, change fetches and share requests to a cloud backend, one after
 * another on a serial queue. Such an operation posts a block to the queue, passes gate() there,
 * calls the backend and hands its completion to the main queue under a liveness token. The queue
 * is the only guard of the availability flag and the set of zones known to exist, so helpers that
 * use them must run on it. A save keeps its progress in a shared job, so it can wait for a retry
 * without blocking the queue. Each zone's fetch position lives in the settings under its own key.
 */
#include "Tavrel/family/QuorVaneCloud.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>

#include "Tavrel/family/FamilyFiles.h"
#include "platform/log/Log.h"

// [SECTION] Zones and errors
// [SECTION] Lifetime and delivery
// [SECTION] Account and zones
// [SECTION] Saving and deleting
// [SECTION] Fetching changes
// [SECTION] Shares
// [SECTION] Assets and tokens

namespace tavrel {

namespace fs = std::filesystem;

namespace {

void say(const std::string& message) { log::line("Cloud", "qrvn-cloud: " + message); }

// Called in the constructor's initializer list, so the clock is checked before the queue takes it.
std::shared_ptr<dispatch::Clock> requiredClock(std::shared_ptr<dispatch::Clock> clock) {
    assert(clock && "QuorVaneCloud needs a clock: pass the app's (PlatformServices::clock) or a test's ManualClock");
    return clock;
}

// As the platform prints a double: "3.0", "2.5", "300.0".
std::string secondsText(double seconds) {
    char buffer[64];
    // Without a format to_chars gives the shortest text that reads back as the same number: 3.0
    // comes out as "3" and gains ".0", 2.5 stays as it is, and a text with an exponent is left
    // alone.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

// No database given means the private one.
cloud::Scope scopeOf(std::optional<QuorVaneCloud::Database> database) {
    return database == QuorVaneCloud::Database::sharedDatabase ? cloud::Scope::sharedDatabase
                                                               : cloud::Scope::privateDatabase;
}

}  // namespace

// [SECTION] Zones and errors

std::string_view QuorVaneCloud::rawValue(Zone zone) {
    // These strings name the zones on the server and end the token keys, so changing one points at
    // another zone and loses the stored position.
    switch (zone) {
        case Zone::suite: return "suite";
        case Zone::velmo: return "velmo";
        case Zone::skorra: return "skorra";
        case Zone::tavrel: return "tavrel";
        case Zone::noxa: return "noxa";
        case Zone::ithrin: return "ithrin";
        case Zone::dabrel: return "dabrel";
        case Zone::cartul: return "cartul";
    }
    return {};
}

std::optional<QuorVaneCloud::Zone> QuorVaneCloud::zoneNamed(std::string_view name) {
    // Searches allZones, so a new zone has to be added there as well as to rawValue's switch, or
    // its name is not recognised.
    for (const Zone zone : allZones)
        if (rawValue(zone) == name) return zone;
    return std::nullopt;
}

std::optional<double> QuorVaneCloud::retryDelay(const cloud::Error& error) {
    // A delay given by the server makes an error of any code retryable. It is returned as given;
    // runSave limits it.
    if (error.retryAfterSeconds) return error.retryAfterSeconds;
    if (error.code == cloud::kRequestRateLimited || error.code == cloud::kZoneBusy ||
        error.code == cloud::kServiceUnavailable)
        return defaultRetryDelay;
    return std::nullopt;
}

bool QuorVaneCloud::isZoneMissing(const cloud::Error& error) {
    if (error.code == cloud::kZoneNotFound || error.code == cloud::kUserDeletedZone) return true;
    // A partial failure lists its causes item by item; one item with a missing zone marks the
    // whole request.
    return std::any_of(error.partialErrors.begin(), error.partialErrors.end(),
                       [](const auto& item) { return item.second.code == cloud::kZoneNotFound; });
}

// [SECTION] Lifetime and delivery

QuorVaneCloud::QuorVaneCloud(Services services)
    : backend_(services.backend),
      standard_(services.standard),
      main_(services.mainQueue),
      center_(services.center),
      queue_(std::string(kQueueLabel), requiredClock(std::move(services.clock))) {}

QuorVaneCloud::~QuorVaneCloud() {
    // The observer goes first, so notifications stop queueing account checks. Ending the liveness
    // then turns wrapped completions and retries that still wait into no-ops.
    accountObserver_.remove();
    liveness_.end();
    // queue_ goes first of the members: it finishes the block running now and drops waiting retries.
}

void QuorVaneCloud::deliver(std::function<void()> done) {
    // An empty function is skipped, so callers may leave the completion out.
    if (done) main_.post(liveness_.token().wrap(std::move(done)));
}

// [SECTION] Account and zones

void QuorVaneCloud::observeAccountChanges() {
    accountObserver_ = center_.addObserver(std::string(cloud::kAccountChangedNotification), nullptr,
                                           [token = liveness_.token(), this](const notify::Notification&) {
                                               // The observer holds a bare this, so the token is
                                               // asked before queue_ is touched. The queued block
                                               // carries the token too, because it runs later.
                                               const auto alive = token.lock();
                                               if (!alive) return;
                                               queue_.async(token.wrap([this] { checkAccountNow(); }));
                                           });
}

bool QuorVaneCloud::checkAccountNow() {
    // Only status 1 counts as usable. Each check rewrites the flag, so a failed one closes the
    // gate again after an earlier success.
    const cloud::AccountStatus status = backend_.accountStatus();
    if (status.error) {
        isAvailable_ = false;
        say("account check failed — " + status.error->description);
    } else if (status.status == 1) {
        isAvailable_ = true;
    } else {
        isAvailable_ = false;
        say("cloud unavailable (" + std::to_string(status.status) + ") — staying local");
    }
    return isAvailable_;
}

// A usable account is not asked again, which spares a status call per operation. An unusable one
// is asked every time, so the service recovers even without an account notification.
bool QuorVaneCloud::gate() { return isAvailable_ || checkAccountNow(); }

void QuorVaneCloud::checkAccount(std::function<void(bool)> done) {
    queue_.async([this, done = std::move(done)] {
        const bool available = checkAccountNow();
        // The answer travels as a copy, since the main queue must not read isAvailable_.
        if (done) deliver([done, available] { done(available); });
    });
}

void QuorVaneCloud::ensureZonesNow(const std::vector<Zone>& zones) {
    // Asks the account afresh instead of using gate(), so a flag left by an earlier check is not
    // enough to send the request.
    if (!checkAccountNow()) return;
    // Zones already set up and repeats drop out: {velmo, velmo, suite} with suite set up leaves
    // {velmo}.
    std::vector<Zone> kept;
    for (const Zone zone : zones)
        if (!bootstrapped_.contains(zone) && std::find(kept.begin(), kept.end(), zone) == kept.end())
            kept.push_back(zone);
    if (kept.empty()) return;
    std::vector<cloud::ZoneID> ids;
    for (const Zone zone : kept) ids.push_back(zoneID(zone));
    // On failure nothing enters bootstrapped_, so the next call tries the same zones again.
    if (const auto error = backend_.saveZones(cloud::Scope::privateDatabase, ids)) {
        say("zone bootstrap failed — " + error->description);
        return;
    }
    std::string names;
    for (const Zone zone : kept) {
        bootstrapped_.insert(zone);
        names += (names.empty() ? "" : ", ") + std::string(rawValue(zone));
    }
    say("zones ready — " + names);
}

void QuorVaneCloud::ensureZones(std::vector<Zone> zones, std::function<void()> done) {
    queue_.async([this, zones = std::move(zones), done = std::move(done)] {
        ensureZonesNow(zones);
        deliver(done);
    });
}

// [SECTION] Saving and deleting

struct QuorVaneCloud::SaveJob {
    cloud::Scope scope;
    // Each holds at most batchLimit records. The list is emptied when the gate refuses, and
    // runSave then goes straight to the completion.
    std::vector<std::vector<cloud::Record>> runs;
    // Index of the run being sent; it outlives a wait because the job does.
    std::size_t run = 0;
    int retries = 0;  // of the current run
    // Collected over all runs; records that were not saved are missing from it.
    std::vector<cloud::Record> saved;
    std::function<void(std::vector<cloud::Record>)> done;
};

void QuorVaneCloud::saveRecords(std::vector<cloud::Record> records, std::optional<Database> database,
                                std::function<void(std::vector<cloud::Record>)> done) {
    auto job = std::make_shared<SaveJob>();
    job->scope = scopeOf(database);
    // 1000 records become runs of 400, 400 and 200, the last one cut at the end of the list. An
    // empty list makes no runs, and the completion gets an empty result.
    for (std::size_t at = 0; at < records.size(); at += batchLimit)
        job->runs.emplace_back(std::make_move_iterator(records.begin() + static_cast<std::ptrdiff_t>(at)),
                               std::make_move_iterator(records.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                             records.size(), at + batchLimit))));
    job->done = std::move(done);
    queue_.async([this, job] {
        if (!gate()) job->runs.clear();
        runSave(job);
    });
}

// Sends the runs from job->run on; a wait for the server's delay re-enters here from the queue.
void QuorVaneCloud::runSave(const std::shared_ptr<SaveJob>& job) {
    while (job->run < job->runs.size()) {
        const std::vector<cloud::Record>& run = job->runs[job->run];
        const cloud::ModifyResult result =
            backend_.modifyRecords(job->scope, run, {}, cloud::SavePolicy::changedKeys, /*atomic=*/true);
        if (!result.error) {
            // A request can succeed while single records carry an error, so only outcomes that
            // hold a record count as saved.
            for (const auto& [id, outcome] : result.saved)
                if (const auto* record = std::get_if<cloud::Record>(&outcome)) job->saved.push_back(*record);
        } else if (const auto delay = retryDelay(*result.error)) {
            // Five retries mean at most six sends of one run. If the server stays busy and names
            // no delay, that is five waits of 3.0 s before the run is given up.
            if (job->retries < maxRetries) {
                ++job->retries;
                // A server's delay is advice: never negative, never longer than five minutes.
                const double wait = std::clamp(std::isfinite(*delay) ? *delay : maxRetryDelay, 0.0, maxRetryDelay);
                say("rate limited — retrying in " + secondsText(wait) + "s");
                // The waiting block owns the job, so the run index and retry count survive.
                // Returning here frees the queue, and other operations may run during the wait.
                queue_.asyncAfter(wait, liveness_.token().wrap([this, job] { runSave(job); }));
                return;
            }
            say("save failed — " + result.error->description + " (gave up after " + std::to_string(maxRetries) +
                " retries)");
        } else if (isZoneMissing(*result.error)) {
            say("zone missing — recreating");
            // ensureZonesNow skips zones found in this set, so without emptying it first nothing
            // would be created again.
            bootstrapped_.clear();
            // Every zone of the run, not only the first record's: a run may span zones.
            std::vector<Zone> zones;
            for (const cloud::Record& record : run)
                if (const auto zone = zoneNamed(record.recordID.zoneID.zoneName)) zones.push_back(*zone);
            // Names outside the known zones were left out above, so an empty list means there is
            // nothing to recreate and the run is given up. The retry count is shared with the
            // waits: two waits and one recreation leave two tries.
            if (!zones.empty() && job->retries < maxRetries) {
                ++job->retries;
                // Gives no result back. If the creation failed, the next send meets the error
                // again, and the retry count ends the loop.
                ensureZonesNow(zones);
                continue;  // the same run again
            }
            if (!zones.empty()) say("save failed — " + result.error->description);
        } else {
            say("save failed — " + result.error->description);
        }
        // Reached after a success and after a final failure alike, so a failed run does not hold
        // back the later ones, and each starts with a fresh count.
        ++job->run;
        job->retries = 0;
    }
    // The job does nothing more after this, so its list can be moved out instead of copied.
    if (job->done) deliver([job] { job->done(std::move(job->saved)); });
}

void QuorVaneCloud::deleteRecords(std::vector<cloud::RecordID> ids, std::optional<Database> database,
                                  std::function<void()> done) {
    queue_.async([this, ids = std::move(ids), scope = scopeOf(database), done = std::move(done)] {
        // With no usable account the loop is skipped, yet the completion still runs.
        if (gate())
            for (std::size_t at = 0; at < ids.size(); at += batchLimit) {
                // The last slice stops at ids.size(): 450 ids go out as 400 and 50.
                const std::vector<cloud::RecordID> run(
                    ids.begin() + static_cast<std::ptrdiff_t>(at),
                    ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), at + batchLimit)));
                backend_.modifyRecords(scope, {}, run, cloud::SavePolicy::ifServerRecordUnchanged, /*atomic=*/true);
            }
        deliver(done);
    });
}

// [SECTION] Fetching changes

std::pair<std::vector<cloud::Record>, std::vector<cloud::RecordID>> QuorVaneCloud::fetchNow(Zone zone,
                                                                                            cloud::Scope scope) {
    // An expired token restarts from the beginning once; a second expiry is a plain failure.
    for (bool resynced = false;; resynced = true) {
        const cloud::ZoneChanges changes = backend_.fetchZoneChanges(scope, zoneID(zone), loadToken(zone));
        if (!changes.error) {
            std::vector<cloud::Record> records;
            for (const auto& [id, outcome] : changes.modifications)
                if (const auto* record = std::get_if<cloud::Record>(&outcome)) records.push_back(*record);
            // Reached only after a successful answer. A failed fetch leaves the stored token
            // alone, so the next one asks from the same point.
            saveToken(zone, changes.token);
            return {std::move(records), changes.deletions};
        }
        if (isTokenExpired(*changes.error) && !resynced) {
            say("change token expired for " + std::string(rawValue(zone)) + " — full resync");
            // The loop reads the token from the settings on each pass; without this removal it
            // would send the expired one again.
            standard_.removeObject(tokenKey(zone));
            continue;
        }
        say("fetch failed for " + std::string(rawValue(zone)) + " — " + changes.error->description);
        return {};
    }
}

void QuorVaneCloud::fetchChanges(Zone zone, std::optional<Database> database,
                                 std::function<void(std::vector<cloud::Record>, std::vector<cloud::RecordID>)> done) {
    queue_.async([this, zone, scope = scopeOf(database), done = std::move(done)] {
        // Stays empty when the gate refuses or the fetch fails, so the completion cannot tell
        // these from a fetch that found nothing new.
        std::pair<std::vector<cloud::Record>, std::vector<cloud::RecordID>> result;
        if (gate()) result = fetchNow(zone, scope);
        if (done)
            deliver([done, result = std::move(result)]() mutable {
                done(std::move(result.first), std::move(result.second));
            });
    });
}

// [SECTION] Shares

std::optional<cloud::Record> QuorVaneCloud::saveShare(const std::vector<cloud::Record>& records,
                                                      std::string_view what) {
    const cloud::ModifyResult result = backend_.modifyRecords(cloud::Scope::privateDatabase, records, {},
                                                              cloud::SavePolicy::ifServerRecordUnchanged, true);
    if (result.error) {
        say(std::string(what) + " share failed — " + result.error->description);
        return std::nullopt;
    }
    // The share must be the last of the records, and the list must not be empty, because back()
    // names the one to look for. The record in the backend's answer is preferred to the one that
    // was sent.
    for (const auto& [id, outcome] : result.saved)
        if (id == records.back().recordID)
            if (const auto* share = std::get_if<cloud::Record>(&outcome)) return *share;
    return records.back();
}

void QuorVaneCloud::shareZone(Zone zone, std::string title, std::function<void(std::optional<cloud::Record>)> done) {
    queue_.async([this, zone, title = std::move(title), done = std::move(done)] {
        std::optional<cloud::Record> share;
        if (gate()) {
            // The share is stored inside the zone, so the zone has to exist first.
            ensureZonesNow({zone});
            // The record name is fixed, so sharing a zone again addresses the same record; the
            // zone ID keeps the zones apart.
            share = saveShare({cloud::Record{.recordID = {.recordName = "cloudkit.zoneshare", .zoneID = zoneID(zone)},
                                             .recordType = "cloudkit.share",
                                             .fields = {{"title", title}},
                                             .assets = {},
                                             .recordChangeTag = {}}},
                              "zone");
        }
        if (done) deliver([done, share] { done(share); });
    });
}

void QuorVaneCloud::shareRecord(cloud::Record root, std::string title,
                                std::function<void(std::optional<cloud::Record>)> done) {
    queue_.async([this, root = std::move(root), title = std::move(title), done = std::move(done)]() mutable {
        std::optional<cloud::Record> share;
        if (gate()) {
            // The share sits in the root's zone under a name derived from the root: "a1" gives
            // "share-a1", so sharing one root twice addresses the same share.
            cloud::Record shareRecord{
                .recordID = {.recordName = "share-" + root.recordID.recordName, .zoneID = root.recordID.zoneID},
                .recordType = "cloudkit.share",
                .fields = {{"title", title}, {"rootRecord", root.recordID.recordName}},
                .assets = {},
                .recordChangeTag = {}};
            // The link runs both ways: the share names its root and the root names its share. Both
            // go in one request, with the share last as saveShare expects.
            root.fields["share"] = shareRecord.recordID.recordName;
            share = saveShare({root, shareRecord}, "record");
        }
        if (done) deliver([done, share] { done(share); });
    });
}

// [SECTION] Assets and tokens

std::optional<fs::path> QuorVaneCloud::copyAsset(const std::optional<cloud::Asset>& asset,
                                                 const fs::path& destination) {
    // The asset or its file may be absent, which gives none without a log line. The limit passed
    // below, 4ull << 30, is 4 GiB.
    if (!asset || !asset->fileURL) return std::nullopt;
    // Whole or not at all: the old file stays until the copy is complete.
    const family::CopyResult copied =
        family::copyFileAtomically(*asset->fileURL, destination, 4ull << 30, /*keepModified=*/false);
    if (!copied) {
        say("asset copy failed — " + copied.error);
        return std::nullopt;
    }
    return destination;
}

std::optional<std::string> QuorVaneCloud::loadToken(Zone zone) {
    const auto data = standard_.dataForKey(tokenKey(zone));
    if (!data) return std::nullopt;
    std::string bytes(data->begin(), data->end());
    // Bytes that do not decode count as no token, so the fetch starts from the beginning instead
    // of sending them.
    if (!cloud::decodeToken(bytes)) return std::nullopt;
    return bytes;
}

void QuorVaneCloud::saveToken(Zone zone, const std::optional<std::string>& token) {
    // The same decoding test as in loadToken, so whatever is stored can be read back. A token that
    // fails it removes the old one too, and the next fetch starts from the beginning.
    if (!token || !cloud::decodeToken(*token)) {
        standard_.removeObject(tokenKey(zone));
        return;
    }
    standard_.set(tokenKey(zone), defaults::Data(token->begin(), token->end()));
}

}  // namespace tavrel
