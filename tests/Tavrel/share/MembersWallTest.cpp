/*
 * Exercises the upload of a loop to the members wall against a loopback server, then the model
 * that takes a press through writing the WAV, posting it and showing the result. In the upload
 * tests a handler picks the reply, the main queue is pumped until the completion has set a result,
 * and the recorded requests and token state are compared with what was expected. The model test
 * swaps the wall and the WAV writer for lists of held callbacks and the clock for a manual one, so
 * each stage ends when the test calls it.
 */
#include "Tavrel/share/MembersWall.h"

#include <gtest/gtest.h>

#include <fstream>

#include "LoopbackServer.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/log/Log.h"

using namespace tavrel;
using namespace tavrel::testing;

namespace {

// Hands out "tok-1", then a new token after each drop; or none at all.
struct CountingTokens : share::MemberTokenSource {
    // When false, token() returns nullopt and the upload must fail without contacting the server.
    bool has = true;
    // Advances with each drop, so the Authorization header reveals whether a drop came between two
    // attempts: "tok-1" before the first, "tok-2" after it.
    int generation = 1;
    int drops = 0;
    std::optional<std::string> token() override {
        if (!has) return std::nullopt;
        return "tok-" + std::to_string(generation);
    }
    void dropCachedToken() override {
        ++drops;
        ++generation;
    }
};

// Members are built in declaration order and destroyed in reverse, so wall, which is given http,
// tokens and mainQueue, has to stay below them, and http below the server whose options it takes.
struct Wall : ::testing::Test {
    std::filesystem::path folder = caseArtefactFolder();
    LoopbackServer server{folder};
    net::HttpClient http{server.clientOptions()};
    CountingTokens tokens;
    dispatch::MainQueue mainQueue;
    share::MembersWallUpload wall{"https://wall.test", http, tokens, mainQueue};
    log::Capture console;

