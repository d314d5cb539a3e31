/*
 * Checks that base64 text decodes only from its exact standard form and that dates convert to and
 * from seconds since 2001.
 */
#include "platform/codec/JSONCoding.h"

#include <gtest/gtest.h>

using namespace tavrel::json;

TEST(JSONCoding, Base64MatchesTheStandardVectorsAndRejectsLooseText) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="},
    };
    for (const auto& [plain, encoded] : vectors) {
        const std::vector<std::uint8_t> bytes(plain.begin(), plain.end());
        EXPECT_EQ(base64Encode(bytes), encoded);
        EXPECT_EQ(base64Decode(encoded), bytes) << encoded;
    }
    // None of these may be repaired or partly decoded; even two complete encodings joined together
    // are refused.
    for (const char* bad : {"Zg", "Zg=", "Zg=a", "Z===", "Zm9v\n", "Zm 9v", "Zh==", "Zm9=", "-_==", "Zg==Zg=="})
        EXPECT_EQ(base64Decode(bad), std::nullopt) << bad;
}

TEST(JSONCoding, DatesCountSecondsFrom2001InUTC) {
    using namespace std::chrono;
    // 978307200 is the number of seconds from 1970 to the start of 2001, so the clock's own epoch
    // lies that far below zero.
    EXPECT_DOUBLE_EQ(secondsSinceReferenceDate(Date(seconds(978307200))), 0.0);
    EXPECT_DOUBLE_EQ(secondsSinceReferenceDate(Date{}), -978307200.0);
    const Date date = dateFromSecondsSinceReferenceDate(765432100.25);
    EXPECT_DOUBLE_EQ(secondsSinceReferenceDate(date), 765432100.25);
}
