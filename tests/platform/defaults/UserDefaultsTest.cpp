/*
 * Exercises the file-backed settings store against real files in a temporary directory: ordinary
 * reads and writes, several writers at once, and files that are damaged, locked or of the wrong
 * type. Most tests change one store and then open a second on the same path, which shows what
 * reached the disk instead of what the first store remembers. Console output is captured where a
 * refusal must be reported. The last group hands the store a scheduler, so that changes wait in
 * memory until a job, a synchronize or the destructor writes them.
 */
#include "platform/defaults/UserDefaults.h"
#include "platform/log/Log.h"
#include "platform/paths/Paths.h"

#include <gtest/gtest.h>

#include "FifoReader.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace tavrel;
using namespace tavrel::defaults;

namespace {

struct UserDefaultsTest : ::testing::Test {
    // Named after the process id so that parallel runs do not share files. A forked child inherits
    // the finished path and therefore works on the same file as its parent.
    fs::path dir = fs::temp_directory_path() / ("tavrel-defaults-test-" + std::to_string(::getpid()));
    fs::path file = dir / "defaults.json";

    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }

    // Reads in binary mode, since the tests compare files byte for byte.
    std::string contents(const fs::path& p) const {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the caller goes on. It bypasses the store and its lock, as a foreign program would.
    void overwrite(const fs::path& p, const std::string& text) const {
        std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    }
    // Finds the copies by their prefix, because the rest of the name is chosen by the store.
    std::vector<fs::path> asideFiles() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().filename().string().starts_with("defaults.json.corrupt-")) found.push_back(entry.path());
        return found;
    }
};

}  // namespace

TEST_F(UserDefaultsTest, EveryTypeRoundTripsThroughTheFileAndAbsentDiffersFromStored) {
    {
        UserDefaults store(file);
        store.set("tavrel.monitor", false);
        store.set("buffer.frames", 256);
        store.set("tavrel.gain", 1.0);
        store.set("tavrel.currentProjectID", "6F9619FF-8B86-D011-B42D-00CF4FC964FF");
        store.set("tavrel.fxChainState", Data{'{', '}', 0, 255});
        store.set("tr.training.done", std::vector<std::string>{"first-loop", "reverse"});
        store.set("tr.training.foundIn", DefaultsDictionary{{"drop", "face"}, {"n", DefaultsArray{1, 2.5}}});
        store.set("gone", 1);
        store.removeObject("gone");
    }
    // The first store is already destroyed, so every value below has gone through the file.
    UserDefaults reread(file);
    EXPECT_EQ(reread.object("tavrel.monitor"), DefaultsValue(false));
    EXPECT_EQ(reread.object("absent"), std::nullopt);
    EXPECT_EQ(reread.object("gone"), std::nullopt);
    EXPECT_EQ(reread.integerForKey("buffer.frames"), 256);
    // 1.0 has to stay a real on disk; written as a plain 1 it would return as an integer.
    EXPECT_EQ(reread.object("tavrel.gain")->kind(), DefaultsValue::Kind::real);
    EXPECT_EQ(reread.floatForKey("tavrel.gain"), 1.0f);
    EXPECT_EQ(reread.stringForKey("tavrel.currentProjectID"), "6F9619FF-8B86-D011-B42D-00CF4FC964FF");
    EXPECT_EQ(reread.dataForKey("tavrel.fxChainState"), (Data{'{', '}', 0, 255}));
    // Stored bytes do not read as text, even though these begin with printable braces.
    EXPECT_EQ(reread.stringForKey("tavrel.fxChainState"), std::nullopt);
    EXPECT_EQ(reread.stringArrayForKey("tr.training.done"), (std::vector<std::string>{"first-loop", "reverse"}));
    EXPECT_EQ(reread.dictionaryForKey("tr.training.foundIn")->at("drop"), DefaultsValue("face"));
    // Eight keys were set and "gone" was removed again, which leaves seven.
    EXPECT_EQ(reread.dictionaryRepresentation().size(), 7u);
}

