// The cloud service on the local backend in a temporary data dir, with scripted server errors and
// a manual clock: batching, retry waits and their bound, missing zones, change tokens, the
// account gate, assets and shares. Counts come from the database's request_log, read by sqlite3.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "FamilyTestRoot.h"
#include "Tavrel/family/QuorVaneCloud.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/log/Log.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using Zone = QuorVaneCloud::Zone;

// The title repeats the name, and the change tag is empty, as for a record that has not been saved
// yet.
cloud::Record record(const std::string& name, const std::string& zone = "tavrel") {
    return {.recordID = {.recordName = name, .zoneID = {.zoneName = zone}},
            .recordType = "Loop",
            .fields = {{"title", name}},
            .assets = {},
            .recordChangeTag = {}};
}

// Names run from "<zone>-0" upward, so two calls for the same zone give the same names, and a
// second save writes to the same records again.
std::vector<cloud::Record> records(int count, const std::string& zone = "tavrel") {
    std::vector<cloud::Record> all;
    for (int i = 0; i < count; ++i) all.push_back(record(zone + "-" + std::to_string(i), zone));
    return all;
}

// What the next request that reaches the backend answers instead of doing its work.
struct ScriptedFailure {
    int code = cloud::kServiceUnavailable;
    // Left empty, the error carries no server delay and the service has to choose its own.
    std::optional<double> retryAfterSeconds{};
    std::map<std::string, int> itemCodes{};  // per-item errors by record name
};

// Server errors on demand: the test queues them, the cloud queue's thread meets them.
class ScriptedGate final : public cloud::RequestGate {
public:
    // The next `count` requests fail as `failure` says.
    void failNextRequests(int count, const ScriptedFailure& failure) {
        // The test thread appends here while the cloud queue's thread may be taking entries in
        // before().
        std::lock_guard lock(mutex_);
        for (int i = 0; i < count; ++i) script_.push_back(failure);
    }

    // An empty result lets the request do its work; an error is its answer instead. Both arguments
    // are ignored, so a scripted failure hits whichever request comes next, of whatever kind.
    // Tests therefore make their zones before they queue failures meant for a save.
    std::optional<cloud::Error> before(std::string_view, std::size_t) override {
        std::lock_guard lock(mutex_);
        if (script_.empty()) return std::nullopt;
        // Copied, because pop_front destroys the entry that front() refers to.
        const ScriptedFailure failure = script_.front();
        script_.pop_front();
        cloud::Error error{.code = failure.code,
                           .description = "scripted failure " + std::to_string(failure.code),
                           .retryAfterSeconds = failure.retryAfterSeconds,
                           .partialErrors = {}};
        for (const auto& [name, code] : failure.itemCodes)
            error.partialErrors[name] =
                cloud::Error{.code = code, .description = "scripted item failure " + std::to_string(code)};
        return error;
    }

private:
    std::mutex mutex_;
    std::deque<ScriptedFailure> script_;  // guarded by mutex_
};

// Members are built in this order and destroyed in reverse. The temporary root comes first so that
// it is in place when the backend asks for its default database path, and the service comes last
// so that it goes before the backend, queue, clock and settings it was given.
struct CloudTest : ::testing::Test {
    testing::TempRoot root;
    // Shared by the main queue and the service, so one advance moves time for both.
    std::shared_ptr<dispatch::ManualClock> clock = std::make_shared<dispatch::ManualClock>();
    dispatch::MainQueue main{clock};
    notify::NotificationCenter center{main};
    ScriptedGate gate;
    cloud::CloudBackend backend{cloud::CloudBackend::defaultDatabasePath(), &center, &gate};
    defaults::MemorySettings standard;
    log::Capture console;
    QuorVaneCloud service{
        {.backend = backend, .standard = standard, .clock = clock, .mainQueue = main, .center = center}};

