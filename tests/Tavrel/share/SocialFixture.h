#pragma once
// A PDS, an AppView and a PLC directory on the loopback HTTPS server, and a client signed up
// against them with a file keychain in the case's artefact folder.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "LoopbackServer.h"
#include "Tavrel/share/TRSocial.h"
#include "platform/defaults/Settings.h"
#include "platform/keychain/Keychain.h"
#include "platform/log/Log.h"

namespace tavrel::testing {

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
    std::unique_ptr<share::TRSocial> social = std::make_unique<share::TRSocial>(hosts, http, *keychain, settings);
    log::Capture console;

    // Replies by path; what is not listed gets the PDS's usual answer.
    std::map<std::string, std::function<Reply(const RecordedRequest&)>> overrides;
    nlohmann::json didDocument = {
        {"id", "did:plc:alice"},
        {"service",
         {{{"id", "#atproto_pds"}, {"type", "AtprotoPersonalDataServer"}, {"serviceEndpoint", "https://pds.test/"}}}}};
    int jwtCount = 0, recordCount = 0;

    void SetUp() override {
        server.setHandler([this](const RecordedRequest& r) { return answer(r); });
    }

    void TearDown() override {
        // What a developer greps for the password: the console and the requests.
        std::ofstream(folder / "console.log") << console.text();
    }

    Reply answer(const RecordedRequest& r) {
        if (auto it = overrides.find(r.path); it != overrides.end()) return it->second(r);
        if (r.path == "/xrpc/com.atproto.identity.resolveHandle") return {.body = R"({"did":"did:plc:alice"})"};
        if (r.host == "plc.test" || r.path == "/.well-known/did.json") return {.body = didDocument.dump()};
        if (r.path == "/xrpc/com.atproto.server.createSession")
            return {.body = nlohmann::json{{"did", "did:plc:alice"},
                                           {"handle", "alice.test"},
                                           {"accessJwt", "jwt-" + std::to_string(++jwtCount)}}
                                .dump()};
        if (r.path == "/xrpc/com.atproto.repo.uploadBlob")
            return {.body = nlohmann::json{{"blob",
                                            {{"$type", "blob"},
                                             {"ref", {{"$link", "bafk" + std::to_string(r.body.size())}}},
                                             {"mimeType", r.header("Content-Type")},
                                             {"size", r.body.size()}}}}
                                .dump()};
        if (r.path == "/xrpc/com.atproto.repo.createRecord") {
            auto body = nlohmann::json::parse(r.body);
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
