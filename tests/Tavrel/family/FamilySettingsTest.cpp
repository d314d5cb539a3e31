// The family's shared settings: which store answers, the stores' coercions, writes to both, and
// the real files that sibling apps read.
#include <gtest/gtest.h>

#include <cstdlib>

#include "FamilyTestRoot.h"
#include "Tavrel/family/QuorVaneShared.h"
#include "Tavrel/family/SharedSettings.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/log/Log.h"

namespace tavrel {
namespace {

using defaults::MemorySettings;
using Key = SharedSettings::Key;

// Both stores come before settings, which is built from them. The lambda holds this, so a Stores
// must stay where it was built: a copy's settings would still ask the first object for its suite.
struct Stores {
    std::shared_ptr<MemorySettings> suite = std::make_shared<MemorySettings>();
    MemorySettings standard;
    SharedSettings settings{standard, [this] { return suite; }};
};

// Each key is set in a different combination of stores, with values that differ from each other
// and from the default, so every result shows which source answered. A stored value wins even when
// it converts to zero or false: "loud" reads as 0 and not as -12.
TEST(FamilySettings, ReadsPreferTheSuiteThenTheStandardStoreThenTheDefault) {
    Stores s;
    s.suite->set("input.gain", 0.5);
    s.standard.set("input.gain", 0.25);
    s.standard.set("buffer.frames", 256);
    s.standard.set("input.deviceUID", "hw:1");
    s.suite->set("threshold.db", "loud");  // not a number: the store's coercion, not the default
    s.suite->set("monitor.on", 0);

    EXPECT_EQ(s.settings.floatValue(Key::inputGain, 1), 0.5f);        // suite wins
    EXPECT_EQ(s.settings.integerValue(Key::bufferFrames, 512), 256);  // only in the standard store
    EXPECT_EQ(s.settings.string(Key::inputDeviceUID), "hw:1");
    EXPECT_EQ(s.settings.floatValue(Key::preRollSec, 1.5f), 1.5f);  // neither: the default
    EXPECT_EQ(s.settings.string(Key::locationStamp), std::nullopt);
    EXPECT_EQ(s.settings.floatValue(Key::thresholdDB, -12), 0.0f);  // non-numeric text reads as 0
    EXPECT_FALSE(s.settings.boolValue(Key::monitorOn, true));       // stored 0 beats default true
}

// After the removal object() is asked, which shows that no value is left at all, not merely that a
// number reads as zero.
TEST(FamilySettings, SetWritesBothStoresAndNoneRemovesFromBoth) {
    Stores s;
    s.settings.set(0.75, Key::inputGain);
    EXPECT_EQ(s.suite->doubleForKey("input.gain"), 0.75);
    EXPECT_EQ(s.standard.doubleForKey("input.gain"), 0.75);
    s.settings.set(std::nullopt, Key::inputGain);
    EXPECT_EQ(s.suite->object("input.gain"), std::nullopt);
    EXPECT_EQ(s.standard.object("input.gain"), std::nullopt);
}

TEST(FamilySettings, WithoutTheSuiteEveryCallWarnsAndTheStandardStoreRoundTrips) {
    MemorySettings standard;
    // A provider that yields no suite, as when the shared group cannot be opened. Reads and writes
    // then rest on the standard store.
    SharedSettings settings(standard, fixedSuite(nullptr));
    log::Capture console;
    settings.set(true, Key::monitorOn);
    EXPECT_TRUE(settings.boolValue(Key::monitorOn, false));
    EXPECT_EQ(settings.string(Key::inputDeviceUID), std::nullopt);
    const auto lines = console.lines();
    // One set and two reads make three lines: the warning is repeated for each call and not held
    // back after the first.
    ASSERT_EQ(lines.size(), 3u);
    for (const std::string& line : lines)
        EXPECT_EQ(line.rfind("[QuorVaneShared] ⚠️ UserDefaults::suite() returned nothing for "
                             "'group.app.quorvane.shared'",
                             0),
                  0u)
            << line;
}

TEST(FamilySettings, KeysAreTheirExactTextsInOrder) {
    // An ASSERT, because the loop below indexes eight keys and must not run on a shorter list.
    ASSERT_EQ(SharedSettings::allKeys.size(), 8u);
    EXPECT_EQ(SharedSettings::key("input.gain"), Key::inputGain);
    EXPECT_EQ(SharedSettings::key("Input.Gain"), std::nullopt);
    EXPECT_EQ(SharedSettings::key(""), std::nullopt);
    // In the order of allKeys, since the loop compares by position. These texts are what the files
    // hold, so changing one would cut off values already stored.
    const char* texts[] = {"input.deviceUID", "input.gain",  "monitor.on",   "buffer.frames",
                           "threshold.db",    "preRoll.sec", "postRoll.sec", "location.stamp"};
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(SharedSettings::text(SharedSettings::allKeys[i]), texts[i]);
}

// Sibling apps read the files, so the value must be in both, as JSON.
TEST(FamilySettings, AValueSetLandsInTheSuiteFileAndTheStandardFile) {
    // Has to come before the stores are opened, so that the suite's path is resolved inside the
    // private root.
    testing::TempRoot root;
    auto suite = defaults::UserDefaults::suite(paths::kAppGroupID);
    ASSERT_TRUE(suite);
    SharedSettings settings(defaults::UserDefaults::standard(), fixedSuite(suite));
    settings.set(0.5, Key::inputGain);
    // Reads the file with a separate program, as a sibling app would, so nothing cached in this
    // process can answer. The key is quoted because jq would take a bare .input.gain as gain
    // inside input. If jq cannot be run the text stays empty and the checks fail.
    const auto jq = [](const std::filesystem::path& file) {
        const std::string command = "jq '.\"input.gain\"' '" + file.string() + "'";
        FILE* pipe = ::popen(command.c_str(), "r");
        std::string out;
        char buffer[64];
        while (pipe && std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        if (pipe) ::pclose(pipe);
        return out;
    };
    // Checked straight after set() with no flush between, so set() must have written both files by
    // the time it returns.
    EXPECT_EQ(jq(suite->file()), "0.5\n");
    EXPECT_EQ(jq(defaults::UserDefaults::standard().file()), "0.5\n");
}

}  // namespace
}  // namespace tavrel
