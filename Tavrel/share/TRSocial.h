#pragma once
// The client for Bluesky over the AT Protocol: credentials, sign-in through handle and DID
// resolution, blob upload and record creation (this file), and posting a drop with its feed
// post (TRSocialPost.cpp, SocialText.h).
//
// [SECTION] values: failures, sessions, drops
// [SECTION] the client
//
// Threads: the blocking calls run on any thread but the main one and go out strictly one after
// another; postAsync() runs them on the client's worker and answers on the main queue. The
// handle lives in the settings, the app password in the keychain layer only; neither is ever
// logged.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/defaults/Settings.h"
#include "platform/dispatch/Liveness.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/keychain/Keychain.h"
#include "platform/net/HttpClient.h"

namespace tavrel::share {

// [SECTION] values: failures, sessions, drops

// What a user-facing social operation reports; `description()` is the text a sheet shows.
struct SocialFailure {
    enum class Kind { previewTooBig, server, notSignedIn, badCredentials, offline };
    Kind kind = Kind::server;
    std::int64_t bytes = 0;  // previewTooBig
    // server: the whole text. badCredentials: the server's own words when they say more than
    // "wrong password" (a deactivated account), shown beside the fixed text; else empty.
    std::string message;
    // server: when a rate limit lifts, in seconds since 1970 (UTC); none when not told.
    std::optional<std::int64_t> retryAt{};

    static SocialFailure previewTooBig(std::int64_t bytes) { return {Kind::previewTooBig, bytes, {}}; }
    static SocialFailure server(std::string message, std::optional<std::int64_t> retryAt = std::nullopt) {
        return {Kind::server, 0, std::move(message), retryAt};
    }
    static SocialFailure notSignedIn() { return {Kind::notSignedIn, 0, {}}; }
    static SocialFailure badCredentials(std::string serverWords = {}) {
        return {Kind::badCredentials, 0, std::move(serverWords)};
    }
    static SocialFailure offline() { return {Kind::offline, 0, {}}; }

    std::string description() const;
    // For compact display: at most 28 characters.
    std::string shortLabel() const;
    bool operator==(const SocialFailure&) const = default;
};

// A value or the failure that stopped it.
template <typename T>
class SocialResult {
public:
    SocialResult(T value) : v_(std::move(value)) {}
    SocialResult(SocialFailure failure) : v_(std::move(failure)) {}
    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T& value() const { return std::get<0>(v_); }
    T& value() { return std::get<0>(v_); }
    const T* operator->() const { return &value(); }
    const T& operator*() const { return value(); }
    const SocialFailure& failure() const { return std::get<1>(v_); }

private:
    std::variant<T, SocialFailure> v_;
};

struct SocialSession {
    std::string did;     // the account's DID
    std::string handle;  // as the server reports it
    std::string pds;     // base URL of the account's PDS, no trailing "/"
    std::string jwt;     // access token, sent as a bearer token
    bool operator==(const SocialSession&) const = default;
};

struct RecordRef {
    std::string uri, cid;
};

// The hosts the client talks to; configuration, so tests point them at a loopback server.
struct SocialHosts {
    std::string site = "https://quorvane.app";                // the maker's site, drop pages
    std::string appViewBase = "https://public.api.bsky.app";  // resolves any handle
    std::string plcDirectoryBase = "https://plc.directory/";  // DID documents of did:plc
    std::string webAppBase = "https://bsky.app";              // post links
};

enum class DropKind { audio, image, video, stereo, depth, model };
std::string_view rawValue(DropKind kind);
std::optional<DropKind> dropKindFromRaw(std::string_view raw);
// The word the feed post uses ("sound", "3D · stereo").
std::string_view kindLabel(DropKind kind);

struct Size {
    double width = 0, height = 0;
};

// One piece of media to publish, with its optional preview and the user's words.
struct Drop {
    DropKind kind = DropKind::audio;
    std::string app{};
    std::string text{};
    std::optional<std::filesystem::path> media{}, preview{}, left{}, right{}, depth{}, usdz{};
    std::optional<Size> aspect{};
    std::optional<std::int64_t> durationMs{};
};

struct Posted {
    std::string dropURI{}, postURI{}, handle{};
};

// [SECTION] the client

class TRSocial {
public:
    static constexpr std::string_view kBrand = "quorvane";
    static constexpr std::string_view kDropType = "app.quorvane.social.drop";
    static constexpr std::string_view kKeychainService = "app.quorvane.social";
    static constexpr std::string_view kHandleKey = "qrvn.social.handle";
    // A preview above this is refused before any upload; Bluesky embeds it.
    static constexpr std::int64_t kMaxPreviewBytes = 1'000'000;
    // A media file above this is refused rather than streamed.
    static constexpr std::int64_t kMaxMediaBytes = 100'000'000;
    // What a feed post's text may hold, as Bluesky's schema allows: user-perceived characters
    // and UTF-8 bytes.
    static constexpr std::size_t kMaxPostCharacters = 300, kMaxPostBytes = 3000;