    // The database as an outside tool sees it.
    std::string sql(const std::string& query) const {
        // The query stands inside double quotes in a shell command, so its SQL may use single
        // quotes but no double ones.
        const std::string command = "sqlite3 '" + backend.databasePath().string() + "' \"" + query + "\"";
        FILE* pipe = ::popen(command.c_str(), "r");
        std::string out;
        char buffer[256];
        while (pipe && std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        // If the pipe could not be opened, the loop above is skipped and the result is empty text.
        if (pipe) ::pclose(pipe);
        // Drops only the last line end; the ones between rows stay, so two rows read as "400\n1".
        if (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    // Failed attempts are logged too, so this counts tries, not successes. Empty output from
    // sqlite3 makes stoi throw, which fails the test.
    int modifyRequests() const { return std::stoi(sql("select count(*) from request_log where kind='modify'")); }

    // Lets the cloud queue and then the main queue run until `done` holds.
    template <typename Done>
    void settle(Done done) {
        // There is no limit: a completion that never comes hangs the test. The clock is not
        // advanced here either, so a caller that expects a retry after a wait must advance it
        // first.
        while (!done()) {
            service.drainQueueForTesting();
            main.pump();
        }
    }
    // Returns the records the service reports as saved, empty when the run was dropped. The
    // completion writes to a local by reference, which holds because settle() does not return
    // before it has run.
    std::vector<cloud::Record> save(std::vector<cloud::Record> batch) {
        std::optional<std::vector<cloud::Record>> saved;
        service.saveRecords(std::move(batch), std::nullopt,
                            [&](std::vector<cloud::Record> r) { saved = std::move(r); });
        settle([&] { return saved.has_value(); });
        return *saved;
    }
    // Continues from the token the service stored for the zone, so a second call returns just what
    // changed since the first.
    std::pair<std::vector<cloud::Record>, std::vector<cloud::RecordID>> fetch(Zone zone = Zone::tavrel) {
        std::optional<std::pair<std::vector<cloud::Record>, std::vector<cloud::RecordID>>> result;
        service.fetchChanges(zone, std::nullopt, [&](auto changed, auto deleted) {
            result.emplace(std::move(changed), std::move(deleted));
        });
        settle([&] { return result.has_value(); });
        return *result;
    }
    void ensure(std::vector<Zone> zones) {
        bool done = false;
        service.ensureZones(std::move(zones), [&] { done = true; });
        settle([&] { return done; });
    }
    bool hasLine(const std::string& line) const {
        // Kept in one local so that both iterators belong to the same list. The match is on the
        // whole line, prefix included.
        const auto lines = console.lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

// The outside check: 401 records as two requests, all in the records table.
TEST_F(CloudTest, RecordsGoInRunsOf400AndLandInTheDatabase) {
    // Without the zone the first save would fail and be repeated, and the request counts below
    // would be off.
    ensure({Zone::tavrel});
    EXPECT_TRUE(hasLine("[Cloud] qrvn-cloud: zones ready — tavrel"));
    const std::size_t lines = console.lines().size();
    ensure({Zone::tavrel});  // already made by this process: no request, no line
    EXPECT_EQ(console.lines().size(), lines);
    // Still one row after two calls to ensure().
    EXPECT_EQ(sql("select count(*) from request_log where kind='zones'"), "1");
    EXPECT_EQ(save(records(401)).size(), 401u);
    EXPECT_EQ(sql("select count(*) from records"), "401");
    // 401 records split into a full run of 400 and a rest of 1.
    EXPECT_EQ(sql("select items from request_log where kind='modify' order by id"), "400\n1");
    // Exactly 400 fill one run and leave no empty second request: 2 + 1 = 3.
    EXPECT_EQ(save(records(400, "tavrel")).size(), 400u);
    EXPECT_EQ(modifyRequests(), 3);
    // An empty batch still gets its completion, but sends no request.
    EXPECT_TRUE(save({}).empty());
    EXPECT_EQ(modifyRequests(), 3);
}

TEST_F(CloudTest, RetryableErrorsWaitTheirDelayOnTheClockOthersAreDropped) {
    ensure({Zone::tavrel});
    // A delay from the server wins and is held within 0 to 300 seconds: 1e9 becomes 300 and -5
    // becomes 0. Without one, codes 7, 23 and 6 wait 3 seconds, while 14 is not retried.
    const struct {
        int code;
        std::optional<double> retryAfter;
        std::optional<double> wait;  // none: not retried
        const char* line;
    } cases[] = {
        {7, 1.5, 1.5, "rate limited — retrying in 1.5s"},
        {7, std::nullopt, 3.0, "rate limited — retrying in 3.0s"},
        {23, std::nullopt, 3.0, "rate limited — retrying in 3.0s"},
        {6, std::nullopt, 3.0, "rate limited — retrying in 3.0s"},
        {1, 1e9, 300.0, "rate limited — retrying in 300.0s"},  // the server's delay, clamped
        {1, -5.0, 0.0, "rate limited — retrying in 0.0s"},
        {14, std::nullopt, std::nullopt, "save failed — scripted failure 14"},
    };
    // Gives each case a record name of its own, so no case saves over another's record.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        gate.failNextRequests(1, {.code = c.code, .retryAfterSeconds = c.retryAfter, .itemCodes = {}});
        const int before = modifyRequests();
        std::optional<std::vector<cloud::Record>> saved;
        service.saveRecords({record("r" + std::to_string(n++))}, std::nullopt, [&](auto r) { saved = std::move(r); });
        // Runs the first attempt, which takes the scripted failure, before the clock moves; the
        // wait is counted from there.
        service.drainQueueForTesting();
        EXPECT_TRUE(hasLine("[Cloud] qrvn-cloud: " + std::string(c.line)));
        // A wait of 0 is due at once and may already have run.
        if (c.wait != 0.0) {
            EXPECT_EQ(modifyRequests(), before + 1);
        }
        if (c.wait) {
            if (*c.wait > 0) {
                // Stops just short of the wait: for 1.5 seconds the clock goes to 1.49, where no
                // second request may show, and the 0.01 below makes the retry due.
                clock->advance(*c.wait - 0.01);
                service.drainQueueForTesting();
                EXPECT_EQ(modifyRequests(), before + 1);  // not yet
            }
            clock->advance(0.01);
        }
        settle([&] { return saved.has_value(); });
        EXPECT_EQ(saved->size(), c.wait ? 1u : 0u);
        // A retried save is two requests and returns its record; a dropped one is a single request
        // and returns none.
        EXPECT_EQ(modifyRequests(), before + (c.wait ? 2 : 1));
    }
}

TEST_F(CloudTest, ARunIsRetriedAtMostFiveTimes) {
    ensure({Zone::tavrel});
    // Far more failures than the service will try, so its own bound has to end the run.
    gate.failNextRequests(100, {.code = 7, .retryAfterSeconds = {}, .itemCodes = {}});
    std::optional<std::vector<cloud::Record>> saved;
    service.saveRecords(records(3), std::nullopt, [&](auto r) { saved = std::move(r); });
    // Each round lets one attempt fail and then makes its retry due. The order matters: time that
    // passes before the attempt does not count toward its wait. The last attempt runs in settle()
    // below.
    for (int i = 0; i < 5; ++i) {
        service.drainQueueForTesting();
        clock->advance(3.0);
    }
    settle([&] { return saved.has_value(); });
    EXPECT_TRUE(saved->empty());
    // The first attempt and five retries.
    EXPECT_EQ(modifyRequests(), 6);
    EXPECT_TRUE(hasLine("[Cloud] qrvn-cloud: save failed — scripted failure 7 (gave up after 5 retries)"));
}

TEST_F(CloudTest, MissingZonesAreRecreatedForEveryZoneOfTheRun) {
    // A run across two zones that do not exist yet: both are made, the run goes through.
    std::vector<cloud::Record> mixed = records(2, "velmo");
    // Neither zone is passed to ensure(), so the first request meets them missing.
    for (auto& r : records(2, "noxa")) mixed.push_back(r);
    EXPECT_EQ(save(mixed).size(), 4u);
    EXPECT_TRUE(hasLine("[Cloud] qrvn-cloud: zone missing — recreating"));
    EXPECT_TRUE(hasLine("[Cloud] qrvn-cloud: zones ready — velmo, noxa"));
    // The failed request and its repeat.
    EXPECT_EQ(modifyRequests(), 2);

    // After a missing-zone failure the zones are made again, though made before in this process.
    gate.failNextRequests(1, {.code = 28, .retryAfterSeconds = {}, .itemCodes = {}});
    EXPECT_EQ(save(records(1, "velmo")).size(), 1u);
    // One zones request made velmo and noxa together, the other made velmo again after the
    // scripted 28.
    EXPECT_EQ(sql("select count(*) from request_log where kind='zones'"), "2");

    // A zone outside the family's eight: the line, then the run is dropped.
    EXPECT_TRUE(save(records(1, "elsewhere")).empty());
}

TEST(CloudErrors, PerItemZoneNotFoundCountsAsMissingButUserDeletedOnlyWhole) {
    // Builds a partial failure of two items: "a" has code 22 both times, so only the code of "b"
    // decides.
    const auto partial = [](int itemCode) {
        return cloud::Error{.code = cloud::kPartialFailure,
                            .description = "",
                            .retryAfterSeconds = {},
                            .partialErrors = {{"a", {.code = 22}}, {"b", {.code = itemCode}}}};
    };
    EXPECT_TRUE(QuorVaneCloud::isZoneMissing(partial(26)));
    // Code 28 counts as a missing zone when it is the error of the whole request, as in the next
    // line, but not on a single item.
    EXPECT_FALSE(QuorVaneCloud::isZoneMissing(partial(28)));
    EXPECT_TRUE(QuorVaneCloud::isZoneMissing({.code = 28}));
    EXPECT_TRUE(QuorVaneCloud::isZoneMissing({.code = 26}));
    // Code 2 has no wait of its own, so it is retried only when the server names a delay, here 4
    // seconds.
    EXPECT_EQ(QuorVaneCloud::retryDelay({.code = 2}), std::nullopt);
    EXPECT_EQ(QuorVaneCloud::retryDelay({.code = 2, .description = "", .retryAfterSeconds = 4.0}), 4.0);
}

TEST_F(CloudTest, FetchingContinuesFromTheStoredTokenAndRestartsOnceWhenItExpired) {
    ensure({Zone::tavrel});
    save(records(3));
    EXPECT_EQ(fetch().first.size(), 3u);
    // The first fetch stored its token under the zone's key; the next fetch starts from it.
    ASSERT_TRUE(standard.dataForKey("qrvn.cloud.token.tavrel"));
    bool deleted = false;
    service.deleteRecords({record("tavrel-0").recordID}, std::nullopt, [&] { deleted = true; });
    settle([&] { return deleted; });
    save({record("tavrel-new")});
    // Holds just the two changes made since the token: one new record and one deletion. The
    // untouched tavrel-1 and tavrel-2 are not sent again.
    const auto [changed, gone] = fetch();
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].recordID.recordName, "tavrel-new");
    EXPECT_EQ(gone, std::vector<cloud::RecordID>{record("tavrel-0").recordID});

    // A token of another database: the key goes, and the fetch starts from the beginning.
    const std::string foreign = cloud::encodeToken({.epoch = "another", .zone = "tavrel", .seq = 1});
    standard.set("qrvn.cloud.token.tavrel", defaults::Data(foreign.begin(), foreign.end()));
    // From the beginning the zone holds tavrel-1, tavrel-2 and tavrel-new; tavrel-0 is deleted.
    EXPECT_EQ(fetch().first.size(), 3u);
    EXPECT_TRUE(hasLine("[Cloud] qrvn-cloud: change token expired for tavrel — full resync"));

    // The server keeps saying expired: one resync, then a plain failure.
    gate.failNextRequests(2, {.code = 21, .retryAfterSeconds = {}, .itemCodes = {}});
    EXPECT_TRUE(fetch().first.empty());
    EXPECT_TRUE(hasLine("[Cloud] qrvn-cloud: fetch failed for tavrel — scripted failure 21"));
    // One for the foreign token, two scripted.
    EXPECT_EQ(sql("select count(*) from request_log where kind='fetch' and result=21"), "3");
}

TEST_F(CloudTest, WithoutAnAccountEveryOperationStaysLocalAfterOneLine) {
    backend.setAccountStatus(3);
    const std::string unavailable = "[Cloud] qrvn-cloud: cloud unavailable (3) — staying local";
    EXPECT_TRUE(save(records(2)).empty());
    EXPECT_TRUE(fetch().first.empty());
    // The outer optional tells whether the completion ran, the inner one whether there is a share.
    std::optional<std::optional<cloud::Record>> share;
    service.shareZone(Zone::suite, "Suite", [&](auto s) { share = s; });
    settle([&] { return share.has_value(); });
    EXPECT_EQ(*share, std::nullopt);
    const auto lines = console.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), unavailable), 3);
    // One line for each of the save, the fetch and the share, and nothing else was logged.
    EXPECT_EQ(lines.size(), 3u);
    // The account check comes before the backend is asked, so not even a failed request is logged.
    EXPECT_EQ(sql("select count(*) from request_log"), "0");

    // The account comes back: the notification re-checks it, and the next save needs no check.
    service.observeAccountChanges();
    backend.setAccountStatus(std::nullopt);
    // Delivers the notification on the main queue, so the account is checked again before the
    // zones are made.
    main.pump();
    ensure({Zone::tavrel});
    EXPECT_EQ(save(records(2)).size(), 2u);
}

