// The shared audio pool on real files in a temporary container: the layout sibling apps read,
// strict "suite.json", publish's skip and copy rules, and ids that must never reach a path.
#include <gtest/gtest.h>

#include <cstdlib>

#include "FamilyTestRoot.h"
#include "Tavrel/family/SuitePool.h"
#include "platform/codec/JSONCoding.h"
#include "platform/log/Log.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using testing::readAll;
using testing::TempRoot;
using testing::writeAll;

// Takes the same number that "suite.json" stores for a date, so 3.5 in the file equals at(3.5).
family::Date at(double secondsSince2001) { return json::dateFromSecondsSinceReferenceDate(secondsSince2001); }

// The root is declared before the pool, so the temporary container is in place when the pool is
// built and outlives it.
struct PoolTest : ::testing::Test {
    TempRoot root;
    SuitePool pool;
    fs::path audioFolder() const { return root.container() / "audio"; }
    fs::path source(const std::string& name, const std::string& bytes) const {
        const fs::path file = root.path / "src" / name;
        writeAll(file, bytes);
        return file;
    }
    // The modified time sets both updatedAt and sourceModified, and the name goes into the audio
    // bytes, so "Loop" gives "RIFF-Loop". The source is one "a.wav" shared by all items: a later
    // call rewrites it, so an item should be published before the next one is made.
    SuitePool::Publication item(const std::string& id, const std::string& name = "Loop", double modified = 100) {
        return {.id = id,
                .sourceApp = "tavrel",
                .sourceId = "s-" + id,
                .name = name,
                .durationSec = 2.5,
                .sampleRate = 48000,
                .createdAt = at(10),
                .updatedAt = at(modified),
                .audio = source("a.wav", "RIFF-" + name),
                .peaks = std::nullopt,
                .sourceModified = at(modified)};
    }
    // Every path and file content but the test's sources: what a sibling app would see.
    std::string tree() const {
        // The sources are left out because making an item writes there, which would change the
        // tree between two snapshots.
        std::string out;
        for (const auto& entry : fs::recursive_directory_iterator(root.path))
            if (!entry.path().string().starts_with((root.path / "src").string()))
                out += entry.path().string() + (entry.is_regular_file() ? "=" + readAll(entry.path()) : "") + "\n";
        return out;
    }
};

TEST_F(PoolTest, AnIdWithAColonAndSlashLivesInAnUnderscoredFolderAndKeepsItsText) {
    ASSERT_TRUE(pool.publish(item("a:b/c")));
    const fs::path folder = audioFolder() / "a_b_c";
    ASSERT_TRUE(fs::is_regular_file(folder / "audio.wav"));
    const std::string json = readAll(folder / "suite.json");
    // The slash is escaped in the JSON, so a search for the plain id in the raw text would not
    // find it.
    EXPECT_NE(json.find(R"("id":"a:b\/c")"), std::string::npos) << json;
    EXPECT_EQ(json.find('\n'), std::string::npos);
    const auto loaded = pool.load("a:b/c");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->id, "a:b/c");
    EXPECT_EQ(loaded->sourceModified, at(100));
    // Loading one item does not fill in the audio path even though the file is there. The listing
    // does, as the peaks test shows.
    EXPECT_EQ(loaded->audioURL, std::nullopt);
}

TEST(PoolCoding, KeysAreReadByNameAllNineRequiredWithTheirTypes) {
    // The keys stand in reverse order with an unknown one at the end, so a reader that relied on
    // position or refused extra keys would fail.
    const std::string reordered =
        R"({"sourceModified":3.5,"updatedAt":2,"createdAt":1,"sampleRate":44100,"durationSec":1.5,)"
        R"("name":"N","sourceId":"S","sourceApp":"tavrel","id":"X","extra":[1]})";
    const auto item = decodeSuiteItem(reordered);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->id, "X");
    EXPECT_EQ(item->sourceModified, at(3.5));
    // The object cases each spoil one field of a complete record. The last is a valid JSON number,
    // but 1e300 seconds is far beyond what the clock type can hold, so it must be refused before
    // conversion.
    const struct {
        const char* what;
        std::string text;
    } bad[] = {
        {"no sourceModified",
         R"({"id":"X","sourceApp":"a","sourceId":"s","name":"n","durationSec":1,"sampleRate":1,"createdAt":1,"updatedAt":1})"},
        {"durationSec as text",
         R"({"id":"X","sourceApp":"a","sourceId":"s","name":"n","durationSec":"1","sampleRate":1,"createdAt":1,"updatedAt":1,"sourceModified":1})"},
        {"an array", "[]"},
        {"a date past the clock",
         R"({"id":"X","sourceApp":"a","sourceId":"s","name":"n","durationSec":1,"sampleRate":1,"createdAt":1e300,"updatedAt":1,"sourceModified":1})"},
    };
    for (const auto& c : bad) EXPECT_FALSE(decodeSuiteItem(c.text)) << c.what;
}

