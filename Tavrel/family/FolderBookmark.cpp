/*
 * Turns a folder into a small JSON document with its real path, device and inode, and turns such
 * bytes back into a path plus a verdict on whether it still names the same folder. Making one runs
 * realpath, stat and encode; resolving one runs decode, stat and compare. Decoding throws at the
 * first field that breaks a rule, and the catch around it turns that into an empty result.
 */
#include "Tavrel/family/FolderBookmark.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "Tavrel/family/FamilyCoding.h"
#include "platform/codec/JSONCoding.h"

namespace tavrel::family {

namespace {

// The JSON library keeps 5 as unsigned but not -5, 5.0 or "5", so those throw instead of being
// converted.
std::uint64_t requireUnsigned(const strictjson::ObjectReader& record, const char* key) {
    const nlohmann::json& value = record.required(key);
    if (!value.is_number_unsigned()) throw strictjson::DecodeError(record.pathOf(key) + ": expected a whole number");
    return value.get<std::uint64_t>();
}

}  // namespace

std::optional<std::vector<std::uint8_t>> makeBookmark(const std::filesystem::path& folder) {
    // With a null second argument realpath allocates the text with malloc, hence free as the
    // deleter.
    std::unique_ptr<char, decltype(&std::free)> canonical(::realpath(folder.c_str(), nullptr), &std::free);
    if (!canonical) return std::nullopt;
    struct stat info {};
    if (::stat(canonical.get(), &info) != 0) return std::nullopt;
    return encodeBookmark({.path = canonical.get(),
                           .device = static_cast<std::uint64_t>(info.st_dev),
                           .inode = static_cast<std::uint64_t>(info.st_ino)});
}

std::vector<std::uint8_t> encodeBookmark(const FolderBookmark& bookmark) {
    nlohmann::ordered_json object;
    object["v"] = 1;
    // A Linux path may hold bytes that are not UTF-8, which compactJSON refuses, so the path
    // travels as Base64.
    object["path"] = json::base64Encode(
        std::span(reinterpret_cast<const std::uint8_t*>(bookmark.path.data()), bookmark.path.size()));
    object["dev"] = bookmark.device;
    object["ino"] = bookmark.inode;
    const std::string text = compactJSON(object);
    return {text.begin(), text.end()};
}

std::optional<FolderBookmark> decodeBookmark(std::span<const std::uint8_t> bytes) {
    return strictjson::catchAt<strictjson::DecodeError>(nullptr, [&] {
        const nlohmann::json document = strictjson::parseBounded(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), kMaxBookmarkBytes);
        const strictjson::ObjectReader record(document, "bookmark");
        if (requireUnsigned(record, "v") != 1) throw strictjson::DecodeError("bookmark.v: not version 1");
        const auto path = json::base64Decode(record.requireString("path"));
        // Emptiness is tested before front(), which needs a byte. PATH_MAX counts the closing NUL,
        // so the longest path accepted has PATH_MAX - 1 bytes.
        if (!path || path->empty() || path->front() != '/' || path->size() >= PATH_MAX)
            throw strictjson::DecodeError("bookmark.path: expected an absolute path in Base64");
        FolderBookmark bookmark{.path = std::string(path->begin(), path->end()),
                                .device = requireUnsigned(record, "dev"),
                                .inode = requireUnsigned(record, "ino")};
        // stat stops at the first NUL and would examine a shorter path than the one stored.
        if (bookmark.path.find('\0') != std::string::npos)
            throw strictjson::DecodeError("bookmark.path: holds a NUL byte");
        return bookmark;
    });
}

std::optional<ResolvedBookmark> resolveBookmark(std::span<const std::uint8_t> bytes) {
    const auto bookmark = decodeBookmark(bytes);
    if (!bookmark) return std::nullopt;
    struct stat info {};
    if (::stat(bookmark->path.c_str(), &info) != 0) return std::nullopt;
    // An inode number is unique only within its device, so both must match. A stale result still
    // carries the path, and the caller decides what to do with it.
    const bool same = static_cast<std::uint64_t>(info.st_dev) == bookmark->device &&
                      static_cast<std::uint64_t>(info.st_ino) == bookmark->inode;
    return ResolvedBookmark{.url = bookmark->path, .stale = !same};
}

}  // namespace tavrel::family
