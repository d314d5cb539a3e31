/*
 * Drives the social client against a recording test server and pins what it sends, in what order,
 * and how refusals are worded. A full sign-in is three requests: the AppView resolves the handle
 * to a DID, the DID document names the PDS, and createSession there trades the app password for a
 * token, which is then cached. A typical test calls signUp() to set the credentials, bends a reply
 * through didDocument or the path-keyed overrides map, then calls session() or createRecord(). The
 * request log grows through a whole test, so later checks count from a size taken just before the
 * call.
 */
#include <ctime>
#include <future>

#include "SocialFixture.h"
#include "platform/dispatch/MainQueue.h"

using namespace tavrel;
using namespace tavrel::testing;
using share::SocialFailure;

namespace {

// Refuses every store, as a locked keyring does.
struct RefusingKeychain : keychain::Keychain {
    // Held by reference, so the wrapped keychain must outlive this object.
    keychain::Keychain& inner;
    explicit RefusingKeychain(keychain::Keychain& k) : inner(k) {}
    // Returns false without touching inner, so an item stored earlier can still be read and
    // compared after the refusal.
    bool store(const std::string&, const std::string&, const std::string&) override { return false; }
    std::optional<std::string> read(const std::string& s, const std::string& a) override { return inner.read(s, a); }
    void remove(const std::string& s, const std::string& a) override { inner.remove(s, a); }
    std::string location() const override { return "refusing"; }
};

const std::string kService(share::TRSocial::kKeychainService);

}  // namespace

