#pragma once
// A PDS, an AppView and a PLC directory on the loopback HTTPS server, and a client signed up
// against them with a file keychain in the case's artefact folder. The PDS answers as the
// reference server does: a token it did not issue, or one marked expired, is refused with 400
// (InvalidToken, ExpiredToken); an uploaded blob's type is what its first bytes say, else the
// Content-Type it came with; a feed post over the schema's limits, or whose card picture is not
// an image, is refused with 400 InvalidRequest, and a record naming a blob other than as it was
// stored with 400 (BlobNotFound, InvalidMimeType, InvalidSize); a blob over its upload limit
// (5 MiB unless configured) with 413 PayloadTooLarge, a limit its describeServer does not name.
// Its grapheme counts come from utf8proc, not from the ICU the client uses.
#include <gtest/gtest.h>
#include <utf8proc.h>

#include <fstream>
#include <map>
#include <ostream>
#include <set>

#include "LoopbackServer.h"
#include "Tavrel/share/TRSocial.h"
#include "platform/defaults/Settings.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/keychain/Keychain.h"
#include "platform/log/Log.h"

namespace tavrel::share {
inline void PrintTo(const SocialFailure& failure, std::ostream* os) {
    *os << "SocialFailure(" << int(failure.kind) << ", \"" << failure.description() << "\")";
}
}  // namespace tavrel::share

namespace tavrel::testing {

// Extended grapheme clusters, as the server counts them.
inline std::size_t serverGraphemes(const std::string& text) {
    std::size_t count = 0;
    utf8proc_int32_t previous = -1, state = 0;
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    for (utf8proc_ssize_t at = 0; at < utf8proc_ssize_t(text.size());) {
        utf8proc_int32_t c = 0;
        const utf8proc_ssize_t n = utf8proc_iterate(bytes + at, utf8proc_ssize_t(text.size()) - at, &c);
        if (n <= 0) return SIZE_MAX;
        if (previous < 0 || utf8proc_grapheme_break_stateful(previous, c, &state)) ++count;
        previous = c;
        at += n;
    }
    return count;
}

// The reference PDS's refusal of a string over a lexicon limit, or none.
inline std::optional<std::string> overLimit(const std::string& path, const std::string& value, std::size_t maxBytes,
                                            std::size_t maxGraphemes) {
    if (value.size() > maxBytes) return path + " must not be longer than " + std::to_string(maxBytes) + " characters";
    if (serverGraphemes(value) > maxGraphemes)
        return path + " must not be longer than " + std::to_string(maxGraphemes) + " graphemes";
    return std::nullopt;
}

// The type the server gives a blob by its first bytes, as the reference server's sniffer does
// for these formats; none when they say nothing.
inline std::optional<std::string> sniffedType(const std::string& bytes) {
    auto at = [&](size_t offset, std::string_view magic) {
        return bytes.size() >= offset + magic.size() && bytes.compare(offset, magic.size(), magic) == 0;
    };
    if (at(0, "\xff\xd8\xff")) return "image/jpeg";
    if (at(0, "\x89PNG\r\n\x1a\n")) return "image/png";
    if (at(0, "GIF8")) return "image/gif";
    if (at(0, "RIFF") && at(8, "WEBP")) return "image/webp";
    if (at(0, "RIFF") && at(8, "WAVE")) return "audio/vnd.wave";
    if (at(0, "ID3")) return "audio/mpeg";
    if (at(4, "ftyp")) return "video/mp4";
    return std::nullopt;
}

inline bool matchesAccept(const std::string& mime, const std::string& accept) {
    return accept.size() > 2 && accept.compare(accept.size() - 2, 2, "/*") == 0
               ? mime.rfind(accept.substr(0, accept.size() - 1), 0) == 0
               : mime == accept;
}

inline std::optional<std::string> feedPostRefusal(const nlohmann::json& record) {
    if (auto refusal = overLimit("Record/text", record.value("text", ""), 3000, 300)) return refusal;
    // app.bsky.embed.external's thumb: accept image/*, at most 1000000 bytes.
    if (const auto embed = record.value("embed", nlohmann::json::object());
        embed.value("$type", "") == "app.bsky.embed.external" && embed["external"].contains("thumb")) {
        const auto& thumb = embed["external"]["thumb"];
        const std::string mime = thumb.value("mimeType", "");
        if (!matchesAccept(mime, "image/*"))
            return "Expected \"image/*\" (got " + nlohmann::json(mime).dump() + ") at $.embed.external.thumb.mimeType";
        if (const std::int64_t size = thumb.value("size", std::int64_t(0)); size > 1'000'000)
            return "blob too big (maximum 1000000, got " + std::to_string(size) + ") at $.embed.external.thumb";
    }
    const auto facets = record.value("facets", nlohmann::json::array());
    for (size_t i = 0; i < facets.size(); ++i)
        for (size_t j = 0; j < facets[i]["features"].size(); ++j)
            if (const auto& feature = facets[i]["features"][j]; feature.contains("tag"))
                if (auto refusal =
                        overLimit("Record/facets/" + std::to_string(i) + "/features/" + std::to_string(j) + "/tag",
                                  feature["tag"].get<std::string>(), 640, 64))
                    return refusal;
    return std::nullopt;
}

inline const std::string kTestPassword = "tavrel-test-app-password-7q2x";

struct SocialFixture : ::testing::Test {
    std::filesystem::path folder = caseArtefactFolder();
    LoopbackServer server{folder};
    net::HttpClient http{server.clientOptions()};
    std::unique_ptr<keychain::Keychain> keychain = keychain::makeFileKeychain(folder / "keychain");
    defaults::MemorySettings settings;
    share::SocialHosts hosts{.site = "https://site.test",
                             .appViewBase = "https://appview.test",
                             .plcDirectoryBase = "https://plc.test/",
                             .webAppBase = "https://web.test"};
    std::unique_ptr<share::TRSocial> social =
        std::make_unique<share::TRSocial>(hosts, http, *keychain, settings, dispatch::mainQueue());
    log::Capture console;

