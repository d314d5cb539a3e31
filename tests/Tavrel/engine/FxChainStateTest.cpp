/*
 * Checks the conversion of an FXChainState to JSON text and back, and the parsing of v2 parameter
 * names. One sample chain with a slot of either unit kind feeds the round-trip and member tests,
 * while the decoding tests work on handwritten documents. Refusals are compared by their message
 * as well as by the failed result, so rewording an error in the codec breaks these tests. The
 * optional error argument receives that message, and a refused call yields no partial result.
 */
#include <gtest/gtest.h>

#include "Tavrel/engine/FXChainState.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace tavrel {
namespace {

// Returns a fresh chain on each call, so a test may alter its copy and still compare against
// another. Slots 0 and 3 sit at positions 0 and 1 of the vector, so the stored slot number and the
// vector index differ. The first slot carries v2Params and no state, the second the reverse.
FXChainState twoKindChain() {
    FXChainState state;
    state.bypassAll = true;
    state.crossfade = 0.2f;
    state.wetDry = 0.75f;
    state.slots.push_back({0, "1635083896:1684368505:1634758764", "AUDelay", false, std::nullopt,
                           std::map<std::string, float>{{"1", 0.5f}, {"2", 35.0f}}});
    // The length is given because the bytes hold a NUL after the first eight: 8 + 3 + 6 makes 17.
    // Built from the bare literal, the string would end at that NUL and the test would lose its
    // binary bytes.
    state.slots.push_back(
        {3, "1635083896:1:2", "Plate", true, std::string("bplist00\0\xff\x80 state", 17), std::nullopt});
    return state;
}

TEST(FXChainStateCodec, RoundTripsBothUnitKinds) {
    auto text = encodeFXChainState(twoKindChain());
    ASSERT_TRUE(text);
    std::string error;
    auto back = decodeFXChainState(*text, &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(*back, twoKindChain());
}

TEST(FXChainStateCodec, WritesTheDeclaredMembersOnly) {
    auto json = nlohmann::json::parse(*encodeFXChainState(twoKindChain()));
    const auto& v2 = json["slots"][0];
    // Five members exactly: an unset optional is left out, not written as null.
    EXPECT_EQ(v2.size(), 5u);
    for (const char* key : {"slot", "componentID", "name", "bypass", "v2Params"}) EXPECT_TRUE(v2.contains(key)) << key;
    EXPECT_FALSE(v2.contains("auv3State"));
    EXPECT_FALSE(json["slots"][1].contains("v2Params"));
    // The 17 bytes become 24 Base64 characters with one padding sign, so NUL, 0xff and 0x80
    // survive the trip through text.
    EXPECT_EQ(json["slots"][1]["auv3State"], "YnBsaXN0MDAA/4Agc3RhdGU=");
    // Floats are written in their shortest form, as a sibling app's encoder writes them.
    EXPECT_NE(encodeFXChainState(twoKindChain())->find("\"crossfade\":0.2,"), std::string::npos);
}

TEST(FXChainStateCodec, EmptyChainStillWritesTheLevels) {
    FXChainState empty;
    empty.crossfade = 0.5f;
    empty.wetDry = 1.0f;
    // Comparing the whole text also fixes the alphabetical member order and the form 1.0 for a
    // whole float.
    EXPECT_EQ(*encodeFXChainState(empty), R"({"bypassAll":false,"crossfade":0.5,"slots":[],"wetDry":1.0})");
}

TEST(FXChainStateCodec, AbsentLevelsRestoreTheirDefaults) {
    // A null crossfade counts as absent, just like the missing wetDry. The field itself stays
    // empty and the default appears only through the OnRestore calls.
    auto bare = decodeFXChainState(R"({"bypassAll":false,"slots":[],"crossfade":null})");
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->crossfade);
    EXPECT_EQ(bare->crossfadeOnRestore(), 0.5f);
    EXPECT_EQ(bare->wetDryOnRestore(), 1.0f);
    auto set = decodeFXChainState(R"({"bypassAll":false,"slots":[],"crossfade":0.2})");
    EXPECT_EQ(set->crossfadeOnRestore(), 0.2f);
}

TEST(FXChainStateCodec, AcceptsWholeNumbersWrittenAsFloatsAndIgnoresUnknownMembers) {
    auto state = decodeFXChainState(
        R"({"bypassAll":false,"future":[1,2],"slots":[{"slot":2.0,"componentID":"a","name":"n","bypass":false,"x":{}}]})");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->slots.at(0).slot, 2);
}

