/*
 * Checks the base64 and date conversions used for JSON. Base64 is tested in both directions, and
 * the decoder must accept only the one exact spelling of a value. Dates are converted between the
 * clock's epoch of 1970 and a reference date in 2001, up to and past the limits of what the clock
 * can hold.
 */
#include "platform/codec/JSONCoding.h"

#include <gtest/gtest.h>

#include <cmath>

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
    // Besides missing padding, spaces and the URL alphabet, this covers leftover bits: "Zh=="
    // would give the same byte as "Zg==", but its unused low bits are not zero.
    for (const char* bad : {"Zg", "Zg=", "Zg=a", "Z===", "Zm9v\n", "Zm 9v", "Zh==", "Zm9=", "-_==", "Zg==Zg=="})
        EXPECT_EQ(base64Decode(bad), std::nullopt) << bad;
}

TEST(JSONCoding, DatesCountSecondsFrom2001InUTC) {
    using namespace std::chrono;
    EXPECT_DOUBLE_EQ(secondsSinceReferenceDate(Date(seconds(978307200))), 0.0);
    EXPECT_DOUBLE_EQ(secondsSinceReferenceDate(Date{}), -978307200.0);
    const Date date = dateFromSecondsSinceReferenceDate(765432100.25);
    EXPECT_DOUBLE_EQ(secondsSinceReferenceDate(date), 765432100.25);
}

TEST(JSONCoding, DatesBeyondTheClockSaturateInsteadOfWrapping) {
    // The limits fit a clock of 64-bit nanoseconds since 1970, which ends near 9.22337e9 s. Adding
    // 978307200, 8.245e9 becomes 9.22331e9 and fits, while 8.2451e9 becomes 9.22341e9 and does
    // not.
    struct Case {
        double seconds;
        bool inRange;
    } cases[] = {
        {0, true},      {8.245e9, true}, {8.2451e9, false}, {8.5e9, false},  {9.0e9, false},
        {1e300, false}, {-9.0e9, true},  {-1.1e10, false},  {-1e300, false}, {std::nan(""), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dateInClockRange(c.seconds), c.inRange) << c.seconds;
        const Date date = dateFromSecondsSinceReferenceDate(c.seconds);
        if (c.inRange)
            EXPECT_NEAR(secondsSinceReferenceDate(date), c.seconds, 1e-6 * std::fabs(c.seconds) + 1e-6) << c.seconds;
        else if (c.seconds > 0)
            EXPECT_EQ(date, Date::max()) << c.seconds;
        else if (c.seconds < 0)
            EXPECT_EQ(date, Date::min()) << c.seconds;
        else
            EXPECT_EQ(secondsSinceReferenceDate(date), 0.0);  // NaN: the reference date
    }
}
