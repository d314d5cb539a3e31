/*
 * Runs the social client against a recording test server and checks its requests, its stored
 * credentials and its failure values. Signing in goes from the AppView, which resolves a handle to
 * a DID, to the DID document, which names the PDS, and ends with createSession there; the
 * resulting session is cached until a sign-out or a 401 on its token. Tests usually call signUp()
 * first, shape replies through didDocument or the overrides map, and then read the request log,
 * which keeps growing for the length of a test.
 */
#include "SocialFixture.h"

using namespace tavrel;
using namespace tavrel::testing;
using share::SocialFailure;

namespace {

// Refuses every store, as a locked keyring does.
struct RefusingKeychain : keychain::Keychain {
    // Not owned: the wrapped keychain has to live longer than this wrapper.
    keychain::Keychain& inner;
    explicit RefusingKeychain(keychain::Keychain& k) : inner(k) {}
    // Reports the refusal and leaves inner as it was, while reads and removals still go through to
    // it.
    bool store(const std::string&, const std::string&, const std::string&) override { return false; }
    std::optional<std::string> read(const std::string& s, const std::string& a) override { return inner.read(s, a); }
    void remove(const std::string& s, const std::string& a) override { inner.remove(s, a); }
    std::string location() const override { return "refusing"; }
};

const std::string kService(share::TRSocial::kKeychainService);

}  // namespace

