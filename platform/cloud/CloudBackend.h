#pragma once
// Cloud layer: a local stand-in for the family's cloud container, one SQLite database that every
// app of the family may open ($XDG_DATA_HOME/quorvane/cloud/app.quorvane.shared.sqlite).
//   [x] WAL; one transaction per request: an atomic modification is all or nothing
//   [x] record zones per database (private, shared); records with change tags and a sequence per
//       zone; deletions kept as tombstones so a change fetch can report them
//   [x] change tokens as opaque bytes {epoch, zone, seq}; a token of another epoch or zone
//       answers "change token expired" (21)
//   [x] assets copied in under their SHA-256 names; records and assets never name a path
//   [x] save policies: changed keys (merge, no version check), if-server-record-unchanged
//       (change tag must match), all keys (replace)
//   [x] a request_log table: one row per request with its kind, item count and result code
//   [x] account status from the file "account-status" beside the database (absent: available)
//   [x] a request gate asked before each request, whose error is the request's answer (tests
//       script server failures with it; the app sets none)
//   [ ] sync across devices, server conflicts, quotas, throttling, shares accepted by others
// Any thread: requests are serialised on one connection.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

struct sqlite3;

namespace tavrel::notify {
class NotificationCenter;
}

namespace tavrel::cloud {

// The error codes the service tells apart.
enum ErrorCode : int {
    kInternalError = 1,
    kPartialFailure = 2,
    kServiceUnavailable = 6,
    kRequestRateLimited = 7,
    kUnknownItem = 11,
    kServerRecordChanged = 14,
    kChangeTokenExpired = 21,
    kBatchRequestFailed = 22,
    kZoneBusy = 23,
    kZoneNotFound = 26,
    kUserDeletedZone = 28,
};

struct Error {
    int code = kInternalError;
    std::string description{};
    std::optional<double> retryAfterSeconds{};
    // A partial failure's per-item errors, by record name.
    std::map<std::string, Error> partialErrors{};
};

enum class Scope { privateDatabase, sharedDatabase };

struct ZoneID {
    std::string zoneName;
    std::string ownerName = "__defaultOwner__";
    auto operator<=>(const ZoneID&) const = default;
};

struct RecordID {
    std::string recordName;
    ZoneID zoneID;
    auto operator<=>(const RecordID&) const = default;
};

// A file the record carries. Saving copies the file in; a fetched asset points at the copy.
struct Asset {
    std::optional<std::filesystem::path> fileURL{};
    bool operator==(const Asset&) const = default;
};

struct Record {
    RecordID recordID{};
    std::string recordType{};
    nlohmann::json fields = nlohmann::json::object();  // the caller's; the backend keeps them as they are
    std::map<std::string, Asset> assets{};
    std::string recordChangeTag{};  // set by the backend on every save
    bool operator==(const Record&) const = default;
};

struct ChangeToken {
    std::string epoch;
    std::string zone;
    std::int64_t seq = 0;
    bool operator==(const ChangeToken&) const = default;
};
std::string encodeToken(const ChangeToken& token);
// None unless the bytes are a token this backend wrote.
std::optional<ChangeToken> decodeToken(std::string_view bytes);

enum class SavePolicy { ifServerRecordUnchanged, changedKeys, allKeys };

using RecordResult = std::variant<Record, Error>;

struct ModifyResult {
    std::optional<Error> error{};  // the whole request failed (atomic: nothing was written)
    std::vector<std::pair<RecordID, RecordResult>> saved{};
    std::vector<std::pair<RecordID, std::optional<Error>>> deleted{};
};

struct ZoneChanges {
    std::optional<Error> error{};
    std::vector<std::pair<RecordID, RecordResult>> modifications{};
    std::vector<RecordID> deletions{};
    std::string token{};  // encoded ChangeToken
    bool moreComing = false;
};

struct AccountStatus {
    int status = 1;  // 1 available; 0 undetermined, 2 restricted, 3 no account, 4 temporarily unavailable
    std::optional<Error> error{};
};

// Asked before every request: an error it returns is the request's answer in place of its work,
// logged in request_log with its code like any other answer.
class RequestGate {
public:
    virtual ~RequestGate() = default;
    // Any thread, with the backend's requests serialised: `kind` is "zones", "modify" or "fetch".
    virtual std::optional<Error> before(std::string_view kind, std::size_t items) = 0;
};

// What a row of the records table holds, read strictly (the database is the whole family's):
// the fields as one JSON object, the assets as {field: SHA-256 in lower-case hex}.
struct StoredRecordBody {
    nlohmann::json fields;
    std::map<std::string, std::string> assetNames;
};
std::optional<StoredRecordBody> decodeStoredRecord(std::string_view fields, std::string_view assets,
                                                   std::string* error = nullptr);

// The notification posted when the account status file is changed through setAccountStatus().
inline constexpr std::string_view kAccountChangedNotification = "app.quorvane.cloud.accountChanged";

class CloudBackend {
public:
    static constexpr std::size_t kMaxFieldBytes = 1u << 20;

