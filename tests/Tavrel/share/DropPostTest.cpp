/*
 * Posts drops through the social client to the fixture's test server, then reads the recorded
 * requests back to check their order, headers and bodies. A post signs in if no session is open,
 * asks the server about itself when there are files, uploads media and then preview, writes the
 * drop record and last the feed post that announces it. Failures are checked by what was not sent
 * as well as by the error. The server's request list grows through a whole test, so looped cases
 * note its length first and look only past it. Two tests call the facet finder and the JPEG writer
 * directly, without a server.
 */
#include <unistd.h>

#include <chrono>
#include <regex>
#include <set>

#include "SocialFixture.h"
#include "Tavrel/share/PreviewJPEG.h"
#include "Tavrel/share/SocialText.h"
#include "platform/dispatch/MainQueue.h"

using namespace tavrel;
using namespace tavrel::testing;
using share::SocialFailure;

namespace {

// Gives each test a signed-up account, a way to make files of an exact size, and readers for the
// records that were sent.
struct DropPost : SocialFixture {
    // The base SetUp has to be called by hand, since this override replaces it, and it goes before
    // the sign-up.
    void SetUp() override {
        SocialFixture::SetUp();
        signUp();
    }

    // Fills the file with one repeated character, so a test can compare an uploaded body with a
    // string of the same length. The stream is a temporary that closes at the end of its
    // statement, so the bytes are on disk before the path is returned.
    std::filesystem::path fileOf(const std::string& name, size_t bytes, char fill = 'p') {
        const auto path = folder / name;
        std::ofstream(path, std::ios::binary) << std::string(bytes, fill);
        return path;
    }

    // The bodies of the two createRecord requests: the drop record, then the feed post.
    std::pair<nlohmann::json, nlohmann::json> records() {
        std::vector<nlohmann::json> out;
        for (const auto& r : server.requests())
            if (r.path == "/xrpc/com.atproto.repo.createRecord") out.push_back(nlohmann::json::parse(r.body)["record"]);
        // ASSERT_EQ cannot be used in a function that returns a value, so the count is reported
        // here and the next line keeps the indexing in bounds. This reads the requests of the
        // whole test and therefore suits tests that post exactly once.
        EXPECT_EQ(out.size(), 2u);
        if (out.size() != 2) return {};
        return {out[0], out[1]};
    }