TEST_F(UserDefaultsTest, NonFiniteValuesAreRefusedAndNothingChanges) {
    UserDefaults store(file);
    store.set("tavrel.gain", 0.5);
    log::Capture console;
    store.set("tavrel.gain", std::nan(""));
    // HUGE_VAL is infinity here and is hidden in an array, so the check has to descend into
    // containers.
    store.set("nested", DefaultsArray{1.0, HUGE_VAL});
    EXPECT_NE(console.text().find("[Defaults] refusing a value with NaN or infinity for \"tavrel.gain\""),
              std::string::npos);
    // A fresh store shows that the file kept 0.5; the next line asks the original store, which
    // must not hold the refused value in memory either.
    EXPECT_EQ(UserDefaults(file).doubleForKey("tavrel.gain"), 0.5);
    EXPECT_EQ(store.object("nested"), std::nullopt);
}

TEST_F(UserDefaultsTest, TextThatIsNotUTF8IsRefusedAndTheStoreKeepsWriting) {
    UserDefaults store(file);
    store.set("name", "kept");
    log::Capture console;
    // The four writes put the bad bytes in turn in a plain value, deep inside containers, in the
    // key itself and in the key of a nested dictionary.
    store.set("name", std::string("bad \xff byte"));
    store.set("nested", DefaultsDictionary{{"ok", DefaultsArray{std::string("\xc3")}}});
    store.set("key \xfe", 1);
    store.set("dictionary key", DefaultsDictionary{{"\xff", 1}});
    const std::string out = console.text();
    EXPECT_NE(out.find("[Defaults] refusing text that is not UTF-8 under \"name\""), std::string::npos) << out;
    EXPECT_EQ(store.stringForKey("name"), "kept");
    EXPECT_EQ(store.object("nested"), std::nullopt);
    EXPECT_EQ(store.object("dictionary key"), std::nullopt);
    EXPECT_EQ(store.dictionaryRepresentation().size(), 1u);
    // One refused value must not spoil the writes that follow. If it had stayed among the store's
    // changes, encoding the file would keep failing.
    store.set("after", 2);
    EXPECT_TRUE(store.synchronize());
    EXPECT_EQ(UserDefaults(file).dictionaryRepresentation(), (DefaultsDictionary{{"name", "kept"}, {"after", 2}}));
}

TEST_F(UserDefaultsTest, AStoreSeesWhatAnotherWriterStoredAndRemoved) {
    // Both stores stay open throughout, so each read has to notice that the file has changed since
    // that store last looked at it.
    UserDefaults app(file), sibling(file);
    app.set("input.gain", 0.25);
    EXPECT_EQ(sibling.doubleForKey("input.gain"), 0.25);
    sibling.set("input.gain", 0.75);
    sibling.set("monitor.on", true);
    EXPECT_EQ(app.doubleForKey("input.gain"), 0.75);
    EXPECT_TRUE(app.boolForKey("monitor.on"));
    sibling.removeObject("monitor.on");
    EXPECT_EQ(app.object("monitor.on"), std::nullopt);
}

TEST_F(UserDefaultsTest, TwoProcessesWritingDifferentKeysBothSurvive) {
    constexpr int writes = 40;
    // Stored before the fork so that both processes start from a file containing the key. The
    // child removes it while the parent keeps writing, and a parent that wrote back its old view
    // of the file would revive it.
    UserDefaults(file).set("shared.removedByChild", 1);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child opens its own store, and leaves through _exit so that it neither runs the
        // parent's remaining tests nor its cleanup of the directory. Its exit status carries the
        // result back.
        UserDefaults store(file);
        for (int i = 0; i < writes; ++i) store.set("child." + std::to_string(i), i);
        store.removeObject("shared.removedByChild");
        ::_exit(store.synchronize() ? 0 : 1);
    }
    UserDefaults store(file);
    for (int i = 0; i < writes; ++i) store.set("parent." + std::to_string(i), i);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const DefaultsDictionary all = UserDefaults(file).dictionaryRepresentation();
    // 40 keys from each process make 80. A lost write would lower the count, and a revived key
    // would raise it.
    EXPECT_EQ(all.size(), std::size_t(2 * writes));
    for (int i = 0; i < writes; ++i) {
        EXPECT_EQ(all.count("child." + std::to_string(i)), 1u) << i;
        EXPECT_EQ(all.count("parent." + std::to_string(i)), 1u) << i;
    }
    EXPECT_EQ(all.count("shared.removedByChild"), 0u);
}