TEST_F(SocialFixture, CredentialsAreNormalisedReplacedOnlyWholeAndSignOutTouchesOnlyTheCurrentHandle) {
    ASSERT_FALSE(social->saveCredentials(" @Al@ice.Bsky \n", "  first  "));
    EXPECT_EQ(social->storedHandle(), "alice.bsky");
    // Comparing inside EXPECT_TRUE keeps the stored password out of the failure output, which
    // EXPECT_EQ would print.
    EXPECT_TRUE(keychain->read(kService, "alice.bsky") == "first");

    // A blank password is refused and nothing changes.
    EXPECT_EQ(social->saveCredentials("bob.bsky", " \t\n"), SocialFailure::badCredentials());
    // Nothing is left of this handle once the spaces and the @ are gone, so it is refused like a
    // blank password.
    EXPECT_EQ(social->saveCredentials("  @ ", "pw"), SocialFailure::badCredentials());
    EXPECT_EQ(social->storedHandle(), "alice.bsky");
    EXPECT_TRUE(keychain->read(kService, "alice.bsky") == "first");

    // A keychain that refuses the store keeps the old password and the old handle.
    RefusingKeychain refusing(*keychain);
    // A second client over the same settings and the same underlying keychain, so the item saved
    // through social is the one at stake here.
    share::TRSocial refused(hosts, http, refusing, settings, dispatch::mainQueue());
    EXPECT_EQ(refused.saveCredentials("alice.bsky", "second"), SocialFailure::server("keychain refused the password"));
    EXPECT_TRUE(keychain->read(kService, "alice.bsky") == "first");

    // A second handle leaves the first one's item; signing out removes only the current one's.
    ASSERT_FALSE(social->saveCredentials("carol.bsky", "third"));
    EXPECT_TRUE(keychain->read(kService, "alice.bsky") == "first");
    social->signOut();
    EXPECT_FALSE(social->isSignedIn());
    EXPECT_FALSE(keychain->read(kService, "carol.bsky"));
    EXPECT_TRUE(keychain->read(kService, "alice.bsky") == "first");
    // With no current handle session() fails before it reaches the network; the empty request log
    // below also shows that saving and signing out are purely local.
    EXPECT_EQ(social->session().failure(), SocialFailure::notSignedIn());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(SocialFixture, SignInResolvesTheHandleFindsThePDSAndSendsThePasswordOnlyThere) {
    signUp();
    auto session = social->session();
    ASSERT_TRUE(session) << session.failure().description();
    // The PDS address comes from the DID document, and jwt-1 is the first token the test server
    // hands out.
    EXPECT_EQ(*session, (share::SocialSession{"did:plc:alice", "alice.test", "https://pds.test", "jwt-1"}));
    EXPECT_EQ(paths(),
              (std::vector<std::string>{"appview.test/xrpc/com.atproto.identity.resolveHandle",
                                        "plc.test/did:plc:alice", "pds.test/xrpc/com.atproto.server.createSession"}));
    const auto requests = server.requests();
    EXPECT_EQ(requests[0].query.find("handle")->second, "alice.test");
    for (size_t i = 0; i < requests.size(); ++i) {
        const bool carries = requests[i].body.find(kTestPassword) != std::string::npos;
        // Checks both directions: the password must be in the third request, createSession, and
        // must be absent from the first two.
        EXPECT_EQ(carries, i == 2) << requests[i].path;
        EXPECT_EQ(requests[i].header("Accept"), "application/json");
    }
    // The password must not reach the log either.
    EXPECT_EQ(console.text().find(kTestPassword), std::string::npos);
    // Cached: no second round.
    EXPECT_TRUE(social->session());
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(SocialFixture, TheHandleIsEncodedAsOneQueryValue) {
    // Each special character would break an unencoded query: & would start a second parameter, =
    // would split name from value, and + would decode to a space. One parameter with the exact
    // text back proves the encoding.
    signUp("a&b=c+d.test");
    // The outcome of the sign-in does not matter here; the first request is all that is examined.
    social->session();
    ASSERT_FALSE(server.requests().empty());
    const auto r = server.requests()[0];  // a copy: requests() returns by value
    EXPECT_EQ(r.query.size(), 1u);
    EXPECT_EQ(r.query.find("handle")->second, "a&b=c+d.test");
}

// A handle that is already a DID needs no resolution, so the sign-in takes two requests instead of
// three, and the DID itself is sent as the login identifier.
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
        // The default covers the rows where no usable entry is found; rows whose address is found
        // but refused spell out their own text.
        std::string failure = "no PDS in the DID document";
    };
    // The endpoint is a json value, not a string, so that a row can pass the number 7. Each inner
    // pair starts with a string, which makes nlohmann::json build an object from the list.
    auto pds = [](const char* id, nlohmann::json endpoint) {
        return nlohmann::json{{"id", id}, {"serviceEndpoint", endpoint}};
    };
    // The first entry whose id is exactly #atproto_pds decides. If its endpoint is not text the
    // search does not go on to the second entry, and a single element that is not an object spoils
    // the whole list, even after a good one.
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
        const size_t before = server.requests().size();
        auto session = social->session();
        const auto requests = server.requests();
        // Three new requests mean that createSession was reached, and with it the password was
        // sent; a document that is turned down stops the count at two.
        const bool signedIn = requests.size() == before + 3;
        EXPECT_EQ(signedIn, c.pds.has_value());
        if (c.pds) {
            ASSERT_TRUE(session);
            EXPECT_EQ(session->pds, *c.pds);
            EXPECT_EQ(requests.back().host, c.pds->substr(8));
            // Without the sign-out the next row would get the cached session and send no request
            // at all. Failed rows cache nothing, so they need no reset and keep using the same
            // credentials.
            social->signOut();
            signUp();
        } else {
            EXPECT_EQ(session.failure(), SocialFailure::server(c.failure));
            EXPECT_EQ(requests.size(), before + 2);  // resolution and document; no password sent
        }
    }
    // A service field that is not an array counts as having no PDS, rather than as a parse error.
    didDocument["service"] = "not a list";
    EXPECT_EQ(social->session().failure(), SocialFailure::server("no PDS in the DID document"));
}

