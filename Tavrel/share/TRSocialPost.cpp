// Posting a drop: the drop record with its uploaded files, then the feed post that announces it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <iterator>

#include "Tavrel/share/SocialText.h"
#include "Tavrel/share/TRSocial.h"
#include "platform/net/UrlText.h"
#include "platform/paths/AtomicFile.h"

namespace tavrel::share {
namespace {

// 2024-05-01T10:20:30.123Z
std::string internetDateTime(std::chrono::system_clock::time_point when) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const std::time_t seconds = std::time_t(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, int(((ms % 1000) + 1000) % 1000));
    return text;
}

// An open file, closed when it goes.
struct OpenFile {
    int fd = -1;
    std::int64_t size = 0;
    OpenFile() = default;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
};

// Opens the file once; false when it cannot be read (skipped without a message).
bool openRegular(const std::filesystem::path& path, OpenFile& file) {
    struct stat info {};
    std::error_code ignored;
    file.fd = paths::openRegularFile(path, &info, &ignored);
    if (file.fd < 0) return false;
    file.size = info.st_size;
    return true;
}

// Reads up to `limit` + 1 bytes from offset 0: one byte more tells a file that grew past the limit.
std::optional<std::string> readUpTo(int fd, std::int64_t limit) {
    std::string bytes(size_t(limit + 1), '\0');
    size_t have = 0;
    while (have < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + have, bytes.size() - have, off_t(have));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        have += size_t(n);
    }
    bytes.resize(have);
    return bytes;
}

// Whether the server took an uploaded preview for a picture the card may show: the feed post's
// thumb must be "image/*" by the type the server found in the bytes (not the one we sent), and
// an empty file is no picture.
bool isPicture(const nlohmann::json& blob) {
    const auto mime = blob.find("mimeType");
    const auto size = blob.find("size");
    return mime != blob.end() && mime->is_string() && mime->get_ref<const std::string&>().rfind("image/", 0) == 0 &&
           (size == blob.end() || (size->is_number_integer() && size->get<std::int64_t>() > 0));
}

