/*
 * Keeps zones, records and assets in an SQLite database with a folder of asset files beside it,
 * and answers requests to save, delete and list changes. A request takes the mutex, gives up if
 * opening failed, asks the gate, works in a transaction and logs its outcome. Each zone has a
 * counter that a save or deletion raises; records and tombstones carry its value, and a change
 * token tells up to which value a client has seen. Asset contents are stored under their SHA-256
 * name, and record rows hold just those names.
 */
#include "platform/cloud/CloudBackend.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "platform/codec/StrictJSON.h"
#include "platform/log/Log.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/paths/AtomicFile.h"
#include "platform/paths/Paths.h"
#include "platform/system/SharedLibrary.h"

// [SECTION] Tokens and stored bodies
// [SECTION] Statements
// [SECTION] Opening
// [SECTION] Account
// [SECTION] Requests
// [SECTION] Assets

namespace tavrel::cloud {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::size_t kMaxTokenBytes = 4096;
// 4 × 1,073,741,824 = 4,294,967,296 bytes. The ull suffix is needed because the result does not
// fit an int.
constexpr std::uint64_t kMaxAssetBytes = 4ull << 30;

// Accepts exactly what storeAsset produces: 32 bytes as 64 lowercase hex digits. A slash or dot
// cannot pass, so a name cannot lead out of the assets folder.
bool isSHA256Name(std::string_view name) {
    if (name.size() != 64) return false;
    for (const char c : name)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

// [SECTION] Tokens and stored bodies

std::string encodeToken(const ChangeToken& token) {
    // seq alone says nothing: it counts within one zone of one database, so the token carries both
    // along for fetchZoneChanges to compare.
    return strictjson::dump(json{{"epoch", token.epoch}, {"zone", token.zone}, {"seq", token.seq}});
}

std::optional<ChangeToken> decodeToken(std::string_view bytes) {
    // No error text is asked for, because fetchZoneChanges answers every unreadable token as an
    // expired one.
    return strictjson::catchAt<strictjson::DecodeError>(nullptr, [&] {
        const json document = strictjson::parseBounded(bytes, kMaxTokenBytes);
        const strictjson::ObjectReader token(document, "token");
        ChangeToken decoded{.epoch = token.requireString("epoch"),
                            .zone = token.requireString("zone"),
                            .seq = token.requireInt64("seq")};
        // A zone's counter starts at 0 and is only raised, so encodeToken is never given a
        // negative one.
        if (decoded.seq < 0) throw strictjson::DecodeError("token.seq: negative");
        return decoded;
    });
}

std::optional<StoredRecordBody> decodeStoredRecord(std::string_view fields, std::string_view assets,
                                                   std::string* error) {
    // A fault in either text rejects the whole record rather than part of it. Keys of the assets
    // object are field names, values are file names in the assets folder.
    return strictjson::catchAt<strictjson::DecodeError>(error, [&] {
        StoredRecordBody body{.fields = strictjson::parseBounded(fields, CloudBackend::kMaxFieldBytes),
                              .assetNames = {}};
        if (!body.fields.is_object()) throw strictjson::DecodeError("fields: expected an object");
        const json names = strictjson::parseBounded(assets, CloudBackend::kMaxFieldBytes);
        if (!names.is_object()) throw strictjson::DecodeError("assets: expected an object");
        for (const auto& [key, value] : names.items()) {
            std::string name = strictjson::toString(value, "assets." + key);
            // The name becomes a path under the assets folder: nothing but a digest may.
            if (!isSHA256Name(name)) throw strictjson::DecodeError("assets." + key + ": not a SHA-256 name");
            body.assetNames.emplace(key, std::move(name));
        }
        return body;
    });
}

// [SECTION] Statements

struct CloudBackend::Statement {
    // Stays null when preparing fails. row() and run() then report false, and sqlite3_finalize
    // accepts null, so callers need no separate check.
    sqlite3_stmt* stmt = nullptr;
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr); }
    ~Statement() { sqlite3_finalize(stmt); }
    // A copy would finalize the same statement twice.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement& bind(int index, std::string_view text) {
        // SQLITE_TRANSIENT makes SQLite take its own copy, so the text may go away before the
        // statement runs. Parameters count from 1, unlike the result columns below, which count
        // from 0.
        sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind(int index, std::int64_t value) {
        sqlite3_bind_int64(stmt, index, value);
        return *this;
    }
    // False stands for both the end of the rows and an error.
    bool row() { return stmt && sqlite3_step(stmt) == SQLITE_ROW; }
    bool run() {
        if (!stmt) return false;
        const int status = sqlite3_step(stmt);
        // A row counts as success too, so a statement that returns something can also be run this
        // way. It is stepped once.
        return status == SQLITE_DONE || status == SQLITE_ROW;
    }
    std::string text(int column) const {
        // SQLite's pointer lasts only until the next step or finalize, hence the copy. The length
        // comes from sqlite3_column_bytes, so embedded NULs survive; a NULL column gives an empty
        // string.
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
        return bytes ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column))) : std::string();
    }
    std::int64_t integer(int column) const { return sqlite3_column_int64(stmt, column); }
};