TEST_F(SocialFixture, ADidWebDocumentComesOnlyFromTheHostItNames) {
    // For did:web the host is part of the DID, so the document is fetched from that host's
    // well-known path and neither the AppView nor the PLC directory is asked first.
    signUp("did:web:did.test");
    ASSERT_TRUE(social->session());
    EXPECT_EQ(paths().front(), "did.test/.well-known/did.json");
    // DIDs the AppView might answer with: only a host name and a %3A port pass.
    social->signOut();
    signUp();
    std::string answered;
    // Captures answered by reference, so the loop changes the reply by assigning to it.
    overrides["/xrpc/com.atproto.identity.resolveHandle"] = [&](const RecordedRequest&) {
        return Reply{.body = nlohmann::json{{"did", answered}}.dump()};
    };
    // Each of these would bring something other than a plain host and port into the document's
    // URL: user info, a path, a fragment, a port above 65535, an empty host, an encoded slash, and
    // dot segments in a did:plc.
    for (const char* did : {"did:web:evil.test@did.test", "did:web:did.test/path", "did:web:did.test#frag",
                            "did:web:did.test%3A99999", "did:web:", "did:web:did.test%2Fx", "did:plc:a/../b"}) {
        SCOPED_TRACE(did);
        answered = did;
        const size_t before = server.requests().size();
        EXPECT_EQ(social->session().failure(), SocialFailure::server("no PDS in the DID document"));
        EXPECT_EQ(server.requests().size(), before + 1);  // the resolution only
    }
    // %3A is an encoded colon, so this names did.test with port 443, and the sign-in runs through
    // to the PDS.
    answered = "did:web:did.test%3A443";
    EXPECT_TRUE(social->session());
    EXPECT_EQ(server.requests().back().host, "pds.test");
}

TEST_F(SocialFixture, RefusalsCarryTheServersWordsCutAndCleaned) {
    struct Case {
        const char* body;
        std::string message;
    };
    // The expected text is the message followed by the error name in brackets. Equal texts are not
    // doubled, a field that is not a string is ignored, and a body that yields neither falls back
    // to the status. Control characters are dropped one by one, so the escape sequence loses its
    // ESC but keeps the printable "[1m".
    const Case cases[] = {
        {R"({"error":"InvalidRequest","message":"Handle too long"})", "Handle too long (InvalidRequest)"},
        {R"({"error":"InvalidRequest"})", "InvalidRequest"},
        {R"({"error":"Same","message":"Same"})", "Same"},
        {R"({"message":7,"error":"Only this"})", "Only this"},
        {R"({"other":"x"})", "http 400"},
        {"<html>not json</html>", "http 400"},
        {R"(["message"])", "http 400"},
        {R"({"message":"line\r\nbreak\u001b[1m","error":"Bad\nName"})", "linebreak[1m (BadName)"},
    };
    signUp();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // Assigning to the same key replaces the previous row's handler. A refused sign-in caches
        // nothing, so each session() call gets as far as createSession again.
        overrides["/xrpc/com.atproto.server.createSession"] = [&](const RecordedRequest&) {
            return Reply{.status = 400, .body = c.body};
        };
        EXPECT_EQ(social->session().failure(), SocialFailure::server(c.message));
    }
    // The name keeps its place when the message is long; the whole stays within 300 characters.
    overrides["/xrpc/com.atproto.server.createSession"] = [](const RecordedRequest&) {
        return Reply{.status = 400,
                     .body = nlohmann::json{{"error", "TooLong"}, {"message", std::string(1000, 'm')}}.dump()};
    };
    const std::string longWords = social->session().failure().message;
    EXPECT_EQ(longWords.size(), 300u);
    // The suffix " (TooLong)" is 10 characters, so the message is cut to 290 of its 1000 letters
    // and the name starts at offset 290.
    EXPECT_EQ(longWords.substr(290), " (TooLong)");
    // A session reply without a token is a bad login; one over 1 MB fails whole.
    overrides["/xrpc/com.atproto.server.createSession"] = [](const RecordedRequest&) {
        return Reply{.body = R"({"did":"did:plc:alice"})"};
    };
    EXPECT_EQ(social->session().failure(), SocialFailure::badCredentials());
    overrides["/xrpc/com.atproto.server.createSession"] = [](const RecordedRequest&) {
        return Reply{.streamedBytes = 2'000'000};
    };
    // Only the kind is compared, as the wording for an oversized reply is not pinned here.
    EXPECT_EQ(social->session().failure().kind, SocialFailure::Kind::server);
    // None of the refusals above may leave a session behind.
    EXPECT_FALSE(social->cachedSessionForTesting());
}