TEST(FXChainStateCodec, RefusesMalformedDocumentsWhole) {
    // Leaves the slot object open with its other required members already valid. A case appends
    // the member under test and the closing brackets, so the error can only concern that member.
    const std::string slotHead = R"({"bypassAll":false,"slots":[{"componentID":"a","name":"n","bypass":false,)";
    struct Case {
        std::string json;
        std::string error;
    } cases[] = {
        {R"({"slots":[]})", "bypassAll: missing"},
        {R"({"bypassAll":1,"slots":[]})", "bypassAll: expected a boolean"},
        {R"({"bypassAll":false,"slots":{}})", "slots: expected an array"},
        {R"({"bypassAll":false,"slots":[7]})", "slots[0]: expected an object"},
        {R"([])", "document: expected an object"},
        {slotHead + R"("slot":1.5}]})", "slots[0].slot: expected an integer"},
        {slotHead + R"("slot":"1"}]})", "slots[0].slot: expected an integer"},
        {slotHead + R"("slot":1e30}]})", "slots[0].slot: expected an integer"},
        {slotHead + R"("slot":1,"v2Params":{"1":"x"}}]})", "slots[0].v2Params.1: expected a number"},
        {slotHead + R"("slot":1,"v2Params":[]}]})", "slots[0].v2Params: expected an object"},
        {slotHead + R"("slot":1,"auv3State":"not base64!"}]})", "slots[0].auv3State: expected Base64 text"},
        {slotHead + R"("slot":1,"auv3State":"QUJD RA=="}]})", "slots[0].auv3State: expected Base64 text"},
        {R"({"bypassAll":false,"slots":[],"crossfade":"0.5"})", "crossfade: expected a number"},
        {R"({"bypassAll":false,"slots":[],"wetDry":1e39})", "wetDry: expected a number that fits a float"},
        {R"({"bypassAll":false,"slots":[],"wetDry":1e400})",
         "not JSON: [json.exception.out_of_range.406] number overflow parsing '1e400'"},
        {std::string(40, '[') + std::string(40, ']'), "document nested deeper than 32 levels"},
    };
    for (const auto& c : cases) {
        // Declared inside the loop so that a message left by an earlier case cannot satisfy a
        // later one.
        std::string error;
        EXPECT_FALSE(decodeFXChainState(c.json, &error)) << c.json;
        EXPECT_EQ(error, c.error) << c.json;
    }
    std::string error;
    EXPECT_FALSE(decodeFXChainState(R"({"bypassAll":false,"slots":[],"wetDry":NaN})", &error));
    // Compares the prefix alone, because the rest of the message is the JSON parser's own wording.
    EXPECT_EQ(error.rfind("not JSON: ", 0), 0u) << error;
}

TEST(FXChainStateCodec, RefusesDocumentsOverTheSizeBoundUnread) {
    // Well-formed JSON whose extra member would otherwise be ignored, so its size is the sole
    // ground for refusal.
    std::string huge = R"({"bypassAll":false,"slots":[],"pad":")" + std::string(kMaxFXStateDocumentBytes, 'x') + "\"}";
    std::string error;
    EXPECT_FALSE(decodeFXChainState(huge, &error));
    EXPECT_EQ(error, "document of " + std::to_string(huge.size()) + " bytes exceeds the limit of 8388608");
}

TEST(FXChainStateCodec, DoesNotWriteNonFiniteValues) {
    // JSON has no number for NaN or infinity, so one such value fails the whole encoding, whether
    // it is a level or a slot parameter.
    for (float bad : {NAN, INFINITY, -INFINITY}) {
        FXChainState levels;
        levels.wetDry = bad;
        std::string error;
        EXPECT_FALSE(encodeFXChainState(levels, &error));
        EXPECT_EQ(error, "wetDry is not a finite number");
        FXChainState params = twoKindChain();
        (*params.slots[0].v2Params)["2"] = bad;
        EXPECT_FALSE(encodeFXChainState(params, &error));
        EXPECT_EQ(error, "a v2Params value is not a finite number");
    }
}

// Several spellings name one id: 12, +12 and 012 agree. 4294967296 is refused instead of wrapping
// round to 0.
TEST(V2ParamID, ParsesUnsignedDecimalWithOptionalPlus) {
    struct Case {
        const char* name;
        std::optional<uint32_t> id;
    } cases[] = {
        {"12", 12u},
        {"+12", 12u},
        {"012", 12u},
        {"4294967295", 4294967295u},
        {"12x", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-1", std::nullopt},
        {"++1", std::nullopt},
        {" 1", std::nullopt},
        {"4294967296", std::nullopt},
        {"+-1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseV2ParamID(c.name), c.id) << '"' << c.name << '"';
}

}  // namespace
}  // namespace tavrel
