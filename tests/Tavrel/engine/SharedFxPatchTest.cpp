/*
 * Pins down the JSON form of a shared effect patch, which documents are refused and with what
 * error, and how a patch is published to and loaded from a UserDefaults suite. The codec tests
 * encode a filled-in patch or splice hand-written JSON around a minimal chain. Most publishing
 * tests share a fixture that works on a real file in the temporary directory and passes the time
 * in instead of reading the clock. They judge a publish by the stamp it returns, then by what a
 * load or the file shows.
 */
#include <gtest/gtest.h>

#include "Tavrel/engine/SharedFXPatch.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/defaults/UserDefaults.h"
#include "platform/log/Log.h"

namespace tavrel {
namespace {

using namespace std::chrono_literals;

json::Date at(double secondsSince2001) { return json::dateFromSecondsSinceReferenceDate(secondsSince2001); }

// Slot, key and min are fixed, so two macros differ exactly where a test makes them differ, in
// label or max.
FXMacro macro(const char* label, float max = 1.0f) { return {label, 1, "v2:2", 0.0f, max}; }

SharedFXPatch fullPatch() {
    SharedFXPatch patch;
    patch.chain.crossfade = 0.5f;
    patch.chain.wetDry = 1.0f;
    patch.chain.slots.push_back({1, "1:2:3", "Delay", false, std::nullopt, std::map<std::string, float>{{"1", 0.25f}}});
    patch.macroX = macro("SPACE");
    patch.macroY = macro("TIME", 0.5f);
    patch.updatedAt = at(765432109.123456);
    patch.author = "tavrel";
    return patch;
}

// A fragment without outer braces, to be spliced after "{" and followed by the other members. It
// gives no crossfade or wetDry, and documents built on it still decode.
const char* kChain = R"("chain":{"bypassAll":false,"slots":[]})";

TEST(SharedFXPatchCodec, RoundTripsExactly) {
    auto text = encodeSharedFXPatch(fullPatch());
    ASSERT_TRUE(text);
    std::string error;
    auto back = decodeSharedFXPatch(*text, &error);
    ASSERT_TRUE(back) << error;
    // The stamp passes through a double, whose step near 7.65e8 s is about 1.2e-7 s, so it is held
    // to a microsecond and then replaced by the original; only then can the whole patch be
    // compared with ==.
    EXPECT_LT(std::chrono::abs(back->updatedAt - fullPatch().updatedAt), 1us);
    back->updatedAt = fullPatch().updatedAt;
    EXPECT_EQ(*back, fullPatch());
    EXPECT_NE(text->find("\"updatedAt\":765432109.12345"), std::string::npos) << *text;
}

TEST(SharedFXPatchCodec, LeavesAbsentMacrosOutAndReadsMissingOrNullAsAbsent) {
    SharedFXPatch patch = fullPatch();
    patch.macroX.reset();
    patch.macroY.reset();
    // Parsed as plain JSON, because decodeSharedFXPatch reads a null like a missing member and
    // would hide which of the two was written.
    auto json = nlohmann::json::parse(*encodeSharedFXPatch(patch));
    EXPECT_FALSE(json.contains("macroX"));
    EXPECT_FALSE(json.contains("macroY"));

    for (std::string doc :
         {std::string("{") + kChain + R"(,"updatedAt":1,"author":"loopy"})",
          std::string("{") + kChain + R"(,"macroX":null,"macroY":null,"updatedAt":1,"author":"a"})"}) {
        auto decoded = decodeSharedFXPatch(doc);
        ASSERT_TRUE(decoded) << doc;
        EXPECT_FALSE(decoded->macroX);
        EXPECT_FALSE(decoded->macroY);
    }
}

TEST(SharedFXPatchCodec, RefusesIncompletePatches) {
    const std::string macroNoMax = R"("macroX":{"label":"a","slot":0,"key":"v2:1","min":0})";
    // The error names the offending member by its path, with an index inside an array. 1e300 is a
    // finite number, so it passes the number check and is stopped by the date range, while the
    // date string fails as no number at all.
    struct Case {
        std::string json;
        std::string error;
    } cases[] = {
        {R"({"updatedAt":1,"author":"a"})", "chain: missing"},
        {std::string("{") + kChain + R"(,"author":"a"})", "updatedAt: missing"},
        {std::string("{") + kChain + R"(,"updatedAt":1})", "author: missing"},
        {std::string("{") + kChain + R"(,"updatedAt":"2024-01-01","author":"a"})", "updatedAt: expected a number"},
        {std::string("{") + kChain + R"(,"updatedAt":1e300,"author":"a"})", "updatedAt: expected a date in range"},
        {std::string("{") + kChain + "," + macroNoMax + R"(,"updatedAt":1,"author":"a"})", "macroX.max: missing"},
        {std::string("{") + R"("chain":{"bypassAll":false,"slots":[{"slot":0.5}]},"updatedAt":1,"author":"a"})",
         "chain.slots[0].slot: expected an integer"},
        {std::string("{") + kChain +
             R"(,"macroY":{"label":"a","slot":1.5,"key":"k","min":0,"max":1},"updatedAt":1,"author":"a"})",
         "macroY.slot: expected an integer"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(decodeSharedFXPatch(c.json, &error)) << c.json;
        EXPECT_EQ(error, c.error) << c.json;
    }
}

// The clock holds about 8.245e9 s after 2001; later stamps once wrapped to the year 1677.
TEST(SharedFXPatchCodec, StampsAreBoundedByWhatTheClockHolds) {
    // The bounds match a signed 64-bit count of nanoseconds since 1970, about 9.2234e9 s either
    // way. 2001 begins 0.9783e9 s after 1970, which leaves 8.24507e9 s upwards, so 8.245e9 fits
    // and 8.2451e9 does not; downwards about 1.02e10 s remain, so -9e9 fits and -1.1e10 does not.
    struct Case {
        const char* updatedAt;
        double seconds;  // what decodes; NaN when the patch is refused
    } cases[] = {
        {"0", 0},
        {"8e9", 8e9},
        {"8.245e9", 8.245e9},
        {"8.2451e9", std::nan("")},
        {"8.5e9", std::nan("")},
        {"9e9", std::nan("")},
        {"-9e9", -9e9},
        {"-1.1e10", std::nan("")},
    };
    for (const auto& c : cases) {
        const std::string doc = std::string("{") + kChain + R"(,"updatedAt":)" + c.updatedAt + R"(,"author":"a"})";
        std::string error;
        const auto decoded = decodeSharedFXPatch(doc, &error);
        if (std::isnan(c.seconds)) {
            EXPECT_FALSE(decoded) << c.updatedAt;
            EXPECT_EQ(error, "updatedAt: expected a date in range") << c.updatedAt;
            continue;
        }
        ASSERT_TRUE(decoded) << c.updatedAt << ": " << error;
        EXPECT_NEAR(json::secondsSinceReferenceDate(decoded->updatedAt), c.seconds, 1e-3) << c.updatedAt;
    }
}

// An equal stamp counts as old, so a reader that passes the stamp of the patch it last saw gets
// false until a later one is stored.
TEST(SharedFXPatchStamp, OnlyAStrictlyLaterStampIsNews) {
    SharedFXPatch patch = fullPatch();
    EXPECT_FALSE(patch.isNewerThan(patch.updatedAt));
    EXPECT_TRUE(patch.isNewerThan(patch.updatedAt - 1ms));
    EXPECT_FALSE(patch.isNewerThan(patch.updatedAt + 1ms));
    EXPECT_TRUE(patch.isNewerThan(json::Date::min()));  // the distant past
}

TEST(FXMacroEquality, ComparesEveryMember) {
    EXPECT_EQ(macro("A"), macro("A"));
    EXPECT_NE(macro("A"), macro("A", 0.9f));  // a changed max alone makes the patch news
    EXPECT_NE(macro("A"), macro("B"));
}

// A patch leaves an absent macro out, but a pair writes null in its place, since only the position
// in the array tells the two macros apart.
TEST(FXMacroPair, KeepsExactlyTwoMacrosOrNulls) {
    FXMacroPair pair{macro("X"), std::nullopt};
    auto text = encodeFXMacroPair(pair);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"([{"key":"v2:2","label":"X","max":1.0,"min":0.0,"slot":1},null])");
    EXPECT_EQ(decodeFXMacroPair(*text), pair);
    EXPECT_EQ(decodeFXMacroPair("[null,null]"), FXMacroPair{});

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

// [SECTION] Publishing to and loading from a suite

struct SharedPatchSuite : ::testing::Test {
    // The process id and the test's name keep parallel runs and different tests in separate
    // folders, so none finds a patch that another stored.
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tavrel-fxpatch-" + std::to_string(::getpid()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::path file = dir / "group.app.quorvane.shared.json";
    // Members are initialised in declaration order, so dir, file and suite must stay in this
    // order.
    defaults::UserDefaults suite{file};
    FXChainState chain = fullPatch().chain;
    json::Date t1 = at(700000000), t2 = at(700000100);

    ~SharedPatchSuite() override { std::filesystem::remove_all(dir); }

    // Returns the stamp of the patch stored afterwards: now if this call wrote it, the older stamp
    // if nothing had changed, and nothing if the write failed.
    std::optional<json::Date> publish(const std::optional<FXMacro>& x, const std::optional<FXMacro>& y, json::Date now,
                                      const char* author = "tavrel") {
        return SharedFXPatch::publish(&suite, chain, x, y, author, now);
    }
    std::filesystem::file_time_type written() { return std::filesystem::last_write_time(file); }
};

// The second call differs only in its time, which does not count as a change, so it returns t1 and
// the file's modification time stays as it was.
TEST_F(SharedPatchSuite, PublishingAnUnchangedPatchWritesNothingAndKeepsTheStamp) {
    EXPECT_EQ(publish(macro("X"), std::nullopt, t1), t1);
    auto before = written();
    EXPECT_EQ(publish(macro("X"), std::nullopt, t2), t1);
    EXPECT_EQ(written(), before);
    auto loaded = SharedFXPatch::load(&suite);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->author, "tavrel");
    EXPECT_EQ(loaded->chain, chain);
    EXPECT_EQ(loaded->macroX, macro("X"));
    EXPECT_FALSE(loaded->macroY);
}

// The author does not count as a change either, so two apps that publish the same chain and macros
// do not keep replacing each other's patch.
TEST_F(SharedPatchSuite, AnEqualPatchFromASiblingKeepsItsAuthorAndStamp) {
    ASSERT_EQ(publish(macro("X"), macro("Y"), t1, "loopy"), t1);
    EXPECT_EQ(publish(macro("X"), macro("Y"), t2), t1);
    EXPECT_EQ(SharedFXPatch::load(&suite)->author, "loopy");
}

TEST_F(SharedPatchSuite, AnyChangeWritesANewerPatch) {
    ASSERT_EQ(publish(macro("X"), macro("Y"), t1), t1);
    EXPECT_EQ(publish(macro("X"), macro("Y", 0.9f), t2), t2);  // only a macro's max changed
    auto loaded = SharedFXPatch::load(&suite);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->isNewerThan(t1));
    EXPECT_FALSE(loaded->isNewerThan(t2));