TEST_F(SocialFixture, CredentialsAreNormalisedReplacedOnlyWholeAndSignOutTouchesOnlyTheCurrentHandle) {
    // An empty result means that the credentials were saved. Trimming, dropping both @ signs and
    // lowercasing turn the handle into "alice.bsky", and the password is stored without its outer
    // spaces.
    ASSERT_FALSE(social->saveCredentials(" @Al@ice.Bsky \n", "  first  "));
    EXPECT_EQ(social->storedHandle(), "alice.bsky");
    EXPECT_TRUE(keychain->read(kService, "alice.bsky") == "first");

    // A blank password is refused and nothing changes.
    EXPECT_EQ(social->saveCredentials("bob.bsky", " \t\n"), SocialFailure::badCredentials());
    // The handle is empty after normalising, which is refused even though the password is fine.
    EXPECT_EQ(social->saveCredentials("  @ ", "pw"), SocialFailure::badCredentials());
    EXPECT_EQ(social->storedHandle(), "alice.bsky");
    EXPECT_TRUE(keychain->read(kService, "alice.bsky") == "first");

    // A keychain that refuses the store keeps the old password and the old handle.
    RefusingKeychain refusing(*keychain);
    // Shares settings and the real keychain with social, so a lost or overwritten item would show
    // in the read below.
    share::TRSocial refused(hosts, http, refusing, settings);
    EXPECT_EQ(refused.saveCredentials("alice.bsky", "second"), SocialFailure::server("keychain refused the password"));
    EXPECT_TRUE(keychain->read(kService, "alice.bsky") == "first");

    // A second handle leaves the first one's item; signing out removes only the current one's.
    ASSERT_FALSE(social->saveCredentials("carol.bsky", "third"));
    EXPECT_TRUE(keychain->read(kService, "alice.bsky") == "first");
    // Removes the item of the current handle, carol.bsky, and forgets that handle; alice.bsky was
    // replaced as the current one but keeps its item.
    social->signOut();
    EXPECT_FALSE(social->isSignedIn());
    EXPECT_FALSE(keychain->read(kService, "carol.bsky"));
    EXPECT_TRUE(keychain->read(kService, "alice.bsky") == "first");
    EXPECT_EQ(social->session().failure(), SocialFailure::notSignedIn());
    // Everything in this test is local, including the session() call, which stops for want of a
    // handle.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(SocialFixture, SignInResolvesTheHandleFindsThePDSAndSendsThePasswordOnlyThere) {
    signUp();
    auto session = social->session();
    ASSERT_TRUE(session) << session.failure().description();
    EXPECT_EQ(*session, (share::SocialSession{"did:plc:alice", "alice.test", "https://pds.test", "jwt-1"}));
    EXPECT_EQ(paths(),
              (std::vector<std::string>{"appview.test/xrpc/com.atproto.identity.resolveHandle",
                                        "plc.test/did:plc:alice", "pds.test/xrpc/com.atproto.server.createSession"}));
    const auto requests = server.requests();
    EXPECT_EQ(requests[0].query.find("handle")->second, "alice.test");
    for (size_t i = 0; i < requests.size(); ++i) {
        const bool carries = requests[i].body.find(kTestPassword) != std::string::npos;
        // Index 2 is createSession at the PDS. The comparison fails if the password is absent
        // there, and also if it appears in either earlier request.
        EXPECT_EQ(carries, i == 2) << requests[i].path;
        EXPECT_EQ(requests[i].header("Accept"), "application/json");
    }
    EXPECT_EQ(console.text().find(kTestPassword), std::string::npos);
    // Cached: no second round.
    EXPECT_TRUE(social->session());
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(SocialFixture, TheHandleIsEncodedAsOneQueryValue) {
    // Unencoded, this handle would split at & into two parameters and its + would be read as a
    // space.
    signUp("a&b=c+d.test");
    social->session();
    ASSERT_FALSE(server.requests().empty());
    const auto r = server.requests()[0];  // a copy: requests() returns by value
    EXPECT_EQ(r.query.size(), 1u);
    EXPECT_EQ(r.query.find("handle")->second, "a&b=c+d.test");
}

// A DID given as the handle leaves nothing to resolve: the document is fetched at once, and the
// DID serves as the login identifier.
TEST_F(SocialFixture, ADIDHandleSkipsTheAppViewAndIsTheIdentifier) {
    signUp("did:plc:alice");
    ASSERT_TRUE(social->session());
    EXPECT_EQ(paths(),
              (std::vector<std::string>{"plc.test/did:plc:alice", "pds.test/xrpc/com.atproto.server.createSession"}));
    EXPECT_EQ(nlohmann::json::parse(server.requests()[1].body)["identifier"], "did:plc:alice");
}

TEST_F(SocialFixture, TheDIDDocumentNamesThePDSOrTheSignInStopsBeforeThePassword) {
    struct Case {
        const char* name;
        nlohmann::json services;
        std::optional<std::string> pds;  // none: fails with `failure`
        // Used by the rows that give no text of their own, which are those without a usable PDS
        // entry.
        std::string failure = "no PDS in the DID document";
    };
    // Takes json for the endpoint so that one row can use a number where text is expected.
    auto pds = [](const char* id, nlohmann::json endpoint) {
        return nlohmann::json{{"id", id}, {"serviceEndpoint", endpoint}};
    };
    // Order matters in these lists: the first entry with the exact id #atproto_pds is taken, and
    // if its endpoint is a number the next entry is not tried. An address that is found must be
    // https and free of user info; its trailing slashes are removed.
    const Case cases[] = {
        {"two pds entries: the first",
         {pds("#atproto_pds", "https://pds.test"), pds("#atproto_pds", "https://pds2.test")},
         "https://pds.test"},
        {"other ids are skipped",
         {pds("#atproto_labeler", "https://x.test"), pds("#atproto_pds", "https://pds2.test")},
         "https://pds2.test"},
        {"trailing slashes go", {pds("#atproto_pds", "https://pds.test//")}, "https://pds.test"},
        {"a first entry without text fails",
         {pds("#atproto_pds", 7), pds("#atproto_pds", "https://pds2.test")},
         std::nullopt},
        {"one element not an object", {pds("#atproto_pds", "https://pds.test"), 3}, std::nullopt},
        {"no pds entry", {pds("#other", "https://pds.test")}, std::nullopt},
        {"ids are case-sensitive", {pds("#ATPROTO_PDS", "https://pds.test")}, std::nullopt},
        {"http",
         {pds("#atproto_pds", "http://pds.test")},
         std::nullopt,
         "the PDS in the DID document is not an https address"},
        {"ftp",
         {pds("#atproto_pds", "ftp://pds.test")},
         std::nullopt,
         "the PDS in the DID document is not an https address"},
        {"file",
         {pds("#atproto_pds", "file:///etc")},
         std::nullopt,
         "the PDS in the DID document is not an https address"},
        {"user info",
         {pds("#atproto_pds", "https://evil.test@pds.test")},
         std::nullopt,
         "the PDS in the DID document is not an https address"},
    };
    signUp();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        didDocument["service"] = c.services;
        // The log still holds the requests of earlier rows, so this row is judged by the
        // difference.
        const size_t before = server.requests().size();
        auto session = social->session();
        const auto requests = server.requests();
        // Resolution, document and createSession make three; a rejected document leaves it at two,
        // before the password is sent.
        const bool signedIn = requests.size() == before + 3;
        EXPECT_EQ(signedIn, c.pds.has_value());
        if (c.pds) {
            ASSERT_TRUE(session);
            EXPECT_EQ(session->pds, *c.pds);
            EXPECT_EQ(requests.back().host, c.pds->substr(8));
            // Clears the cached session, which would otherwise answer the next row without any
            // request.
            social->signOut();
            signUp();
        } else {
            EXPECT_EQ(session.failure(), SocialFailure::server(c.failure));
            EXPECT_EQ(requests.size(), before + 2);  // resolution and document; no password sent
        }
    }
    didDocument["service"] = "not a list";
    EXPECT_EQ(social->session().failure(), SocialFailure::server("no PDS in the DID document"));
}

