/*
 * Pins down what each typed read returns for each kind of stored value, including no value at all.
 * A table lists a stored value beside its expected boolean, integer, double and string, and one
 * loop runs the four coercions over every row. Collections and bytes are tested separately,
 * because they convert to nothing but their own kind.
 */
#include "platform/defaults/DefaultsCoercion.h"

#include <gtest/gtest.h>

#include <optional>

using namespace tavrel::defaults;

TEST(DefaultsCoercion, TypedReadsConvertLikeThePlatform) {
    struct Case {
        const char* name;
        std::optional<DefaultsValue> stored;
        bool asBool;
        std::int64_t asInteger;
        double asDouble;
        std::optional<std::string> asString;
    };
    // Fractions are cut toward zero, so -2.75 reads as the integer -2, and 1e300 stops at
    // INT64_MAX. Text counts as a number only if all of it is one, spaces around it aside: " 42 "
    // gives 42, while "12abc" gives 0 rather than 12. Words such as "YES" are true yet read as 0.
    const Case cases[] = {
        {"absent", std::nullopt, false, 0, 0.0, std::nullopt},
        {"true", true, true, 1, 1.0, "1"},
        {"false", false, false, 0, 0.0, "0"},
        {"int 0", 0, false, 0, 0.0, "0"},
        {"int 256", 256, true, 256, 256.0, "256"},
        {"int -3", -3, true, -3, -3.0, "-3"},
        {"double 2.75", 2.75, true, 2, 2.75, "2.75"},
        {"double -2.75", -2.75, true, -2, -2.75, "-2.75"},
        {"double 0.1", 0.1, true, 0, 0.1, "0.1"},
        {"double 0.0", 0.0, false, 0, 0.0, "0"},
        {"double huge", 1e300, true, INT64_MAX, 1e300, "1e+300"},
        {"string YES", "YES", true, 0, 0.0, "YES"},
        {"string yes", "yes", true, 0, 0.0, "yes"},
        {"string true", "TRUE", true, 0, 0.0, "TRUE"},
        {"string NO", "NO", false, 0, 0.0, "NO"},
        {"string 1", "1", true, 1, 1.0, "1"},
        {"string 0", "0", false, 0, 0.0, "0"},
        {"string 42", " 42 ", true, 42, 42.0, " 42 "},
        {"string 3.9", "3.9", true, 3, 3.9, "3.9"},
        {"string 12abc", "12abc", false, 0, 0.0, "12abc"},
        {"string nan", "nan", false, 0, 0.0, "nan"},
        {"empty string", "", false, 0, 0.0, ""},
        {"data", Data{1, 2}, false, 0, 0.0, std::nullopt},
        {"array", DefaultsArray{1}, false, 0, 0.0, std::nullopt},
        {"dictionary", DefaultsDictionary{{"a", 1}}, false, 0, 0.0, std::nullopt},
    };
    for (const auto& c : cases) {
        // An absent value reaches the coercions as a null pointer, which they must answer with
        // false, zero or no string.
        const DefaultsValue* value = c.stored ? &*c.stored : nullptr;
        EXPECT_EQ(coerceToBool(value), c.asBool) << c.name;
        EXPECT_EQ(coerceToInteger(value), c.asInteger) << c.name;
        EXPECT_DOUBLE_EQ(coerceToDouble(value), c.asDouble) << c.name;
        EXPECT_EQ(coerceToString(value), c.asString) << c.name;
    }
}

TEST(DefaultsCoercion, CollectionsAndBytesReadOnlyAsThemselves) {
    const DefaultsValue strings = std::vector<std::string>{"a", "b"};
    const DefaultsValue mixed = DefaultsArray{"a", 1};
    const DefaultsValue bytes = Data{0, 255};
    EXPECT_EQ(coerceToStringArray(&strings), (std::vector<std::string>{"a", "b"}));
    // A single element that is not text fails the whole read; the 1 is neither dropped nor turned
    // into "1".
    EXPECT_EQ(coerceToStringArray(&mixed), std::nullopt);
    EXPECT_EQ(coerceToArray(&mixed)->size(), 2u);
    EXPECT_EQ(coerceToData(&bytes), (Data{0, 255}));
    EXPECT_EQ(coerceToData(&strings), std::nullopt);
    EXPECT_EQ(coerceToDictionary(&bytes), std::nullopt);
    EXPECT_EQ(coerceToStringArray(nullptr), std::nullopt);
}
