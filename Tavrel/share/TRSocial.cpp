/*
 * Turns a stored handle and app password into an authenticated session and sends blob uploads and
 * new records with it. session() resolves the handle to a DID, the DID to its PDS, and trades the
 * password there for a token, which it caches under sessionMutex_. Uploads and records pass
 * through authorizedJSON(), which signs in again once when the token is refused, and from there
 * through requestJSON(), where HTTP outcomes become SocialFailure values. Saving credentials or
 * signing out empties the cache, so the next session() call starts from what is stored then.
 */
#include "Tavrel/share/TRSocial.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>

#include "Tavrel/share/SocialReplies.h"
#include "Tavrel/share/SocialText.h"
#include "platform/codec/StrictJSON.h"
#include "platform/net/UrlText.h"

namespace tavrel::share {

// [SECTION] failures and kinds
// [SECTION] credentials
// [SECTION] requests
// [SECTION] sign-in, uploads, records

// [SECTION] failures and kinds

namespace {
// "14:05" in local time, with the date when it is not within the next day.
std::string localClockText(std::int64_t secondsSince1970) {
    const std::time_t when = std::time_t(secondsSince1970);
    std::tm local{};
    // localtime_r fails when the year does not fit an int; the raw number of seconds is then shown
    // instead of a clock time.
    if (!localtime_r(&when, &local)) return std::to_string(secondsSince1970);
    // A moment 19 hours ahead prints as the clock time alone, one 21 hours ahead with its date. A
    // moment already past gives a negative difference and so also takes the short form.
    const bool soon = secondsSince1970 - std::int64_t(std::time(nullptr)) < 20 * 3600;
    char text[32];
    std::strftime(text, sizeof text, soon ? "%H:%M" : "%Y-%m-%d %H:%M", &local);
    return text;
}
}  // namespace

std::string SocialFailure::description() const {
    switch (kind) {
        case Kind::previewTooBig:
            // Integer division drops the remainder: 1,234,567 bytes read as "1234 kB". The space
            // after the escaped dash also ends the last hex escape, which would otherwise take in
            // a following letter such as "b" as one more digit.
            return "preview is " + std::to_string(bytes / 1000) +
                   " kB \xe2\x80\x94 bluesky embeds it, keep it under 1 MB";
        case Kind::server:
            return retryAt ? message + " \xe2\x80\x94 try again after " + localClockText(*retryAt) : message;
        case Kind::notSignedIn: return "sign in to bluesky first";
        case Kind::badCredentials:
            return message.empty() ? "handle or app password rejected"
                                   : "handle or app password rejected \xe2\x80\x94 " + message;
        case Kind::offline: return "no connection";
    }
    // Reached only by a value outside the enum, since each kind returns in the switch. With no
    // default case, a compiler can warn when a new kind lacks its text.
    return {};
}

std::string SocialFailure::shortLabel() const {
    switch (kind) {
        case Kind::previewTooBig: return "too big";
        // The cut counts user-perceived characters, not bytes, so a multi-byte character in the
        // server's words is not split. The fixed labels are all well below the limit.
        case Kind::server: return firstCharacters(message, 28);
        case Kind::notSignedIn: return "sign in";
        case Kind::badCredentials: return "bad login";
        case Kind::offline: return "offline";
    }
    return {};
}

namespace {
struct KindRow {
    DropKind kind;
    std::string_view raw, label;
};
// The rows stand in the order of DropKind, because rawValue() and kindLabel() use the enum value
// as the index: stereo is 3 and takes the fourth row. A new kind needs its row at the same
// position, or lookups give another kind's words or read past the end.
constexpr KindRow kKinds[] = {
    {DropKind::audio, "audio", "sound"},
    {DropKind::image, "image", "picture"},
    {DropKind::video, "video", "video"},
    {DropKind::stereo, "stereo", "3D \xc2\xb7 stereo"},
    {DropKind::depth, "depth", "3D \xc2\xb7 depth"},
    {DropKind::model, "model", "3D \xc2\xb7 model"},
};
}  // namespace

std::string_view rawValue(DropKind kind) { return kKinds[size_t(kind)].raw; }
std::string_view kindLabel(DropKind kind) { return kKinds[size_t(kind)].label; }
// Searches by text, so it does not depend on the row order. The match is exact: "audio" is found,
// "Audio" gives none.
std::optional<DropKind> dropKindFromRaw(std::string_view raw) {
    for (const auto& row : kKinds)
        if (row.raw == raw) return row.kind;
    return std::nullopt;
}

std::string mimeType(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    // "photo.JPG" has become "JPG" here and ends as "jpg", the form the table holds. The lambda
    // takes unsigned char because tolower is undefined for negative values, which a plain char can
    // have for bytes above 127.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    static const std::pair<std::string_view, std::string_view> kTable[] = {
        {"jpg", "image/jpeg"},          {"jpeg", "image/jpeg"},     {"png", "image/png"},
        {"webp", "image/webp"},         {"heic", "image/heic"},     {"gif", "image/gif"},
        {"m4a", "audio/mp4"},           {"wav", "audio/wav"},       {"mp3", "audio/mpeg"},
        {"mp4", "video/mp4"},           {"mov", "video/quicktime"}, {"glb", "model/gltf-binary"},
        {"usdz", "model/vnd.usdz+zip"},
    };
    for (const auto& [ext, mime] : kTable)
        if (extension == ext) return std::string(mime);
    // A file with no extension, or one outside the table, goes out as plain bytes rather than
    // failing.
    return "application/octet-stream";
}

