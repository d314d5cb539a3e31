// The registry store: what it reads, what it refuses to overwrite, staging and release.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "FamilyTestRoot.h"
#include "FifoReader.h"
#include "Tavrel/family/QuorVaneShared.h"
#include "platform/log/Log.h"
#include "platform/paths/AtomicFile.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using family::UUID;
using testing::readAll;
using testing::TempRoot;
using testing::writeAll;
using Status = QuorVaneShared::LoadStatus;

// The first four characters of each id end up in the title entry() builds, so kA's entry is "Loop
// AAAA" and a failed comparison shows which entry it was.
const UUID kA = *UUID::parse("AAAAAAAA-0000-4000-8000-000000000001");
const UUID kB = *UUID::parse("BBBBBBBB-0000-4000-8000-000000000002");
const UUID kC = *UUID::parse("CCCCCCCC-0000-4000-8000-000000000003");

// Whole seconds only. A test that needs a fraction adds it to the entry afterwards, because the
// registry file keeps none.
family::Date unixTime(std::time_t seconds) { return std::chrono::system_clock::from_time_t(seconds); }

// Leaving out wavName gives the staged name for the id. An empty string is a value and is kept as
// it is, which the test of names from the file relies on. The durations and waveform values are
// exact in binary, so entries can be compared with == after a trip through the file.
SuiteEntry entry(UUID id, std::time_t created, std::vector<std::string> apps,
                 std::optional<std::string> wavName = std::nullopt) {
    return SuiteEntry{.id = id,
                      .title = "Loop " + id.upperString().substr(0, 4),
                      .owner = "velmo",
                      .apps = std::move(apps),
                      .createdAt = unixTime(created),
                      .durationSec = 2.5,
                      .sampleRate = 48000,
                      .waveform = {0.25f, 0.5f},
                      .wavName = wavName.value_or(QuorVaneShared::stagedName(id))};
}

// One registry element as a sibling app might write it; `fields` goes in place of the defaults.
std::string element(const UUID& id, const std::string& createdAt = "2024-05-01T12:00:00Z",
                    const std::string& apps = R"(, "apps": ["velmo"])") {
    // The default for apps carries its own leading comma, so passing "" drops the whole key and
    // still leaves valid JSON.
    return R"({"id": ")" + id.upperString() + R"(", "title": "x", "owner": "velmo")" + apps + R"(, "createdAt": ")" +
           createdAt + R"(", "durationSec": 1, "sampleRate": 48000, "waveform": [0.5], "wavName": ")" +
           QuorVaneShared::stagedName(id) + R"("})";
}

struct Registry : ::testing::Test {
    // Must stay the first member: the two paths below are computed from it, and members are
    // initialised in declaration order.
    TempRoot root;
    fs::path file = root.container() / "registry.json";
    fs::path audio = root.container() / "audio";
};

TEST_F(Registry, SavesNewestFirstKeepingEqualTimesInOrderAndReloadsWholeSeconds) {
    QuorVaneShared store;
    // A missing file is not a failed read: the save further down still goes through.
    EXPECT_EQ(store.loadRegistry(), Status::missing);
    auto withFraction = entry(kC, 300, {"tavrel"});
    // Created at 300.7 s. The file gets 00:05:00, five minutes after the epoch, so the reload
    // yields exactly 300 s.
    withFraction.createdAt += std::chrono::milliseconds(700);
    // Times 100, 200, 300.7 and 200 must be saved as the third, second, fourth and first entry.
    // The second has a wavName unlike its id, so the whole-entry comparison also shows that the
    // name is stored and not derived again.
    store.setEntries(
        {entry(kA, 100, {"velmo"}), entry(kB, 200, {"x"}, "B.wav"), withFraction, entry(UUID::random(), 200, {"y"})});
    // A copy, since the reload below replaces the store's list with the file's order.
    const auto unsorted = store.entries();
    ASSERT_TRUE(store.saveRegistry());
    EXPECT_EQ(store.entries(), unsorted);  // the store keeps its own order

    const std::string text = readAll(file);
    // Pins the layout as well as the order: two spaces of indent for each level, the id as the
    // first key, and the newest entry's id in upper case.
    EXPECT_NE(text.find("\n  {\n    \"id\": \"CCCCCCCC-0000-4000-8000-000000000003\",\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"createdAt\": \"1970-01-01T00:05:00Z\""), std::string::npos);

    EXPECT_EQ(store.loadRegistry(), Status::ok);
    const auto& loaded = store.entries();
    ASSERT_EQ(loaded.size(), 4u);
    // Checked field by field, because this entry lost its 0.7 s and no longer equals the one that
    // was set.
    EXPECT_EQ(loaded[0].id, kC);
    EXPECT_EQ(loaded[0].createdAt, unixTime(300));
    EXPECT_EQ(loaded[1], unsorted[1]);  // equal times: file order
    EXPECT_EQ(loaded[2], unsorted[3]);
    EXPECT_EQ(loaded[3], unsorted[0]);
}