    // The settings hold the handle, the keychain the password; the client sends through `http`.
    TRSocial(SocialHosts hosts, net::HttpClient& http, keychain::Keychain& keychain, defaults::Settings& settings,
             dispatch::MainQueue& mainQueue);
    ~TRSocial();
    TRSocial(const TRSocial&) = delete;
    TRSocial& operator=(const TRSocial&) = delete;

    const SocialHosts& hosts() const { return hosts_; }

    // Credentials. Any thread.
    std::optional<std::string> storedHandle();
    bool isSignedIn();
    // Stores the password (replacing in one step) and then the handle; empties the session.
    // Fails with badCredentials on a blank value, server when the keychain refuses; then the
    // earlier credentials and session stay as they were.
    std::optional<SocialFailure> saveCredentials(std::string_view handle, std::string_view password);
    // Forgets the stored handle and its password, and the session.
    void signOut();

    // Network calls: any thread but the main one; each blocks until its requests are answered.
    SocialResult<SocialSession> session();
    struct BlobBody {
        std::string bytes{};  // used when fd is -1
        int fd = -1;          // else `size` bytes streamed from this open descriptor
        std::int64_t size = 0;
    };
    // The server's "blob" object, unchanged.
    SocialResult<nlohmann::json> uploadBlob(const BlobBody& body, const std::string& mime,
                                            const SocialSession& session);
    SocialResult<RecordRef> createRecord(std::string_view collection, const nlohmann::json& record,
                                         const SocialSession& session);
    // Both of the above refuse a token the server calls expired or invalid only after one more
    // try with a fresh sign-in.
    // The drop record and its feed post; see TRSocialPost.cpp.
    SocialResult<Posted> post(const Drop& drop);

    // Any thread: post() on the client's worker, then `done` on the main queue while the client lives.
    void postAsync(Drop drop, std::function<void(SocialResult<Posted>)> done);

    std::string dropLink(const Posted& posted) const;
    std::string postLink(const Posted& posted) const;

    // Tests: the session the client holds.
    std::optional<SocialSession> cachedSessionForTesting();

private:
    // One exchange. `tokenRefused`, when given, is set when the server refused `bearer` as
    // expired or invalid.
    // `status`, when given, is set to the HTTP status of a reply that arrived.
    SocialResult<nlohmann::json> requestJSON(net::Request request, const std::string* bearer,
                                             bool* tokenRefused = nullptr, long* status = nullptr);
    // A request carrying the session's token, built anew for each try: a token the server
    // refuses as expired or invalid is dropped, the client signs in again and sends it once
    // more. `session` ends as the session that was used last.
    SocialResult<nlohmann::json> authorizedJSON(const std::function<net::Request(const SocialSession&)>& build,
                                                SocialSession& session, long* status = nullptr);
    SocialResult<nlohmann::json> uploadBlobAs(const BlobBody& body, const std::string& mime, SocialSession& session,
                                              long* status = nullptr);
    // The largest blob the session's server says it takes ("blobUploadLimit" of describeServer),
    // or none when it does not say.
    std::optional<std::int64_t> blobUploadLimit(const SocialSession& session);
    SocialResult<RecordRef> createRecordAs(std::string_view collection, const nlohmann::json& record,
                                           SocialSession& session);
    // A drop's files uploaded in a fixed order, each blob entered into `record` under its key; an
    // unreadable file (or a preview the server takes for no picture) is skipped, and the first
    // failed upload is returned. A file over the server's blob limit stops the post before any
    // upload, and a refusal for size says the same.
    std::optional<SocialFailure> uploadDropFiles(const Drop& drop, const std::optional<std::string>& previewBytes,
                                                 nlohmann::json& record, SocialSession& session);
    SocialResult<std::string> resolveDID(const std::string& handle);
    SocialResult<std::string> pdsEndpoint(const std::string& did);
    void clearSession();
    // Empties the cache only if it still holds the session that carried `jwt`: a refusal of an
    // old token must not throw away a newer sign-in.
    void clearSessionIfToken(const std::string& jwt);

    const SocialHosts hosts_;
    net::HttpClient& http_;
    keychain::Keychain& keychain_;
    defaults::Settings& settings_;
    dispatch::MainQueue& mainQueue_;
    std::mutex sessionMutex_;
    std::optional<SocialSession> cachedSession_;     // guarded by sessionMutex_; filled by session()
    std::unique_ptr<dispatch::SerialQueue> worker_;  // runs postAsync(); made on first use
    std::once_flag workerOnce_;
    dispatch::Liveness liveness_;  // last: ends first
};

// MIME type of a file for blob uploads, by its extension in any case.
std::string mimeType(const std::filesystem::path& file);

}  // namespace tavrel::share