// [SECTION] credentials

TRSocial::TRSocial(SocialHosts hosts, net::HttpClient& http, keychain::Keychain& keychain, defaults::Settings& settings,
                   dispatch::MainQueue& mainQueue)
    : hosts_(std::move(hosts)), http_(http), keychain_(keychain), settings_(settings), mainQueue_(mainQueue) {}

TRSocial::~TRSocial() {
    // Liveness ends before the worker goes, so an answer that arrives while the worker winds down
    // finds the client already ended. The worker is reset here, while the mutex, the cached
    // session and the other members that its post uses still exist.
    liveness_.end();
    worker_.reset();  // a post in flight finishes; its answer is dropped
}

std::optional<std::string> TRSocial::storedHandle() { return settings_.stringForKey(std::string(kHandleKey)); }

// Looks at the stored handle only. session() can still answer notSignedIn when the keychain holds
// no password for it.
bool TRSocial::isSignedIn() { return storedHandle().has_value(); }

std::optional<SocialFailure> TRSocial::saveCredentials(std::string_view handle, std::string_view password) {
    // " @Name.Example " becomes "name.example", and "@" alone becomes empty and is refused below.
    // No server is asked here; a wrong password shows up at the next sign-in.
    std::string account = lowercased(trimmed(handle));
    account.erase(std::remove(account.begin(), account.end(), '@'), account.end());
    const std::string secret = trimmed(password);
    if (account.empty() || secret.empty()) return SocialFailure::badCredentials();
    // One step that replaces the item: a refused store leaves the old password in place.
    if (!keychain_.store(std::string(kKeychainService), account, secret))
        return SocialFailure::server("keychain refused the password");
    settings_.set(std::string(kHandleKey), account);
    // Without this, session() would go on returning the token of the account used before.
    clearSession();
    return std::nullopt;
}

void TRSocial::signOut() {
    // The handle is the account name of the keychain item, so it has to be read before the
    // settings forget it.
    if (auto handle = storedHandle()) keychain_.remove(std::string(kKeychainService), *handle);
    settings_.removeObject(std::string(kHandleKey));
    clearSession();
}

void TRSocial::clearSession() {
    std::lock_guard lock(sessionMutex_);
    cachedSession_.reset();
}

void TRSocial::clearSessionIfToken(const std::string& jwt) {
    std::lock_guard lock(sessionMutex_);
    // Comparing and emptying happen under one lock, so a sign-in on another thread cannot put a
    // new session in between the two.
    if (cachedSession_ && cachedSession_->jwt == jwt) cachedSession_.reset();
}

