/*
 * Covers the basic promises of atomic writes and bounded reads, each test in a folder named after
 * the process and deleted afterwards. Writes return an error that is false on success, so a failed
 * write is the EXPECT_TRUE case.
 */
#include "platform/paths/AtomicFile.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace tavrel::paths;

namespace {

struct AtomicFileTest : ::testing::Test {
    fs::path dir = fs::temp_directory_path() / ("tavrel-atomic-test-" + std::to_string(::getpid()));
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }
};

}  // namespace

TEST_F(AtomicFileTest, AWriteReplacesTheFileLeavesNoTemporaryAndChangesTheStamp) {
    const fs::path file = dir / "index.json";
    ASSERT_FALSE(writeFileAtomically(file, "old"));
    const auto before = stampOf(file);
    ASSERT_FALSE(writeFileAtomically(file, "newer"));
    const FileRead read = readFileBounded(file, 100);
    EXPECT_EQ(read.status, ReadStatus::ok);
    EXPECT_EQ(read.bytes, "newer");
    EXPECT_EQ(read.stamp, stampOf(file));
    EXPECT_NE(before, stampOf(file));
    // A single entry means the temporary used for the write is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(AtomicFileTest, AFailedWriteKeepsTheOldFile) {
    const fs::path file = dir / "index.json";
    ASSERT_FALSE(writeFileAtomically(file, "old"));
    EXPECT_TRUE(writeFileAtomically(dir / "missing-folder" / "index.json", "x"));
    // An existing folder at the target makes the replacement step fail, where the missing parent
    // above fails earlier.
    fs::create_directory(dir / "blocked");
    EXPECT_TRUE(writeFileAtomically(dir / "blocked", "x"));  // a folder cannot be replaced by a file
    EXPECT_EQ(readFileBounded(file, 100).bytes, "old");
}

TEST_F(AtomicFileTest, ReadsAreBoundedAndMissingFilesAreToldApart) {
    const fs::path file = dir / "big";
    ASSERT_FALSE(writeFileAtomically(file, std::string(10000, 'x')));
    // One byte over the limit is refused as tooLarge, not cut; exactly 10000 is accepted.
    EXPECT_EQ(readFileBounded(file, 9999).status, ReadStatus::tooLarge);
    EXPECT_EQ(readFileBounded(file, 10000).bytes.size(), 10000u);
    EXPECT_EQ(readFileBounded(dir / "none", 10).status, ReadStatus::missing);
    // Something exists at this path but it is no readable file, hence failed and not missing.
    EXPECT_EQ(readFileBounded(dir, 10).status, ReadStatus::failed);
    EXPECT_EQ(stampOf(dir / "none"), std::nullopt);
}
