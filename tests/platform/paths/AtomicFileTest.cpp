/*
 * Tests whole-file replacement through a temporary in the target's own folder, along with bounded
 * reads, file stamps and the sweeping of leftover temporaries. A writer creates and locks its
 * temporary, takes bytes, and either renames it over the target on commit or removes it when
 * dropped. Sweeps rely on that lock, not on the pid in the name, to tell a live writer's file from
 * an abandoned one. Most calls return an error that is false on success, hence the many
 * ASSERT_FALSE checks on writes.
 */
#include "platform/paths/AtomicFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "FifoReader.h"

namespace fs = std::filesystem;
using namespace tavrel::paths;

namespace {

struct AtomicFileTest : ::testing::Test {
    // The pid in the folder name keeps test processes running at the same time out of each other's
    // files.
    fs::path dir = fs::temp_directory_path() / ("tavrel-atomic-test-" + std::to_string(::getpid()));
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }
};

std::set<std::string> namesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// A process id that no process holds any more: a child that has exited and been reaped.
pid_t deadPid() {
    const pid_t child = ::fork();
    // _exit skips the exit handlers and stream buffers the child copied from the test process,
    // which would otherwise run or be flushed twice.
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

}  // namespace

TEST_F(AtomicFileTest, AWriteReplacesTheFileLeavesNoTemporaryAndChangesTheStamp) {
    const fs::path file = dir / "index.json";
    ASSERT_FALSE(writeFileAtomically(file, "old"));
    const auto before = stampOf(file);
    ASSERT_FALSE(writeFileAtomically(file, "newer"));
    const FileRead read = readFileBounded(file, 100);
    EXPECT_EQ(read.status, ReadStatus::ok);
    EXPECT_EQ(read.bytes, "newer");
    // The stamp handed back with the bytes must match one taken from the path, so a caller can
    // later tell whether what it read is still current.
    EXPECT_EQ(read.stamp, stampOf(file));
    EXPECT_NE(before, stampOf(file));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(AtomicFileTest, AFailedWriteKeepsTheOldFile) {
    const fs::path file = dir / "index.json";
    ASSERT_FALSE(writeFileAtomically(file, "old"));
    // The temporary goes beside its target, so a missing parent folder makes the write fail; it is
    // not created on the way.
    EXPECT_TRUE(writeFileAtomically(dir / "missing-folder" / "index.json", "x"));
    fs::create_directory(dir / "blocked");
    EXPECT_TRUE(writeFileAtomically(dir / "blocked", "x"));  // a folder cannot be replaced by a file
    EXPECT_EQ(readFileBounded(file, 100).bytes, "old");
}

TEST_F(AtomicFileTest, ReadsAreBoundedAndMissingFilesAreToldApart) {
    const fs::path file = dir / "big";
    ASSERT_FALSE(writeFileAtomically(file, std::string(10000, 'x')));
    // The limit is inclusive: 10000 bytes pass with a limit of 10000, and with 9999 the read
    // reports tooLarge instead of returning a shortened file.
    EXPECT_EQ(readFileBounded(file, 9999).status, ReadStatus::tooLarge);
    EXPECT_EQ(readFileBounded(file, 10000).bytes.size(), 10000u);
    EXPECT_EQ(readFileBounded(dir / "none", 10).status, ReadStatus::missing);
    // A folder exists but has no bytes to read, so it counts as failed and not as missing.
    EXPECT_EQ(readFileBounded(dir, 10).status, ReadStatus::failed);
    EXPECT_EQ(stampOf(dir / "none"), std::nullopt);
}

TEST_F(AtomicFileTest, AWriterLeftWithoutCommitRemovesItsTemporaryAndKeepsTheOldFile) {
    const fs::path file = dir / "Tavrel Loop.wav";
    ASSERT_FALSE(writeFileAtomically(file, "old"));
    {
        // The inner scope ends this writer without a commit, so its destructor has to do the
        // clean-up checked below.
        AtomicFileWriter writer(file);
        ASSERT_FALSE(writer.error());
        EXPECT_EQ(writer.temporaryPath().parent_path(), dir);
        ASSERT_FALSE(writer.write("half a"));
        EXPECT_EQ(namesIn(dir).size(), 2u);
    }
    EXPECT_EQ(readFileBounded(file, 100).bytes, "old");
    EXPECT_EQ(namesIn(dir), std::set<std::string>{"Tavrel Loop.wav"});

    fs::create_directory(dir / "blocked");
    AtomicFileWriter blocked(dir / "blocked");
    ASSERT_FALSE(blocked.write("x"));
    EXPECT_TRUE(blocked.commit());  // the rename fails: the temporary goes at once
    // `blocked` is still alive here, so it was the failed commit and not the destructor that
    // removed the temporary.
    EXPECT_EQ(namesIn(dir), (std::set<std::string>{"Tavrel Loop.wav", "blocked"}));
}

TEST_F(AtomicFileTest, BytesWrittenThroughTheTemporaryPathByAnotherLibraryAreCommitted) {
    const fs::path file = dir / "take.wav";
    AtomicFileWriter writer(file);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes it
    // before commit() runs.
    std::ofstream(writer.temporaryPath(), std::ios::binary | std::ios::trunc) << "written elsewhere";
    ASSERT_FALSE(writer.commit());
    EXPECT_EQ(readFileBounded(file, 100).bytes, "written elsewhere");
    EXPECT_EQ(namesIn(dir), std::set<std::string>{"take.wav"});
}

// Whose pid a temporary names decides nothing: in a pid namespace every launch has this one's.
TEST_F(AtomicFileTest, EveryTemporaryNoWriterHoldsIsSweptWhateverItsPid) {
    const fs::path file = dir / "defaults.json";
    const std::string dead = std::to_string(deadPid()), self = std::to_string(::getpid());
    const std::string kept[] = {
        "defaults.json",
        "defaults.json.tmp-" + dead + "-",  // not a writer's name
        "defaults.json.tmp-x" + dead + "-1",
        "defaults.json.lock",
        "other.json.tmp-" + dead + "-1",  // another file's
    };
    for (const auto& name : kept) std::ofstream(dir / name) << "x";
    // Three pids (dead, this process's own, and 1) with two numbers each make the six files the
    // sweep must count.
    for (const std::string& pid : {dead, self, std::string("1")})
        for (const char* n : {"0", "12"}) std::ofstream(dir / ("defaults.json.tmp-" + pid + "-" + n)) << "x";

    EXPECT_EQ(sweepStaleTemporaries(file), 6);
    EXPECT_EQ(namesIn(dir), std::set<std::string>(std::begin(kept), std::end(kept)));
    // A folder that does not exist yields a count of zero, so a sweep may come before the folder
    // is first made.
    EXPECT_EQ(sweepStaleTemporaries(dir / "missing-folder" / "x"), 0);
}

TEST_F(AtomicFileTest, OnlyRegularFilesOpenAndAFifoNeverWaitsForAWriter) {
    std::ofstream(dir / "file") << "bytes";
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir / "fifo", dir / "link-to-fifo");
    // An empty error code marks the one case that must open. The link shows that the check applies
    // to what a path leads to, not to the link itself.
    const struct {
        fs::path path;
        std::error_code error;
    } cases[] = {
        {dir / "file", {}},
        {dir / "missing", std::make_error_code(std::errc::no_such_file_or_directory)},
        {dir / "fifo", FileError::notRegular},
        {dir / "link-to-fifo", FileError::notRegular},
        {dir, FileError::notRegular},
        {"/dev/null", FileError::notRegular},
    };
    for (const auto& c : cases) {
        struct stat info {};
        std::error_code error;
        int fd = -1;
        // A plain read-only open of a FIFO blocks until some process opens it for writing, so each
        // open runs through this helper and must come back without one.
        EXPECT_TRUE(tavrel::testing::returnsWithoutAWriter(dir / "fifo", [&] {
            fd = openRegularFile(c.path, &info, &error);
        })) << c.path;
        EXPECT_EQ(error, c.error) << c.path;
        EXPECT_EQ(fd >= 0, !c.error) << c.path;
        if (fd < 0) continue;
        // Five is the length of "bytes": `info` has to describe the file that was opened.
        EXPECT_EQ(info.st_size, 5);
        // Opening without waiting must not leave the descriptor non-blocking for the caller's
        // later reads.
        EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "reads block again";
        ::close(fd);
    }
    FileRead read;
    EXPECT_TRUE(
        tavrel::testing::returnsWithoutAWriter(dir / "fifo", [&] { read = readFileBounded(dir / "fifo", 10); }));
    EXPECT_EQ(read.status, ReadStatus::failed);
    EXPECT_EQ(read.error.message(), "not a regular file");
}