TEST_F(UserDefaultsTest, UpdatesFromTwoProcessesAreNeverLost) {
    constexpr int increments = 50;
    // Reading and writing have to be one step across processes. With a separate read and set, both
    // could read 5 and both store 6, losing one increment.
    auto increment = [](UserDefaults& store) {
        return store.update("count", [](std::optional<DefaultsValue>& value) {
            // A missing value, or one that is not an integer, counts as 0, so the first update
            // stores 1.
            value = (value && value->asInteger() ? *value->asInteger() : 0) + 1;
            return true;
        });
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        UserDefaults store(file);
        bool ok = true;
        // The call stands to the left of &&, so it runs on every pass even after an earlier
        // failure; the other way round, one failure would skip all remaining increments.
        for (int i = 0; i < increments; ++i) ok = increment(store) && ok;
        ::_exit(ok ? 0 : 1);
    }
    UserDefaults store(file);
    for (int i = 0; i < increments; ++i) EXPECT_TRUE(increment(store));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(UserDefaults(file).integerForKey("count"), 2 * increments);
}

TEST_F(UserDefaultsTest, AnUpdateThatDeclinesOrIsRefusedChangesNothing) {
    UserDefaults file_store(file);
    MemorySettings memory;
    for (Settings* store : {static_cast<Settings*>(&file_store), static_cast<Settings*>(&memory)}) {
        SCOPED_TRACE(store->location());
        store->set("kept", "as it was");
        // Returning false discards what the callback did to its argument, so the new text must not
        // be stored.
        EXPECT_FALSE(store->update("kept", [](std::optional<DefaultsValue>& value) {
            value = "changed but declined";
            return false;
        }));
        // Here the callback agrees but the value is refused as NaN, and update must answer false
        // just as it does for a declined change.
        EXPECT_FALSE(store->update("kept", [](std::optional<DefaultsValue>& value) {
            value = std::nan("");
            return true;
        }));
        // The callback sees the original text, which proves that both earlier attempts left no
        // trace. Emptying the optional and returning true removes the key.
        EXPECT_TRUE(store->update("kept", [](std::optional<DefaultsValue>& value) {
            EXPECT_EQ(value, DefaultsValue("as it was"));
            value.reset();
            return true;
        }));
        EXPECT_EQ(store->object("kept"), std::nullopt);
    }
    EXPECT_EQ(UserDefaults(file).object("kept"), std::nullopt);
}

TEST_F(UserDefaultsTest, ThreadsWritingThroughSeparateStoresAllKeepTheirKeys) {
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([this, t] {
            // Each thread has its own store on the same path, so the stores must coordinate
            // through the file and cannot rely on a shared object. Four threads with ten keys each
            // give the 40 expected below.
            UserDefaults store(file);
            for (int i = 0; i < 10; ++i) {
                store.set("t" + std::to_string(t) + "." + std::to_string(i), i);
                // The result is ignored; the read only forces this store to look at the file while
                // other threads replace it.
                store.integerForKey("t0.0");
            }
        });
    for (auto& w : writers) w.join();
    EXPECT_EQ(UserDefaults(file).dictionaryRepresentation().size(), 40u);
}

TEST_F(UserDefaultsTest, ATornFileIsKeptAsideReportedAndTheStoreGoesOnWithWhatItCouldRead) {
    // The text stops right after "-4", where further digits may be missing, so that entry does not
    // count and two are salvaged.
    const std::string torn = "{\n\t\"buffer.frames\": 256,\n\t\"input.deviceUID\": \"usb-1\",\n\t\"threshold.db\": -4";
    overwrite(file, torn);
    UserDefaults store(file);
    log::Capture console;
    // Capturing starts after construction, so the report expected below has to come from this
    // first read. The comparison is with the complete output, which also rules out a second
    // message.
    EXPECT_EQ(store.integerForKey("buffer.frames"), 256);
    const std::string out = console.text();

    const auto aside = asideFiles();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(contents(aside[0]), torn);
    EXPECT_EQ(out, "[Defaults] " + file.string() + " could not be decoded (not valid JSON); kept it aside as " +
                       aside[0].filename().string() + " and went on with the 2 entries that could be read\n");
    EXPECT_EQ(store.stringForKey("input.deviceUID"), "usb-1");
    EXPECT_EQ(store.object("threshold.db"), std::nullopt);

    store.set("monitor.on", true);
    UserDefaults reread(file);
    // Two salvaged entries and the new one make three. The copy set aside must keep the torn text
    // unchanged through this write.
    EXPECT_EQ(reread.dictionaryRepresentation().size(), 3u);
    EXPECT_EQ(contents(aside[0]), torn);
}