// The string may hold several statements; SQLite stops at the first that fails. The reason has to
// be read with sqlite3_errmsg before db_ is used again.
bool CloudBackend::exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// [SECTION] Opening

fs::path CloudBackend::defaultDatabasePath() {
    return paths::dataHome() / "quorvane" / "cloud" / "app.quorvane.shared.sqlite";
}

CloudBackend::CloudBackend(fs::path database, notify::NotificationCenter* center, RequestGate* gate)
    : database_(std::move(database)), assetsFolder_(database_.parent_path() / "assets"), center_(center), gate_(gate) {
    std::error_code made;
    fs::create_directories(assetsFolder_, made);
    // SQLITE_OPEN_NOMUTEX leaves locking to the caller: two threads must not use db_ at once,
    // which is why the request methods take mutex_.
    if (sqlite3_open_v2(database_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and the message is read from
        // it; without a handle the path has to do. The object stays alive, and its requests return
        // this text as their error.
        openError_ = db_ ? sqlite3_errmsg(db_) : "cannot open " + database_.string();
        return;
    }
    // Other apps of the family open the same file: wait for their transactions, not fail.
    sqlite3_busy_timeout(db_, 10000);
    // These statements run at each start and leave an existing database as it is. The epoch is
    // therefore drawn once, when the file is new, and tells this database's tokens from another's.
    // The busy timeout is set first because another app may hold a lock already.
    const bool ready =
        exec("PRAGMA journal_mode=WAL") &&
        exec(
            "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
            "CREATE TABLE IF NOT EXISTS zones(scope INTEGER NOT NULL, name TEXT NOT NULL, seq INTEGER NOT NULL "
            "DEFAULT 0, PRIMARY KEY(scope, name));"
            "CREATE TABLE IF NOT EXISTS records(scope INTEGER NOT NULL, zone TEXT NOT NULL, name TEXT NOT NULL, "
            "type TEXT NOT NULL, fields TEXT NOT NULL, assets TEXT NOT NULL, change_tag TEXT NOT NULL, seq INTEGER "
            "NOT NULL, PRIMARY KEY(scope, zone, name));"
            "CREATE TABLE IF NOT EXISTS tombstones(scope INTEGER NOT NULL, zone TEXT NOT NULL, name TEXT NOT NULL, "
            "seq INTEGER NOT NULL, PRIMARY KEY(scope, zone, name));"
            "CREATE TABLE IF NOT EXISTS request_log(id INTEGER PRIMARY KEY AUTOINCREMENT, at TEXT NOT NULL DEFAULT "
            "CURRENT_TIMESTAMP, kind TEXT NOT NULL, items INTEGER NOT NULL, result INTEGER NOT NULL);"
            "INSERT OR IGNORE INTO meta(key, value) VALUES('epoch', lower(hex(randomblob(16))));");
    if (!ready) {
        openError_ = sqlite3_errmsg(db_);
        return;
    }
    // Read back instead of drawn here, since the row may have been there before or come from
    // another app.
    Statement epoch(db_, "SELECT value FROM meta WHERE key = 'epoch'");
    if (epoch.row()) epoch_ = epoch.text(0);
}

// sqlite3_close accepts null. It needs all statements finalized first, which holds because the
// Statement objects are locals of the methods.
CloudBackend::~CloudBackend() { sqlite3_close(db_); }

// [SECTION] Account

AccountStatus CloudBackend::accountStatus() {
    // The file holds one digit from 0 to 4, or "error:" and a description. "1\n" is trimmed to "1"
    // and gives status 1; "error:offline" gives an error described as "offline". A missing file
    // gives the default status.
    const paths::FileRead read = paths::readFileBounded(database_.parent_path() / "account-status", 256);
    if (read.status == paths::ReadStatus::missing) return {};
    if (read.status != paths::ReadStatus::ok)
        return {.status = 0, .error = Error{.code = kInternalError, .description = "account status cannot be read"}};
    std::string text = read.bytes;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (text.starts_with("error:"))
        return {.status = 0, .error = Error{.code = kInternalError, .description = text.substr(6)}};
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '4') return {.status = text[0] - '0', .error = {}};
    return {.status = 0, .error = Error{.code = kInternalError, .description = "account status is not 0 to 4"}};
}

