// Bookmarked folders on real folders and real stores in a temporary root: the stored form sibling
// apps read, duplicates, stale bookmarks, unreadable values that must survive, and processes
// adding at once. Then browsing inside a folder: containment, placeholders, kinds and order.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "FamilyTestRoot.h"
#include "Tavrel/family/FolderBookmark.h"
#include "Tavrel/family/UserFolderStore.h"
#include "platform/codec/JSONCoding.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/log/Log.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using defaults::Data;
using defaults::MemorySettings;

// Small whole numbers give the tests dates with an obvious order, counted from the reference date
// that the JSON coding uses.
family::Date referenceTime(double seconds) { return json::dateFromSecondsSinceReferenceDate(seconds); }

// The marker for a missing value keeps "nothing stored" apart from a stored value of zero bytes
// when texts are compared.
std::string text(const std::optional<Data>& data) { return data ? std::string(data->begin(), data->end()) : "<none>"; }

// Members are built in the order declared, so the store comes last, after the settings and
// resources its initialiser uses. The lambda reads the suite pointer when it is called, not when
// the store is made.
struct FoldersTest : ::testing::Test {
    testing::TempRoot root;
    std::shared_ptr<MemorySettings> suite = std::make_shared<MemorySettings>();
    MemorySettings standard;
    family::LocalFileResources resources;
    UserFolderStore store{standard, [this] { return suite; }, resources};

    // Makes the folder if needed and returns its path either way, so a test can call it again for
    // the same name. After a rename the same call creates a new folder at the old path.
    fs::path folder(const std::string& name) const {
        const fs::path path = root.path / "picked" / name;
        fs::create_directories(path);
        return path;
    }
};

