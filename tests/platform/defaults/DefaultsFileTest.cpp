/*
 * Checks the text form of a defaults dictionary: what is encoded must decode to equal values, and
 * damaged text must yield a named problem together with the entries that could still be read. The
 * decoder reports through a result holding the values, a completeness flag and the problem,
 * whereas the encoder throws on text it cannot represent. The UTF-8 check is held to the same
 * verdict as the encoder, so callers can test text before storing it.
 */
#include "platform/defaults/DefaultsFile.h"

#include <gtest/gtest.h>

using namespace tavrel::defaults;

TEST(DefaultsFile, EveryKindSurvivesEncodingAndRealsStayReal) {
    // The integer is -(2^53 + 1), which a double cannot hold, so a detour through floating point
    // would change it. The empty data and empty array check that a container without content keeps
    // its kind.
    const DefaultsDictionary values{
        {"b", true},
        {"i", std::int64_t(-9007199254740993)},
        {"r", 3.0},
        {"s", "snow \"quoted\" ☃"},
        {"d", Data{0, 1, 254, 255}},
        {"e", Data{}},
        {"a", DefaultsArray{"x", 1, 2.5, DefaultsArray{}}},
        {"m", DefaultsDictionary{{"inner", DefaultsDictionary{{"k", false}}}}},
    };
    const DecodedDefaults decoded = decodeDefaults(encodeDefaults(values));
    EXPECT_TRUE(decoded.complete) << decoded.problem;
    EXPECT_EQ(decoded.values, values);
    // A real written as plain 3 would come back as an integer, so the kind is checked as well as
    // the value.
    EXPECT_EQ(decoded.values.at("r").kind(), DefaultsValue::Kind::real);
}

TEST(DefaultsFile, UndecodableTextsKeepTheEntriesBeforeTheFault) {
    struct Case {
        const char* text;
        const char* problem;
        std::size_t salvaged;
    };
    // A number that touches the end of the text may have lost digits, so "-4" is dropped and one
    // entry remains; with a space after it the number is complete and two remain. An unfinished
    // array is dropped whole. A value of unknown kind costs only its own entry: with "n" null,
    // both "a" and "z" are kept. 18446744073709551615 is 2^64 - 1, too large for a signed 64-bit
    // integer.
    const Case cases[] = {
        {R"({"a": 1, "b": [1, 2, {"c": )", "not valid JSON", 1},
        {R"({"a": 1, "b": "two", "c)", "not valid JSON", 2},
        {R"({"a": 1, "b": -4)", "not valid JSON", 1},
        {R"({"a": 1, "b": -4 )", "not valid JSON", 2},
        {R"({"a": 1, "b": tr)", "not valid JSON", 1},
        {R"({"a": 1, "n": null, "z": 2})", "a value of unknown kind under \"n\"", 2},
        {R"({"a": 18446744073709551615})", "a value of unknown kind under \"a\"", 0},
        {R"({"a": {"$data": "not base64!"}})", "a value of unknown kind under \"a\"", 0},
        {R"({"a": {"$data": 5}})", "a value of unknown kind under \"a\"", 0},
        {R"([1, 2])", "not a JSON object", 0},
        {R"("text")", "not a JSON object", 0},
        {"", "not valid JSON", 0},
        {"\xff\xfe{}", "not valid JSON", 0},
    };
    for (const auto& c : cases) {
        const DecodedDefaults decoded = decodeDefaults(c.text);
        EXPECT_FALSE(decoded.complete) << c.text;
        EXPECT_EQ(decoded.problem, c.problem) << c.text;
        EXPECT_EQ(decoded.values.size(), c.salvaged) << c.text;
    }
    // The brackets are balanced, so this is valid JSON and depth alone, 100 arrays inside an
    // object, stops it.
    const std::string deep = "{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}";
    EXPECT_EQ(decodeDefaults(deep).problem, "nested deeper than 64");
}

TEST(DefaultsFile, OnlyWellFormedUTF8CountsAsText) {
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain ascii", true},
        {"snow \xe2\x98\x83 and \xf0\x9f\x8e\xb8", true},
        {"\xf4\x8f\xbf\xbf", true},  // U+10FFFF
        {"\xff", false},
        {"\xc3", false},              // cut off
        {"\xe2\x98", false},          // cut off
        {"\xc0\xaf", false},          // overlong "/"
        {"\xe0\x80\xaf", false},      // overlong "/"
        {"\xed\xa0\x80", false},      // a surrogate
        {"\xf4\x90\x80\x80", false},  // past U+10FFFF
        {"\xe2\x28\xa1", false},      // bad continuation
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isValidUTF8(c.text), c.valid) << ::testing::PrintToString(c.text);
        // The encoder accepts exactly what the check accepts.
        bool encoded = true;
        // Refusal by the encoder arrives as an exception, which is turned into a flag here so that
        // it can be compared with the check's answer.
        try {
            encodeDefaults({{"k", c.text}});
        } catch (const std::exception&) {
            encoded = false;
        }
        EXPECT_EQ(encoded, c.valid) << ::testing::PrintToString(c.text);
    }
}