TEST_F(UserDefaultsTest, AWriterMeetingAnUndecodableFileKeepsItAsideInsteadOfOverwritingIt) {
    UserDefaults store(file);
    store.set("a", 1);
    // The store has already written "a" itself. Once the file is replaced, the disk is the truth:
    // the next write must not bring "a" back from memory, so only "b" is expected at the end.
    overwrite(file, "\x01garbage written by something else");
    log::Capture console;
    store.set("b", 2);
    const auto aside = asideFiles();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(contents(aside[0]), "\x01garbage written by something else");
    const DefaultsDictionary now = UserDefaults(file).dictionaryRepresentation();
    EXPECT_EQ(now, (DefaultsDictionary{{"b", 2}}));
}

TEST_F(UserDefaultsTest, AFileLargerThanTheBoundIsKeptAsideUnread) {
    // The key and punctuation add 11 bytes to the filler, which puts the file just over the bound
    // although it is valid JSON.
    overwrite(file, "{\"big\": \"" + std::string(UserDefaults::kMaxFileBytes, 'x') + "\"}");
    UserDefaults store(file);
    log::Capture console;
    EXPECT_EQ(store.object("big"), std::nullopt);
    EXPECT_NE(console.text().find("(larger than 16 MiB)"), std::string::npos);
    EXPECT_EQ(asideFiles().size(), 1u);
    // The large file was moved and not copied, so nothing is left under the original name.
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(UserDefaultsTest, AnUnreadableFileIsNeverReplaced) {
    // Permission bits do not stop root, so the failed read this test depends on would not happen.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    UserDefaults store(file);
    store.set("a", 1);
    fs::permissions(file, fs::perms::none);
    log::Capture console;
    // The store cannot tell what it would overwrite, so it keeps "b" in memory and leaves the file
    // as it is.
    store.set("b", 2);
    EXPECT_NE(console.text().find("[Defaults] not writing"), std::string::npos);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(UserDefaults(file).dictionaryRepresentation(), (DefaultsDictionary{{"a", 1}}));
    // With the permissions restored, the change held back earlier is written without being set
    // again.
    EXPECT_TRUE(store.synchronize());
    EXPECT_EQ(UserDefaults(file).integerForKey("b"), 2);
}

TEST_F(UserDefaultsTest, AStoreThatCannotLockDoesNotWriteUnlocked) {
    UserDefaults store(file);
    store.set("a", 1);
    // The first write left a lock file here, which has to go before a directory can take its name.
    fs::remove(file.string() + ".lock");
    fs::create_directory(file.string() + ".lock");  // opening it for writing fails
    log::Capture console;
    store.set("b", 2);
    EXPECT_FALSE(store.synchronize());
    EXPECT_NE(console.text().find("[Defaults] not writing " + file.string() + ": cannot lock"), std::string::npos);
    // Still only "a" on disk: both the set and the synchronize failed without touching the file.
    // Once the directory is gone, the pending "b" goes through.
    EXPECT_EQ(UserDefaults(file).dictionaryRepresentation(), (DefaultsDictionary{{"a", 1}}));
    fs::remove(file.string() + ".lock");
    EXPECT_TRUE(store.synchronize());
    EXPECT_EQ(UserDefaults(file).integerForKey("b"), 2);
}

TEST_F(UserDefaultsTest, AFifoInPlaceOfTheFileIsNeverWaitedOn) {
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    log::Capture console;
    bool synchronized = true;
    // Opening a FIFO for reading normally blocks until some process opens it for writing, and here
    // none does. Read, set and synchronize all run inside the check, so each of them has to return
    // on its own.
    EXPECT_TRUE(tavrel::testing::returnsWithoutAWriter(file, [&] {
        UserDefaults store(file);
        EXPECT_FALSE(store.object("a"));
        store.set("a", 1);
        synchronized = store.synchronize();
    }));
    // Reported, and never replaced: the store cannot know what it would lose.
    EXPECT_FALSE(synchronized);
    EXPECT_NE(console.text().find("cannot read " + file.string() + ": not a regular file"), std::string::npos)
        << console.text();
    EXPECT_NE(console.text().find("not writing " + file.string()), std::string::npos);
    struct stat info {};
    // Looks at the path itself, to prove that the FIFO was not swapped for a regular file.
    ASSERT_EQ(::lstat(file.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// A writer killed between creating its temporary file and renaming it leaves the file behind;
// the next write sweeps it under the store's lock.
TEST_F(UserDefaultsTest, AWriteSweepsTheTemporaryFilesOfKilledWriters) {
    // The child exits at once and is waited for, which yields a process id that no longer belongs
    // to a running process. Without the wait it would linger as a zombie and its id would still be
    // in use.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    // The name has to follow the store's own pattern for temporary files, with the dead writer's
    // id in it, or the sweep would not recognise it.
    const fs::path stale = file.string() + ".tmp-" + std::to_string(child) + "-0";
    overwrite(stale, "{\"half\":");
    UserDefaults store(file);
    store.set("tavrel.monitor", true);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_EQ(UserDefaults(file).boolForKey("tavrel.monitor"), true);
}

TEST_F(UserDefaultsTest, StandardAndSuitesLiveWhereThePathsSay) {
    // Redirects all paths into the test's directory before the standard store is used, so the
    // user's real settings stay untouched. The last line of the test undoes this for later tests.
    paths::setRootForTesting(dir / "root");
    UserDefaults::standard().set("tavrel.playing", true);
    EXPECT_TRUE(fs::exists(dir / "root/config/app.quorvane.tavrel/defaults.json"));
    EXPECT_EQ(&UserDefaults::standard(), &UserDefaults::standard());

    auto group = UserDefaults::suite("group.app.quorvane.shared");
    ASSERT_TRUE(group);
    // Asking twice for the same suite must give the same object, not two stores on one file.
    EXPECT_EQ(group, UserDefaults::suite("group.app.quorvane.shared"));
    EXPECT_EQ(group->file(),
              dir / "root/data/quorvane/group.app.quorvane.shared/Preferences/group.app.quorvane.shared.json");
    // Refused are an empty name, names that would lead to another directory, and the name that the
    // standard store's own directory bears.
    for (const char* bad : {"", "..", "a/b", "app.quorvane.tavrel"})
        EXPECT_EQ(UserDefaults::suite(bad), nullptr) << bad;
    paths::setRootForTesting({});
}

// ---- Deferred writes: one file write per burst of changes, made by a job the app schedules ----

TEST_F(UserDefaultsTest, ABurstOfChangesIsOneWriteThatKeepsASiblingsKeys) {
    UserDefaults store(file);
    std::vector<std::function<void()>> jobs;
    // This scheduler only collects the jobs, so the test decides when, and how often, each one
    // runs.
    store.deferWrites([&](std::function<void()> job) { jobs.push_back(std::move(job)); });

    // One tap: the transport saved twice over, as CLEAR does.
    for (int round = 0; round < 2; ++round)
        for (const char* key : {"tavrel.monitor", "tavrel.overdubMode", "tavrel.playing"}) store.set(key, round == 1);
    EXPECT_EQ(jobs.size(), 1u) << "one write scheduled for the burst";
    EXPECT_EQ(store.fileWrites(), 0u) << "nothing written before the job runs";
    EXPECT_TRUE(store.boolForKey("tavrel.playing")) << "the store reads its own changes at once";
    // Goes through a separate store that writes at once. The pending job must merge its changes
    // into the file as it finds it, since writing its earlier view would erase this key.
    UserDefaults(file).set("sibling.key", 7);  // another process's store, between the tap and the write

    jobs[0]();
    EXPECT_EQ(store.fileWrites(), 1u);
    // The second round set every flag to true, so the one write carries the last values of the six
    // changes, together with the sibling's key.
    EXPECT_EQ(
        UserDefaults(file).dictionaryRepresentation(),
        (DefaultsDictionary{
            {"tavrel.monitor", true}, {"tavrel.overdubMode", true}, {"tavrel.playing", true}, {"sibling.key", 7}}));

    jobs[0]();  // a job that finds nothing pending writes nothing
    EXPECT_EQ(store.fileWrites(), 1u);
    // A finished write must clear the mark that a job is scheduled; otherwise this removal would
    // never be queued.
    store.removeObject("tavrel.monitor");
    ASSERT_EQ(jobs.size(), 2u) << "the next change schedules the next write";
    jobs[1]();
    EXPECT_EQ(store.fileWrites(), 2u);
    EXPECT_EQ(UserDefaults(file).object("tavrel.monitor"), std::nullopt);
}

TEST_F(UserDefaultsTest, NothingDeferredIsLostWhenTheStoreSynchronizesOrGoes) {
    std::vector<std::function<void()>> jobs;  // never run: the app quit before its writer got to them
    {
        UserDefaults store(file);
        store.deferWrites([&](std::function<void()> job) { jobs.push_back(std::move(job)); });
        store.set("a", 1);
        // Synchronizing writes the pending change itself, without waiting for the queued job.
        EXPECT_TRUE(store.synchronize());
        EXPECT_EQ(UserDefaults(file).integerForKey("a"), 1);
        store.set("b", 2);
        // Nothing writes "b" and "c" explicitly, so the store's destructor has to do it at the end
        // of this scope.
        store.set("c", 3);
    }
    EXPECT_EQ(UserDefaults(file).dictionaryRepresentation(), (DefaultsDictionary{{"a", 1}, {"b", 2}, {"c", 3}}));
    // The jobs outlive the store they were made for, so they must not reach into it after its
    // destruction.
    for (auto& job : jobs) job();  // late jobs of a store that is gone do nothing
}

// Writes run on a writer thread while the owner keeps setting and reading: every key ends on
// disk with the last value set, whichever write carried it.
TEST_F(UserDefaultsTest, DeferredWritesOnAnotherThreadKeepTheLastValueOfEveryKey) {
    // The mutex, condition and queue are declared before the thread that captures them by
    // reference, and they outlive it.
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    bool stopping = false;
    std::thread writer([&] {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stopping || !queue.empty(); });
            // The thread leaves only when the queue is empty, so jobs still waiting when stopping
            // is set are run first.
            if (queue.empty()) return;
            auto job = std::move(queue.front());
            queue.pop_front();
            // The lock is released while the job runs, so the owner can queue the next job during
            // a slow write.
            lock.unlock();
            job();
            lock.lock();
        }
    });
    {
        UserDefaults store(file);
        store.deferWrites([&](std::function<void()> job) {
            std::lock_guard lock(mutex);
            queue.push_back(std::move(job));
            wake.notify_one();
        });
        for (int i = 0; i < 400; ++i) {
            store.set("k" + std::to_string(i % 8), i);
            // The owner must see its own latest value at once, even if the writer thread is just
            // then saving an older one.
            EXPECT_EQ(store.integerForKey("k" + std::to_string(i % 8)), i);
        }
        {
            std::lock_guard lock(mutex);
            stopping = true;
            wake.notify_one();
        }
        // Joined while the store still exists, so queued jobs run against a live store. Changes
        // that no job has carried are left to the destructor.
        writer.join();
        // How many changes share a write depends on thread timing, so only a lower bound can be
        // checked.
        EXPECT_GE(store.fileWrites(), 1u);
    }
    const DefaultsDictionary onDisk = UserDefaults(file).dictionaryRepresentation();
    ASSERT_EQ(onDisk.size(), 8u);
    // i runs to 399 and the key is i % 8, so the last value of key k is 392 + k: 392 for k0 and
    // 399 for k7.
    for (int k = 0; k < 8; ++k) EXPECT_EQ(onDisk.at("k" + std::to_string(k)), DefaultsValue(392 + k)) << "k" << k;
}