TEST_F(SocialFixture, ADidWebDocumentComesOnlyFromTheHostItNames) {
    signUp("did:web:did.test");
    ASSERT_TRUE(social->session());
    // The host comes out of the DID itself, so the first request already goes to did.test and not
    // to the AppView.
    EXPECT_EQ(paths().front(), "did.test/.well-known/did.json");
    // DIDs the AppView might answer with: only a host name and a %3A port pass.
    social->signOut();
    signUp();
    std::string answered;
    // Reads answered through a reference at the time of each request, so assigning a new DID
    // changes the next reply.
    overrides["/xrpc/com.atproto.identity.resolveHandle"] = [&](const RecordedRequest&) {
        return Reply{.body = nlohmann::json{{"did", answered}}.dump()};
    };
    // These carry user info, a path, a fragment, a port beyond 65535, no host, an encoded slash,
    // and dot segments. None may lead to a document request.
    for (const char* did : {"did:web:evil.test@did.test", "did:web:did.test/path", "did:web:did.test#frag",
                            "did:web:did.test%3A99999", "did:web:", "did:web:did.test%2Fx", "did:plc:a/../b"}) {
        SCOPED_TRACE(did);
        answered = did;
        const size_t before = server.requests().size();
        EXPECT_EQ(social->session().failure(), SocialFailure::server("no PDS in the DID document"));
        EXPECT_EQ(server.requests().size(), before + 1);  // the resolution only
    }
    // The encoded port 443 is within range, so this DID is accepted and the sign-in ends at the
    // PDS.
    answered = "did:web:did.test%3A443";
    EXPECT_TRUE(social->session());
    EXPECT_EQ(server.requests().back().host, "pds.test");
}

TEST_F(SocialFixture, RefusalsCarryTheServersWordsCutAndCleaned) {
    struct Case {
        const char* body;
        std::string message;
    };
    // The message is preferred, then the error name, then the bare status. A field counts only if
    // it is a string, so the 7 is passed over. Control characters are removed, but the printable
    // rest of an escape sequence stays.
    const Case cases[] = {
        {R"({"error":"InvalidRequest","message":"Handle too long"})", "Handle too long"},
        {R"({"error":"InvalidRequest"})", "InvalidRequest"},
        {R"({"message":7,"error":"Only this"})", "Only this"},
        {R"({"other":"x"})", "http 400"},
        {"<html>not json</html>", "http 400"},
        {R"(["message"])", "http 400"},
        {R"({"message":"line\r\nbreak\u001b[1m"})", "linebreak[1m"},
    };
    signUp();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // Replaces the handler of the row before; as a refusal leaves no session cached, session()
        // asks the server again each time.
        overrides["/xrpc/com.atproto.server.createSession"] = [&](const RecordedRequest&) {
            return Reply{.status = 400, .body = c.body};
        };
        EXPECT_EQ(social->session().failure(), SocialFailure::server(c.message));
    }
    overrides["/xrpc/com.atproto.server.createSession"] = [](const RecordedRequest&) {
        return Reply{.status = 400, .body = nlohmann::json{{"message", std::string(1000, 'm')}}.dump()};
    };
    // The 1000 letters are cut to exactly 300.
    EXPECT_EQ(social->session().failure().message.size(), 300u);
    // A session reply without a token is a bad login; one over 1 MB fails whole.
    overrides["/xrpc/com.atproto.server.createSession"] = [](const RecordedRequest&) {
        return Reply{.body = R"({"did":"did:plc:alice"})"};
    };
    EXPECT_EQ(social->session().failure(), SocialFailure::badCredentials());
    overrides["/xrpc/com.atproto.server.createSession"] = [](const RecordedRequest&) {
        // Twice the 1 MB limit. Only the kind of the failure is compared, not its text.
        return Reply{.streamedBytes = 2'000'000};
    };
    EXPECT_EQ(social->session().failure().kind, SocialFailure::Kind::server);
    EXPECT_FALSE(social->cachedSessionForTesting());
}