std::optional<SocialSession> TRSocial::cachedSessionForTesting() {
    std::lock_guard lock(sessionMutex_);
    return cachedSession_;
}

// [SECTION] requests

namespace {

bool isTokenRefusal(long status, const std::string& errorName) {
    // The reference PDS answers an expired or bad access token with 400; an AppView with 401.
    return (status == 400 || status == 401) && (errorName == "ExpiredToken" || errorName == "InvalidToken");
}

// The moment a rate limit lifts, from "ratelimit-reset": seconds since 1970 as atproto servers
// send it, or, for small values, seconds from now as other servers do.
std::optional<std::int64_t> rateLimitReset(const net::Response& response) {
    const std::string* value = response.header("ratelimit-reset");
    if (!value) return std::nullopt;
    std::int64_t seconds = 0;
    const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), seconds);
    // The whole value must be one non-negative number: "60" passes, while "60;w=10", " 60" or a
    // number too large for 64 bits counts as not told.
    if (error != std::errc() || end != value->data() + value->size() || seconds < 0) return std::nullopt;
    constexpr std::int64_t kYear2001 = 978'307'200;
    // "300" becomes five minutes from now; "1800000000" is above the limit and stays as it is.
    return seconds < kYear2001 ? seconds + std::int64_t(std::time(nullptr)) : seconds;
}

}  // namespace

SocialResult<nlohmann::json> TRSocial::requestJSON(net::Request request, const std::string* bearer, bool* tokenRefused,
                                                   long* status) {
    request.headers.emplace_back("Accept", "application/json");
    if (bearer) request.headers.emplace_back("Authorization", "Bearer " + *bearer);
    request.maxResponseBytes = kMaxReplyBytes;
    const net::Response response = http_.perform(request);
    // Every outcome but completed returns here and leaves *status untouched, so a caller that
    // reads it must give it a starting value.
    switch (response.outcome) {
        case net::Response::Outcome::refused: return SocialFailure::server("bad url");
        // No answer in time is as good as no connection: the performer can do nothing else about it.
        case net::Response::Outcome::transport:
        case net::Response::Outcome::timedOut: return SocialFailure::offline();
        case net::Response::Outcome::tooLarge: return SocialFailure::server("the server's reply is over 1 MB");
        case net::Response::Outcome::completed: break;
    }
    // Set before the reply is judged, so the caller sees the status of refusals as well as of
    // successes.
    if (status) *status = response.status;
    nlohmann::json reply = replyObject(response.body);
    if (response.status >= 200 && response.status <= 299) return reply;
    const std::string errorName = serverErrorName(reply);
    const std::string words = serverMessage(reply, response.status);
    const bool refusal = bearer && isTokenRefusal(response.status, errorName);
    // Any 401 to a bearer token empties the cache, but only a refusal by name sets tokenRefused
    // and so allows the retry. Without a bearer, as when signing in, neither happens.
    if (bearer && (refusal || response.status == 401)) clearSessionIfToken(*bearer);
    if (refusal && tokenRefused) *tokenRefused = true;
    if (response.status == 401) {
        // A wrong password is what the fixed text says; anything else (a deactivated or taken
        // down account) is said beside it in the server's words.
        const bool aboutPassword = errorName.empty() || errorName == "AuthenticationRequired";
        return SocialFailure::badCredentials(aboutPassword ? std::string() : words);
    }
    if (response.status == 429) return SocialFailure::server(words, rateLimitReset(response));
    return SocialFailure::server(words);
}