    // Comparing the whole key set, not single fields, also catches a field that should have been
    // left out. The set makes the order of the fields irrelevant.
    static std::set<std::string> keysOf(const nlohmann::json& object) {
        std::set<std::string> keys;
        for (const auto& [k, v] : object.items()) keys.insert(k);
        return keys;
    }
};

// Repeats a whole string, so a character of several bytes stays intact; zero or a negative count
// gives an empty string.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

// The exact list of paths shows that a drop without files uploads nothing and does not ask for
// describeServer, which the tests with media do see. The two createRecord calls come last, drop
// first.
TEST_F(DropPost, ATextOnlyDropMakesTheRecordAndItsAnnouncement) {
    auto posted = social->post({.kind = share::DropKind::audio, .app = "Tavrel", .text = "  late night loop \n"});
    ASSERT_TRUE(posted) << posted.failure().description();
    EXPECT_EQ(paths(),
              (std::vector<std::string>{"appview.test/xrpc/com.atproto.identity.resolveHandle",
                                        "plc.test/did:plc:alice", "pds.test/xrpc/com.atproto.server.createSession",
                                        "pds.test/xrpc/com.atproto.repo.createRecord",
                                        "pds.test/xrpc/com.atproto.repo.createRecord"}));
    auto [drop, post] = records();
    // Nothing was given for media, preview, aspect or duration, so their keys must be absent, not
    // null or empty.
    EXPECT_EQ(keysOf(drop), (std::set<std::string>{"$type", "kind", "app", "createdAt", "text"}));
    EXPECT_EQ(drop["$type"], "app.quorvane.social.drop");
    EXPECT_EQ(drop["kind"], "audio");
    EXPECT_EQ(drop["text"], "late night loop");
    // regex_match has to cover the whole string, so exactly three digits of milliseconds and a
    // closing Z are required.
    EXPECT_TRUE(std::regex_match(drop["createdAt"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
    EXPECT_EQ(post["$type"], "app.bsky.feed.post");
    EXPECT_EQ(post["text"], "late night loop\n\n#quorvane \xc2\xb7 site.test/drop");
    const auto& card = post["embed"]["external"];
    EXPECT_EQ(post["embed"]["$type"], "app.bsky.embed.external");
    EXPECT_FALSE(card.contains("thumb"));
    EXPECT_EQ(card["title"], "late night loop");
    EXPECT_EQ(card["description"], "sound \xe2\x80\x94 from Tavrel \xc2\xb7 open it in the feed");
    EXPECT_EQ(card["uri"], social->dropLink(posted.value()));
    // The trailer's tag and the link to the drop page.
    ASSERT_EQ(post["facets"].size(), 2u);
    // Facets come in the order of their place in the text: the tag opens the trailer and the link
    // follows it.
    EXPECT_EQ(post["facets"][0]["features"][0]["tag"], "quorvane");
    EXPECT_EQ(post["facets"][1]["features"][0]["uri"], card["uri"]);

    // The server numbers records as they are written, so 3krec1 is the drop and 3krec2, in the
    // post link below, is the announcement.
    EXPECT_EQ(posted->dropURI, "at://did:plc:alice/app.quorvane.social.drop/3krec1");
    EXPECT_EQ(posted->handle, "alice.test");
    // The record's address travels as a query value, with its colons, slashes and even dots
    // percent-encoded.
    EXPECT_EQ(social->dropLink(posted.value()),
              "https://site.test/drop/?at=at%3A%2F%2Fdid%3Aplc%3Aalice%2Fapp%2Equorvane%2Esocial%2Edrop%2F3krec1");
    EXPECT_EQ(social->postLink(posted.value()), "https://web.test/profile/alice.test/post/3krec2");
    // The link ends in what follows the last slash of the post's address. Without a slash the
    // whole string is used, and "//" leaves nothing after the last one, so the link ends in
    // "post/".
    EXPECT_EQ(social->postLink({"", "nothing-here", "h"}), "https://web.test/profile/h/post/nothing-here");
    EXPECT_EQ(social->postLink({"", "//", "h"}), "https://web.test/profile/h/post/");
}

// One text meets three different limits: the record is cut at 300 characters, the post is cut
// further to make room for its trailer, and the card's title is not cut at all.
TEST_F(DropPost, WordsAreTrimmedCutInTheRecordAndFittedInThePost) {
    // "é" as e + combining accent: 300 user-perceived characters are 600 code points.
    const std::string accented = "e\xcc\x81";
    // The post's 300 characters hold 271 of them, the ellipsis, two newlines and the 26 of the
    // trailer.
    struct Case {
        const char* name;
        std::string text;
        // Empty means that the record must have no "text" field, as for words that are blank once
        // trimmed.
        std::optional<std::string> recordText;
        std::string title, postText;
    };
    // The blank case has no words to show, so the title falls back to a phrase for the kind of
    // drop and the post is the trailer alone, without the two newlines before it.
    const Case cases[] = {
        {"blank", " \n\t ", std::nullopt, "a sound drop", "#quorvane \xc2\xb7 site.test/drop"},
        {"400 characters", repeat(accented, 400), repeat(accented, 300), repeat(accented, 400),
         repeat(accented, 271) + "\xe2\x80\xa6\n\n#quorvane \xc2\xb7 site.test/drop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Requests of earlier cases are still in the list, so this case's own begin at this index.
        const size_t before = server.requests().size();
        ASSERT_TRUE(social->post({.app = "Tavrel", .text = c.text}));
        std::vector<nlohmann::json> created;
        const auto requests = server.requests();
        for (size_t i = before; i < requests.size(); ++i)
            if (requests[i].path == "/xrpc/com.atproto.repo.createRecord")
                created.push_back(nlohmann::json::parse(requests[i].body)["record"]);
        // Stops here if a record is missing, because the checks below index both: 0 is the drop, 1
        // the feed post.
        ASSERT_EQ(created.size(), 2u);
        if (c.recordText)
            EXPECT_EQ(created[0]["text"], *c.recordText);
        else
            EXPECT_FALSE(created[0].contains("text"));
        EXPECT_EQ(created[1]["embed"]["external"]["title"], c.title);
        EXPECT_EQ(created[1]["text"], c.postText);
    }
}

// Cuts the post under two limits at once, characters and bytes, and checks which hashtags survive
// as tag facets. The expected texts are worked out from 271 characters of words, or fewer where
// bytes run out first.
TEST_F(DropPost, LongWordsAndLongTagsArePostedWithoutARefusalAndNothingIsLeftHalfWritten) {
    const std::string trailer = "\n\n#quorvane \xc2\xb7 site.test/drop";
    const std::string ellipsis = "\xe2\x80\xa6";
    // One character of 23 bytes: e and eleven combining marks.
    const std::string heavy = "e" + repeat("\xcc\x81", 11);
    // Over the 64 letters that a tag facet may have, so it stays in the text as plain words and
    // gets no facet.
    const std::string tag70 = "#" + std::string(70, 't');
    struct Case {
        const char* name;
        std::string text;
        std::string postText;
        std::vector<std::string> tags;  // the post's tag facets
    };
    // Bytes decide for the heavy characters: 3000 less 3 for the ellipsis and 29 for the trailer
    // leaves 2968, and 129 × 23 is 2967. Characters decide elsewhere: 54 × 5 is 270, so the 271st
    // is the "a" of the next word. The hashtag starting at 260 is 28 long and crosses 271, so it
    // goes whole, along with the blank before it. The one starting at 265 is 6 long, ends exactly
    // at 271 and is kept with its facet.
    const Case cases[] = {
        {"400 letters", std::string(400, 'a'), std::string(271, 'a') + ellipsis + trailer, {"quorvane"}},
        {"words cut before the blank",
         repeat("abcd ", 79) + "abcd",
         repeat("abcd ", 54) + "a" + ellipsis + trailer,
         {"quorvane"}},
        {"over 3000 bytes in 200 characters",
         repeat(heavy, 200),
         repeat(heavy, 129) + ellipsis + trailer,
         {"quorvane"}},
        {"one character too big for any post",
         "loop e" + repeat("\xcc\x81", 2000),
         "loop" + ellipsis + trailer,
         {"quorvane"}},
        {"a 70-letter hashtag", "jam " + tag70 + " #ok", "jam " + tag70 + " #ok" + trailer, {"ok", "quorvane"}},
        {"a 64-letter hashtag",
         "#" + std::string(64, 's'),
         "#" + std::string(64, 's') + trailer,
         {std::string(64, 's'), "quorvane"}},
        // The cut never leaves the first letters of a hashtag to be linked as a tag of their own.
        {"a hashtag the cut goes through",
         repeat("abcd ", 52) + "#loopstation_session_tonight " + repeat("abcd ", 20) + "end",
         repeat("abcd ", 51) + "abcd" + ellipsis + trailer,
         {"quorvane"}},
        {"a hashtag that ends at the cut",
         repeat("abcd ", 53) + "#jamja " + repeat("abcd ", 20) + "end",
         repeat("abcd ", 53) + "#jamja" + ellipsis + trailer,
         {"jamja", "quorvane"}},
        {"a 70-letter hashtag the cut goes through",
         repeat("abcd ", 50) + tag70 + " abcd",
         repeat("abcd ", 49) + "abcd" + ellipsis + trailer,
         {"quorvane"}},
        {"a hashtag of 65 two-byte letters",
         "#" + repeat("\xc3\xa9", 65),
         "#" + repeat("\xc3\xa9", 65) + trailer,
         {"quorvane"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = server.requests().size();
        auto posted = social->post({.app = "Tavrel", .text = c.text});
        ASSERT_TRUE(posted) << posted.failure().description();
        std::vector<nlohmann::json> created;
        const auto requests = server.requests();
        for (size_t i = before; i < requests.size(); ++i)
            if (requests[i].path == "/xrpc/com.atproto.repo.createRecord")
                created.push_back(nlohmann::json::parse(requests[i].body)["record"]);
        ASSERT_EQ(created.size(), 2u);
        const std::string postText = created[1]["text"];
        // Compared inside EXPECT_TRUE so that a failure prints the text that was posted and not
        // both long strings.
        EXPECT_TRUE(postText == c.postText) << postText;
        // A Bluesky post is bounded by 300 graphemes and by 3000 bytes. Either can be the first to
        // run out, so both are checked for each case.
        EXPECT_LE(serverGraphemes(postText), 300u);
        EXPECT_LE(postText.size(), 3000u);
        std::vector<std::string> tags;
        // Link facets carry a "uri" in place of a "tag" and are skipped, which leaves the tags in
        // text order.
        for (const auto& facet : created[1]["facets"])
            if (facet["features"][0].contains("tag")) tags.push_back(facet["features"][0]["tag"]);
        EXPECT_EQ(tags, c.tags);
        // The record and the card keep the words the post had no room for.
        EXPECT_EQ(created[0]["text"], share::firstCharacters(c.text, 300));
        EXPECT_EQ(created[1]["embed"]["external"]["title"], c.text);
    }
}

// The token runs out between two steps of a post. The refused upload leads to a full new sign-in,
// from resolving the handle on, and then only the upload is repeated; describeServer is not asked
// again and each record is written once.
TEST_F(DropPost, APostThroughAnExpiredTokenSignsInAgainAndWritesEachRecordOnce) {
    // Signs in ahead of the post so that jwt-1 is already in use when it is marked as expired.
    ASSERT_TRUE(social->session());
    expiredTokens.insert("jwt-1");  // two hours later
    const auto media = fileOf("loop.wav", 50'000, 'm');
    auto posted = social->post({.app = "Tavrel", .text = "after lunch", .media = media});
    ASSERT_TRUE(posted) << posted.failure().description();
    EXPECT_EQ(paths(),
              (std::vector<std::string>{
                  "appview.test/xrpc/com.atproto.identity.resolveHandle", "plc.test/did:plc:alice",
                  "pds.test/xrpc/com.atproto.server.createSession", "pds.test/xrpc/com.atproto.server.describeServer",
                  "pds.test/xrpc/com.atproto.repo.uploadBlob", "appview.test/xrpc/com.atproto.identity.resolveHandle",
                  "plc.test/did:plc:alice", "pds.test/xrpc/com.atproto.server.createSession",
                  "pds.test/xrpc/com.atproto.repo.uploadBlob", "pds.test/xrpc/com.atproto.repo.createRecord",
                  "pds.test/xrpc/com.atproto.repo.createRecord"}));
    const auto requests = server.requests();
    // Request 4 is the upload refused with the old token and 8 its repeat, after the three sign-in
    // requests at 5 to 7.
    EXPECT_TRUE(requests[8].body == std::string(50'000, 'm'));  // the file is sent whole again
    for (size_t i = 8; i < requests.size(); ++i) EXPECT_EQ(requests[i].header("Authorization"), "Bearer jwt-2");
    // The next post goes straight through on the new token.
    ASSERT_TRUE(social->post({.app = "Tavrel", .text = "again"}));
    // Two sign-ins in total: the second post reused jwt-2 and did not ask for a third token.
    EXPECT_EQ(jwtCount, 2);
}

// Two posts are queued at once and the first one's reply is too slow to finish. It must fail on
// its own, without holding up or failing the one behind it.
TEST_F(DropPost, ASlowServerFailsOnePostAsOfflineAndTheQueueGoesOn) {
    // Bounds of a few seconds in place of a minute; the server trickles a byte every 0.4 s.
    net::HttpClient::Options options = server.clientOptions();
    options.deadlineSeconds = 2;
    options.stallSeconds = 2;
    net::HttpClient quick(options);
    dispatch::MainQueue mainQueue;
    share::TRSocial client(hosts, quick, *keychain, settings, mainQueue);
    int records = 0;
    // Only the first createRecord request gets the trickle, 1000 bytes at 0.4 s each; later ones
    // are answered as usual, so the second post can succeed.
    overrides["/xrpc/com.atproto.repo.createRecord"] = [&](const RecordedRequest& r) {
        if (++records == 1) return Reply{.body = std::string(1000, ' '), .secondsPerByte = 0.4};
        return usualAnswer(r);
    };
    std::vector<share::SocialResult<share::Posted>> results;
    const auto started = std::chrono::steady_clock::now();
    for (const char* text : {"slow", "next"})
        client.postAsync({.app = "Tavrel", .text = text},
                         [&](share::SocialResult<share::Posted> r) { results.push_back(std::move(r)); });
    // The answers arrive through this queue, so they come only while this thread runs it. A wait
    // that ends without work just goes round again.
    while (results.size() < 2)
        if (mainQueue.waitForWork(60)) mainQueue.runDue();
    // The whole reply would take 400 s.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(120));
    // The results are in the order of the calls: index 0 is "slow" and 1 is "next".
    ASSERT_FALSE(results[0]);
    EXPECT_EQ(results[0].failure(), SocialFailure::offline());
    ASSERT_TRUE(results[1]) << results[1].failure().description();
}

TEST_F(DropPost, AnUploadWhoseReplyTricklesEndsThePostAtItsDeadlineBeforeAnyRecord) {
    // A server answering the upload a byte every 0.4 s stays above a 1 byte/s stall limit for
    // the 400 s its reply would take; the 2 s deadline after the body is what ends it.
    net::HttpClient::Options options = server.clientOptions();
    options.deadlineSeconds = 2;
    // One byte every 0.4 s is 2.5 bytes a second, over this limit, so the stall check does not
    // fire and the deadline has to.
    options.stallBytesPerSecond = 1;
    net::HttpClient quick(options);
    share::TRSocial client(hosts, quick, *keychain, settings, dispatch::mainQueue());
    overrides["/xrpc/com.atproto.repo.uploadBlob"] = [](const RecordedRequest&) {
        return Reply{.body = std::string(1000, ' '), .secondsPerByte = 0.4};
    };
    const auto started = std::chrono::steady_clock::now();
    auto posted = client.post({.app = "Tavrel", .media = fileOf("loop.wav", 20'000, 'm')});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(120));
    ASSERT_FALSE(posted);
    EXPECT_EQ(posted.failure(), SocialFailure::offline());
    // The records refer to the uploaded blob, so a failed upload must end the post before either
    // is written.
    for (const auto& path : paths()) EXPECT_EQ(path.find("createRecord"), std::string::npos) << path;
}

// Of the eight requests, 0 to 2 sign in, 3 asks for the server's limits, 4 and 5 upload the media
// and the preview, and 6 and 7 write the records. The card's picture reuses the preview's blob, so
// the file is sent once.
TEST_F(DropPost, FilesUploadInOrderAndThePreviewIsReadOnce) {
    // The upper-case extension must still give audio/wav.
    const auto media = fileOf("loop.WAV", 300'000, 'm');
    // Exactly 1,000,000 bytes, the largest preview that is accepted; one byte more is refused in
    // OversizedFilesStopThePostBeforeAnyUpload.
    const auto preview = fileOf("thumb.jpg", 1'000'000, 'j');
    auto posted = social->post({.kind = share::DropKind::audio,
                                .app = "Tavrel",
                                .media = media,
                                .preview = preview,
                                .left = folder / "missing.png",
                                .aspect = share::Size{1920.7, 1080.2},
                                .durationMs = 4000});
    ASSERT_TRUE(posted) << posted.failure().description();
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 8u);
    EXPECT_EQ(requests[3].path, "/xrpc/com.atproto.server.describeServer");
    EXPECT_EQ(requests[4].path, "/xrpc/com.atproto.repo.uploadBlob");
    EXPECT_EQ(requests[4].header("Content-Type"), "audio/wav");
    EXPECT_EQ(requests[4].header("Authorization"), "Bearer jwt-1");
    EXPECT_TRUE(requests[4].body == std::string(300'000, 'm'));
    EXPECT_EQ(requests[5].header("Content-Type"), "image/jpeg");
    EXPECT_TRUE(requests[5].body == std::string(1'000'000, 'j'));
    auto [drop, post] = records();
    EXPECT_EQ(drop["media"]["mimeType"], "audio/wav");
    EXPECT_EQ(drop["preview"]["size"], 1'000'000);
    // The file given as left does not exist. It is dropped from the record without failing the
    // post or causing an upload.
    EXPECT_FALSE(drop.contains("left"));
    // Sizes are truncated, not rounded: 1920.7 becomes 1920, where rounding would give 1921.
    EXPECT_EQ(drop["aspectRatio"], (nlohmann::json{{"width", 1920}, {"height", 1080}}));
    EXPECT_EQ(drop["durationMs"], 4000);
    EXPECT_EQ(post["embed"]["external"]["thumb"], drop["preview"]);
}

// What the server does with a card picture that is not one: the client must not count on it.
TEST_F(DropPost, TheServerRefusesACardPictureThatIsNotAnImageOrNotAsStored) {
    auto session = social->session();
    ASSERT_TRUE(session);
    // The length 16 is needed because the literal holds zero bytes; without it the string would
    // end at the first one.
    const std::string wave = std::string("RIFF\x24\x08\x00\x00WAVEfmt ", 16) + std::string(64, '\0');
    auto blob = social->uploadBlob({.bytes = wave}, "image/jpeg", session.value());
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob.value()["mimeType"], "audio/vnd.wave");  // by its bytes, not by the label
    // A copy that keeps the reference and size of the stored blob and changes only the type it
    // claims to have.
    nlohmann::json relabelled = blob.value();
    relabelled["mimeType"] = "image/jpeg";
    struct Case {
        const char* name;
        nlohmann::json thumb;
        std::string message;
    };
    // The two refusals come from different checks. The honest type fails the post's schema, which
    // wants an image; the false one passes the schema but does not agree with the type stored at
    // upload.
    const Case cases[] = {
        {"a sound", blob.value(),
         "Invalid app.bsky.feed.post record: Expected \"image/*\" (got \"audio/vnd.wave\") at "
         "$.embed.external.thumb.mimeType (InvalidRequest)"},
        {"a sound called a picture", relabelled,
         "Referenced Mimetype does not match stored blob. Expected: audio/vnd.wave, Got: image/jpeg (InvalidMimeType)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const nlohmann::json post{
            {"$type", "app.bsky.feed.post"},
            {"text", "x"},
            {"embed",
             {{"$type", "app.bsky.embed.external"},
              {"external",
               {{"uri", "https://site.test/drop"}, {"title", "t"}, {"description", "d"}, {"thumb", c.thumb}}}}},
            {"createdAt", "2024-05-01T10:20:30.123Z"}};
        // Writes the record directly, because post() would leave such a picture out and the server
        // would never get to judge it.
        auto created = social->createRecord("app.bsky.feed.post", post, session.value());
        ASSERT_FALSE(created);
        EXPECT_EQ(created.failure(), SocialFailure::server(c.message));
    }
}

// The type that the server returns for the uploaded preview decides whether the card has a
// picture; the file's name does not. A preview that fails this costs the post its picture, not the
// post itself.
TEST_F(DropPost, APreviewTheServerDoesNotTakeForAPictureIsLeftOutAndThePostGoesThrough) {
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string> thumbType;  // none: no picture on the card
        int uploads;
    };
    // The sound has to be uploaded before its type is known, hence one upload that goes unused.
    // The empty file is not sent at all. The PNG is accepted under its real type in spite of the
    // .jpg name.
    const Case cases[] = {
        {"a sound named .jpg", std::string("RIFF\x24\x08\x00\x00WAVEfmt ", 16) + std::string(64, '\0'), std::nullopt,
         1},
        {"an empty file", "", std::nullopt, 0},
        {"a PNG named .jpg", "\x89PNG\r\n\x1a\n" + std::string(64, '\0'), "image/png", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto preview = folder / "preview.jpg";
        // The cases share one path, so the file is truncated to leave no bytes of the case before.
        std::ofstream(preview, std::ios::binary | std::ios::trunc) << c.bytes;
        const size_t before = server.requests().size();
        auto posted = social->post({.kind = share::DropKind::image, .app = "Tavrel", .preview = preview});
        ASSERT_TRUE(posted) << posted.failure().description();
        std::vector<nlohmann::json> created;
        int uploads = 0;
        const auto requests = server.requests();
        for (size_t i = before; i < requests.size(); ++i) {
            if (requests[i].path == "/xrpc/com.atproto.repo.uploadBlob") ++uploads;
            if (requests[i].path == "/xrpc/com.atproto.repo.createRecord")
                created.push_back(nlohmann::json::parse(requests[i].body)["record"]);
        }
        EXPECT_EQ(uploads, c.uploads);
        ASSERT_EQ(created.size(), 2u);  // one drop, announced once
        const nlohmann::json& card = created[1]["embed"]["external"];
        if (c.thumbType) {
            EXPECT_EQ(card["thumb"]["mimeType"], *c.thumbType);
            EXPECT_EQ(card["thumb"], created[0]["preview"]);
        } else {
            EXPECT_FALSE(card.contains("thumb"));
            // The drop record leaves the picture out too, so the two records agree.
            EXPECT_FALSE(created[0].contains("preview"));
        }
    }
}

// Sizes are checked on disk before anything is sent. Each file is one byte over its limit:
// 1,000,000 for a preview and 100,000,000 for media.
TEST_F(DropPost, OversizedFilesStopThePostBeforeAnyUpload) {
    struct Case {
        const char* name;
        share::Drop drop;
        SocialFailure failure;
    };
    const auto bigPreview = fileOf("big.jpg", 1'000'001);
    const auto hugeMedia = folder / "huge.mov";
    std::ofstream(hugeMedia).close();
    ASSERT_EQ(::truncate(hugeMedia.c_str(), 100'000'001), 0);  // sparse: no disk used
    const Case cases[] = {
        {"a preview of 1000001 bytes", {.preview = bigPreview}, SocialFailure::previewTooBig(1'000'001)},
        {"media over 100 MB", {.media = hugeMedia}, SocialFailure::server("the media file is over 100 MB")},
    };
    // Signs in first; otherwise the sign-in requests could be counted as the case's own and the
    // unchanged count below would not hold.
    social->session();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = server.requests().size();
        auto posted = social->post(c.drop);
        EXPECT_EQ(posted.failure(), c.failure);
        EXPECT_EQ(server.requests().size(), before);
    }
    EXPECT_EQ(SocialFailure::previewTooBig(1'000'001).description(),
              "preview is 1000 kB \xe2\x80\x94 bluesky embeds it, keep it under 1 MB");
}

// The reference PDS refuses a blob over 5 MiB (a loop of about 27 s at 48 kHz stereo) with 413
// and does not say so beforehand; a server that names its limit in describeServer is held to it
// before anything is uploaded.
TEST_F(DropPost, AFileOverTheServersBlobLimitIsRefusedInWordsThatNameItsSize) {
    // 5,242,880 bytes, which the messages give in decimal megabytes as 5.2 MB.
    constexpr std::size_t kLimit = 5 * 1024 * 1024;
    struct Case {
        const char* name;
        share::DropKind kind;
        std::size_t bytes;
        std::optional<std::size_t> advertised;
        std::optional<std::string> failure;  // none: posted
        int uploads;
    };
    // One byte over the limit reads as 5.3 MB, since the file's size is rounded up; rounded to the
    // nearest it would read 5.2 MB, the same as the limit it breaks. An exact 7,000,000 stays 7.0.
    // Advice to post a shorter loop is given for audio only. A file of exactly the limit is
    // posted.
    const Case cases[] = {
        {"the reference server's 413", share::DropKind::audio, kLimit + 1, std::nullopt,
         "the loop is 5.3 MB \xe2\x80\x94 more than this server takes, so post a shorter loop", 1},
        {"a limit the server names", share::DropKind::audio, kLimit + 1, kLimit,
         "the loop is 5.3 MB \xe2\x80\x94 this server takes files up to 5.2 MB, so post a shorter loop", 0},
        {"a video over the named limit", share::DropKind::video, 7'000'000, kLimit,
         "the media file is 7.0 MB \xe2\x80\x94 this server takes files up to 5.2 MB", 0},
        {"a loop at the named limit", share::DropKind::audio, kLimit, kLimit, std::nullopt, 1},
    };
    ASSERT_TRUE(social->session());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        advertisedBlobLimit = c.advertised;
        const auto media = folder / "loop.wav";
        std::ofstream(media).close();
        // Growing the emptied file this way gives it the exact length, filled with zeros, without
        // writing megabytes.
        ASSERT_EQ(::truncate(media.c_str(), off_t(c.bytes)), 0);
        const size_t before = server.requests().size();
        auto posted = social->post({.kind = c.kind, .app = "Tavrel", .media = media});
        int uploads = 0, records = 0;
        const auto requests = server.requests();
        for (size_t i = before; i < requests.size(); ++i) {
            uploads += requests[i].path == "/xrpc/com.atproto.repo.uploadBlob";
            records += requests[i].path == "/xrpc/com.atproto.repo.createRecord";
        }
        // Tells the two refusals apart: a limit unknown beforehand costs one upload that is
        // answered with 413, a named one costs none.
        EXPECT_EQ(uploads, c.uploads);
        if (c.failure) {
            ASSERT_FALSE(posted);
            EXPECT_EQ(posted.failure(), SocialFailure::server(*c.failure));
            EXPECT_EQ(records, 0);
        } else {
            EXPECT_TRUE(posted) << posted.failure().description();
        }
    }
}

// Facet ranges count UTF-8 bytes, with the end exclusive, while the limit of 64 on a tag counts
// characters.
TEST(Facets, TagsAndLinksByUTF8Bytes) {
    struct Facet {
        size_t start, end;
        std::string tagOrURI;
    };
    struct Case {
        std::string text;
        std::vector<std::pair<std::string, std::string>> links;
        std::vector<Facet> facets;
    };
    // In the first case "café" takes 5 bytes and the blank 1, so "#jam" covers 6 to 10. A tag must
    // start the text or follow white space, a no-break space included, which rules out "x#y". A
    // label is linked where it first occurs, so the second site.test/drop stays plain, and a label
    // not in the text gives nothing. Sixty-four three-byte letters and the "#" end at 1 + 192 =
    // 193.
    const Case cases[] = {
        {"caf\xc3\xa9 #jam", {}, {{6, 10, "jam"}}},
        {"x#y", {}, {}},
        {"#a and #a", {}, {{0, 2, "a"}, {7, 9, "a"}}},
        {"#\xe6\x97\xa5\xe6\x9c\xac_1!", {}, {{0, 9, "\xe6\x97\xa5\xe6\x9c\xac_1"}}},
        {"tab\t#t nbsp\xc2\xa0#n", {}, {{4, 6, "t"}, {13, 15, "n"}}},
        {"see site.test/drop\n\n#quorvane \xc2\xb7 site.test/drop",
         {{"site.test/drop", "https://site.test/drop/?at=x"}},
         {{4, 18, "https://site.test/drop/?at=x"}, {20, 29, "quorvane"}}},
        {"no label here", {{"absent", "https://x"}}, {}},
        {"#" + std::string(64, 'k') + " #" + std::string(65, 'k'), {}, {{0, 65, std::string(64, 'k')}}},
        {"#" + repeat("\xe6\x97\xa5", 64) + " #" + repeat("\xf0\x9f\x8e\xb5", 161),
         {},
         {{0, 193, repeat("\xe6\x97\xa5", 64)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto facets = share::facets(c.text, c.links);
        // The loop below indexes the expected facets by the same number, so a different count has
        // to stop the test.
        ASSERT_EQ(facets.size(), c.facets.size());
        for (size_t i = 0; i < facets.size(); ++i) {
            EXPECT_EQ(facets[i]["index"]["byteStart"], c.facets[i].start);
            EXPECT_EQ(facets[i]["index"]["byteEnd"], c.facets[i].end);
            const auto& feature = facets[i]["features"][0];
            EXPECT_EQ(feature.contains("tag") ? feature["tag"] : feature["uri"], c.facets[i].tagOrURI);
            // Every range is the tag or the label in the bytes that are sent.
            const std::string covered = c.text.substr(c.facets[i].start, c.facets[i].end - c.facets[i].start);
            // A link's range covers its label, not its address, so for links only the offsets are
            // compared.
            EXPECT_TRUE(covered == "#" + c.facets[i].tagOrURI || feature.contains("uri"));
        }
    }
}

// Tries a limit that cannot be met, one that is met at once, and a folder that does not exist. The
// file already at the target may be replaced only by a finished picture that fits.
TEST(PreviewJPEG, ShrinksUntilItFitsAndNeverDestroysTheOldFile) {
    const auto folder = caseArtefactFolder();
    // Noise does not compress: sizes fall only with the picture.
    std::vector<std::uint8_t> pixels(400 * 300 * 4);
    // A fixed seed makes the same noise on each run, so the compressed sizes do not vary between
    // runs.
    std::uint32_t seed = 1;
    for (size_t i = 0; i < pixels.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        // Every fourth byte is the alpha of a BGRA pixel and is set to opaque; the others take the
        // generator's top eight bits.
        pixels[i] = i % 4 == 3 ? 255 : std::uint8_t(seed >> 24);
    }
    const image::ImageRef picture = image::Image::fromBGRA(400, 300, 400 * 4, pixels.data());
    const auto to = folder / "preview.jpg";
    std::ofstream(to) << "old";
    int passes = 0;
    EXPECT_FALSE(share::writePreview(*picture, to, 100, &passes));
    // It gives up after one try: the next width would be 280, too small to be worth trying, so no
    // second pass is made.
    EXPECT_EQ(passes, 1);  // 280 is under 320
    std::string kept;
    std::getline(std::ifstream(to), kept);
    EXPECT_EQ(kept, "old");

    EXPECT_EQ(share::writePreview(*picture, to, 1'000'000, &passes), to);
    // The counter is set anew by each call; had it been added to, it would read 2 here.
    EXPECT_EQ(passes, 1);
    std::ifstream written(to, std::ios::binary);
    std::string head(2, '\0');
    written.read(head.data(), 2);
    // FF D8 opens a JPEG file, so the old text really was replaced by a picture.
    EXPECT_EQ(head, "\xff\xd8");
    // A missing folder is reported as a failure and is not created. The pass counter may be left
    // out.
    EXPECT_FALSE(share::writePreview(*picture, folder / "no-such-folder" / "p.jpg", 1'000'000));
}

// The callback fills result only when this thread runs the queue, so the loop keeps waiting and
// running until it does.
TEST_F(DropPost, PostAsyncAnswersOnTheMainQueue) {
    dispatch::MainQueue mainQueue;
    share::TRSocial client(hosts, http, *keychain, settings, mainQueue);
    std::optional<share::SocialResult<share::Posted>> result;
    client.postAsync({.app = "Tavrel", .text = "async"}, [&](share::SocialResult<share::Posted> r) { result = r; });
    while (!result)
        if (mainQueue.waitForWork(60)) mainQueue.runDue();
    ASSERT_TRUE(*result);
    EXPECT_EQ(result->value().handle, "alice.test");
}
