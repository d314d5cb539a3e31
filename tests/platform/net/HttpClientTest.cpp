/*
 * Drives the HTTP client over real sockets against small servers on the loopback address, and
 * checks what the caller gets back together with what the server saw. Most tests set a handler on
 * a TLS server, perform a request and compare the outcome; where nothing may leave the client, the
 * server's record of requests must stay empty. The handler has to be set before the request, as it
 * is looked up when the request arrives. The remaining tests use plain HTTP, a port that never
 * answers or a slow reader, to reach the time limits and the loading of libcurl.
 */
#include "platform/net/HttpClient.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "LoopbackServer.h"
#include "platform/dispatch/Liveness.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/log/Log.h"
#include "platform/net/CurlLibrary.h"

using namespace tavrel;
using namespace tavrel::testing;
using Outcome = net::Response::Outcome;

namespace {

// Searches the files mapped into this process, so it can tell whether libcurl is loaded without
// loading it.
bool libcurlMapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libcurl") != std::string::npos) return true;
    return false;
}

// The order of the members matters: the server writes its certificates into folder, and the
// client's options carry the server's port and CA file. In reverse order at the end, the client
// goes before the server it talks to.
struct Https : ::testing::Test {
    std::filesystem::path folder = caseArtefactFolder();
    LoopbackServer server{folder};
    net::HttpClient client{server.clientOptions()};
    log::Capture console;
};

}  // namespace