SocialResult<nlohmann::json> TRSocial::authorizedJSON(const std::function<net::Request(const SocialSession&)>& build,
                                                      SocialSession& session, long* status) {
    bool tokenRefused = false;
    auto reply = requestJSON(build(session), &session.jwt, &tokenRefused, status);
    // Success and failures other than a token refusal go back as they are. A lost connection is
    // not retried, so a record whose answer never arrived is not sent a second time here.
    if (reply || !tokenRefused) return reply;
    // Access tokens live about two hours. The stored app password signs in again, once: a
    // refresh token would be a second secret to keep, and the server rotates it on every use.
    auto fresh = this->session();
    // requestJSON() has already dropped the refused token from the cache, so session() signs in
    // anew or returns a newer session that another call has stored. If signing in fails, that
    // failure replaces the refusal.
    if (!fresh) return fresh.failure();
    // Updated before the second build, which takes the PDS address and DID from it; the caller's
    // later requests then start with the new token. The null in the last call means a second
    // refusal is final.
    session = fresh.value();
    return requestJSON(build(session), &session.jwt, nullptr, status);
}

SocialResult<std::string> TRSocial::resolveDID(const std::string& handle) {
    // An account stored as a DID needs no lookup and costs no request; only the start of the text
    // is tested.
    if (handle.rfind("did:", 0) == 0) return handle;
    auto reply = requestJSON({.url = hosts_.appViewBase + "/xrpc/com.atproto.identity.resolveHandle?handle=" +
                                     net::percentEncodeUnreserved(handle)},
                             nullptr);
    if (!reply) return reply.failure();
    if (auto did = didFromResolution(reply.value())) return *did;
    // A page or a reply out of bounds says nothing about the handle or the password.
    return SocialFailure::server("the handle resolver answered without a DID");
}

SocialResult<std::string> TRSocial::pdsEndpoint(const std::string& did) {
    const std::optional<std::string> url = didDocumentURL(did, hosts_.plcDirectoryBase);
    if (!url) return SocialFailure::server("no PDS in the DID document");
    auto document = requestJSON({.url = *url}, nullptr);
    if (!document) return document.failure();
    PDSLookup lookup = pdsFromDIDDocument(document.value());
    // Without an endpoint, the lookup's own text says why and becomes the failure shown.
    if (!lookup.endpoint) return SocialFailure::server(lookup.failure);
    return *lookup.endpoint;
}

// [SECTION] sign-in, uploads, records

SocialResult<SocialSession> TRSocial::session() {
    {
        // The lock covers only the look at the cache and is released before any request, so
        // signing out on another thread does not wait for the network.
        std::lock_guard lock(sessionMutex_);
        if (cachedSession_) return *cachedSession_;
    }
    const std::optional<std::string> handle = storedHandle();
    if (!handle) return SocialFailure::notSignedIn();
    const std::optional<std::string> password = keychain_.read(std::string(kKeychainService), *handle);
    if (!password) return SocialFailure::notSignedIn();

    // Each step needs the one before: handle to DID, DID to PDS, then the password to that PDS.
    // The first failure ends the sign-in and leaves the cache as it was.
    auto did = resolveDID(*handle);
    if (!did) return did.failure();
    auto pds = pdsEndpoint(did.value());
    if (!pds) return pds.failure();

    // The password leaves only here, in the body of an https request to the user's own PDS.
    auto reply = requestJSON({.method = "POST",
                              .url = pds.value() + "/xrpc/com.atproto.server.createSession",
                              .headers = {{"Content-Type", "application/json"}},
                              .body = strictjson::dump({{"identifier", *handle}, {"password", *password}})},
                             nullptr);
    if (!reply) return reply.failure();
    const nlohmann::json& r = reply.value();
    // Gives a pointer into the reply, or null when the field is missing or not a string. It holds
    // only while the reply lives, so the session below takes copies.
    auto text = [&](const char* key) -> const std::string* {
        auto it = r.find(key);
        return it != r.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
    };
    if (!text("did") || !text("accessJwt")) return SocialFailure::badCredentials();
    // The DID and the token are required, but a reply without a handle falls back to the stored
    // one.
    SocialSession session{*text("did"), text("handle") ? *text("handle") : *handle, pds.value(), *text("accessJwt")};
    std::lock_guard lock(sessionMutex_);
    cachedSession_ = session;
    return session;
}