// "6.3 MB": a file's size rounded up to a tenth of a megabyte, a limit rounded down, so a file
// over a limit never reads as the same size.
std::string megabytes(std::int64_t bytes, bool roundUp) {
    const std::int64_t tenths = roundUp ? (bytes + 99'999) / 100'000 : bytes / 100'000;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

// A file the server will not take for its size, in words that tell a performer what to do; the
// limit (0: not told) is named when the file is over it.
SocialFailure overServerLimit(const Drop& drop, std::string_view key, std::int64_t size, std::int64_t limit) {
    const bool loop = key == "media" && drop.kind == DropKind::audio;
    std::string text = (loop ? std::string("the loop") : "the " + std::string(key) + " file") + " is " +
                       megabytes(size, true) + " \xe2\x80\x94 ";
    text += limit > 0 && size > limit ? "this server takes files up to " + megabytes(limit, false)
                                      : std::string("more than this server takes");
    if (loop) text += ", so post a shorter loop";
    return SocialFailure::server(text);
}

std::string siteHost(const std::string& site) {
    const size_t scheme = site.find("://");
    return scheme == std::string::npos ? site : site.substr(scheme + 3);
}

// The preview's bytes, read once: the bytes that pass the size check are the bytes uploaded.
// None for an unreadable or empty file (the drop goes without a picture).
SocialResult<std::optional<std::string>> readPreview(const std::optional<std::filesystem::path>& preview) {
    std::optional<std::string> bytes;
    OpenFile file;
    if (!preview || !openRegular(*preview, file)) return bytes;
    if (file.size > TRSocial::kMaxPreviewBytes) return SocialFailure::previewTooBig(file.size);
    bytes = readUpTo(file.fd, TRSocial::kMaxPreviewBytes);
    if (bytes && std::int64_t(bytes->size()) > TRSocial::kMaxPreviewBytes)
        return SocialFailure::previewTooBig(std::int64_t(bytes->size()));
    // An empty file is no picture; the drop goes without one, as with an unreadable file.
    if (bytes && bytes->empty()) bytes.reset();
    return bytes;
}

// The feed post's text: the user's words as they fit, then the trailer whole; none when even the
// trailer does not fit.
std::optional<std::string> feedPostText(const std::string& text, const std::string& trailer) {
    const std::optional<std::string> postText =
        text.empty() ? fittedText("", trailer, TRSocial::kMaxPostCharacters, TRSocial::kMaxPostBytes)
                     : fittedText(text, "\n\n" + trailer, TRSocial::kMaxPostCharacters, TRSocial::kMaxPostBytes);
    if (!postText || (text.empty() && *postText != trailer)) return std::nullopt;
    return postText;
}

// The drop record's own keys, the user's words (at most 300 characters of them), the aspect and
// the duration; the uploaded files join it later.
nlohmann::json dropRecord(const Drop& drop, const std::string& text) {
    nlohmann::json record{{"$type", TRSocial::kDropType},
                          {"kind", rawValue(drop.kind)},
                          {"app", validUTF8(drop.app)},
                          {"createdAt", internetDateTime(std::chrono::system_clock::now())}};
    if (!text.empty()) record["text"] = firstCharacters(text, 300);
    if (drop.aspect && drop.aspect->width > 0 && drop.aspect->height > 0 && std::isfinite(drop.aspect->width) &&
        std::isfinite(drop.aspect->height))
        record["aspectRatio"] = {{"width", std::int64_t(std::trunc(std::min(drop.aspect->width, 1e15)))},
                                 {"height", std::int64_t(std::trunc(std::min(drop.aspect->height, 1e15)))}};
    if (drop.durationMs) record["durationMs"] = *drop.durationMs;
    return record;
}

// The link card under the feed post; its title keeps the user's words whole.
nlohmann::json linkCard(const Drop& drop, const std::string& text, const std::string& link,
                        const nlohmann::json& record) {
    const std::string kind(kindLabel(drop.kind));
    nlohmann::json card{
        {"uri", link},
        {"title", text.empty() ? "a " + kind + " drop" : text},
        {"description", kind + " \xe2\x80\x94 from " + validUTF8(drop.app) + " \xc2\xb7 open it in the feed"}};
    if (record.contains("preview")) card["thumb"] = record["preview"];
    return card;
}

}  // namespace

std::string TRSocial::dropLink(const Posted& posted) const {
    return hosts_.site + "/drop/?at=" + net::percentEncodeAlphanumeric(posted.dropURI);
}

std::string TRSocial::postLink(const Posted& posted) const {
    std::string key;
    for (size_t end = posted.postURI.size(); end > 0;) {
        const size_t slash = posted.postURI.rfind('/', end - 1);
        const size_t begin = slash == std::string::npos ? 0 : slash + 1;
        if (begin < end) {
            key = posted.postURI.substr(begin, end - begin);
            break;
        }
        if (slash == std::string::npos) break;
        end = slash;
    }
    return hosts_.webAppBase + "/profile/" + posted.handle + "/post/" + key;
}

SocialResult<Posted> TRSocial::post(const Drop& drop) {
    // 1. Sign in; nothing else happens without a session. Later steps renew it when the
    //    server refuses its token.
    auto signedIn = this->session();
    if (!signedIn) return signedIn.failure();
    SocialSession session = signedIn.value();

    // 2.
    const auto previewBytes = readPreview(drop.preview);
    if (!previewBytes) return previewBytes.failure();

    // The feed post's text is made to fit the server's limits before anything is written: a
    // post refused for its length would leave the drop record and its blobs unannounced.
    const std::string text = trimmed(drop.text);
    const std::string label = siteHost(hosts_.site) + "/drop";
    const std::string trailer = "#" + std::string(kBrand) + " \xc2\xb7 " + label;
    const std::optional<std::string> postText = feedPostText(text, trailer);
    if (!postText) return SocialFailure::server("the drop's link does not fit in a post");

    // 3-7. The record, with the files uploaded into it.
    nlohmann::json record = dropRecord(drop, text);
    if (auto failed = uploadDropFiles(drop, *previewBytes, record, session)) return *failed;

    // 8. The drop record.
    auto dropRef = createRecordAs(kDropType, record, session);
    if (!dropRef) return dropRef.failure();
    Posted posted{dropRef->uri, {}, session.handle};

    // 9-11. The feed post: the user's words as they fit, the trailer with the brand tag and the
    //       drop link.
    const std::string link = dropLink(posted);
    const nlohmann::json feedPost{
        {"$type", "app.bsky.feed.post"},
        {"text", *postText},
        {"facets", facets(*postText, {{label, link}})},
        {"embed", {{"$type", "app.bsky.embed.external"}, {"external", linkCard(drop, text, link, record)}}},
        {"createdAt", internetDateTime(std::chrono::system_clock::now())}};

    // 12-13.
    auto postRef = createRecordAs("app.bsky.feed.post", feedPost, session);
    if (!postRef) return postRef.failure();
    posted.postURI = postRef->uri;
    return posted;
}

std::optional<SocialFailure> TRSocial::uploadDropFiles(const Drop& drop, const std::optional<std::string>& previewBytes,
                                                       nlohmann::json& record, SocialSession& session) {
    // Uploads in a fixed order; an unreadable file is skipped, a failed upload ends the post.
    const std::pair<const char*, const std::optional<std::filesystem::path>*> files[] = {
        {"media", &drop.media}, {"preview", &drop.preview}, {"left", &drop.left},
        {"right", &drop.right}, {"depth", &drop.depth},     {"usdz", &drop.usdz},
    };
    constexpr size_t kFiles = std::size(files);
    // Every file is opened and measured before the first upload, so one that is too big stops the
    // post with nothing left on the server. Each is then streamed from the descriptor that was
    // measured, never held whole.
    OpenFile opened[kFiles];
    std::optional<std::int64_t> sizes[kFiles];
    for (size_t i = 0; i < kFiles; ++i) {
        const auto& [key, path] = files[i];
        if (!*path) continue;
        if (std::string_view(key) == "preview") {
            if (previewBytes) sizes[i] = std::int64_t(previewBytes->size());
            continue;
        }
        if (!openRegular(**path, opened[i])) continue;
        if (opened[i].size > kMaxMediaBytes)
            return SocialFailure::server(std::string("the ") + key + " file is over 100 MB");
        sizes[i] = opened[i].size;
    }
    const bool anyFile = std::any_of(std::begin(sizes), std::end(sizes), [](const auto& size) { return bool(size); });
    const std::int64_t limit = anyFile ? blobUploadLimit(session).value_or(0) : 0;  // 0: not told
    for (size_t i = 0; i < kFiles; ++i)
        if (sizes[i] && limit > 0 && *sizes[i] > limit) return overServerLimit(drop, files[i].first, *sizes[i], limit);

    for (size_t i = 0; i < kFiles; ++i) {
        if (!sizes[i]) continue;
        const auto& [key, path] = files[i];
        const std::string mime = mimeType(**path);
        const bool preview = std::string_view(key) == "preview";
        long status = 0;
        SocialResult<nlohmann::json> blob =
            preview ? uploadBlobAs({.bytes = *previewBytes}, mime, session, &status)
                    : uploadBlobAs({.fd = opened[i].fd, .size = opened[i].size}, mime, session, &status);
        // 413: over a limit the server did not tell beforehand (the reference PDS's own, say).
        if (!blob) return status == 413 ? overServerLimit(drop, key, *sizes[i], limit) : blob.failure();
        // A preview the server does not take for a picture would have the feed post refused
        // after the drop record is written; the drop goes without it, as with an unreadable file.
        if (preview && !isPicture(blob.value())) continue;
        record[key] = blob.value();
    }
    return std::nullopt;
}

void TRSocial::postAsync(Drop drop, std::function<void(SocialResult<Posted>)> done) {
    std::call_once(workerOnce_,
                   [this] { worker_ = std::make_unique<dispatch::SerialQueue>("app.quorvane.tavrel.social"); });
    worker_->async([this, drop = std::move(drop), done = std::move(done), token = liveness_.token()] {
        auto guard = token.lock();
        if (!guard) return;
        SocialResult<Posted> result = post(drop);
        mainQueue_.post(token.wrap([done, result] { done(result); }));
    });
}

}  // namespace tavrel::share