TEST_F(SocialFixture, ARateLimitSaysWhenItLifts) {
    // As the reference server's rate limiter answers: the reset in seconds since 1970.
    signUp();
    // An absolute time five minutes ahead, not a number of seconds to wait.
    const std::int64_t reset = std::int64_t(std::time(nullptr)) + 300;
    overrides["/xrpc/com.atproto.server.createSession"] = [&](const RecordedRequest&) {
        return Reply{.status = 429,
                     .body = R"({"error":"RateLimitExceeded","message":"Rate Limit Exceeded"})",
                     .headers = {{"RateLimit-Limit", "30"},
                                 {"RateLimit-Reset", std::to_string(reset)},
                                 {"RateLimit-Remaining", "0"},
                                 {"RateLimit-Policy", "30;w=300"}}};
    };
    const SocialFailure limited = social->session().failure();
    EXPECT_EQ(limited, SocialFailure::server("Rate Limit Exceeded (RateLimitExceeded)", reset));
    // rfind with position 0 matches only at the start, so this is a prefix test; the time that
    // follows changes with each run and is left unchecked. The three escaped bytes are a dash in
    // UTF-8.
    EXPECT_EQ(limited.description().rfind("Rate Limit Exceeded (RateLimitExceeded) \xe2\x80\x94 try again after ", 0),
              0u)
        << limited.description();
    // Without a readable reset, the words alone.
    overrides["/xrpc/com.atproto.server.createSession"] = [&](const RecordedRequest&) {
        return Reply{
            .status = 429, .body = R"({"error":"RateLimitExceeded"})", .headers = {{"RateLimit-Reset", "soon"}}};
    };
    EXPECT_EQ(social->session().failure(), SocialFailure::server("RateLimitExceeded"));
}

TEST_F(SocialFixture, AResolverReplyWithoutADIDIsTheServersFaultNotTheLogins) {
    std::string deep;
    // Builds well-formed JSON with 40 objects inside one another and the DID in the innermost. The
    // outermost "did" is therefore an object and not a string.
    for (int i = 0; i < 40; ++i) deep += R"({"did":)";
    deep += R"("did:plc:alice")" + std::string(40, '}');
    const std::pair<const char*, std::string> cases[] = {
        {"an HTML page", "<html><body>resolver</body></html>"},
        {"JSON nested too deep", deep},
        {"an object without a DID", R"({"handle":"alice.test"})"},
    };
    signUp();
    for (const auto& [name, body] : cases) {
        SCOPED_TRACE(name);
        overrides["/xrpc/com.atproto.identity.resolveHandle"] = [&](const RecordedRequest&) {
            // The content type is text/html for all three rows, including the two with JSON
            // bodies.
            return Reply{.body = body, .contentType = "text/html"};
        };
        // The failure is of the server kind, so the user is not told that the login is wrong when
        // the resolver is at fault.
        EXPECT_EQ(social->session().failure(), SocialFailure::server("the handle resolver answered without a DID"));
    }
    EXPECT_EQ(paths().size(), 3u);  // nothing past the resolver; no password sent
}

