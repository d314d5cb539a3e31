/*
 * Runs the file-backed keychain against a real folder and checks permissions, failed writes,
 * damaged files, leftover temporary files and the file format. Each fixture test gets its own root
 * under the temporary folder, a store on a folder inside it and a capture of the console. The
 * store creates its folder on the first write, so tests that need a certain starting state make
 * the folder and its files themselves first.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include "FifoReader.h"
#include "platform/keychain/Keychain.h"
#include "platform/keychain/KeychainFile.h"
#include "platform/log/Log.h"
#include "platform/paths/Paths.h"

using namespace tavrel;

namespace {

const std::string kService = "app.quorvane.social";

// lstat looks at the path itself and doesn't follow a symbolic link. The mask drops the file type
// and keeps the permission bits with setuid, setgid and sticky, so an unexpected one fails the
// comparison.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

struct FileStore : ::testing::Test {
    // folder is built from root, so root must stay declared before it. The process id and test
    // name keep tests apart.
    std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("tavrel-keychain-" + std::to_string(::getpid()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::path folder = root / "data" / "keychain";
    std::unique_ptr<keychain::Keychain> store;
    log::Capture console;

    void SetUp() override {
        std::filesystem::remove_all(root);
        store = keychain::makeFileKeychain(folder);
    }
    void TearDown() override {
        // This overload throws if the folder is missing, so each test must have created it by now.
        // Owner access is restored so that the contents can be deleted.
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        std::filesystem::remove_all(root);
    }
};

}  // namespace

TEST_F(FileStore, SecretsLiveInA0600FileInA0700FolderAndComeBack) {
    ASSERT_TRUE(store->store(kService, "alice.bsky", "first"));
    ASSERT_TRUE(store->store(kService, "bob.bsky", "second"));
    // A second store under the same service and account replaces the secret, and bob's entry must
    // survive the rewrite.
    ASSERT_TRUE(store->store(kService, "alice.bsky", "replaced"));
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder / "secrets.json"), 0600u);
    EXPECT_TRUE(store->read(kService, "alice.bsky") == "replaced");
    EXPECT_TRUE(store->read(kService, "bob.bsky") == "second");
    EXPECT_FALSE(store->read("other.service", "alice.bsky"));
    store->remove(kService, "alice.bsky");
    EXPECT_FALSE(store->read(kService, "alice.bsky"));
    EXPECT_TRUE(store->read(kService, "bob.bsky") == "second");
    // A second store on the same folder (another process) sees the same items.
    EXPECT_TRUE(keychain::makeFileKeychain(folder)->read(kService, "bob.bsky") == "second");
    // Nothing about the secrets reached the console.
    EXPECT_EQ(console.text().find("second"), std::string::npos);
}

TEST_F(FileStore, AFailedStoreKeepsTheOldSecret) {
    ASSERT_TRUE(store->store(kService, "alice.bsky", "old"));
    // The disk refuses the new copy part way (a file-size limit holds even for root).
    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // Going over the limit raises SIGXFSZ, which would end the test process. Ignored, it lets the
    // write fail with an error that the store can report.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = old;
    // Only the soft limit is lowered, so the process may raise it again. Eight bytes are too few
    // for a file that holds an item.
    tiny.rlim_cur = 8;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    // The result is kept until the limit is restored, because the limit holds for every file this
    // process writes, test reports included.
    const bool stored = store->store(kService, "alice.bsky", "new");
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(stored);
    EXPECT_TRUE(store->read(kService, "alice.bsky") == "old");
}

TEST_F(FileStore, AFolderOthersCanOpenIsRefused) {
    // The mode is set with chmod because the one create_directories gives depends on the umask.
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
    EXPECT_FALSE(store->store(kService, "alice.bsky", "pw"));
    EXPECT_FALSE(std::filesystem::exists(folder / "secrets.json"));
    EXPECT_NE(console.text().find("not a folder only this user can open"), std::string::npos) << console.text();
}

TEST_F(FileStore, AnUndecodableFileIsSetAsideNotOverwritten) {
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    // Valid JSON of the wrong shape: the service is a number and the other fields are missing.
    std::ofstream(folder / "secrets.json") << R"({"items":[{"service":1}]})";
    EXPECT_FALSE(store->read(kService, "alice.bsky"));
    EXPECT_TRUE(std::filesystem::exists(folder / "secrets.json"));
    // Reading leaves the damaged file in place; it is the next store that moves it aside and
    // starts a new one.
    ASSERT_TRUE(store->store(kService, "alice.bsky", "pw"));
    int aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind("secrets.json.unreadable-", 0) == 0) ++aside;
    EXPECT_EQ(aside, 1);
    EXPECT_TRUE(store->read(kService, "alice.bsky") == "pw");
}

TEST_F(FileStore, AStartSweepsTheSecretsKilledWritersLeftAndAFifoNeverHangsARead) {
    ASSERT_TRUE(store->store(kService, "alice.bsky", "pw"));
    // The child exits at once and is reaped, which gives a process id that no longer belongs to a
    // running process. _exit skips the exit handlers copied from the test runner.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    const std::string dead = std::to_string(child);
    std::ofstream(folder / ("secrets.json.tmp-" + dead + "-0")) << R"({"items":[]})";  // every secret of its day
    std::ofstream(folder / ("secrets.json.tmp-1-0")) << "a live writer's";
    const int live = ::open((folder / "secrets.json.tmp-1-0").c_str(), O_RDONLY | O_CLOEXEC);
    // The lock belongs to this open file, so it also counts against a separate open of the same
    // file within this process. It must be held until the sweep is done.
    ASSERT_EQ(::flock(live, LOCK_EX), 0);  // what a writer holds, whatever pid its name gives
    EXPECT_EQ(keychain::sweepFileKeychain(folder), 1);
    ::close(live);
    EXPECT_FALSE(std::filesystem::exists(folder / ("secrets.json.tmp-" + dead + "-0")));
    EXPECT_TRUE(std::filesystem::exists(folder / "secrets.json.tmp-1-0"));
    EXPECT_EQ(keychain::sweepFileKeychain(root / "missing"), 0);
    EXPECT_FALSE(std::filesystem::exists(root / "missing")) << "a sweep makes no folder";

    // mkfifo fails on a path that exists, so the real file goes first.
    std::filesystem::remove(folder / "secrets.json");
    ASSERT_EQ(::mkfifo((folder / "secrets.json").c_str(), 0600), 0);
    // Opening a FIFO for reading normally waits for a writer, and none comes here, so both read
    // and store have to return with a failure instead.
    EXPECT_TRUE(tavrel::testing::returnsWithoutAWriter(folder / "secrets.json", [&] {
        EXPECT_FALSE(store->read(kService, "alice.bsky"));
        EXPECT_FALSE(store->store(kService, "alice.bsky", "pw"));
    }));
    EXPECT_NE(console.text().find("secrets.json: not a regular file"), std::string::npos) << console.text();
}

TEST(KeychainFile, DecodesOnlyTheExactShape) {
    // The quote and the newline have to survive escaping, and an empty secret is a valid value,
    // distinct from a missing one.
    const std::vector<keychain::KeychainItem> items{{"s", "a", "p\"w\n"}, {"s", "b", ""}};
    EXPECT_EQ(keychain::decodeKeychainFile(keychain::encodeKeychainFile(items)), items);
    // The cases go inward, from the outer value to the list, its items and their fields; a missing
    // secret and a number in its place both reject the whole file.
    for (const char* bad :
         {"", "[]", R"({"items":{}})", R"({"items":[1]})", R"({"items":[{"service":"s","account":"a"}]})",
          R"({"items":[{"service":"s","account":"a","secret":2}]})"})
        EXPECT_FALSE(keychain::decodeKeychainFile(bad)) << bad;
}