// No value removes the file, which takes accountStatus back to its default.
void CloudBackend::setAccountStatus(std::optional<int> status) {
    const fs::path file = database_.parent_path() / "account-status";
    if (status) {
        paths::writeFileAtomically(file, std::to_string(*status) + "\n");
    } else {
        std::error_code ignored;
        fs::remove(file, ignored);
    }
    // Posted after the file has changed, so a listener that asks for the status reads the new one.
    if (center_) center_->post(std::string(kAccountChangedNotification));
}

// [SECTION] Requests

std::optional<Error> CloudBackend::gated(std::string_view kind, std::size_t items) {
    // Without a gate every request passes. A refusal is logged here, so callers simply return it,
    // and they ask before opening a transaction.
    if (!gate_) return std::nullopt;
    std::optional<Error> error = gate_->before(kind, items);
    if (error) logRequest(kind, items, error->code);
    return error;
}

// result is 0 for success, otherwise the error code. It is called outside the request's
// transaction, so that a rollback does not take the log row with it. A failed insert does not fail
// the request.
void CloudBackend::logRequest(std::string_view kind, std::size_t items, int result) {
    Statement log(db_, "INSERT INTO request_log(kind, items, result) VALUES(?, ?, ?)");
    log.bind(1, kind).bind(2, static_cast<std::int64_t>(items)).bind(3, static_cast<std::int64_t>(result)).run();
}

bool CloudBackend::zoneExists(Scope scope, const std::string& zone) {
    Statement find(db_, "SELECT 1 FROM zones WHERE scope = ? AND name = ?");
    return find.bind(1, static_cast<std::int64_t>(scope)).bind(2, zone).row();
}