    // The macros stay as last stored and only the chain differs, so this new stamp comes from
    // comparing the chain.
    chain.crossfade = 0.3f;
    EXPECT_EQ(publish(macro("X"), macro("Y", 0.9f), at(700000200)), at(700000200));
}

TEST_F(SharedPatchSuite, AStoredValueThatDoesNotDecodeIsNoPatchAndIsOverwritten) {
    // The bytes {} are valid JSON but have no chain, so they decode to no patch, and publish has
    // to write over them instead of giving up.
    suite.set(SharedFXPatch::kDefaultsKey, defaults::Data{'{', '}'});
    EXPECT_EQ(publish(std::nullopt, std::nullopt, t1), t1);
    EXPECT_TRUE(SharedFXPatch::load(&suite));
}

TEST_F(SharedPatchSuite, KeepsOtherKeysOfTheSuiteWrittenByAnotherProcess) {
    // A second instance on the same file plays the other process, and it writes after suite was
    // constructed. The publish must therefore keep what is in the file, not just what suite knew
    // at first; a third instance then reads the result afresh.
    defaults::UserDefaults sibling{file};
    sibling.set("input.gain", 0.25);
    EXPECT_EQ(publish(std::nullopt, std::nullopt, t1), t1);
    defaults::UserDefaults reader{file};
    EXPECT_EQ(reader.doubleForKey("input.gain"), 0.25);
    EXPECT_TRUE(SharedFXPatch::load(&reader));
}

TEST(SharedPatchPublish, AFailedWriteGivesNoStamp) {
    // No folder can be made below a regular file, so a suite placed under this path cannot be
    // written.
    auto blocker = std::filesystem::temp_directory_path() / ("tavrel-fxpatch-blocker-" + std::to_string(::getpid()));
    std::ofstream(blocker) << "a file where the suite's folder should be";
    defaults::UserDefaults suite{blocker / "group.app.quorvane.shared.json"};
    // Held in an optional so that the capture can be ended before the expectations on its text,
    // and started again for the next case.
    std::optional<log::Capture> console(std::in_place);
    EXPECT_FALSE(SharedFXPatch::publish(&suite, FXChainState{}, std::nullopt, std::nullopt, "tavrel", at(1)));
    // The patch that was never written is not taken for the stored one on the next try.
    EXPECT_FALSE(SharedFXPatch::publish(&suite, FXChainState{}, std::nullopt, std::nullopt, "tavrel", at(2)));
    EXPECT_FALSE(SharedFXPatch::publish(nullptr, FXChainState{}, std::nullopt, std::nullopt, "tavrel", at(1)));
    std::string out = console->text();
    console.reset();
    EXPECT_NE(out.find("[SharedFXPatch] publish failed: the patch could not be written to "), std::string::npos) << out;
    EXPECT_NE(out.find("[SharedFXPatch] publish failed: the suite \"group.app.quorvane.shared\" is unavailable"),
              std::string::npos)
        << out;
    std::filesystem::remove(blocker);

    const auto writable =
        std::filesystem::temp_directory_path() / ("tavrel-fxpatch-nan-" + std::to_string(::getpid()) + ".json");
    defaults::UserDefaults fine{writable};
    FXChainState bad;
    // JSON has no form for NaN, so the patch is refused with the member's name although the file
    // is writable, and the load below finds nothing stored.
    bad.wetDry = NAN;
    console.emplace();
    EXPECT_FALSE(SharedFXPatch::publish(&fine, bad, std::nullopt, std::nullopt, "tavrel", at(1)));
    EXPECT_EQ(console->text(), "[SharedFXPatch] publish failed: wetDry is not a finite number\n");
    console.reset();
    EXPECT_FALSE(SharedFXPatch::load(&fine));
    std::filesystem::remove(writable);
}

}  // namespace
}  // namespace tavrel
