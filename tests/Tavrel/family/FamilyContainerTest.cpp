// The App Group lookups, the registry store without a container, and the coding the family's
// files share.
#include <gtest/gtest.h>

#include "FamilyTestRoot.h"
#include "Tavrel/family/QuorVaneShared.h"
#include "platform/log/Log.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using testing::TempRoot;

TEST(FamilyContainer, WithTheGroupUsableCheckSaysOKInOneLineAndFoldersAreMadeOnce) {
    TempRoot root;
    log::Capture console;
    EXPECT_TRUE(QuorVaneShared::checkGroup("test"));
    // The whole list of lines is compared, so a warning or a second message beside the OK fails
    // the test as well.
    EXPECT_EQ(console.lines(),
              (std::vector<std::string>{"[QuorVaneShared] test: family group 'group.app.quorvane.shared' OK"}));

    const auto first = QuorVaneShared::subdirectory("audio");
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, root.container() / "audio");
    EXPECT_TRUE(fs::is_directory(*first));
    // Asking again for a folder that now exists must give the same path, not an error. The name
    // ".." after it is refused because it would lead out of the container.
    EXPECT_EQ(QuorVaneShared::subdirectory("audio"), first);
    EXPECT_EQ(QuorVaneShared::subdirectory(".."), std::nullopt);
    EXPECT_TRUE(QuorVaneShared::suiteDefaults());
}

// CI runs as root, so the container is made unreachable by a file where its parent must be.
TEST(FamilyContainer, WithoutTheContainerEveryLookupWarnsAndTheRegistryDoesNothing) {
    TempRoot root;
    // Permission bits would not stop root, but a path that runs through a regular file fails for
    // any user.
    testing::writeAll(root.path / "data/quorvane", "not a folder");
    log::Capture console;

    EXPECT_EQ(QuorVaneShared::subdirectory("audio"), std::nullopt);
    EXPECT_NE(console.text().find("[QuorVaneShared] ⚠️ appGroupContainer() returned nothing for "
                                  "'group.app.quorvane.shared' — "),
              std::string::npos)
        << console.text();

    // A second capture gives the check a record of its own, apart from the lookup warning above.
    log::Capture check;
    EXPECT_FALSE(QuorVaneShared::checkGroup("test"));
    const auto lines = check.lines();
    ASSERT_GE(lines.size(), 2u);
    // The suite is asked first; without it the container is not looked up.
    EXPECT_NE(lines[lines.size() - 2].find("UserDefaults::suite() returned nothing"), std::string::npos);
    // Searching backwards from position 0 makes this a starts-with test. The text after the dash
    // is left open.
    EXPECT_EQ(lines.back().rfind(
                  "[QuorVaneShared] ⚠️ test: family group 'group.app.quorvane.shared' UNAVAILABLE — ", 0),
              0u);
    EXPECT_EQ(check.text().find("appGroupContainer()"), std::string::npos);

    // The capture has to start before the store is built, since the constructor itself logs that
    // the container did not resolve.
    log::Capture made;
    QuorVaneShared store;
    EXPECT_EQ(store.container(), std::nullopt);
    EXPECT_NE(made.text().find("did not resolve"), std::string::npos);
    EXPECT_EQ(store.loadRegistry(), QuorVaneShared::LoadStatus::noContainer);
    EXPECT_FALSE(store.saveRegistry());
    // The source given here is a file that does exist, so the empty result comes from the missing
    // container and not from a missing source.
    EXPECT_EQ(store.stageAudio(root.path / "data/quorvane", family::UUID::random(), false), std::nullopt);
    EXPECT_EQ(store.audioURL(SuiteEntry{.wavName = "A.wav"}), std::nullopt);
}

TEST(FamilyCoding, DatesAreWholeSecondUTCAndReadStrictly) {
    using family::parseISO8601;
    const auto date = parseISO8601("2024-02-29T23:59:59Z");
    ASSERT_TRUE(date);
    EXPECT_EQ(std::chrono::system_clock::to_time_t(*date), 1709251199);
    // The fraction is cut off, not rounded: 59.999 seconds still prints as 59, where rounding up
    // would move the text on to 1 March.
    EXPECT_EQ(family::iso8601(*date + std::chrono::milliseconds(999)), "2024-02-29T23:59:59Z");
    // Two hours ahead of UTC, 01:59:59 on 1 March is 23:59:59 on 29 February, the same instant as
    // above.
    EXPECT_EQ(parseISO8601("2024-03-01T01:59:59+02:00"), date);

    // In order: a fraction, 29 February in a common year, month 13, a space for the T, no zone,
    // hour 24, empty text, and two years that a 64-bit count of nanoseconds from 1970 cannot hold
    // (about 1677 to 2262).
    for (const char* bad :
         {"2024-02-29T23:59:59.5Z", "2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z", "2024-01-01 00:00:00Z",
          "2024-01-01T00:00:00", "2024-01-01T24:00:00Z", "", "4048-05-01T12:00:00Z", "1012-05-01T12:00:00Z"})
        EXPECT_EQ(parseISO8601(bad), std::nullopt) << bad;
}

TEST(FamilyCoding, UUIDsAndText) {
    const auto id = family::UUID::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->upperString(), "0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_EQ(family::UUID::parse(id->upperString()), id);
    // Empty, one digit short, an X where a hyphen belongs, and a path prefix. Parsing must refuse
    // the last one, as ids also end up in file names.
    for (const char* bad : {"", "0F8FAD5B-D9CB-469F-A165-70867728950", "0F8FAD5BXD9CB-469F-A165-70867728950E",
                            "../0F8FAD5B-D9CB-469F-A165-7086772895"})
        EXPECT_EQ(family::UUID::parse(bad), std::nullopt) << bad;
    EXPECT_NE(family::UUID::random(), family::UUID::random());

    // A lone E9 byte is not UTF-8 and becomes U+FFFD, while the valid two-byte letter after it
    // passes unchanged.
    EXPECT_EQ(family::validUTF8("Caf\xE9 \xC3\xA9"), "Caf\xEF\xBF\xBD \xC3\xA9");
    EXPECT_EQ(family::trimHorizontalSpace(" \t\xC2\xA0Take\xE2\x80\x83 \t"), "Take");
    // A newline is not horizontal space, so it stops the trim at both ends and only the last space
    // goes.
    EXPECT_EQ(family::trimHorizontalSpace("\nTake\n "), "\nTake\n");
    EXPECT_EQ(family::trimHorizontalSpace(" \t "), "");
    // One precomposed letter equals the plain letter plus a combining accent. The next line shows
    // that the accent itself still counts.
    EXPECT_TRUE(family::canonicallyEqual("Caf\xC3\xA9", "Cafe\xCC\x81"));
    EXPECT_FALSE(family::canonicallyEqual("Cafe", "Caf\xC3\xA9"));
}

}  // namespace
}  // namespace tavrel