TEST_F(PoolTest, PublishSkipsAnUnchangedItemAndCopiesOnANewNameOrMissingAudio) {
    EXPECT_TRUE(pool.publish(item("x")));
    const std::string before = tree();
    // A false result here means nothing to do, not a failure. The unchanged tree shows that the
    // skip wrote nothing.
    EXPECT_FALSE(pool.publish(item("x")));  // same stamp and name, audio present
    EXPECT_EQ(tree(), before);
    // The stamp is still 100, so the new name alone causes the copy. Once the audio is deleted,
    // the same stamp and name are published again.
    EXPECT_TRUE(pool.publish(item("x", "Renamed")));
    fs::remove(audioFolder() / "x/audio.wav");
    EXPECT_TRUE(pool.publish(item("x", "Renamed")));
    EXPECT_EQ(readAll(audioFolder() / "x/audio.wav"), "RIFF-Renamed");
}

TEST_F(PoolTest, AFailedCopyKeepsTheOldAudioAndSaysSo) {
    ASSERT_TRUE(pool.publish(item("x")));
    // The new name keeps the skip rule from applying, so publish gets as far as the copy and fails
    // on the missing source.
    auto next = item("x", "New");
    next.audio = root.path / "src/missing.wav";
    log::Capture console;
    EXPECT_FALSE(pool.publish(next));
    EXPECT_EQ(console.lines().at(0).rfind("[SuitePool] publish copy failed for x: ", 0), 0u);
    EXPECT_EQ(readAll(audioFolder() / "x/audio.wav"), "RIFF-Loop");
    // The description keeps the old name as well, so it never describes audio that did not arrive.
    EXPECT_EQ(pool.load("x")->name, "Loop");
}

TEST_F(PoolTest, PeaksStayUntilReplacedAndListingLocatesThem) {
    auto first = item("x");
    first.peaks = source("p.bin", "PEAKS");
    ASSERT_TRUE(pool.publish(first));
    // The new name forces a real publish. Without peaks in it the earlier file stays, so a caller
    // cannot clear peaks by leaving them out.
    ASSERT_TRUE(pool.publish(item("x", "Again")));  // no peaks this time
    const auto items = pool.listAll();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].peaksURL, audioFolder() / "x/peaks.bin");
    EXPECT_EQ(items[0].audioURL, audioFolder() / "x/audio.wav");
    EXPECT_EQ(readAll(*items[0].peaksURL), "PEAKS");
}

TEST_F(PoolTest, OverwriteKeepsCreatedAtAndStampsTheRest) {
    pool.overwrite("o", "tavrel", "s", "One", 1, 48000, "AUDIO", std::nullopt, at(50));
    // The second write finds the first one's description and keeps its creation time of 50, while
    // the other two dates move to 70.
    pool.overwrite("o", "tavrel", "s", "Two", 1, 48000, "AUDIO2", std::string("P"), at(70));
    const auto item = pool.load("o");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->createdAt, at(50));
    EXPECT_EQ(item->updatedAt, at(70));
    EXPECT_EQ(item->sourceModified, at(70));
    EXPECT_EQ(readAll(audioFolder() / "o/audio.wav"), "AUDIO2");
    EXPECT_EQ(readAll(audioFolder() / "o/peaks.bin"), "P");
}

TEST_F(PoolTest, ListingIsNewestFirstStableAndSkipsWhatIsNotAnItem) {
    // Published out of order, at 36000, 43200 and 39600 seconds, so neither the order of writing
    // nor its reverse gives the expected list.
    ASSERT_TRUE(pool.publish(item("ten", "t", 10 * 3600)));
    ASSERT_TRUE(pool.publish(item("twelve", "t", 12 * 3600)));
    ASSERT_TRUE(pool.publish(item("eleven", "t", 11 * 3600)));
    writeAll(audioFolder() / "4B1C0000-0000-0000-0000-000000000000.wav", "registry's staged file");
    // This copy of a good description would list "ten" twice if hidden folders were read. The
    // loose file above has no folder, and the one below lacks required keys.
    writeAll(audioFolder() / ".hidden/suite.json", readAll(audioFolder() / "ten/suite.json"));
    writeAll(audioFolder() / "bad/suite.json", R"({"id":"bad"})");
    std::vector<std::string> ids;
    for (const SuiteItem& listed : pool.listAll()) ids.push_back(listed.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"twelve", "eleven", "ten"}));
}