TEST_F(CloudTest, AssetsComeBackUnderTheirDigestAndCopyOverTheDestination) {
    ensure({Zone::tavrel});
    testing::writeAll(root.path / "take.wav", "RIFF audio");
    cloud::Record withAsset = record("asset");
    withAsset.assets["audio"] = QuorVaneCloud::makeAsset(root.path / "take.wav");
    save({withAsset});
    const auto fetched = fetch().first;
    ASSERT_EQ(fetched.size(), 1u);
    const auto asset = fetched[0].assets.at("audio");
    ASSERT_TRUE(asset.fileURL);
    // The downloaded file no longer carries the name take.wav; its name is a digest of 64
    // characters.
    EXPECT_EQ(asset.fileURL->filename().string().size(), 64u);
    // An older file at the destination shows that copyAsset replaces it.
    testing::writeAll(root.path / "out.wav", "old");
    EXPECT_EQ(QuorVaneCloud::copyAsset(asset, root.path / "out.wav"), root.path / "out.wav");
    EXPECT_EQ(testing::readAll(root.path / "out.wav"), "RIFF audio");
    EXPECT_EQ(QuorVaneCloud::copyAsset(std::nullopt, root.path / "out.wav"), std::nullopt);
    EXPECT_EQ(QuorVaneCloud::copyAsset(cloud::Asset{.fileURL = root.path / "missing"}, root.path / "out.wav"),
              std::nullopt);
    // Neither failed copy, with no asset and with a missing source, touched the file already
    // there.
    EXPECT_EQ(testing::readAll(root.path / "out.wav"), "RIFF audio");
}

