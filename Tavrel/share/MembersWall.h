#pragma once
// The members wall: the maker's service keeps one drop per app, and posting a loop replaces it.
//   MembersWall          what the share sheet's "REPLACE" calls
//   MembersWallUpload    the upload: one authenticated POST of the file, retried once; a token
//                        the service refused is dropped first
//   MemberTokenSource    where the member token comes from (injected)
//   WallPostModel        the main face's post action and the state it shows
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dispatch/Liveness.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/keychain/Keychain.h"
#include "platform/net/HttpClient.h"

namespace tavrel::share {

// Any thread: the worker asks before every attempt.
class MemberTokenSource {
public:
    virtual ~MemberTokenSource() = default;
    // The current member token, or none.
    virtual std::optional<std::string> token() = 0;
    // The service refused the cached token: the next token() obtains another one.
    virtual void dropCachedToken() = 0;
};

// The token cached in the keychain layer, as a sign-in to the members service leaves it. This
// build has no such sign-in: with no cached token, uploads fail without a request, and a dropped
// token is gone until a sign-in stores another.
class KeychainMemberTokenSource final : public MemberTokenSource {
public:
    static constexpr const char* kService = "app.quorvane.members";
    static constexpr const char* kAccount = "member-token";
    explicit KeychainMemberTokenSource(keychain::Keychain& keychain) : keychain_(keychain) {}
    // Any thread.
    std::optional<std::string> token() override;
    // Any thread: removes the stored token only while it is still the one handed out last, so a
    // newer sign-in's token survives a refusal of the old one.
    void dropCachedToken() override;

private:
    keychain::Keychain& keychain_;
    std::mutex mutex_;
    std::optional<std::string> handedOut_;  // guarded by mutex_; written by token()
};

class MembersWall {
public:
    virtual ~MembersWall() = default;
    // Main thread: posts `file` as a `kind` ("audio" for a loop) drop; `done` gets true when the
    // service took it, on the main queue.
    virtual void post(const std::filesystem::path& file, std::string kind, std::function<void(bool)> done) = 0;
};

// No members-wall service: every post fails, on the main queue.
class NullMembersWall final : public MembersWall {
public:
    explicit NullMembersWall(dispatch::MainQueue& mainQueue) : mainQueue_(mainQueue) {}
    void post(const std::filesystem::path&, std::string, std::function<void(bool)> done) override {
        mainQueue_.post([done = std::move(done)] { done(false); });
    }

private:
    dispatch::MainQueue& mainQueue_;
};

// The content type by the file's extension in any case ("application/octet-stream" for others).
std::string membersWallMIMEType(const std::filesystem::path& file);

class MembersWallUpload final : public MembersWall {
public:
    // `serviceBase`: scheme and host of the members-wall service, no trailing "/".
    MembersWallUpload(std::string serviceBase, net::HttpClient& http, MemberTokenSource& tokens,
                      dispatch::MainQueue& mainQueue);
    ~MembersWallUpload() override;

    // The file is opened here, at once: the upload and its retry send the loop that was just
    // written, even if another export replaces the file meanwhile.
    void post(const std::filesystem::path& file, std::string kind, std::function<void(bool)> done) override;

    // Any thread but the main one: one attempt; true only for status 200. The descriptor is read
    // from its start. `tokenRefused`, when given, is set when the service answered 401.
    bool upload(int fd, std::int64_t size, const std::string& filename, const std::string& kind,
                bool* tokenRefused = nullptr);

private:
    const std::string serviceBase_;
    net::HttpClient& http_;
    MemberTokenSource& tokens_;
    dispatch::MainQueue& mainQueue_;
    std::unique_ptr<dispatch::SerialQueue> worker_;  // made on first post
    std::once_flag workerOnce_;
    dispatch::Liveness liveness_;  // last: ends first
};

// The main face's wall state: "" idle, "…" posting, "✓" posted, "✗" failed; `wallShared` is
// true for 5 s after a success. Main thread.
class WallPostModel {
public:
    // `exportWAV` writes the loop and hands its file to the callback it is given, later on the
    // main thread or at once, or none when there is no loop or it could not be written.
    using WAVDone = std::function<void(std::optional<std::filesystem::path>)>;
    WallPostModel(MembersWall& wall, std::function<void(WAVDone)> exportWAV, dispatch::MainQueue& mainQueue);

    static constexpr const char* kBusy = "\xe2\x80\xa6";
    static constexpr const char* kDone = "\xe2\x9c\x93";
    static constexpr const char* kFailed = "\xe2\x9c\x97";

    const std::string& wallState() const { return wallState_; }
    bool wallShared() const { return wallShared_; }

    // "…" from the press on, while the loop is written and then posted; with no file the
    // state goes back to what it was and nothing is posted.
    void postToWall();
    void wallPostFinished(bool ok);
    // The toast was tapped: it goes before its 5 s are up.
    void hideToast() { wallShared_ = false; }

private:
    MembersWall& wall_;
    std::function<void(WAVDone)> exportWAV_;
    dispatch::MainQueue& mainQueue_;
    std::string wallState_;
    bool wallShared_ = false;
    dispatch::Liveness liveness_;  // last: ends first
};

}  // namespace tavrel::share