SocialResult<nlohmann::json> TRSocial::uploadBlob(const BlobBody& body, const std::string& mime,
                                                  const SocialSession& session) {
    // A renewed session lands in this copy and in the cache, not in the caller's object. A caller
    // that passes the old session again is refused first; the newer cached session survives that,
    // because its token differs, and serves the retry.
    SocialSession current = session;
    return uploadBlobAs(body, mime, current);
}

SocialResult<nlohmann::json> TRSocial::uploadBlobAs(const BlobBody& body, const std::string& mime,
                                                    SocialSession& session, long* status) {
    auto reply = authorizedJSON(
        [&](const SocialSession& s) {
            // Built inside the callback because a second try may carry a new session, whose PDS
            // address must be used.
            net::Request request{.method = "POST",
                                 .url = s.pds + "/xrpc/com.atproto.repo.uploadBlob",
                                 .headers = {{"Content-Type", mime}},
                                 .upload = true};
            // An open descriptor wins over `bytes`; its size must be given in `size`, since
            // nothing here measures the file.
            if (body.fd >= 0) {
                request.bodyFd = body.fd;
                request.bodySize = off_t(body.size);
            } else {
                request.body = body.bytes;
            }
            return request;
        },
        session, status);
    if (!reply) return reply.failure();
    auto blob = reply.value().find("blob");
    if (blob == reply.value().end() || !blob->is_object()) return SocialFailure::server("uploadBlob returned no blob");
    return *blob;
}

std::optional<std::int64_t> TRSocial::blobUploadLimit(const SocialSession& session) {
    // Not every server says; the reference PDS keeps its limit (5 MiB by default) to itself.
    auto reply = requestJSON({.url = session.pds + "/xrpc/com.atproto.server.describeServer"}, nullptr);
    // Each failure, even a lost connection, reads as "no limit told", so the caller cannot tell a
    // silent server from one it could not reach.
    if (!reply) return std::nullopt;
    const auto limit = reply.value().find("blobUploadLimit");
    // Only a JSON integer counts: 5242880 is taken, while "5242880" in quotes or 5242880.0 gives
    // none.
    if (limit == reply.value().end() || !limit->is_number_integer()) return std::nullopt;
    const std::int64_t bytes = limit->get<std::int64_t>();
    // Zero and negative numbers count as not told, so a limit that is returned is at least 1.
    return bytes > 0 ? std::optional(bytes) : std::nullopt;
}

SocialResult<RecordRef> TRSocial::createRecord(std::string_view collection, const nlohmann::json& record,
                                               const SocialSession& session) {
    // As in uploadBlob(), a renewed session stays in this copy and the cache. Code that sends
    // several requests in a row can use createRecordAs() to keep the renewed session.
    SocialSession current = session;
    return createRecordAs(collection, record, current);
}

SocialResult<RecordRef> TRSocial::createRecordAs(std::string_view collection, const nlohmann::json& record,
                                                 SocialSession& session) {
    auto reply = authorizedJSON(
        [&](const SocialSession& s) {
            // The repo is the DID of the session in use, so the body is put together again for a
            // retry instead of being kept from the first try.
            const nlohmann::json body{{"repo", s.did}, {"collection", collection}, {"record", record}};
            return net::Request{.method = "POST",
                                .url = s.pds + "/xrpc/com.atproto.repo.createRecord",
                                .headers = {{"Content-Type", "application/json"}},
                                .body = strictjson::dump(body)};
        },
        session);
    if (!reply) return reply.failure();
    auto uri = reply.value().find("uri");
    if (uri == reply.value().end() || !uri->is_string()) return SocialFailure::server("createRecord returned no uri");
    auto cid = reply.value().find("cid");
    // The uri is required, the cid is not: a reply without one still counts as success and leaves
    // cid empty.
    return RecordRef{uri->get<std::string>(),
                     cid != reply.value().end() && cid->is_string() ? cid->get<std::string>() : ""};
}

}  // namespace tavrel::share