TEST_F(CloudTest, SharesOfAZoneAndOfARecord) {
    std::optional<std::optional<cloud::Record>> zoneShare, recordShare;
    // No ensure() comes first: sharing a zone works without the caller making it.
    service.shareZone(Zone::suite, "The suite", [&](auto s) { zoneShare = s; });
    settle([&] { return zoneShare.has_value(); });
    ASSERT_TRUE(*zoneShare);
    EXPECT_EQ((**zoneShare).fields["title"], "The suite");
    EXPECT_EQ((**zoneShare).recordID.zoneID.zoneName, "suite");

    ensure({Zone::tavrel});
    // The record has not been saved before, yet the query below finds it in the table, so sharing
    // writes the root record as well.
    service.shareRecord(record("root"), "One loop", [&](auto s) { recordShare = s; });
    settle([&] { return recordShare.has_value(); });
    ASSERT_TRUE(*recordShare);
    EXPECT_EQ((**recordShare).fields["rootRecord"], "root");
    // The shell leaves "$." alone inside double quotes, since a dot cannot begin a variable name,
    // so the JSON path arrives whole.
    EXPECT_EQ(sql("select json_extract(fields, '$.share') from records where name='root'"), "share-root");
}

TEST_F(CloudTest, ConcurrentSavesFromManyThreadsAllLand) {
    ensure({Zone::tavrel});
    constexpr int threads = 4, each = 50;
    // Atomic, and declared before the callers, because the completions write to them by reference
    // until settle() returns.
    std::atomic<int> finished = 0;
    std::atomic<std::size_t> savedCount = 0;
    std::vector<std::thread> callers;
    for (int t = 0; t < threads; ++t)
        callers.emplace_back([&, t] {
            std::vector<cloud::Record> mine;
            // The thread number in the name keeps the records apart: t0-0 to t3-49 are 200
            // different rows, so a lost save would show in the count.
            for (int i = 0; i < each; ++i) mine.push_back(record("t" + std::to_string(t) + "-" + std::to_string(i)));
            service.saveRecords(std::move(mine), std::nullopt, [&](std::vector<cloud::Record> r) {
                // Added before finished goes up, so once settle() sees four finished saves the sum
                // is complete.
                savedCount += r.size();
                ++finished;
            });
        });
    // Joining only means that the saves were handed over; their completions are awaited in
    // settle(). A std::thread destroyed while still joinable would end the program.
    for (auto& caller : callers) caller.join();
    settle([&] { return finished == threads; });
    EXPECT_EQ(savedCount, std::size_t(threads * each));
    EXPECT_EQ(sql("select count(*) from records"), std::to_string(threads * each));
}

}  // namespace
}  // namespace tavrel