// The siblings' file is never replaced by a list that lacks what it held, nor moved aside; one
// line says so; a good file lifts the block.
TEST_F(Registry, AFileThatDoesNotReadBlocksEveryWriteAndStaysByteIdentical) {
    const std::string good = "[" + element(kA) + "]";
    // In the first two cases kA's element is good and only kB's is not; the whole file still
    // counts as undecodable, so one bad element is never skipped and then lost at the next save.
    // The large file also ends in a stray comma, yet the answer is tooLarge: size is judged before
    // content. The FIFO case has no bytes, since mkfifo makes the file.
    const struct {
        const char* name;
        std::string bytes;
        Status status;
    } cases[] = {
        {"fractional seconds", "[" + element(kA) + ", " + element(kB, "2024-05-01T12:00:00.250Z") + "]",
         Status::undecodable},
        {"no apps", "[" + element(kA) + ", " + element(kB, "2024-05-01T12:00:00Z", "") + "]", Status::undecodable},
        {"not JSON", "[{", Status::undecodable},
        {"20 MiB", "[" + element(kA) + "," + std::string(20u << 20, ' ') + "]", Status::tooLarge},
        {"a FIFO", "", Status::unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeAll(file, good);
        QuorVaneShared store;
        // No load was called: constructing the store has already read the good file. The entry it
        // holds must survive the failed load below.
        ASSERT_EQ(store.entries().size(), 1u);
        if (c.status == Status::unreadable) {
            // mkfifo fails on a path that exists, so the good file has to go first.
            fs::remove(file);
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        } else {
            writeAll(file, c.bytes);
        }
        // Starts before the load, so the count below covers the load and the three refused writes
        // together.
        log::Capture console;
        // Starts as a status none of the cases expects, so a load that never ran could not pass.
        Status loaded = Status::ok;
        // An ordinary blocking open of a FIFO for reading waits for a writer. The load has to come
        // back without one.
        EXPECT_TRUE(testing::returnsWithoutAWriter(file, [&] { loaded = store.loadRegistry(); }));
        EXPECT_EQ(loaded, c.status);
        EXPECT_EQ(store.entries().size(), 1u);  // what was shown stays
        EXPECT_TRUE(store.writesBlocked());
        // The three ways to write follow: release, edit and save. The release has no result
        // checked here; the file's bytes show that it wrote nothing.
        store.releaseEntry(kA, "velmo");
        // The callback returns true with an emptied list, so the false result comes from the block
        // and not from the edit declining.
        EXPECT_FALSE(store.editRegistry([](auto& entries) {
            entries.clear();
            return true;
        }));
        EXPECT_FALSE(store.saveRegistry());
        // Only the type of a FIFO is checked, because readAll on it would wait for a writer.
        if (c.status == Status::unreadable)
            EXPECT_TRUE(fs::is_fifo(file));
        else
            EXPECT_EQ(readAll(file), c.bytes);
        EXPECT_EQ(console.lines().size(), 1u) << console.text();
        EXPECT_EQ(std::distance(fs::directory_iterator(root.container()), fs::directory_iterator{}),
                  3);  // registry.json, its lock and audio/: nothing set aside

        // Without this, writeAll would open the FIFO for writing and wait for a reader.
        fs::remove(file);
        writeAll(file, good);
        // The same store object recovers through a load alone; no new one is needed.
        EXPECT_EQ(store.loadRegistry(), Status::ok);
        EXPECT_FALSE(store.writesBlocked());
    }
}

// Names read from the file become paths only inside audio/, and only "<ID>.wav" is removed.
TEST_F(Registry, WavNamesFromTheFileNeverReachOutsideTheAudioFolder) {
    // One canary lies outside the container and one directly above audio/, where "../canary" would
    // lead.
    writeAll(root.path / "x", "canary");
    writeAll(root.container() / "canary", "canary");
    QuorVaneShared store;
    // Joined to audio/, an absolute path replaces the folder altogether, "" names the folder
    // itself and ".." the container. "../registry.json" is the registry that is in use during the
    // test.
    const std::string hostile[] = {"../registry.json", (root.path / "x").string(), "", "..", "../canary"};
    std::vector<SuiteEntry> entries;
    for (const auto& name : hostile) entries.push_back(entry(UUID::random(), 100, {"tavrel"}, name));
    store.setEntries(entries);
    ASSERT_TRUE(store.saveRegistry());

    for (const auto& e : entries) {
        EXPECT_EQ(store.audioURL(e), std::nullopt) << e.wavName;
        // "tavrel" is the only holder, so each release drops its entry from the list although the
        // name gives no file to delete.
        store.releaseEntry(e.id, "tavrel");
    }
    EXPECT_EQ(store.loadRegistry(), Status::ok);
    EXPECT_TRUE(store.entries().empty());
    EXPECT_EQ(readAll(root.path / "x"), "canary");
    EXPECT_EQ(readAll(root.container() / "canary"), "canary");
    EXPECT_TRUE(fs::exists(file));
    // The counterpart: a well-formed name does give a path, even though this entry is not in the
    // store and no such file was staged.
    EXPECT_EQ(store.audioURL(entry(kA, 1, {})), audio / "AAAAAAAA-0000-4000-8000-000000000001.wav");
}

TEST_F(Registry, ReleaseWithdrawsTheAppAndRemovesAnEntryNoAppHoldsAfterSavingIt) {
    QuorVaneShared store;
    writeAll(audio / QuorVaneShared::stagedName(kA), "A audio");
    writeAll(audio / QuorVaneShared::stagedName(kB), "B audio");
    // "tavrel" is listed twice for kA. One release must take out both, leaving only "velmo".
    store.setEntries({entry(kA, 300, {"tavrel", "velmo", "tavrel"}), entry(kB, 200, {"tavrel"}),
                      entry(kC, 100, {})});  // kC: no file, already empty
    ASSERT_TRUE(store.saveRegistry());
    // The stamp stands for one version of the file, so an equal stamp later means the registry was
    // not rewritten.
    const auto before = paths::stampOf(file);

    store.releaseEntry(UUID::random(), "tavrel");  // unknown id: nothing written
    EXPECT_EQ(paths::stampOf(file), before);

    store.releaseEntry(kA, "tavrel");
    ASSERT_EQ(store.entries().size(), 3u);
    EXPECT_EQ(store.entries()[0].apps, std::vector<std::string>{"velmo"});
    // "velmo" still holds kA, so its audio has to stay.
    EXPECT_TRUE(fs::exists(audio / QuorVaneShared::stagedName(kA)));

    // The last app leaves kB, so entry and audio both go. kC was never held by "skorra" or anyone
    // else, and the release still clears it out, with no audio file present.
    store.releaseEntry(kB, "tavrel");
    store.releaseEntry(kC, "skorra");
    EXPECT_FALSE(fs::exists(audio / QuorVaneShared::stagedName(kB)));
    // Reads the list back from disk, so the result is what was saved and not just what the store
    // holds in memory.
    EXPECT_EQ(store.loadRegistry(), Status::ok);
    ASSERT_EQ(store.entries().size(), 1u);
    EXPECT_EQ(store.entries()[0].id, kA);
}

TEST_F(Registry, StagingCopiesWholeAndRenewsOnlyWhenTheSourceChanged) {
    QuorVaneShared store;
    const fs::path source = root.path / "take.wav";
    const fs::path staged = audio / QuorVaneShared::stagedName(kA);
    writeAll(source, "first take");
    // The result is the bare file name, the form an entry keeps in wavName, not a path.
    EXPECT_EQ(store.stageAudio(source, kA, false), QuorVaneShared::stagedName(kA));
    EXPECT_EQ(readAll(staged), "first take");
    const auto firstCopy = paths::stampOf(staged);

    EXPECT_TRUE(store.stageAudio(source, kA, false));
    EXPECT_EQ(paths::stampOf(staged), firstCopy);  // same version: not copied again
    EXPECT_TRUE(store.stageAudio(source, kA, true));
    // A new inode means the forced copy replaced the file instead of rewriting it in place, so a
    // reader that has the old one open keeps its complete audio.
    EXPECT_NE(paths::stampOf(staged)->inode, firstCopy->inode);

    // 19 bytes against 10, so the two versions differ in length as well as in time.
    writeAll(source, "second take, longer");
    EXPECT_TRUE(store.stageAudio(source, kA, false));
    EXPECT_EQ(readAll(staged), "second take, longer");

    // A FIFO is refused at once instead of hanging the queue; a missing folder fails the copy.
    const fs::path fifo = root.path / "fifo.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opened only now, so exactly the two failures below are counted.
    log::Capture console;
    EXPECT_EQ(store.stageAudio(fifo, kB, false), std::nullopt);
    // With audio/ gone, staging must fail and must not create the folder again, as the last check
    // confirms.
    fs::remove_all(audio);
    EXPECT_EQ(store.stageAudio(source, kA, false), std::nullopt);
    const auto lines = console.lines();
    ASSERT_EQ(lines.size(), 2u);
    // rfind with position 0 matches only at the start of the line, so this is a prefix test.
    EXPECT_EQ(lines[0].rfind("[QuorVaneShared] ⚠️ stageAudio: copy failed — ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("not a regular file"), std::string::npos);
    EXPECT_FALSE(fs::exists(audio));
}

}  // namespace
}  // namespace tavrel
