#include "Tavrel/share/MembersWall.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "platform/net/UrlText.h"
#include "platform/paths/AtomicFile.h"

namespace tavrel::share {

std::string membersWallMIMEType(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    static const std::pair<const char*, const char*> kTable[] = {
        {"wav", "audio/wav"},   {"m4a", "audio/x-m4a"},     {"mp3", "audio/mpeg"},      {"aif", "audio/aiff"},
        {"aiff", "audio/aiff"}, {"png", "image/png"},       {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},
        {"mp4", "video/mp4"},   {"mov", "video/quicktime"}, {"zip", "application/zip"},
    };
    for (const auto& [ext, mime] : kTable)
        if (extension == ext) return mime;
    return "application/octet-stream";
}

std::optional<std::string> KeychainMemberTokenSource::token() {
    std::lock_guard lock(mutex_);
    handedOut_ = keychain_.read(kService, kAccount);
    return handedOut_;
}

void KeychainMemberTokenSource::dropCachedToken() {
    std::lock_guard lock(mutex_);
    if (handedOut_ && keychain_.read(kService, kAccount) == handedOut_) keychain_.remove(kService, kAccount);
    handedOut_.reset();
}

MembersWallUpload::MembersWallUpload(std::string serviceBase, net::HttpClient& http, MemberTokenSource& tokens,
                                     dispatch::MainQueue& mainQueue)
    : serviceBase_(std::move(serviceBase)), http_(http), tokens_(tokens), mainQueue_(mainQueue) {}

MembersWallUpload::~MembersWallUpload() {
    liveness_.end();
    worker_.reset();
}

bool MembersWallUpload::upload(int fd, std::int64_t size, const std::string& filename, const std::string& kind,
                               bool* tokenRefused) {
    // 1. No token, no request.
    const std::optional<std::string> token = tokens_.token();
    if (!token) return false;
    // 2-4. The file streams from its descriptor; the reply is counted and dropped.
    net::Request request{
        .method = "POST",
        .url = serviceBase_ + "/api/members/share?kind=" + net::percentEncodeUnreserved(kind) +
               "&filename=" + net::percentEncodeUnreserved(filename),
        .headers = {{"Content-Type", membersWallMIMEType(filename)}, {"Authorization", "Bearer " + *token}},
        .bodyFd = fd,
        .bodySize = off_t(size),
        .discardBody = true,
        .upload = true};
    const net::Response response = http_.perform(request);
    if (tokenRefused) *tokenRefused = response.completed() && response.status == 401;
    // 5. Only 200 counts; 201 and 204 do not.
    return response.completed() && response.status == 200;
}

void MembersWallUpload::post(const std::filesystem::path& file, std::string kind, std::function<void(bool)> done) {
    // A FIFO put in the export's place must not hang the upload worker.
    struct stat info {};
    std::error_code error;
    const int fd = paths::openRegularFile(file, &info, &error);
    const std::int64_t size = fd >= 0 ? std::int64_t(info.st_size) : -1;
    std::call_once(workerOnce_,
                   [this] { worker_ = std::make_unique<dispatch::SerialQueue>("app.quorvane.tavrel.wall"); });
    worker_->async([this, fd, size, filename = file.filename().string(), kind = std::move(kind), done = std::move(done),
                    token = liveness_.token()] {
        bool ok = false;
        if (auto guard = token.lock(); guard && size >= 0) {
            bool tokenRefused = false;
            ok = upload(fd, size, filename, kind, &tokenRefused);
            if (!ok) {
                // One retry, of the same bytes: the descriptor is read from its start again. Only a
                // token the service refused is dropped; a network or server failure says nothing
                // against it, and the keychain's is the only one there is.
                if (tokenRefused) tokens_.dropCachedToken();
                ok = upload(fd, size, filename, kind);
            }
        }
        if (fd >= 0) ::close(fd);
        mainQueue_.post(token.wrap([done, ok] { done(ok); }));
    });
}

WallPostModel::WallPostModel(MembersWall& wall, std::function<void(WAVDone)> exportWAV, dispatch::MainQueue& mainQueue)
    : wall_(wall), exportWAV_(std::move(exportWAV)), mainQueue_(mainQueue) {}

void WallPostModel::postToWall() {
    if (wallState_ == kBusy) return;
    // Busy while the loop is written too, so a second press posts nothing more.
    std::string before = std::exchange(wallState_, kBusy);
    exportWAV_(
        [this, before = std::move(before), token = liveness_.token()](std::optional<std::filesystem::path> file) {
            auto guard = token.lock();
            if (!guard) return;
            if (!file) {
                wallState_ = before;
                return;
            }
            wall_.post(*file, "audio", [this, token](bool ok) {
                if (auto guard = token.lock()) wallPostFinished(ok);
            });
        });
}

void WallPostModel::wallPostFinished(bool ok) {
    wallState_ = ok ? kDone : kFailed;
    if (!ok) return;
    wallShared_ = true;
    // A plain timer: a later post does not cancel it.
    mainQueue_.postAfter(5.0, liveness_.token().wrap([this] { wallShared_ = false; }));
}

}  // namespace tavrel::share