    // Replies by path; what is not listed gets the PDS's usual answer.
    std::map<std::string, std::function<Reply(const RecordedRequest&)>> overrides;
    nlohmann::json didDocument = {
        {"id", "did:plc:alice"},
        {"service",
         {{{"id", "#atproto_pds"}, {"type", "AtprotoPersonalDataServer"}, {"serviceEndpoint", "https://pds.test/"}}}}};
    int jwtCount = 0, recordCount = 0;
    std::set<std::string> expiredTokens;  // tokens the PDS answers with ExpiredToken
    // The PDS's blob upload limit (PDS_BLOB_UPLOAD_LIMIT of the reference server), and what its
    // describeServer says of it: nothing, as the reference server; other servers give
    // "blobUploadLimit".
    std::size_t blobLimit = 5 * 1024 * 1024;
    std::optional<std::size_t> advertisedBlobLimit;
    struct StoredBlob {
        std::string mimeType;
        std::size_t size = 0;
    };
    std::map<std::string, StoredBlob> blobs;  // by ref, as uploadBlob stored them

    // The reference server's check of every blob a record names against the blob it stored.
    std::optional<Reply> blobRefusal(const nlohmann::json& value) const {
        if (value.is_array())
            for (const auto& item : value)
                if (auto refusal = blobRefusal(item)) return refusal;
        if (!value.is_object()) return std::nullopt;
        if (value.value("$type", "") == "blob") {
            const std::string ref = value.contains("ref") ? value["ref"].value("$link", "") : "";
            auto refuse = [](const std::string& error, const std::string& message) {
                return Reply{.status = 400, .body = nlohmann::json{{"error", error}, {"message", message}}.dump()};
            };
            const auto stored = blobs.find(ref);
            if (stored == blobs.end()) return refuse("BlobNotFound", "Could not find blob: " + ref);
            const std::string mime = value.value("mimeType", "");
            if (mime != stored->second.mimeType)
                return refuse("InvalidMimeType", "Referenced Mimetype does not match stored blob. Expected: " +
                                                     stored->second.mimeType + ", Got: " + mime);
            const std::size_t size = value.value("size", std::size_t(0));
            if (size != stored->second.size)
                return refuse("InvalidSize", "Referenced Size does not match stored blob. Expected: " +
                                                 std::to_string(stored->second.size) +
                                                 ", Got: " + std::to_string(size));
            return std::nullopt;
        }
        for (const auto& [key, item] : value.items())
            if (auto refusal = blobRefusal(item)) return refusal;
        return std::nullopt;
    }