    // Each call rewrites the same path. The temporary stream closes at the end of its statement,
    // so the bytes are in the file before the path is returned. The space in the name exercises
    // the query encoding.
    std::filesystem::path loop(const std::string& bytes = std::string(200'000, 'w')) {
        const auto path = folder / "Tavrel Loop.wav";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return path;
    }

    // Pumps the main queue until the completion has run. The callback writes to a local by
    // reference, so returning earlier would leave it dangling; 60 bounds one wait, not the whole
    // loop. The optional tells "failed" from "not answered yet".
    bool postAndWait(const std::filesystem::path& file) {
        std::optional<bool> result;
        wall.post(file, "audio", [&](bool ok) { result = ok; });
        while (!result)
            if (mainQueue.waitForWork(60)) mainQueue.runDue();
        return *result;
    }
};

}  // namespace

TEST_F(Wall, OnePostIsOneAuthenticatedUploadOfTheFile) {
    server.setHandler([](const RecordedRequest&) { return Reply{.body = "{}"}; });
    EXPECT_TRUE(postAndWait(loop()));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].host, "wall.test");
    EXPECT_EQ(requests[0].target, "/api/members/share?kind=audio&filename=Tavrel%20Loop.wav");
    EXPECT_EQ(requests[0].header("Content-Type"), "audio/wav");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-1");
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two 200,000-byte strings.
    EXPECT_TRUE(requests[0].body == std::string(200'000, 'w'));
    EXPECT_EQ(tokens.drops, 0);
}

TEST_F(Wall, EveryFailureIsRetriedOnceAndOnlyARefusedTokenIsDropped) {
    struct Case {
        const char* name;
        int status;
        bool ok;
        int drops;
    };
    // Success means exactly 200: 201 and 204 count as failures and are retried like a 500.
    const Case cases[] = {
        {"200", 200, true, 0},  {"201", 201, false, 0}, {"204", 204, false, 0},
        {"500", 500, false, 0}, {"401", 401, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.setHandler([&](const RecordedRequest&) { return Reply{.status = c.status, .body = "{}"}; });
        // Requests and drops accumulate across the cases, so each case measures from its own
        // start. The 200 case leaves one request; the 201 case then starts at 1, ends at 3, and
        // its attempts are requests[1] and requests[2].
        const size_t before = server.requests().size();
        const int dropsBefore = tokens.drops;
        EXPECT_EQ(postAndWait(loop()), c.ok);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size() - before, c.ok ? 1u : 2u);
        EXPECT_EQ(tokens.drops - dropsBefore, c.drops);
        if (!c.ok) {  // a fresh token only after a refused one
            // In the 401 case the attempts carry "tok-1" and then "tok-2". Both are refused, yet
            // one drop is expected: the refusal of the retry drops nothing.
            EXPECT_EQ(requests[before].header("Authorization") != requests[before + 1].header("Authorization"),
                      c.drops == 1);
        }
    }
    // A 50 MB reply is cut at the cap and fails, however it began.
    server.setHandler([](const RecordedRequest&) { return Reply{.streamedBytes = 50'000'000}; });
    EXPECT_FALSE(postAndWait(loop()));
    // A service that cannot be reached fails twice without an answer, and keeps the token.
    share::MembersWallUpload unreachable("https://nowhere.invalid", http, tokens, mainQueue);
    // The 401 case above has already dropped a token, so the count is taken afresh here.
    const int dropsBefore = tokens.drops;
    std::optional<bool> result;
    // postAndWait posts through the fixture's wall, so this second upload needs its own wait.
    unreachable.post(loop(), "audio", [&](bool ok) { result = ok; });
    while (!result)
        if (mainQueue.waitForWork(60)) mainQueue.runDue();
    EXPECT_FALSE(*result);
    EXPECT_EQ(tokens.drops - dropsBefore, 0);
}

TEST_F(Wall, NoTokenNoRequest) {
    tokens.has = false;
    EXPECT_FALSE(postAndWait(loop()));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(tokens.drops, 0);
}

TEST_F(Wall, TheKeychainKeepsTheMemberTokenUntilTheServiceRefusesIt) {
    using Source = share::KeychainMemberTokenSource;
    auto keychain = keychain::makeFileKeychain(folder / "keychain");
    Source source(*keychain);
    // The fixture's wall draws on CountingTokens; this one reads its token from the keychain
    // source under test.
    share::MembersWallUpload keychainWall("https://wall.test", http, source, mainQueue);
    auto post = [&] {
        std::optional<bool> result;
        keychainWall.post(loop(), "audio", [&](bool ok) { result = ok; });
        while (!result)
            if (mainQueue.waitForWork(60)) mainQueue.runDue();
        return *result;
    };
    ASSERT_TRUE(keychain->store(Source::kService, Source::kAccount, "member-1"));

    // Failures of the service or the network leave the only token there is.
    server.setHandler([](const RecordedRequest&) { return Reply{.status = 503, .body = "{}"}; });
    EXPECT_FALSE(post());
    EXPECT_EQ(keychain->read(Source::kService, Source::kAccount), "member-1");

    // A sign-in that stores a newer token while the old one is refused keeps the newer one,
    // and the retry carries it.
    server.setHandler([&](const RecordedRequest& r) {
        if (r.header("Authorization") == "Bearer member-2") return Reply{.body = "{}"};
        // Storing inside the handler places the sign-in between the sending of "member-1" and its
        // refusal. Dropping must therefore spare a stored token that differs from the refused one,
        // or the retry would have nothing to send.
        EXPECT_TRUE(keychain->store(Source::kService, Source::kAccount, "member-2"));
        return Reply{.status = 401, .body = "{}"};
    });
    EXPECT_TRUE(post());
    EXPECT_EQ(keychain->read(Source::kService, Source::kAccount), "member-2");

    // A refused token goes.
    server.setHandler([](const RecordedRequest&) { return Reply{.status = 401, .body = "{}"}; });
    // "member-2" is still stored at this point. The first attempt sends it, the 401 removes it,
    // and the retry finds no token.
    const size_t before = server.requests().size();
    EXPECT_FALSE(post());
    EXPECT_EQ(server.requests().size() - before, 1u);  // the retry had no token to send
    EXPECT_FALSE(keychain->read(Source::kService, Source::kAccount));
}

TEST_F(Wall, TheRetrySendsTheLoopThatWasPostedEvenIfTheFileWasReplaced) {
    const auto path = loop(std::string(100'000, 'a'));
    server.setHandler([&](const RecordedRequest& r) {
        // The server lists a request before calling its handler, so the size is 1 during the first
        // attempt and the swap happens once, ahead of the retry.
        if (server.requests().size() == 1) {
            // Another export writes a new loop (temp + rename) while the first attempt is answered.
            std::ofstream(folder / "next.wav", std::ios::binary) << std::string(50'000, 'b');
            std::filesystem::rename(folder / "next.wav", path);
        }
        (void)r;
        // A 500 forces the retry, whose body must be the 100,000 'a' bytes and not the 50,000 'b'
        // bytes now at the path.
        return Reply{.status = 500, .body = "{}"};
    });
    EXPECT_FALSE(postAndWait(path));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[1].body == std::string(100'000, 'a'));
}

TEST(WallMIMEType, ByExtensionInAnyCase) {
    // A missing extension and an unlisted one such as flac both fall back to
    // application/octet-stream.
    const std::pair<const char*, const char*> cases[] = {
        {"Tavrel Loop.wav", "audio/wav"},
        {"X.WAV", "audio/wav"},
        {"noext", "application/octet-stream"},
        {"a.aif", "audio/aiff"},
        {"a.AIFF", "audio/aiff"},
        {"a.m4a", "audio/x-m4a"},
        {"a.jpeg", "image/jpeg"},
        {"a.mov", "video/quicktime"},
        {"a.zip", "application/zip"},
        {"a.flac", "application/octet-stream"},
    };
    for (const auto& [file, type] : cases) EXPECT_EQ(share::membersWallMIMEType(file), type) << file;
}

namespace {
// Holds each completion so the test decides when a post ends and how. files[i] and pending[i]
// belong to the same post.
struct FakeWall : share::MembersWall {
    std::vector<std::function<void(bool)>> pending;
    std::vector<std::filesystem::path> files;
    void post(const std::filesystem::path& file, std::string kind, std::function<void(bool)> done) override {
        EXPECT_EQ(kind, "audio");
        files.push_back(file);
        pending.push_back(std::move(done));
    }
};
}  // namespace

TEST(WallPostModel, OnePostAtATimeAndTheNoticeLastsFiveSeconds) {
    // With a manual clock, time moves when advanceAndPump is called, so the five seconds pass
    // without waiting.
    dispatch::MainQueue mainQueue(std::make_shared<dispatch::ManualClock>());
    FakeWall wall;
    std::optional<std::filesystem::path> exported;
    std::vector<share::WallPostModel::WAVDone> writes;  // the loop's WAV, written when the test says
    share::WallPostModel model(
        wall, [&](share::WallPostModel::WAVDone done) { writes.push_back(std::move(done)); }, mainQueue);

    // No loop: nothing is posted, and the state is what it was.
    model.postToWall();
    EXPECT_EQ(model.wallState(), share::WallPostModel::kBusy) << "busy while the loop is written";
    // A writer that yields no file ends the attempt: the busy state clears and the wall is not
    // called.
    writes[0](std::nullopt);
    EXPECT_EQ(model.wallState(), "");
    EXPECT_TRUE(wall.files.empty());

    exported = "/tmp/Tavrel Loop.wav";
    model.postToWall();
    EXPECT_EQ(model.wallState(), share::WallPostModel::kBusy);
    model.postToWall();  // "…": a second post writes and posts nothing
    ASSERT_EQ(writes.size(), 2u);
    // Handing over the file starts the upload, and the model stays busy across both stages until
    // the wall answers.
    writes[1](exported);
    EXPECT_EQ(model.wallState(), share::WallPostModel::kBusy);
    ASSERT_EQ(wall.files.size(), 1u);
    EXPECT_EQ(wall.files[0], *exported);

    wall.pending[0](true);
    EXPECT_EQ(model.wallState(), share::WallPostModel::kDone);
    EXPECT_TRUE(model.wallShared());
    // 4.9 and 0.1 add up to the limit: the notice is still up just before five seconds and gone
    // once they are reached.
    mainQueue.advanceAndPump(4.9);
    EXPECT_TRUE(model.wallShared());
    mainQueue.advanceAndPump(0.1);
    EXPECT_FALSE(model.wallShared());

    // A finished post does not block the next one; this press starts a third write.
    model.postToWall();
    ASSERT_EQ(writes.size(), 3u);
    writes[2](exported);
    ASSERT_EQ(wall.pending.size(), 2u);
    wall.pending[1](false);
    EXPECT_EQ(model.wallState(), share::WallPostModel::kFailed);
    EXPECT_FALSE(model.wallShared());
}