    // $XDG_DATA_HOME/quorvane/cloud/app.quorvane.shared.sqlite
    static std::filesystem::path defaultDatabasePath();

    // Opens (creating) the database; check error() before use. Account changes made through
    // setAccountStatus() are posted to `center`, when given; `gate`, when given, must outlive the
    // backend.
    explicit CloudBackend(std::filesystem::path database, notify::NotificationCenter* center = nullptr,
                          RequestGate* gate = nullptr);
    ~CloudBackend();
    CloudBackend(const CloudBackend&) = delete;
    CloudBackend& operator=(const CloudBackend&) = delete;

    // Why the database could not be opened; empty when it is usable.
    const std::string& error() const { return openError_; }
    const std::filesystem::path& databasePath() const { return database_; }

    AccountStatus accountStatus();
    // Writes the status file (none: removes it, so the account is available) and posts
    // kAccountChangedNotification.
    void setAccountStatus(std::optional<int> status);

    std::optional<Error> saveZones(Scope scope, const std::vector<ZoneID>& zones);
    ModifyResult modifyRecords(Scope scope, const std::vector<Record>& save, const std::vector<RecordID>& remove,
                               SavePolicy policy, bool atomic);
    // Since `token` (none: from the beginning, current records only).
    ZoneChanges fetchZoneChanges(Scope scope, const ZoneID& zone, const std::optional<std::string>& token);

private:
    struct Statement;
    struct ModifyBatch;
    struct RecordBody;
    std::optional<Error> gated(std::string_view kind, std::size_t items);
    void logRequest(std::string_view kind, std::size_t items, int result);
    bool zoneExists(Scope scope, const std::string& zone);
    std::optional<std::string> storeAsset(const std::filesystem::path& file, std::string* error);
    Record recordFromRow(Scope scope, const RecordID& id, const std::string& type, const std::string& fields,
                         const std::string& assets, const std::string& tag);
    bool exec(const char* sql);
    // The steps of modifyRecords(), inside its transaction.
    std::int64_t nextSeq(ModifyBatch& batch, const std::string& zone);
    std::optional<RecordBody> bodyToStore(const Record& record, std::optional<StoredRecordBody> kept, std::string* why);
    std::optional<Record> saveRecord(ModifyBatch& batch, const Record& record, SavePolicy policy);
    bool removeRecord(ModifyBatch& batch, const RecordID& id);
    ModifyResult rollBackModify(const ModifyBatch& batch, const std::vector<Record>& save, std::size_t items);

    const std::filesystem::path database_;
    const std::filesystem::path assetsFolder_;
    notify::NotificationCenter* const center_;
    RequestGate* const gate_;
    std::string openError_;
    std::mutex mutex_;
    sqlite3* db_ = nullptr;  // guarded by mutex_
    std::string epoch_;      // the database's, read at open
};

}  // namespace tavrel::cloud