    // The PDS's answer to a request that needs a session, when it refuses the token.
    std::optional<Reply> tokenRefusal(const RecordedRequest& r) const {
        const std::string auth = r.header("Authorization");
        const std::string token = auth.rfind("Bearer ", 0) == 0 ? auth.substr(7) : "";
        if (expiredTokens.count(token))
            return Reply{.status = 400, .body = R"({"error":"ExpiredToken","message":"Token has expired"})"};
        const bool issued = token.rfind("jwt-", 0) == 0 && token.size() > 4 &&
                            token.find_first_not_of("0123456789", 4) == std::string::npos &&
                            std::stoi(token.substr(4)) <= jwtCount;
        if (!issued)
            return Reply{.status = 400, .body = R"({"error":"InvalidToken","message":"Token could not be verified"})"};
        return std::nullopt;
    }

    void SetUp() override {
        server.setHandler([this](const RecordedRequest& r) { return answer(r); });
    }

    void TearDown() override {
        // What a developer greps for the password: the console and the requests.
        std::ofstream(folder / "console.log") << console.text();
    }

    Reply answer(const RecordedRequest& r) {
        if (auto it = overrides.find(r.path); it != overrides.end()) return it->second(r);
        return usualAnswer(r);
    }

    // What the servers answer without overrides.
    Reply usualAnswer(const RecordedRequest& r) {
        if (r.path == "/xrpc/com.atproto.identity.resolveHandle") return {.body = R"({"did":"did:plc:alice"})"};
        if (r.host == "plc.test" || r.path == "/.well-known/did.json") return {.body = didDocument.dump()};
        if (r.path == "/xrpc/com.atproto.server.createSession")
            return {.body = nlohmann::json{{"did", "did:plc:alice"},
                                           {"handle", "alice.test"},
                                           {"accessJwt", "jwt-" + std::to_string(++jwtCount)}}
                                .dump()};
        if (r.path == "/xrpc/com.atproto.server.describeServer") {
            nlohmann::json description{{"did", "did:web:pds.test"},
                                       {"availableUserDomains", {".pds.test"}},
                                       {"inviteCodeRequired", true},
                                       {"links", nlohmann::json::object()},
                                       {"contact", nlohmann::json::object()}};
            if (advertisedBlobLimit) description["blobUploadLimit"] = *advertisedBlobLimit;
            return {.body = description.dump()};
        }
        // The reference server's body check, by Content-Length, before the handler runs.
        if (r.path == "/xrpc/com.atproto.repo.uploadBlob" && r.body.size() > blobLimit)
            return {.status = 413, .body = R"({"error":"PayloadTooLarge","message":"request entity too large"})"};
        if (r.path == "/xrpc/com.atproto.repo.uploadBlob" || r.path == "/xrpc/com.atproto.repo.createRecord")
            if (auto refusal = tokenRefusal(r)) return *refusal;
        if (r.path == "/xrpc/com.atproto.repo.uploadBlob") {
            const std::string ref =
                "bafk" + std::to_string(std::hash<std::string>{}(r.body)) + "s" + std::to_string(r.body.size());
            const std::string mime = sniffedType(r.body).value_or(r.header("Content-Type"));
            blobs[ref] = {mime, r.body.size()};
            return {
                .body =
                    nlohmann::json{
                        {"blob",
                         {{"$type", "blob"}, {"ref", {{"$link", ref}}}, {"mimeType", mime}, {"size", r.body.size()}}}}
                        .dump()};
        }
        if (r.path == "/xrpc/com.atproto.repo.createRecord") {
            auto body = nlohmann::json::parse(r.body);
            if (body["collection"] == "app.bsky.feed.post")
                if (auto refusal = feedPostRefusal(body["record"]))
                    return {.status = 400,
                            .body = nlohmann::json{{"error", "InvalidRequest"},
                                                   {"message", "Invalid app.bsky.feed.post record: " + *refusal}}
                                        .dump()};
            if (auto refusal = blobRefusal(body["record"])) return *refusal;
            return {.body = nlohmann::json{{"uri", "at://did:plc:alice/" + body["collection"].get<std::string>() +
                                                       "/3krec" + std::to_string(++recordCount)},
                                           {"cid", "cid" + std::to_string(recordCount)}}
                                .dump()};
        }
        return {.status = 404, .body = R"({"error":"NotFound"})"};
    }

    void signUp(const std::string& handle = "alice.test") {
        ASSERT_FALSE(social->saveCredentials(handle, kTestPassword));
    }

    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) out.push_back(r.host + r.path);
        return out;
    }
};

}  // namespace tavrel::testing