TEST_F(SocialFixture, ARefusedTokenSignsInAgainAndTheRequestGoesOnceMore) {
    struct Case {
        const char* name;
        int status;
        const char* body;
    };
    // The reference PDS says 400; an AppView in front of it says 401.
    const Case cases[] = {
        {"400 ExpiredToken", 400, R"({"error":"ExpiredToken","message":"Token has expired"})"},
        {"400 InvalidToken", 400, R"({"error":"InvalidToken","message":"Token could not be verified"})"},
        {"401 ExpiredToken", 401, R"({"error":"ExpiredToken","message":"Token has expired"})"},
    };
    signUp();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Signs in on the first pass; later passes get the cached session, whose token the
        // previous pass's retry obtained.
        auto before = social->session();
        ASSERT_TRUE(before);
        const std::string refusedToken = before->jwt;
        // Refuses just the token held at the start of this pass and lets a newer one through. The
        // handler refers to locals of the pass, so it is replaced on each turn and erased after
        // the loop.
        overrides["/xrpc/com.atproto.repo.createRecord"] = [&](const RecordedRequest& r) {
            if (r.header("Authorization") == "Bearer " + refusedToken) return Reply{.status = c.status, .body = c.body};
            return usualAnswer(r);
        };
        const size_t first = server.requests().size();
        auto created = social->createRecord("x.y.z", {{"k", 1}}, before.value());
        ASSERT_TRUE(created) << created.failure().description();
        const auto requests = server.requests();
        // Five requests: the refused createRecord, the three of a new sign-in, and the repeated
        // createRecord. The ASSERT guards the indexing up to first + 4 below.
        ASSERT_EQ(requests.size() - first, 5u);
        EXPECT_EQ(requests[first + 1].path, "/xrpc/com.atproto.identity.resolveHandle");
        EXPECT_EQ(requests[first + 3].path, "/xrpc/com.atproto.server.createSession");
        EXPECT_EQ(requests[first + 4].header("Authorization"), "Bearer jwt-" + std::to_string(jwtCount));
        // The repeat must carry the same body as the refused request; only the token differs.
        EXPECT_EQ(requests[first + 4].body, requests[first].body);
        EXPECT_EQ(social->cachedSessionForTesting()->jwt, "jwt-" + std::to_string(jwtCount));
    }
    // A server that refuses every token gets one more try, not a loop.
    overrides.erase("/xrpc/com.atproto.repo.createRecord");
    overrides["/xrpc/com.atproto.server.createSession"] = [&](const RecordedRequest& r) {
        // The usual answer has to run first: it issues the token, and jwtCount then names that
        // one. Marking it as expired before the reply goes out means that no token from here on is
        // accepted.
        Reply reply = usualAnswer(r);
        expiredTokens.insert("jwt-" + std::to_string(jwtCount));
        return reply;
    };
    // Drops the good token cached by the loop, so that the next session() has to sign in through
    // the handler above.
    social->signOut();
    signUp();
    auto expired = social->session();
    ASSERT_TRUE(expired);
    const size_t first = server.requests().size();
    EXPECT_EQ(social->createRecord("x.y.z", {}, expired.value()).failure(),
              SocialFailure::server("Token has expired (ExpiredToken)"));
    // Again five: the second refusal ends the call and is returned to the caller instead of
    // starting another sign-in.
    EXPECT_EQ(server.requests().size() - first, 5u);
    EXPECT_FALSE(social->cachedSessionForTesting());
}

TEST_F(SocialFixture, A401ClearsOnlyTheSessionThatCarriedItsTokenAndSaysWhatTheServerSaid) {
    signUp();
    auto first = social->session();
    ASSERT_TRUE(first);
    overrides["/xrpc/com.atproto.repo.createRecord"] = [](const RecordedRequest&) {
        return Reply{.status = 401, .body = R"({"error":"AccountDeactivated","message":"Account is deactivated"})"};
    };
    // A 401 whose error is not about the token is reported as a rejected login together with the
    // server's words.
    const SocialFailure deactivated = SocialFailure::badCredentials("Account is deactivated (AccountDeactivated)");
    EXPECT_EQ(deactivated.description(),
              "handle or app password rejected \xe2\x80\x94 Account is deactivated (AccountDeactivated)");
    EXPECT_EQ(deactivated.shortLabel(), "bad login");
    // A request with an older token than the cached one leaves the cache alone.
    share::SocialSession stale = first.value();
    stale.jwt = "jwt-old";
    EXPECT_EQ(social->createRecord("x.y.z", {}, stale).failure(), deactivated);
    EXPECT_TRUE(social->cachedSessionForTesting());
    // The cached token's own 401 empties it, and the next session() signs in again.
    EXPECT_EQ(social->createRecord("x.y.z", {}, first.value()).failure(), deactivated);
    EXPECT_FALSE(social->cachedSessionForTesting());
    auto second = social->session();
    ASSERT_TRUE(second);
    // The number shows that neither refused createRecord signed in again: jwt-1 was the first
    // token, and this is the next one issued.
    EXPECT_EQ(second->jwt, "jwt-2");
    // A wrong password is just that.
    social->signOut();
    signUp();
    overrides["/xrpc/com.atproto.server.createSession"] = [](const RecordedRequest&) {
        return Reply{.status = 401,
                     .body = R"({"error":"AuthenticationRequired","message":"Invalid identifier or password"})"};
    };
    // At createSession, AuthenticationRequired gives the plain failure, without the server's
    // message as its detail.
    EXPECT_EQ(social->session().failure(), SocialFailure::badCredentials());
}