TEST_F(Https, RepliesAreCappedWhileTheyArriveAndTheExcessIsNeverHeld) {
    struct Case {
        const char* name;
        std::size_t replyBytes;
        bool discard;
    };
    const Case cases[] = {
        {"2 MB of JSON, kept", 2'000'000, false},
        {"50 MB of a discarded reply", 50'000'000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The server produces this body in chunks as it sends, so even the 50 MB reply is never
        // built in memory.
        server.setHandler([&](const RecordedRequest&) { return Reply{.streamedBytes = c.replyBytes}; });
        net::Request request{.url = "https://pds.test/big", .discardBody = c.discard};
        const net::Response response = client.perform(request);
        EXPECT_EQ(response.outcome, Outcome::tooLarge);
        // The count stops exactly at the cap in both cases; discarding the body changes what is
        // kept, not how much may arrive.
        EXPECT_EQ(response.receivedBytes, net::kDefaultMaxResponseBytes);
        EXPECT_EQ(response.body.size(), c.discard ? 0u : net::kDefaultMaxResponseBytes);
    }
    // A reply at the cap is whole.
    server.setHandler([](const RecordedRequest&) { return Reply{.streamedBytes = net::kDefaultMaxResponseBytes}; });
    const net::Response exact = client.perform({.url = "https://pds.test/exact"});
    EXPECT_EQ(exact.outcome, Outcome::completed);
    EXPECT_EQ(exact.body.size(), net::kDefaultMaxResponseBytes);
}

TEST_F(Https, ARedirectIsAnsweredNotFollowedAndItsBodyStaysHere) {
    server.setHandler([&](const RecordedRequest& r) {
        if (r.path == "/moved")
            return Reply{.status = 301,
                         .headers = {{"Location", "http://127.0.0.1:" + std::to_string(server.port()) + "/x"}}};
        return Reply{.status = 200, .body = "{}"};
    });
    const net::Response response =
        client.perform({.method = "POST", .url = "https://pds.test/moved", .body = R"({"password":"x"})"});
    // A redirect counts as a completed exchange: the 301 and its headers go to the caller, who
    // decides what to do with them.
    EXPECT_EQ(response.outcome, Outcome::completed);
    EXPECT_EQ(response.status, 301);
    // The server sent "Location"; asking in capitals shows that the lookup ignores case.
    ASSERT_NE(response.header("LOCATION"), nullptr);
    EXPECT_EQ(*response.header("LOCATION"), "http://127.0.0.1:" + std::to_string(server.port()) + "/x");
    ASSERT_EQ(server.requests().size(), 1u);
}

TEST_F(Https, OnlyHttpsLeavesAndBadRequestsAreRefusedBeforeSending) {
    // This port does have a listener, so the refusal comes from the client's rule and not from a
    // failed connection.
    const std::string loopback = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    // All but the last are wrong in the URL itself. The last has a good URL, but the line break in
    // its header value would start a header line of its own in the request.
    const net::Request refused[] = {
        {.url = "http://pds.test/"},   {.url = "ftp://pds.test/file"},
        {.url = "file:///etc/passwd"}, {.url = loopback},  // plain http to loopback needs the test switch
        {.url = "not a url"},          {.url = "https://pds.test/", .headers = {{"X-Evil", "a\r\nInjected: yes"}}},
    };
    for (const auto& request : refused) {
        SCOPED_TRACE(request.url);
        EXPECT_EQ(client.perform(request).outcome, Outcome::refused);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Https, AServerOutsideTheTrustedCertificatesIsATransportFailure) {
    // Each server writes into a "certs" folder below the one it is given. A folder of its own
    // keeps this one from overwriting the first server's certificates.
    LoopbackServer stranger(folder / "stranger");
    // Only the CA is exchanged; the host names still lead to the first server, so the failure can
    // only come from verifying its certificate.
    net::HttpClient::Options options = server.clientOptions();
    options.caFile = stranger.caFile();  // another CA: the chain does not verify
    net::HttpClient untrusting(options);
    const net::Response response = untrusting.perform({.url = "https://pds.test/"});
    EXPECT_EQ(response.outcome, Outcome::transport);
    // Verification fails during the TLS handshake, before any HTTP is sent, so there is nothing to
    // record.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Https, ABodyStreamsFromADescriptorAndIsSentWholeOnEveryAttempt) {
    const auto path = folder / "body.bin";
    std::string bytes(3'000'000, '\0');
    // Multiplying by 7 runs through all 256 byte values before repeating, zero and line breaks
    // included, so a body treated as text would not compare equal.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    std::ofstream(path, std::ios::binary) << bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    server.setHandler([](const RecordedRequest&) { return Reply{.body = "{}"}; });
    net::Request request{.method = "POST",
                         .url = "https://wall.test/up",
                         .headers = {{"Content-Type", "audio/wav"}},
                         .bodyFd = fd,
                         .bodySize = static_cast<off_t>(bytes.size())};
    EXPECT_TRUE(client.perform(request).completed());
    // The same request and descriptor again: the second body must start at byte 0 too, wherever
    // the first send left the file offset.
    EXPECT_TRUE(client.perform(request).completed());
    ::close(fd);
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& r : seen) {
        // EXPECT_TRUE instead of EXPECT_EQ, so that a failure does not print two bodies of 3 MB.
        EXPECT_TRUE(r.body == bytes);
        EXPECT_EQ(r.header("Content-Type"), "audio/wav");
        // Left to itself, curl can add "Expect: 100-continue" to a large body and hold the body
        // back while it waits for the server's consent.
        EXPECT_EQ(r.header("Expect"), "");
    }
}

TEST(Http, PlainHttpReachesLoopbackOnlyWithTheTestSwitch) {
    LoopbackServer plain(caseArtefactFolder(), /*plainHttp=*/true);
    plain.setHandler([](const RecordedRequest&) { return Reply{.body = R"({"ok":true})"}; });
    net::HttpClient client({.allowLoopbackHttpForTesting = true});
    const net::Response response = client.perform({.url = "http://127.0.0.1:" + std::to_string(plain.port()) + "/"});
    EXPECT_EQ(response.outcome, Outcome::completed);
    EXPECT_EQ(response.body, R"({"ok":true})");
    log::Capture console;
    EXPECT_EQ(client.perform({.url = "http://localhost:" + std::to_string(plain.port()) + "/"}).outcome,
              Outcome::refused);
}

// A start that sends nothing loads no libcurl: making a client does not, the first request does.
// In a fresh process, as the app is at start.
TEST(Http, LibcurlLoadsWithTheFirstRequestOnly) {
    // This style starts the test program anew for the statement. The "fast" style only forks, and
    // the child would inherit a libcurl that an earlier test had loaded.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code tells which half failed: 1 when making the client already loaded libcurl, 2
    // when the request did not load it. The URL has no host, so the request needs no server.
    EXPECT_EXIT(
        {
            net::HttpClient client;
            if (libcurlMapped()) std::_Exit(1);
            log::Capture console;
            client.perform({.url = "https://"});
            std::_Exit(libcurlMapped() ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

// A libcurl that is missing, or a library that is not one, refuses with one console line.
TEST(Http, ALibcurlThatDoesNotLoadIsAnError) {
    // The first name cannot be opened; the second opens but has none of curl's functions. Both
    // have to end in the same error.
    for (const char* file : {"libcurl-missing.so.4", "libm.so.6"}) {
        log::Capture console;
        std::string error;
        EXPECT_EQ(net::openCurlLibrary(file, &error), nullptr) << file;
        EXPECT_EQ(error, "libcurl could not be loaded") << file;
        ASSERT_EQ(console.lines().size(), 1u) << file;
        // rfind with position 0 tests for a prefix. What follows it is left open, since the
        // loader's wording differs between systems.
        EXPECT_EQ(console.lines()[0].rfind("[Net] libcurl not loaded: ", 0), 0u) << console.text();
    }
}

TEST(Http, AServerThatNeverAnswersFailsAfterTheConnectTime) {
    SilentPort silent;
    log::Capture console;
    // The entry redirects pds.test:443 to the silent port. The kernel completes the TCP connection
    // there although nobody accepts it, so it is the TLS handshake that waits, and the one second
    // must cover that as well.
    net::HttpClient client(
        {.connectSeconds = 1, .connectTo = {"pds.test:443:127.0.0.1:" + std::to_string(silent.port())}});
    const net::Response response = client.perform({.url = "https://pds.test/"});
    EXPECT_EQ(response.outcome, Outcome::timedOut);
    ASSERT_EQ(console.lines().size(), 1u);
    EXPECT_NE(console.lines()[0].find("[Net] GET pds.test failed"), std::string::npos) << console.text();
}

TEST_F(Https, SendCompletesOnTheMainQueueWhileItsOwnerLives) {
    server.setHandler([](const RecordedRequest&) { return Reply{.status = 201, .body = "{}"}; });
    dispatch::MainQueue mainQueue;
    dispatch::Liveness owner;
    // Held by pointer so that this owner can end while its request is still under way.
    auto gone = std::make_unique<dispatch::Liveness>();
    int calls = 0;
    long status = 0;
    client.send(
        {.url = "https://pds.test/a"}, owner.token(),
        [&](net::Response r) {
            // Needs no lock: completions run inside runDue(), on this thread.
            ++calls;
            status = r.status;
        },
        mainQueue);
    client.send(
        {.url = "https://pds.test/b"}, gone->token(), [&](net::Response) { ++calls; }, mainQueue);
    // No completion can have run yet, because this thread has not drained the queue. The owner is
    // therefore gone before its block runs, however fast the reply came.
    gone.reset();
    // Both replies arrive as main-queue blocks; only the living owner's runs.
    int ran = 0;
    // Counts blocks and not calls: the block of the dead owner runs without calling anything, so
    // waiting for two calls would never end.
    while (ran < 2)
        if (mainQueue.waitForWork(60)) ran += mainQueue.runDue();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(status, 201);
}

TEST_F(Https, ATricklingReplyEndsAtTheDeadlineOrTheStallLimitAndAnUploadsReplyToo) {
    // One byte every 0.4 s (2.5 bytes a second) keeps a 1 byte/s idle rule content for ever.
    struct Case {
        const char* name;
        bool upload;
        long stallBytesPerSecond, stallSeconds, deadlineSeconds;
        std::size_t bodyBytes;
        Outcome outcome;
    };
    // At 2.5 bytes a second the limit of 1 byte a second is met, so rows one and three can end
    // only by the 2 s deadline. Row two falls short of 100 bytes a second and stalls long before
    // its 600 s deadline. In the last row, six bytes take about 2.4 s and fit within 60 s.
    const Case cases[] = {
        {"a reply past its deadline", false, 1, 600, 2, 1000, Outcome::timedOut},
        {"an upload whose reply stalls", true, 100, 2, 600, 1000, Outcome::timedOut},
        {"an upload whose reply trickles past the deadline", true, 1, 600, 2, 1000, Outcome::timedOut},
        {"an upload whose reply ends within the deadline", true, 1, 600, 60, 6, Outcome::completed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        net::HttpClient::Options options = server.clientOptions();
        options.stallBytesPerSecond = c.stallBytesPerSecond;
        options.stallSeconds = c.stallSeconds;
        options.deadlineSeconds = c.deadlineSeconds;
        // The limits are fixed when a client is made, so each case needs its own.
        net::HttpClient slowClient(options);
        server.setHandler([&](const RecordedRequest&) {
            return Reply{.body = std::string(c.bodyBytes, 'x'), .secondsPerByte = 0.4};
        });
        const auto started = std::chrono::steady_clock::now();
        const net::Response response =
            slowClient.perform({.method = "POST", .url = "https://pds.test/slow", .body = "b", .upload = c.upload});
        EXPECT_EQ(response.outcome, c.outcome) << response.error;
        if (c.outcome == Outcome::timedOut) {
            // The reply was cut off part way, not refused at the start or received whole.
            EXPECT_LT(response.receivedBytes, c.bodyBytes);
            // The whole body would take 400 s; the bound is a few seconds, this check generous.
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(120));
        } else {
            EXPECT_EQ(response.body, std::string(c.bodyBytes, 'x'));
        }
    }
}

TEST(Http, AnUploadWhoseBodyTakesLongerThanTheDeadlineIsAnsweredWhileItMoves) {
    // 512 kB taken 4 kB every 20 ms: at least 2.5 s of sending against a 1 s deadline. The
    // deadline starts once the server has the whole body, however soon curl handed it over.
    constexpr std::size_t kBody = 512 * 1024;
    // The reader pauses only while more than 64 kB are left: 448 kB in reads of at most 4 kB is at
    // least 112 pauses, or 2.24 s, still well past the deadline.
    SlowReader reader(4096, 0.02, 64 * 1024);
    log::Capture console;
    // The stall rule is set too loose to matter here, which leaves the deadline as the only limit
    // that could end the request.
    net::HttpClient client(
        {.stallBytesPerSecond = 1, .stallSeconds = 600, .deadlineSeconds = 1, .allowLoopbackHttpForTesting = true});
    const net::Response response = client.perform({.method = "POST",
                                                   .url = "http://127.0.0.1:" + std::to_string(reader.port()) + "/up",
                                                   .body = std::string(kBody, 'u'),
                                                   .upload = true});
    EXPECT_EQ(response.outcome, Outcome::completed) << response.error;
    EXPECT_EQ(response.body, "ok");
    EXPECT_EQ(reader.bodyBytes(), kBody);
}