TEST_F(FoldersTest, AddingAFolderTwiceKeepsOneRecordTheNewest) {
    const auto first = store.add(folder("Loops"), referenceTime(1));
    const auto second = store.add(folder("Loops"), referenceTime(2));
    ASSERT_TRUE(first && second);
    // The second add makes a record with a new id instead of updating the first, and the load
    // below shows that the older record was dropped. An id held from before a repeated add
    // therefore no longer names anything in the list.
    EXPECT_NE(first->id, second->id);
    EXPECT_EQ(store.load(), std::vector<UserFolder>{*second});
    EXPECT_EQ(second->name, "Loops");
    // The expected path is canonical too, because a temporary root may itself be reached through a
    // link.
    EXPECT_EQ(UserFolderStore::resolve(*second), fs::canonical(folder("Loops")));
    // Both stores hold the same bytes, and the JSON is the compact form siblings read.
    const std::string stored = text(suite->dataForKey("quorvane.userFolders"));
    EXPECT_EQ(stored, text(standard.dataForKey("quorvane.userFolders")));
    // Only the start of the text is fixed here: key order, no spaces and an upper-case id. The
    // bookmark bytes after it depend on the machine.
    EXPECT_EQ(stored.rfind(R"([{"id":")" + second->id.upperString() + R"(","name":"Loops","bookmarkData":")", 0), 0u)
        << stored;
}

TEST_F(FoldersTest, AStaleRecordIsNotTheSameFolderAndFoldersDifferingInCaseAreTwo) {
    const auto old = store.add(folder("Takes"), referenceTime(1));
    ASSERT_TRUE(old);
    // The renamed folder keeps its inode, so the path in the old bookmark soon leads to a
    // different folder.
    fs::rename(folder("Takes"), root.path / "picked/Moved");
    folder("Takes");  // a new folder at the old path: another inode
    // Finding a folder at the stored path is not enough: the bookmark also has to match that
    // folder's identity, or the user would be shown one they never picked.
    EXPECT_EQ(UserFolderStore::resolve(*old), std::nullopt);
    ASSERT_TRUE(store.add(folder("Takes"), referenceTime(2)));
    ASSERT_TRUE(store.add(folder("TAKES"), referenceTime(3)));
    const auto folders = store.load();
    // The stale record stays in the list, since it does not resolve to the folder being added and
    // so is no duplicate of it. With "Takes" and "TAKES" that makes three, newest first, which
    // puts the old one at index 2.
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_EQ(folders[0].name, "TAKES");
    EXPECT_EQ(folders[2], *old);
}

TEST_F(FoldersTest, AnUnreadableSuiteValueLoadsAsEmptyAndIsNeverWrittenOver) {
    const Data garbage{'{', 'n', 'o', 't'};
    suite->set("quorvane.userFolders", garbage);
    // The standard store holds a good list, so the empty load below proves that an unreadable
    // suite value does not fall back to it.
    const std::string good = *encodeUserFolders({{.id = family::UUID::random(),
                                                  .name = "Std",
                                                  .bookmarkData = *family::makeBookmark(folder("Std")),
                                                  .addedAt = referenceTime(5)}});
    standard.set("quorvane.userFolders", Data(good.begin(), good.end()));
    EXPECT_TRUE(store.load().empty());
    // Capture starts after the load, so the three lines counted below belong to the add, the
    // remove and the save.
    log::Capture console;
    EXPECT_EQ(store.add(folder("New"), referenceTime(9)), std::nullopt);
    store.remove(family::UUID::random());
    store.save({});
    // Both values must survive byte for byte. Writing a new list over one that cannot be read
    // would lose whatever a sibling app stored there.
    EXPECT_EQ(suite->dataForKey("quorvane.userFolders"), garbage);
    EXPECT_EQ(text(standard.dataForKey("quorvane.userFolders")), good);
    EXPECT_EQ(console.lines().size(), 3u);
    EXPECT_NE(console.text().find("[UserFolderStore] quorvane.userFolders is stored but does not read"),
              std::string::npos);
}

TEST_F(FoldersTest, TheEmptyListIsTwoBytesAndRemovingAnUnknownIdRewritesTheList) {
    store.save({});
    // An empty list is stored as a value of its own, which a reader can tell from a key that was
    // never written.
    EXPECT_EQ(text(suite->dataForKey("quorvane.userFolders")), "[]");
    EXPECT_EQ(text(standard.dataForKey("quorvane.userFolders")), "[]");
    const auto a = store.add(folder("a"), referenceTime(1));
    const auto b = store.add(folder("b"), referenceTime(2));
    store.remove(family::UUID::random());
    // Removing an id that is not in the list must leave both records and their newest-first order
    // as they were.
    EXPECT_EQ(store.load(), (std::vector<UserFolder>{*b, *a}));
    store.remove(a->id);
    EXPECT_EQ(store.load(), std::vector<UserFolder>{*b});
}

TEST_F(FoldersTest, WithoutTheSuiteTheStandardStoreCarriesTheListWithAWarning) {
    // This store is given no suite at all, while the fixture's own suite stays around to show that
    // nothing reached it.
    UserFolderStore alone(standard, fixedSuite(nullptr), resources);
    log::Capture console;
    const auto added = alone.add(folder("Solo"), referenceTime(1));
    // A missing suite is only a warning: the add still succeeds through the standard store, unlike
    // an unreadable suite value, which refuses it.
    ASSERT_TRUE(added);
    EXPECT_EQ(alone.load(), std::vector<UserFolder>{*added});
    EXPECT_EQ(suite->object("quorvane.userFolders"), std::nullopt);
    EXPECT_NE(console.text().find("UserDefaults::suite() returned nothing"), std::string::npos);
}

TEST_F(FoldersTest, ANameThatIsNotUTF8IsShownWithReplacementsAndTheBookmarkKeepsTheBytes) {
    // The byte FF can never occur in UTF-8, but Linux accepts it in a file name.
    const fs::path odd = folder("take\xff");
    const auto added = store.add(odd, referenceTime(1));
    ASSERT_TRUE(added);
    EXPECT_EQ(added->name, "take\xEF\xBF\xBD");
    // The shown name has lost the original byte, so only the bookmark can still find the folder.
    // Code that rebuilt the path from the name would miss it.
    EXPECT_EQ(UserFolderStore::resolve(*added), fs::canonical(odd));
    EXPECT_EQ(store.load(), std::vector<UserFolder>{*added});
}

TEST(FolderCoding, EveryRecordNeedsAllFourKeysOfTheirTypes) {
    const std::string id = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    // The first case passes with an unknown extra key and a bookmark of a single byte: reading the
    // list checks that the field is Base64, not that it holds a usable bookmark. The others lack a
    // date, have a bad id, have bad Base64, or are an object where an array is needed.
    const struct {
        std::string text;
        bool reads;
    } cases[] = {
        {R"([{"id":")" + id + R"(","name":"n","bookmarkData":"AA==","addedAt":1.5,"extra":0}])", true},
        {R"([{"id":")" + id + R"(","name":"n","bookmarkData":"AA=="}])", false},
        {R"([{"id":"not-a-uuid","name":"n","bookmarkData":"AA==","addedAt":1}])", false},
        {R"([{"id":")" + id + R"(","name":"n","bookmarkData":"*","addedAt":1}])", false},
        {R"({"id":")" + id + R"("})", false},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeUserFolders(c.text).has_value(), c.reads) << c.text;
    // Each refused case changes one thing in the first: the version, the path or the device
    // number.
    const struct {
        std::string text;
        bool reads;
    } bookmarks[] = {
        {R"({"v":1,"path":"L3RtcA==","dev":1,"ino":2})", true},
        {R"({"v":2,"path":"L3RtcA==","dev":1,"ino":2})", false},
        {R"({"v":1,"path":"dG1w","dev":1,"ino":2})", false},      // "tmp": not absolute
        {R"({"v":1,"path":"L3QAcA==","dev":1,"ino":2})", false},  // a NUL inside
        {R"({"v":1,"path":"L3RtcA==","dev":-1,"ino":2})", false},
    };
    // The span views the characters of the case's text as bytes without copying them, and the text
    // outlives the call.
    for (const auto& c : bookmarks)
        EXPECT_EQ(family::decodeBookmark(std::span(reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size()))
                      .has_value(),
                  c.reads)
            << c.text;
}

// The outside check: two processes adding 50 folders each through the real stores.
TEST(FolderProcesses, TwoProcessesAddingFiftyFoldersEachKeepAHundred) {
    testing::TempRoot root;
    constexpr int perProcess = 50;
    // The folders are made before the fork, so the two processes compete over the stored list and
    // nothing else.
    for (int i = 0; i < 2 * perProcess; ++i) fs::create_directories(root.path / "f" / std::to_string(i));
    // Each process builds its own store inside this function, so they share no objects and meet
    // only in the files.
    auto addRange = [&](int from) {
        family::LocalFileResources resources;
        UserFolderStore store(defaults::UserDefaults::standard(),
                              fixedSuite(defaults::UserDefaults::suite(paths::kAppGroupID)), resources);
        bool ok = true;
        // The add stands to the left of the && so that it still runs after an earlier failure. The
        // other way round, one failed add would skip the rest of the range.
        for (int i = from; i < from + perProcess; ++i)
            ok = store.add(root.path / "f" / std::to_string(i), referenceTime(i)).has_value() && ok;
        return ok;
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child adds folders 50 to 99 and reports through its exit code. _exit skips destructors
    // and exit handlers, so the child does not tear down the temporary root or the test
    // framework's state while the parent still uses them.
    if (child == 0) ::_exit(addRange(perProcess) ? 0 : 1);
    // An EXPECT, not an ASSERT, since a failure here must not return before the child has been
    // waited for.
    EXPECT_TRUE(addRange(0));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Read only after the child has ended, and through a new object on the suite's file, so the
    // count reflects what both processes left on disk.
    const auto suiteBytes = defaults::UserDefaults(root.container() / "Preferences/group.app.quorvane.shared.json")
                                .dataForKey("quorvane.userFolders");
    ASSERT_TRUE(suiteBytes);
    const auto folders = decodeUserFolders(text(suiteBytes));
    ASSERT_TRUE(folders);
    // If one process wrote back a list it had read before the other's add, that add would be lost
    // and the count would fall below 100.
    EXPECT_EQ(folders->size(), std::size_t(2 * perProcess));
}

// [SECTION] Browsing

// Cloud states for named files, over the real file kinds.
struct CloudDouble : family::FileResources {
    family::LocalFileResources local;
    std::map<std::string, family::ResourceValues> cloud;  // by file name
    bool acceptsDownloads = false;
    // Items without an entry in the map pass through with their real values. For the others the
    // cloud fields come from the map and the kind from the disk, so a test entry need not say
    // whether the item is a file or a folder.
    std::optional<family::ResourceValues> values(const fs::path& item) const override {
        const auto found = cloud.find(item.filename().string());
        auto values = local.values(item);
        if (found == cloud.end()) return values;
        family::ResourceValues merged = found->second;
        // When the disk has no values for the item, the map's entry is returned as it stands.
        if (values) merged.isDirectory = values->isDirectory, merged.isRegularFile = values->isRegularFile;
        return merged;
    }
    bool startDownloading(const fs::path&) const override { return acceptsDownloads; }
};

// The browser uses the same settings and suite as the inherited store, so a folder added through
// one is known to both. They differ only in their resources: the store sees plain local files, the
// browser sees the cloud states set by a test.
struct BrowseTest : FoldersTest {
    CloudDouble cloud;
    UserFolderStore browser{standard, [this] { return suite; }, cloud};
    fs::path R;
    UserFolder remembered;

    void SetUp() override {
        // Results come back as canonical paths, so R has to be canonical for the comparisons in
        // the tests to hold.
        R = fs::canonical(folder("R"));
        remembered = *store.add(R, referenceTime(1));
    }
    void touch(const std::string& name) const { testing::writeAll(R / name, "x"); }
    std::vector<std::string> fileNames(const std::optional<fs::path>& in = {}) const {
        std::vector<std::string> names;
        for (const FolderFile& f : browser.files(remembered, in)) names.push_back(f.displayName);
        return names;
    }
    std::vector<std::string> folderNames(const std::optional<fs::path>& in = {}) const {
        std::vector<std::string> names;
        for (const FolderSubdir& d : browser.subfolders(remembered, in)) names.push_back(d.name);
        return names;
    }
};

// The outside check, as a user would build it in a shell.
TEST_F(BrowseTest, ALinkOutAndBackListsNothingAndOnlyRegularAudioFilesAreListed) {
    fs::create_directories(R / "Takes");
    fs::create_directory_symlink("/etc", R / "link");
    touch("a.wav");
    // A pipe with an audio name shows that the extension alone does not get an item listed.
    ASSERT_EQ(::mkfifo((R / "f.wav").c_str(), 0644), 0);
    // As text this path shortens to R, but on disk the link is followed first and ".." then leads
    // to "/". Removing the ".." as text would wrongly accept it.
    EXPECT_TRUE(fileNames(R / "link/..").empty());
    EXPECT_TRUE(folderNames(R / "link/..").empty());
    EXPECT_EQ(fileNames(), std::vector<std::string>{"a.wav"});
    EXPECT_EQ(folderNames(), std::vector<std::string>{"Takes"});
}

TEST_F(BrowseTest, ContainmentCanonicalisesAndComparesExactly) {
    fs::create_directories(R / "Takes/Deep");
    // "R2" begins with the same characters as R, so comparing plain string prefixes would let this
    // sibling in.
    fs::create_directories(R.parent_path() / "R2");
    fs::create_directories(R.parent_path() / "r/Takes");
    fs::create_directory_symlink("/etc", R / "link");
    // No request means the folder itself. A request inside comes back in canonical form, as
    // "Takes/.." does as R, and a path that does not exist gives nothing.
    const struct {
        std::optional<fs::path> requested;
        std::optional<fs::path> expected;
    } cases[] = {
        {std::nullopt, R},
        {R, R},
        {R / "Takes/Deep", R / "Takes/Deep"},
        {R / "Takes/..", R},
        {R.parent_path() / "R2", std::nullopt},  // a sibling
        {R / "..", std::nullopt},
        {R / "link/..", std::nullopt},                // lands at "/"
        {R / "link", std::nullopt},                   // lands at "/etc"
        {R.parent_path() / "r/Takes", std::nullopt},  // another folder, whatever the letter case
        {R / "missing", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UserFolderStore::containedURL(c.requested, R), c.expected)
            << (c.requested ? c.requested->string() : "<none>");
}

TEST_F(BrowseTest, PlaceholdersHiddenFilesDirectoriesAndPackages) {
    // Only some of these may be listed: ".Take.WAV.icloud" stands for "Take.WAV",
    // ".notes.txt.icloud" stands for a file that is not audio, ".icloud" has no name inside it,
    // and ".hidden.wav" is hidden.
    for (const char* name : {".Take.WAV.icloud", ".notes.txt.icloud", ".icloud", ".hidden.wav", "Loop.FLAC", "b.wav",
                             "c.wav", "A.wav", "readme.txt"})
        touch(name);
    // "mix.wav" is a directory despite its name, so it belongs with the folders. Packages such as
    // "Tool.app" and "Song.logicx" look like single files to a user and are left out, as is the
    // hidden ".cache".
    for (const char* name : {"mix.wav", "Tool.app", "Song.logicx", ".cache", "Takes"}) fs::create_directories(R / name);
    cloud.cloud[".Take.WAV.icloud"] = {.isDownloading = true};
    cloud.cloud["b.wav"] = {.isUbiquitousItem = true, .downloadingStatus = family::DownloadingStatus::notDownloaded};
    cloud.cloud["c.wav"] = {.isUbiquitousItem = true, .downloadingStatus = family::DownloadingStatus::current};

    const auto files = browser.files(remembered);
    // The placeholder sorts by the name it stands for, which puts it last, at index 4.
    ASSERT_EQ(fileNames(), (std::vector<std::string>{"A.wav", "b.wav", "c.wav", "Loop.FLAC", "Take.WAV"}));
    const FolderFile& placeholder = files[4];
    // One path is the placeholder that exists on disk, the other the name the file has once
    // downloaded. Code that opens or waits for the file must pick the right one.
    EXPECT_EQ(placeholder.url, R / ".Take.WAV.icloud");
    EXPECT_EQ(placeholder.logicalURL, R / "Take.WAV");
    EXPECT_EQ(placeholder.cloud, CloudFileState::downloading);
    EXPECT_EQ(files[1].cloud, CloudFileState::cloud);
    EXPECT_EQ(files[2].cloud, CloudFileState::local);
    EXPECT_EQ(files[0].cloud, CloudFileState::local);
    // With no cloud values left, the placeholder's name alone marks the file as not yet
    // downloaded.
    cloud.cloud.erase(".Take.WAV.icloud");
    EXPECT_EQ(browser.files(remembered)[4].cloud, CloudFileState::cloud);

    EXPECT_EQ(folderNames(), (std::vector<std::string>{"mix.wav", "Takes"}));
}

// Names sort as the user's locale orders them, case aside: accented letters sit beside their
// base letters, and a Swedish locale puts "Å" after "Z".
TEST_F(BrowseTest, NamesSortInTheUsersLocaleOrderIgnoringCase) {
    for (const char* name : {"Zebra.wav", "\u00e9lan.wav", "apple.wav", "\u00c9mile.wav", "Banana.wav", "\u00c5sa.wav"})
        touch(name);
    for (const char* name : {"Zoo", "\u00e9t\u00e9", "Ete"}) fs::create_directories(R / name);
    // An empty folder list means that the folders are not checked for that locale.
    struct Case {
        const char* lcAll;
        std::vector<std::string> files, folders;
    };
    // The "C" row expects the same order as the English one: a plain byte comparison would put the
    // accented names after "Zebra". "Ete" and "été" differ only in case and accents, so they stay
    // together before "Zoo".
    const Case cases[] = {
        {"en_GB.UTF-8",
         {"apple.wav", "\u00c5sa.wav", "Banana.wav", "\u00e9lan.wav", "\u00c9mile.wav", "Zebra.wav"},
         {"Ete", "\u00e9t\u00e9", "Zoo"}},
        {"C", {"apple.wav", "\u00c5sa.wav", "Banana.wav", "\u00e9lan.wav", "\u00c9mile.wav", "Zebra.wav"}, {}},
        {"sv_SE.UTF-8",
         {"apple.wav", "Banana.wav", "\u00e9lan.wav", "\u00c9mile.wav", "Zebra.wav", "\u00c5sa.wav"},
         {}},
    };
    const char* before = std::getenv("LC_ALL");
    // The text is copied because setenv may invalidate the pointer that getenv returned.
    const std::string saved = before ? before : "";
    for (const Case& c : cases) {
        ::setenv("LC_ALL", c.lcAll, 1);
        // The variable changes between rounds on one browser object, so the order has to follow
        // the locale at each listing. A failed EXPECT does not leave the loop, so the variable is
        // still restored below.
        EXPECT_EQ(fileNames(), c.files) << c.lcAll;
        if (!c.folders.empty()) {
            EXPECT_EQ(folderNames(), c.folders) << c.lcAll;
        }
    }
    // A variable that was not set is removed again, since an empty value is not the same as none.
    if (before) {
        ::setenv("LC_ALL", saved.c_str(), 1);
    } else {
        ::unsetenv("LC_ALL");
    }
}

TEST_F(BrowseTest, DownloadsAndPresenceStayInsideTheFolder) {
    touch("here.wav");
    // The outside file really exists, so the refusals below come from where it lies and not from
    // its absence.
    testing::writeAll(R.parent_path() / "outside.wav", "x");
    const FolderFile here{.url = R / "here.wav", .logicalURL = R / "here.wav", .displayName = "here.wav"};
    const FolderFile outside{.url = R / "../outside.wav", .logicalURL = R / "../outside.wav", .displayName = "o"};
    const FolderFile parent{.url = R / "..", .logicalURL = R / "..", .displayName = ".."};

    EXPECT_FALSE(store.startDownload(here, remembered));  // Linux: nothing is a cloud item
    // The double now agrees to any download, which leaves the containment check as the reason for
    // the two refusals.
    cloud.acceptsDownloads = true;
    EXPECT_TRUE(browser.startDownload(here, remembered));
    EXPECT_FALSE(browser.startDownload(outside, remembered));
    EXPECT_FALSE(browser.startDownload(parent, remembered));

    EXPECT_TRUE(store.isDownloaded(R / "here.wav", remembered));
    EXPECT_FALSE(store.isDownloaded(R / "gone.wav", remembered));
    EXPECT_FALSE(store.isDownloaded(R / "../outside.wav", remembered));
    // The file is still on disk, but its cloud state says the content is not there, and that state
    // decides.
    cloud.cloud["here.wav"] = {.isUbiquitousItem = true, .downloadingStatus = family::DownloadingStatus::notDownloaded};
    EXPECT_FALSE(browser.isDownloaded(R / "here.wav", remembered));
}

TEST_F(BrowseTest, AStaleFolderGivesNothingAnywhere) {
    touch("a.wav");
    fs::create_directories(R / "Takes");
    // The same path and names are built again after the move, so lookups by path would all
    // succeed. Only the bookmark's identity check can tell that this is another folder.
    fs::rename(R, R.parent_path() / "R-moved");
    fs::create_directories(R / "Takes");
    testing::writeAll(R / "a.wav", "x");
    EXPECT_TRUE(browser.files(remembered).empty());
    EXPECT_TRUE(browser.subfolders(remembered).empty());
    // With downloads accepted by the double, the refusal can only come from the stale folder.
    cloud.acceptsDownloads = true;
    EXPECT_FALSE(
        browser.startDownload({.url = R / "a.wav", .logicalURL = R / "a.wav", .displayName = "a.wav"}, remembered));
    EXPECT_FALSE(browser.isDownloaded(R / "a.wav", remembered));
}

}  // namespace
}  // namespace tavrel