std::optional<Error> CloudBackend::saveZones(Scope scope, const std::vector<ZoneID>& zones) {
    std::lock_guard lock(mutex_);
    if (!openError_.empty()) return Error{.code = kInternalError, .description = openError_};
    if (auto failure = gated("zones", zones.size())) return failure;
    // IMMEDIATE takes the write lock now, so waiting for another app happens here and not halfway
    // through the writes.
    bool ok = exec("BEGIN IMMEDIATE");
    for (const ZoneID& zone : zones) {
        // A zone that exists keeps its row and counter, so saving it again succeeds and leaves its
        // tokens valid.
        Statement insert(db_, "INSERT OR IGNORE INTO zones(scope, name) VALUES(?, ?)");
        ok = ok && insert.bind(1, static_cast<std::int64_t>(scope)).bind(2, zone.zoneName).run();
    }
    ok = ok && exec("COMMIT");
    if (!ok) {
        // Copied before the rollback, which would replace SQLite's message.
        const std::string why = sqlite3_errmsg(db_);
        exec("ROLLBACK");
        logRequest("zones", zones.size(), kInternalError);
        return Error{.code = kInternalError, .description = why};
    }
    logRequest("zones", zones.size(), 0);
    return std::nullopt;
}

Record CloudBackend::recordFromRow(Scope, const RecordID& id, const std::string& type, const std::string& fields,
                                   const std::string& assets, const std::string& tag) {
    Record record{.recordID = id, .recordType = type, .fields = json::object(), .assets = {}, .recordChangeTag = tag};
    // Stored names become full paths here. A body that does not decode leaves fields and assets
    // empty; fetchZoneChanges therefore decodes first, to report the reason instead.
    if (auto body = decodeStoredRecord(fields, assets)) {
        record.fields = std::move(body->fields);
        for (const auto& [key, name] : body->assetNames) record.assets[key] = Asset{.fileURL = assetsFolder_ / name};
    }
    return record;
}

// What one modify request gathers while its transaction is open.
struct CloudBackend::ModifyBatch {
    Scope scope;
    std::int64_t scopeNumber;
    // An item error concerns one record and lets the others go on, unlike sqlError. In an atomic
    // request it still undoes everything at the end.
    std::map<std::string, Error> itemErrors{};
    std::string sqlError{};  // set once a statement failed: the rest of the request is skipped
    bool failed() const { return !sqlError.empty(); }
};

// The row a save writes: the fields as JSON text, the assets as {field: SHA-256 name}.
struct CloudBackend::RecordBody {
    std::string fieldsText;
    std::string assetsText;
};

// Raises the zone's counter and returns the new value in one statement: 7 becomes 8 and 8 is
// returned. The zone must exist, which callers check first. On failure it sets sqlError and
// returns -1. A rollback takes the numbers back too.
std::int64_t CloudBackend::nextSeq(ModifyBatch& batch, const std::string& zone) {
    Statement bump(db_, "UPDATE zones SET seq = seq + 1 WHERE scope = ? AND name = ? RETURNING seq");
    if (!bump.bind(1, batch.scopeNumber).bind(2, zone).row()) {
        batch.sqlError = sqlite3_errmsg(db_);
        return -1;
    }
    return bump.integer(0);
}

std::optional<CloudBackend::RecordBody> CloudBackend::bodyToStore(const Record& record,
                                                                  std::optional<StoredRecordBody> kept,
                                                                  std::string* why) {
    // Fields that are not an object, such as a JSON null, count as none sent.
    json fields = record.fields.is_object() ? record.fields : json::object();
    json assetNames = json::object();
    if (kept) {
        // Merges top-level keys, the sent ones winning: kept {"a":1,"b":2} and sent {"b":3} give
        // {"a":1,"b":3}. A nested object is replaced whole. Without kept, the sent fields are the
        // entire record.
        kept->fields.update(fields);
        fields = std::move(kept->fields);
        for (const auto& [key, stored] : kept->assetNames) assetNames[key] = stored;
    }
    std::string assetError;
    // Files are written outside the SQL transaction, so a rollback leaves them in the folder. As
    // they are named by content, a later save of the same bytes finds them again.
    for (const auto& [key, asset] : record.assets) {
        // An asset without a file keeps the stored name, if one was kept.
        if (!asset.fileURL) continue;
        const auto stored = storeAsset(*asset.fileURL, &assetError);
        if (!stored) break;
        assetNames[key] = *stored;
    }
    if (!assetError.empty()) {
        *why = "asset: " + assetError;
        return std::nullopt;
    }
    // The replace handler turns invalid UTF-8 into U+FFFD; the default would throw.
    RecordBody body{.fieldsText = fields.dump(-1, ' ', false, json::error_handler_t::replace), .assetsText = {}};
    // Measured on the text as stored, against the same limit decodeStoredRecord parses with, so
    // fields that were accepted are not too long to read back.
    if (body.fieldsText.size() > kMaxFieldBytes) {
        *why = "record '" + record.recordID.recordName + "' is too large";
        return std::nullopt;
    }
    body.assetsText = assetNames.dump();
    return body;
}