TEST_F(PoolTest, PruneRemovesOnlyTheAppsOtherItemsWhateverTheirIds) {
    ASSERT_TRUE(pool.publish(item("keep")));
    ASSERT_TRUE(pool.publish(item("drop")));
    // The id begins with the dropped one's text but belongs to another app. Ownership is decided
    // by sourceApp, not by how the id starts.
    auto sibling = item("drop:velmo");
    sibling.sourceApp = "velmo";
    ASSERT_TRUE(pool.publish(sibling));
    pool.prune("tavrel", {"keep"});
    EXPECT_TRUE(pool.exists("keep"));
    EXPECT_FALSE(fs::exists(audioFolder() / "drop"));
    EXPECT_TRUE(pool.exists("drop:velmo"));
}

// Ids that would make the folder the pool, the container or a shortened path, a folder another
// id already holds, and a planted description: none of them changes a byte of the container.
TEST_F(PoolTest, IdsThatCannotNameTheirOwnFolderLeaveTheTreeUnchanged) {
    ASSERT_TRUE(pool.publish(item("a:b")));   // folder a_b
    writeAll(audioFolder() / "X/suite.json",  // planted by a sibling
             R"({"id":"..","sourceApp":"tavrel","sourceId":"s","name":"n","durationSec":1,"sampleRate":1,)"
             R"("createdAt":1,"updatedAt":1,"sourceModified":1})");
    writeAll(audioFolder() / "Y/suite.json",
             R"({"id":"","sourceApp":"tavrel","sourceId":"s","name":"n","durationSec":1,"sampleRate":1,)"
             R"("createdAt":1,"updatedAt":1,"sourceModified":1})");
    writeAll(root.path / "outside/keep.txt", "not the pool's");
    const std::string before = tree();
    log::Capture console;
    // Empty and "." would name the pool itself and ".." the container. The NUL id needs its length
    // of 3, or the string would end at "a". The last two map to "a_b", the folder that "a:b"
    // holds.
    for (const std::string& id : {std::string(""), std::string("."), std::string(".."), std::string("a\0b", 3),
                                  std::string("a_b"), std::string("a/b")}) {
        SCOPED_TRACE(id);
        // A different name rules out the skip for unchanged items, so false here means that the id
        // was refused.
        EXPECT_FALSE(pool.publish(item(id, "Other")));
        pool.overwrite(id, "tavrel", "s", "n", 1, 1, "BYTES", std::nullopt, at(1));
        pool.remove(id);
        EXPECT_EQ(tree(), before);
    }
    // Both planted items claim this app and are not in the keep list, so prune would pick them.
    // Acting on their ids would delete the container or the whole pool.
    pool.prune("tavrel", {"a:b"});
    EXPECT_EQ(tree(), before);
    auto notFinite = item("fresh");
    // JSON has no form for NaN, so the item has to be refused before its folder is made.
    notFinite.durationSec = std::nan("");
    EXPECT_FALSE(pool.publish(notFinite));
    EXPECT_FALSE(fs::exists(audioFolder() / "fresh"));
}

// The outside check: a planted "suite.json" naming ".." under the pool and a prune of our app.
TEST_F(PoolTest, APlantedParentIdSurvivesPruneByteForByte) {
    // This is true only when the call itself creates the folder, so the test starts from a
    // container without a pool.
    ASSERT_TRUE(fs::create_directories(audioFolder()));
    writeAll(audioFolder() / "X/suite.json",
             R"({"id":"..","sourceApp":"tavrel","sourceId":"s","name":"n","durationSec":1,"sampleRate":1,)"
             R"("createdAt":1,"updatedAt":1,"sourceModified":1})");
    // Checksums cover the contents, and the second listing covers folders and names. Both are
    // sorted because find promises no order.
    const std::string command =
        "cd '" + root.container().string() + "' && find . -type f -exec sha256sum {} + | sort; find . | sort";
    auto snapshot = [&] {
        FILE* pipe = ::popen(command.c_str(), "r");
        std::string out;
        char buffer[256];
        while (pipe && std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        if (pipe) ::pclose(pipe);
        return out;
    };
    const std::string before = snapshot();
    // If the command failed, two empty snapshots would compare equal, so the planted file has to
    // appear in the first.
    ASSERT_NE(before.find("./audio/X/suite.json"), std::string::npos);
    // With nothing to keep, every item of this app is up for removal, the planted one included.
    pool.prune("tavrel", {});
    EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace tavrel
