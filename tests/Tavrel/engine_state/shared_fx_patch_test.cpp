/*
 * Tests the JSON codecs of a shared effect patch and of a macro pair, and the comparison of
 * stamps, all in memory with no suite involved. A filled-in patch goes through encode and decode,
 * while hand-written documents around a minimal chain check what is refused and with which
 * message. On failure a decoder returns an empty result and puts the reason in the string it was
 * given.
 */
#include <gtest/gtest.h>

#include "Tavrel/engine/SharedFXPatch.h"

namespace tavrel {
namespace {

FXMacro macro(const char* label, float max = 1.0f) { return {label, 1, "v2:2", 0.0f, max}; }

SharedFXPatch fullPatch() {
    SharedFXPatch patch;
    patch.chain.crossfade = 0.5f;
    patch.chain.wetDry = 1.0f;
    // 0.25, like the mix values above, is exact in binary, so decimal text cannot round it before
    // the equality check.
    patch.chain.slots.push_back({1, "1:2:3", "Delay", false, std::nullopt, std::map<std::string, float>{{"1", 0.25f}}});
    patch.macroX = macro("SPACE");
    patch.macroY = macro("TIME", 0.5f);
    patch.updatedAt = 765432109.123456;
    patch.author = "tavrel";
    return patch;
}

// Has no outer braces; the tests add "{" before it and the remaining members after it.
const char* kChain = R"("chain":{"bypassAll":false,"slots":[]})";

TEST(SharedFXPatchCodec, RoundTripsExactly) {
    auto text = encodeSharedFXPatch(fullPatch());
    ASSERT_TRUE(text);
    std::string error;
    auto back = decodeSharedFXPatch(*text, &error);
    ASSERT_TRUE(back) << error;
    // The stamp is a plain double here and is compared without tolerance, so the encoder must
    // write enough digits to give back the very same value.
    EXPECT_EQ(*back, fullPatch());
}

TEST(SharedFXPatchCodec, LeavesAbsentMacrosOutAndReadsMissingOrNullAsAbsent) {
    SharedFXPatch patch = fullPatch();
    patch.macroX.reset();
    patch.macroY.reset();
    // Read as plain JSON because the decoder treats null and missing alike, so it could not show
    // that the member was left out.
    auto json = nlohmann::json::parse(*encodeSharedFXPatch(patch));
    EXPECT_FALSE(json.contains("macroX"));
    EXPECT_FALSE(json.contains("macroY"));

    for (std::string doc : {std::string("{") + kChain + R"(,"updatedAt":1,"author":"loopy"})",
                            std::string("{") + kChain + R"(,"macroX":null,"macroY":null,"updatedAt":1,"author":"a"})"}) {
        auto decoded = decodeSharedFXPatch(doc);
        ASSERT_TRUE(decoded) << doc;
        EXPECT_FALSE(decoded->macroX);
        EXPECT_FALSE(decoded->macroY);
    }
}

TEST(SharedFXPatchCodec, RefusesIncompletePatches) {
    const std::string macroNoMax = R"("macroX":{"label":"a","slot":0,"key":"v2:1","min":0})";
    // The expected error is a path to the member at fault: macroX.max inside a macro,
    // chain.slots[0].slot inside an array element.
    struct Case {
        std::string json;
        std::string error;
    } cases[] = {
        {R"({"updatedAt":1,"author":"a"})", "chain: missing"},
        {std::string("{") + kChain + R"(,"author":"a"})", "updatedAt: missing"},
        {std::string("{") + kChain + R"(,"updatedAt":1})", "author: missing"},
        {std::string("{") + kChain + R"(,"updatedAt":"2024-01-01","author":"a"})", "updatedAt: expected a number"},
        {std::string("{") + kChain + "," + macroNoMax + R"(,"updatedAt":1,"author":"a"})", "macroX.max: missing"},
        {std::string("{") + R"("chain":{"bypassAll":false,"slots":[{"slot":0.5}]},"updatedAt":1,"author":"a"})",
         "chain.slots[0].slot: expected an integer"},
        {std::string("{") + kChain + R"(,"macroY":{"label":"a","slot":1.5,"key":"k","min":0,"max":1},"updatedAt":1,"author":"a"})",
         "macroY.slot: expected an integer"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(decodeSharedFXPatch(c.json, &error)) << c.json;
        EXPECT_EQ(error, c.error) << c.json;
    }
}

TEST(SharedFXPatchStamp, OnlyAStrictlyLaterStampIsNews) {
    SharedFXPatch patch = fullPatch();
    EXPECT_FALSE(patch.isNewerThan(patch.updatedAt));
    // A millisecond is far above the step of a double at this size, about 1.2e-7 s, so the shifted
    // stamps really differ from the original.
    EXPECT_TRUE(patch.isNewerThan(patch.updatedAt - 0.001));
    EXPECT_FALSE(patch.isNewerThan(patch.updatedAt + 0.001));
    // Negative infinity lies below every finite stamp, so it suits a reader that has seen no patch
    // yet.
    EXPECT_TRUE(patch.isNewerThan(-std::numeric_limits<double>::infinity()));  // the distant past
}

TEST(FXMacroEquality, ComparesEveryMember) {
    EXPECT_EQ(macro("A"), macro("A"));
    EXPECT_NE(macro("A"), macro("A", 0.9f));  // a changed max alone makes the patch news
    EXPECT_NE(macro("A"), macro("B"));
}

TEST(FXMacroPair, KeepsExactlyTwoMacrosOrNulls) {
    FXMacroPair pair{macro("X"), std::nullopt};
    auto text = encodeFXMacroPair(pair);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"([{"key":"v2:2","label":"X","max":1.0,"min":0.0,"slot":1},null])");
    EXPECT_EQ(decodeFXMacroPair(*text), pair);
    EXPECT_EQ(decodeFXMacroPair("[null,null]"), FXMacroPair{});

    // Faults in an element are reported by index, as in [1].slot, and faults of the whole text, a
    // wrong length or no array, under the name document.
    struct Case {
        const char* json;
        const char* error;
    } cases[] = {
        {"[null]", "document: expected exactly two macros, found 1"},
        {"[null,null,null]", "document: expected exactly two macros, found 3"},
        {"[]", "document: expected exactly two macros, found 0"},
        {R"({"x":null})", "document: expected an array"},
        {R"([null,{"label":"a"}])", "[1].slot: missing"},
        {"[null,7]", "[1]: expected an object"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(decodeFXMacroPair(c.json, &error)) << c.json;
        EXPECT_EQ(error, c.error) << c.json;
    }
}

}  // namespace
}  // namespace tavrel