TEST_F(SocialFixture, NoAnswerIsOffline) {
    signUp();
    {
        // A changed copy, because the second half of the test still needs the fixture's own hosts.
        // The .invalid domain is reserved and never resolves.
        share::SocialHosts elsewhere = hosts;
        elsewhere.appViewBase = "https://nowhere.invalid";
        share::TRSocial unreachable(elsewhere, http, *keychain, settings, dispatch::mainQueue());
        EXPECT_EQ(unreachable.session().failure(), SocialFailure::offline()) << "no such host";
    }
    // A resolver that takes the request and never answers; a 1 s deadline in place of the minute.
    std::promise<void> released;
    std::shared_future<void> release = released.get_future().share();
    // Captures the future by value. The handler blocks until released is set, which happens only
    // after the client has given up.
    overrides["/xrpc/com.atproto.identity.resolveHandle"] = [release](const RecordedRequest&) {
        // A hold of its own on the state: the test may end, and drop this handler, as it wakes.
        const std::shared_future<void> held = release;
        held.wait();
        return Reply{.status = 503, .body = "{}"};
    };
    net::HttpClient::Options options = server.clientOptions();
    options.deadlineSeconds = 1;
    // Declared before the client that uses it, so it is destroyed after it.
    net::HttpClient quick(options);
    share::TRSocial client(hosts, quick, *keychain, settings, dispatch::mainQueue());
    EXPECT_EQ(client.session().failure(), SocialFailure::offline()) << "no answer within the deadline";
    // Lets the waiting handler return; its 503 comes too late to change the result already
    // checked.
    released.set_value();
    // The one request is the held resolution; the unresolvable host above never reached the test
    // server.
    EXPECT_EQ(paths().size(), 1u) << "the password never left";
}

TEST(SocialValues, FailureTextsAndMIMETypes) {
    // A kB is 1000 bytes here and the division truncates: 1500999 gives 1500, not 1501.
    EXPECT_EQ(SocialFailure::previewTooBig(1'500'999).description(),
              "preview is 1500 kB \xe2\x80\x94 bluesky embeds it, keep it under 1 MB");
    EXPECT_EQ(SocialFailure::previewTooBig(1'500'999).shortLabel(), "too big");
    // The short label keeps the first 28 characters, even in the middle of a word.
    EXPECT_EQ(SocialFailure::server("a server message that runs well past the limit").shortLabel(),
              "a server message that runs w");
    EXPECT_EQ(SocialFailure::notSignedIn().description(), "sign in to bluesky first");
    EXPECT_EQ(SocialFailure::badCredentials().shortLabel(), "bad login");
    EXPECT_EQ(SocialFailure::offline().description(), "no connection");
    // The extension is matched without regard to case, and a name with an unlisted extension or
    // none gets the generic binary type.
    const std::pair<const char*, const char*> types[] = {
        {"a/PIC.JPG", "image/jpeg"},           {"clip.MOV", "video/quicktime"},
        {"noext", "application/octet-stream"}, {"x.aiff", "application/octet-stream"},
        {"m.usdz", "model/vnd.usdz+zip"},      {"s.m4a", "audio/mp4"},
    };
    for (const auto& [file, type] : types) EXPECT_EQ(share::mimeType(file), type) << file;
    // Each kind must survive the trip to its raw text and back; a kind added to the enum has to be
    // added to this list by hand.
    for (auto kind : {share::DropKind::audio, share::DropKind::image, share::DropKind::video, share::DropKind::stereo,
                      share::DropKind::depth, share::DropKind::model})
        EXPECT_EQ(share::dropKindFromRaw(share::rawValue(kind)), kind);
    // Raw values, unlike file extensions, are matched with their case.
    EXPECT_FALSE(share::dropKindFromRaw("Audio"));
    EXPECT_EQ(share::kindLabel(share::DropKind::stereo), "3D \xc2\xb7 stereo");
}