TEST_F(SocialFixture, A401ClearsOnlyTheSessionThatCarriedItsToken) {
    signUp();
    auto first = social->session();
    ASSERT_TRUE(first);
    overrides["/xrpc/com.atproto.repo.createRecord"] = [](const RecordedRequest&) {
        return Reply{.status = 401, .body = R"({"error":"ExpiredToken"})"};
    };
    // A request with an older token than the cached one leaves the cache alone.
    share::SocialSession stale = first.value();
    stale.jwt = "jwt-old";
    EXPECT_EQ(social->createRecord("x.y.z", {}, stale).failure(), SocialFailure::badCredentials());
    // The refused token was jwt-old while the cache holds jwt-1, so the cached session survives.
    EXPECT_TRUE(social->cachedSessionForTesting());
    // The cached token's own 401 empties it, and the next session() signs in again.
    EXPECT_EQ(social->createRecord("x.y.z", {}, first.value()).failure(), SocialFailure::badCredentials());
    EXPECT_FALSE(social->cachedSessionForTesting());
    auto second = social->session();
    ASSERT_TRUE(second);
    // The second token issued in this test: the two refused createRecord calls did not sign in by
    // themselves.
    EXPECT_EQ(second->jwt, "jwt-2");
}

TEST_F(SocialFixture, NoAnswerIsOffline) {
    signUp();
    // Must be changed before the client below is constructed from hosts. The .invalid domain is
    // reserved, so the lookup fails.
    hosts.appViewBase = "https://nowhere.invalid";
    share::TRSocial unreachable(hosts, http, *keychain, settings);
    EXPECT_EQ(unreachable.session().failure(), SocialFailure::offline());
}

TEST(SocialValues, FailureTextsAndMIMETypes) {
    // Counted in units of 1000 bytes and truncated, so 1500999 bytes read as 1500 kB.
    EXPECT_EQ(SocialFailure::previewTooBig(1'500'999).description(),
              "preview is 1500 kB \xe2\x80\x94 bluesky embeds it, keep it under 1 MB");
    EXPECT_EQ(SocialFailure::previewTooBig(1'500'999).shortLabel(), "too big");
    // Cut after 28 characters without looking for a word boundary.
    EXPECT_EQ(SocialFailure::server("a server message that runs well past the limit").shortLabel(),
              "a server message that runs w");
    EXPECT_EQ(SocialFailure::notSignedIn().description(), "sign in to bluesky first");
    EXPECT_EQ(SocialFailure::badCredentials().shortLabel(), "bad login");
    EXPECT_EQ(SocialFailure::offline().description(), "no connection");
    // Upper-case extensions match too; no extension and an unlisted one such as aiff both give the
    // generic type.
    const std::pair<const char*, const char*> types[] = {
        {"a/PIC.JPG", "image/jpeg"},           {"clip.MOV", "video/quicktime"},
        {"noext", "application/octet-stream"}, {"x.aiff", "application/octet-stream"},
        {"m.usdz", "model/vnd.usdz+zip"},      {"s.m4a", "audio/mp4"},
    };
    for (const auto& [file, type] : types) EXPECT_EQ(share::mimeType(file), type) << file;
    // Converts each listed kind to its raw text and back, so two kinds sharing one text would fail
    // here.
    for (auto kind : {share::DropKind::audio, share::DropKind::image, share::DropKind::video, share::DropKind::stereo,
                      share::DropKind::depth, share::DropKind::model})
        EXPECT_EQ(share::dropKindFromRaw(share::rawValue(kind)), kind);
    // The raw text has to match in case as well, so a capital A gives no kind.
    EXPECT_FALSE(share::dropKindFromRaw("Audio"));
    EXPECT_EQ(share::kindLabel(share::DropKind::stereo), "3D \xc2\xb7 stereo");
}