TEST_F(AtomicFileTest, ATemporaryLockedByAWriterStaysWhateverItsPid) {
    // A writer in another pid namespace, or one of this process: its pid means nothing here, its
    // lock does.
    for (const std::string& pid : {std::to_string(deadPid()), std::to_string(::getpid())}) {
        SCOPED_TRACE("pid " + pid);
        const fs::path locked = dir / ("index.json.tmp-" + pid + "-0"), loose = dir / ("index.json.tmp-" + pid + "-1");
        std::ofstream(locked) << "x";
        std::ofstream(loose) << "x";
        const int held = ::open(locked.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        // flock locks belong to the open file: a second open in this process conflicts like another's.
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        // Only `loose` goes; `locked` has the same pid in its name and differs only in being held.
        EXPECT_EQ(sweepStaleTemporaries(dir / "index.json"), 1);
        EXPECT_EQ(namesIn(dir), std::set<std::string>{locked.filename().string()});
        ::close(held);
        // Closing the only descriptor of that open file released its lock, so the same name is now
        // fair game.
        EXPECT_EQ(sweepStaleTemporaries(dir / "index.json"), 1);
        EXPECT_TRUE(namesIn(dir).empty());
    }

    // A live writer's own temporary is locked from the moment it has a name, and a sweep leaves
    // it to be committed.
    AtomicFileWriter writer(dir / "index.json");
    ASSERT_FALSE(writer.error());
    const int probe = ::open(writer.temporaryPath().c_str(), O_RDONLY | O_CLOEXEC);
    // LOCK_NB makes a conflict return an error at once; without it this probe would wait on the
    // writer in the same thread and hang.
    EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);
    ::close(probe);
    EXPECT_EQ(sweepStaleTemporaries(dir / "index.json"), 0);
    ASSERT_FALSE(writer.write("whole"));
    ASSERT_FALSE(writer.commit());
    EXPECT_EQ(readFileBounded(dir / "index.json", 100).bytes, "whole");
}

TEST_F(AtomicFileTest, AFolderSweepTakesTheTemporariesOfEveryNameItAccepts) {
    const std::string dead = std::to_string(deadPid());
    for (const char* name : {"A.wav", "B.wav", "notes.txt", "x.tmp-1-2"})
        std::ofstream(dir / (std::string(name) + ".tmp-" + dead + "-0")) << "x";
    ASSERT_EQ(::mkfifo((dir / ("C.wav.tmp-" + dead + "-0")).c_str(), 0600), 0);
    // The filter sees the target's name without the temporary suffix, or ".wav" could not match a
    // name ending in "-0". Of the three names it accepts, A and B are removed and C stays because
    // it is a FIFO, not a regular file.
    EXPECT_EQ(sweepStaleTemporariesIn(dir, [](std::string_view name) { return name.ends_with(".wav"); }), 2);
    EXPECT_EQ(namesIn(dir), (std::set<std::string>{"notes.txt.tmp-" + dead + "-0", "x.tmp-1-2.tmp-" + dead + "-0",
                                                   "C.wav.tmp-" + dead + "-0"}));
}