std::optional<Record> CloudBackend::saveRecord(ModifyBatch& batch, const Record& record, SavePolicy policy) {
    const std::string& zone = record.recordID.zoneID.zoneName;
    const std::string& name = record.recordID.recordName;
    if (!zoneExists(batch.scope, zone)) {
        batch.itemErrors[name] = Error{.code = kZoneNotFound, .description = "zone '" + zone + "' not found"};
        return std::nullopt;
    }
    Statement existing(db_,
                       "SELECT fields, assets, change_tag FROM records WHERE scope = ? AND zone = ? AND "
                       "name = ?");
    const bool exists = existing.bind(1, batch.scopeNumber).bind(2, zone).bind(3, name).row();
    // With stored tag "12" and sent tag "11" the save is refused. A record that does not exist yet
    // passes whatever its tag.
    if (policy == SavePolicy::ifServerRecordUnchanged && exists && existing.text(2) != record.recordChangeTag) {
        batch.itemErrors[name] = Error{.code = kServerRecordChanged, .description = "record '" + name + "' changed"};
        return std::nullopt;
    }
    // Only the fields sent change; the others stay as the server has them.
    std::optional<StoredRecordBody> kept;
    if (exists && policy == SavePolicy::changedKeys) kept = decodeStoredRecord(existing.text(0), existing.text(1));
    std::string why;
    const auto body = bodyToStore(record, std::move(kept), &why);
    if (!body) {
        batch.itemErrors[name] = Error{.code = kInternalError, .description = why};
        return std::nullopt;
    }
    // Drawn only once the body is ready, so a record refused above uses up no number. On failure
    // nextSeq has already set sqlError.
    const std::int64_t seq = nextSeq(batch, zone);
    if (seq < 0) return std::nullopt;
    // The tag is the counter value as text, so each save of a record changes it.
    const std::string tag = std::to_string(seq);
    Statement upsert(db_,
                     "INSERT OR REPLACE INTO records(scope, zone, name, type, fields, assets, change_tag, "
                     "seq) VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
    // A record saved again must lose its tombstone, or a fetch could list it as both changed and
    // deleted.
    Statement untomb(db_, "DELETE FROM tombstones WHERE scope = ? AND zone = ? AND name = ?");
    if (!upsert.bind(1, batch.scopeNumber)
             .bind(2, zone)
             .bind(3, name)
             .bind(4, record.recordType)
             .bind(5, body->fieldsText)
             .bind(6, body->assetsText)
             .bind(7, tag)
             .bind(8, seq)
             .run() ||
        !untomb.bind(1, batch.scopeNumber).bind(2, zone).bind(3, name).run()) {
        batch.sqlError = sqlite3_errmsg(db_);
        return std::nullopt;
    }
    // Built from the texts just written, so the caller gets the merged fields and the new tag.
    return recordFromRow(batch.scope, record.recordID, record.recordType, body->fieldsText, body->assetsText, tag);
}

bool CloudBackend::removeRecord(ModifyBatch& batch, const RecordID& id) {
    if (!zoneExists(batch.scope, id.zoneID.zoneName)) {
        batch.itemErrors[id.recordName] =
            Error{.code = kZoneNotFound, .description = "zone '" + id.zoneID.zoneName + "' not found"};
        return false;
    }
    Statement erase(db_, "DELETE FROM records WHERE scope = ? AND zone = ? AND name = ? RETURNING 1");
    // RETURNING 1 yields a row only if a record was deleted; without one no number is drawn and no
    // tombstone written.
    if (erase.bind(1, batch.scopeNumber).bind(2, id.zoneID.zoneName).bind(3, id.recordName).row()) {
        // Steps the statement to its end, so it is finished before the next writes and the COMMIT.
        while (erase.row()) {}
        const std::int64_t seq = nextSeq(batch, id.zoneID.zoneName);
        if (seq < 0) return false;
        // The tombstone gets a fresh number, so clients with an older token learn of the deletion.
        // The primary key keeps one tombstone per name.
        Statement tomb(db_, "INSERT OR REPLACE INTO tombstones(scope, zone, name, seq) VALUES(?, ?, ?, ?)");
        if (!tomb.bind(1, batch.scopeNumber).bind(2, id.zoneID.zoneName).bind(3, id.recordName).bind(4, seq).run()) {
            batch.sqlError = sqlite3_errmsg(db_);
            return false;
        }
    }
    // A record already gone is listed as deleted too.
    return true;
}

ModifyResult CloudBackend::rollBackModify(const ModifyBatch& batch, const std::vector<Record>& save,
                                          std::size_t items) {
    exec("ROLLBACK");
    // A failed statement outranks item errors: it gives kInternalError with SQLite's message,
    // which was copied into the batch before the rollback. Otherwise the code is kPartialFailure.
    Error error{.code = batch.failed() ? kInternalError : kPartialFailure,
                .description = batch.failed() ? batch.sqlError : "some items failed; nothing was written",
                .retryAfterSeconds = {},
                .partialErrors = batch.itemErrors};
    // try_emplace leaves an entry that is there: if A failed with kZoneNotFound and B was fine, A
    // keeps its error and B gets kBatchRequestFailed.
    if (!batch.failed()) {
        // The items that would have succeeded fail with the batch.
        for (const Record& record : save)
            error.partialErrors.try_emplace(record.recordID.recordName,
                                            Error{.code = kBatchRequestFailed, .description = "batch failed"});
    }
    ModifyResult result{.error = std::move(error), .saved = {}, .deleted = {}};
    logRequest("modify", items, result.error->code);
    return result;
}

ModifyResult CloudBackend::modifyRecords(Scope scope, const std::vector<Record>& save,
                                         const std::vector<RecordID>& remove, SavePolicy policy, bool atomic) {
    std::lock_guard lock(mutex_);
    ModifyResult result;
    const std::size_t items = save.size() + remove.size();
    if (!openError_.empty()) {
        result.error = Error{.code = kInternalError, .description = openError_};
        return result;
    }
    if (auto failure = gated("modify", items)) {
        result.error = std::move(failure);
        return result;
    }
    ModifyBatch batch{.scope = scope, .scopeNumber = static_cast<std::int64_t>(scope)};
    // One transaction for the whole request: an atomic one is undone if any item fails.
    if (!exec("BEGIN IMMEDIATE")) batch.sqlError = sqlite3_errmsg(db_);
    // Saves run before deletions, so a record named in both lists ends up deleted. If BEGIN
    // failed, both loops stop at once and the request goes to rollBackModify.
    for (const Record& record : save) {
        if (batch.failed()) break;
        if (auto saved = saveRecord(batch, record, policy))
            result.saved.emplace_back(record.recordID, std::move(*saved));
    }
    for (const RecordID& id : remove) {
        if (batch.failed()) break;
        if (removeRecord(batch, id)) result.deleted.emplace_back(id, std::nullopt);
    }
    // With one bad record out of three, an atomic request writes nothing, while any other commits
    // the two good ones and reports kPartialFailure to the log.
    if (batch.failed() || (atomic && !batch.itemErrors.empty())) return rollBackModify(batch, save, items);
    if (!exec("COMMIT")) {
        const std::string why = sqlite3_errmsg(db_);
        exec("ROLLBACK");
        // Replaces the whole result, because the saves and deletions gathered so far were not
        // kept.
        result = ModifyResult{.error = Error{.code = kInternalError, .description = why}, .saved = {}, .deleted = {}};
        logRequest("modify", items, kInternalError);
        return result;
    }
    // Refused saves are added after the successful ones, so the order of saved can differ from
    // that of the request.
    for (const Record& record : save)
        if (const auto failed = batch.itemErrors.find(record.recordID.recordName); failed != batch.itemErrors.end())
            result.saved.emplace_back(record.recordID, failed->second);
    logRequest("modify", items, batch.itemErrors.empty() ? 0 : kPartialFailure);
    return result;
}

ZoneChanges CloudBackend::fetchZoneChanges(Scope scope, const ZoneID& zone, const std::optional<std::string>& token) {
    std::lock_guard lock(mutex_);
    ZoneChanges changes;
    if (!openError_.empty()) {
        changes.error = Error{.code = kInternalError, .description = openError_};
        return changes;
    }
    if (auto failure = gated("fetch", 0)) {
        changes.error = std::move(failure);
        return changes;
    }
    const auto scopeNumber = static_cast<std::int64_t>(scope);
    // One transaction gives all the reads below the same snapshot. Otherwise a write by another
    // app in between could appear in the counter but not in the rows, and the client would miss
    // it.
    exec("BEGIN");
    Statement current(db_, "SELECT seq FROM zones WHERE scope = ? AND name = ?");
    if (!current.bind(1, scopeNumber).bind(2, zone.zoneName).row()) {
        exec("COMMIT");
        changes.error = Error{.code = kZoneNotFound, .description = "zone '" + zone.zoneName + "' not found"};
        logRequest("fetch", 0, kZoneNotFound);
        return changes;
    }
    const std::int64_t now = current.integer(0);
    // The first number a zone hands out is 1, so 0 selects every record.
    std::int64_t since = 0;
    if (token) {
        // A seq above the zone's counter is refused as well: 9 cannot have been given out while
        // the zone stands at 7.
        const auto decoded = decodeToken(*token);
        // A token from another database (reset, replaced) or zone cannot be continued from.
        if (!decoded || decoded->epoch != epoch_ || decoded->zone != zone.zoneName || decoded->seq > now) {
            exec("COMMIT");
            changes.error = Error{.code = kChangeTokenExpired, .description = "change token expired"};
            logRequest("fetch", 0, kChangeTokenExpired);
            return changes;
        }
        since = decoded->seq;
    }
    // With since 5 and now 8 this returns rows numbered 6 to 8. A record saved several times has
    // one row with its last number, so it appears once, in its latest form.
    Statement modified(db_,
                       "SELECT name, type, fields, assets, change_tag FROM records WHERE scope = ? AND zone = ? "
                       "AND seq > ? ORDER BY seq");
    modified.bind(1, scopeNumber).bind(2, zone.zoneName).bind(3, since);
    while (modified.row()) {
        const RecordID id{.recordName = modified.text(0), .zoneID = zone};
        std::string why;
        // A row that does not decode is reported as an error for its record, and the rest are
        // still delivered.
        if (!decodeStoredRecord(modified.text(2), modified.text(3), &why)) {
            changes.modifications.emplace_back(id, Error{.code = kInternalError, .description = why});
            continue;
        }
        changes.modifications.emplace_back(
            id, recordFromRow(scope, id, modified.text(1), modified.text(2), modified.text(3), modified.text(4)));
    }
    // A client without a token has no earlier records to drop, so it is not told of deletions.
    if (token) {
        Statement deleted(db_, "SELECT name FROM tombstones WHERE scope = ? AND zone = ? AND seq > ? ORDER BY seq");
        deleted.bind(1, scopeNumber).bind(2, zone.zoneName).bind(3, since);
        while (deleted.row()) changes.deletions.push_back({.recordName = deleted.text(0), .zoneID = zone});
    }
    exec("COMMIT");
    // Carries the counter read at the start, in the same snapshot as the rows, so the next fetch
    // goes on exactly where this one ended.
    changes.token = encodeToken({.epoch = epoch_, .zone = zone.zoneName, .seq = now});
    logRequest("fetch", changes.modifications.size() + changes.deletions.size(), 0);
    return changes;
}

// [SECTION] Assets

namespace {

// SHA-256 from libcrypto, opened when the first asset is stored: its thousands of relocations
// are no cost for a start that stores nothing.
struct Sha256 {
    // Filled by symbol name at run time, so the compiler cannot check these two signatures against
    // the library; they have to match libcrypto's own.
    int (*digest)(const void* data, size_t size, unsigned char* out, unsigned int* length, const EVP_MD* type,
                  ENGINE* engine) = nullptr;
    const EVP_MD* (*sha256)() = nullptr;
};

const Sha256* sha256() {
    // Initialised once, even with several threads. A failed load is remembered as null and not
    // tried again while the process runs.
    static const Sha256* loaded = []() -> const Sha256* {
        // Static, because its address outlives the lambda.
        static Sha256 functions;
        std::string why;
        if (!system::openSharedLibrary({"libcrypto.so.3"},
                                       {{functions.digest, "EVP_Digest"}, {functions.sha256, "EVP_sha256"}}, &why)) {
            log::line("Cloud", "libcrypto not loaded: " + why);
            return nullptr;
        }
        return &functions;
    }();
    return loaded;
}

}  // namespace

std::optional<std::string> CloudBackend::storeAsset(const fs::path& file, std::string* error) {
    struct stat info {};
    std::error_code openError;
    const int fd = paths::openRegularFile(file, &info, &openError);
    if (fd < 0) {
        *error = file.string() + ": " + openError.message();
        return std::nullopt;
    }
    // Checked before the buffer is allocated, since the whole file is read into memory.
    if (static_cast<std::uint64_t>(info.st_size) > kMaxAssetBytes) {
        ::close(fd);
        *error = file.string() + ": larger than 4 GiB";
        return std::nullopt;
    }
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        // A signal before any byte arrived is no failure, so the read is repeated.
        if (n < 0 && errno == EINTR) continue;
        // 0 is the end of a file now shorter than its stat size, a negative value a real error.
        // Both leave filled short, which the check after the loop turns into a failure.
        if (n <= 0) break;
        filled += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (filled != bytes.size()) {
        *error = file.string() + ": changed while read";
        return std::nullopt;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const Sha256* hash = sha256();
    // EVP_Digest returns 1 on success. Without libcrypto every record with an asset file to store
    // is refused.
    if (!hash || hash->digest(bytes.data(), bytes.size(), digest, &length, hash->sha256(), nullptr) != 1) {
        *error = "SHA-256 failed";
        return std::nullopt;
    }
    static const char hex[] = "0123456789abcdef";
    std::string name;
    // SHA-256 gives a length of 32, hence 64 characters. The high half comes first: byte 0x3f
    // gives 3, then 15, which is "3f". The lowercase digits are what isSHA256Name demands.
    for (unsigned int i = 0; i < length; ++i) {
        name += hex[digest[i] >> 4];
        name += hex[digest[i] & 15];
    }
    const fs::path target = assetsFolder_ / name;
    std::error_code present;
    // Equal contents have equal names, so a file already there is reused. Its presence is enough
    // because files are written atomically and do not appear under their name half written.
    if (!fs::is_regular_file(target, present))
        if (const std::error_code written = paths::writeFileAtomically(target, bytes)) {
            *error = target.string() + ": " + written.message();
            return std::nullopt;
        }
    return name;
}

}  // namespace tavrel::cloud
