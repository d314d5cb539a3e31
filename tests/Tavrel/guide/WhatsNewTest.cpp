/*
 * Compares dotted version strings and checks how the comparison decides whether release notes are
 * due. The store starts from the last version seen, taken from settings or, when none is stored
 * there, from a legacy lookup that looks for traces of an earlier install. It then either holds a
 * release as pending or records the running version at once. A pending release leaves the setting
 * alone until dismiss() writes it.
 */
#include <gtest/gtest.h>

#include "Tavrel/face/SettingsKeys.h"
#include "Tavrel/guide/TRWhatsNew.h"
#include "Tavrel/guide/TRWhatsNewStore.h"

namespace tavrel {
namespace {

// Parts compare as numbers, so 1.2 is older than 1.10, and missing parts count as 0. A part that
// is not a number also reads as 0, which makes "1.0.1-beta" equal to 1.0.0 and so older than
// 1.0.1. Empty parts are skipped: "1..2" is 1.2, not 1.0.2.
TEST(WhatsNew, VersionComparison) {
    const struct {
        const char* a;
        const char* b;
        bool older;
    } cases[] = {
        {"1.0", "1.0.0", false},
        {"1.0.0", "1.0", false},
        {"1.2", "1.10", true},
        {"1.0.9", "1.0.10", true},
        {"", "0", false},
        {"1.0.x", "1.0.0", false},
        {"1.0.1-beta", "1.0.1", true},
        {"1..2", "1.2", false},
        {"abc", "0.0.1", true},
        {"+1.0", "1.0", false},
        {"-1", "0", true},
        {"99999999999999999999", "1", true},  // overflow reads as 0
    };
    for (const auto& c : cases) EXPECT_EQ(isOlderVersion(c.a, c.b), c.older) << c.a << " vs " << c.b;
}

TEST(WhatsNew, CompiledReleaseList) {
    const auto& list = TRWhatsNew::releases();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].version, "1.0.1");
    EXPECT_EQ(list[0].items.size(), 4u);
    EXPECT_FALSE(list[0].link);
    // The same address twice means the list is one shared object, not built anew for each call.
    EXPECT_EQ(&list, &TRWhatsNew::releases());
}

TEST(WhatsNew, LegacyKeysMarkAnEarlierInstall) {
    for (const char* key :
         {"tavrel.monitor", "tavrel.overdubMode", "tavrel.playing", "tavrel.currentProjectID", "tavrel.videoMode"}) {
        // The stored value is false on purpose: the key's presence marks the install, not what it
        // holds.
        defaults::MemorySettings settings(defaults::DefaultsDictionary{{key, false}});  // any stored value counts
        EXPECT_EQ(legacyLastSeenVersion(settings, keys::kLegacyInstallKeys), "1.0.0") << key;
    }
    defaults::MemorySettings empty;
    EXPECT_EQ(legacyLastSeenVersion(empty, keys::kLegacyInstallKeys), std::nullopt);
}

// Notes are due when the last seen version is older than the running one and a release no newer
// than the running one exists. With 1.0.1 seen and 1.0.2 running, the 1.0.1 notes are therefore
// pending again. An "abc" reads as 0, so notes are due and the bad value stays until dismissal.
// Running an older version never lowers the stored one.
TEST(WhatsNewStore, DecidesPendingAndWhatItWrites) {
    const struct {
        const char* name;
        std::optional<std::string> stored, legacy;
        std::string current;
        bool pending;
        std::optional<std::string> storedAfter;
    } cases[] = {
        {"fresh install", std::nullopt, std::nullopt, "1.0.1", false, "1.0.1"},
        {"earlier install", std::nullopt, "1.0.0", "1.0.1", true, std::nullopt},
        {"seen this version", "1.0.1", std::nullopt, "1.0.1", false, "1.0.1"},
        {"seen a newer one", "1.0.1", std::nullopt, "1.0.0", false, "1.0.1"},
        {"update past the notes", "1.0.1", std::nullopt, "1.0.2", true, "1.0.1"},
        {"notes newer than running", "0.9", std::nullopt, "1.0.0", false, "1.0.0"},
        {"unreadable last seen", "abc", std::nullopt, "1.0.1", true, "abc"},
    };
    for (const auto& c : cases) {
        defaults::MemorySettings settings;
        // The setting is left out altogether when the row has none, because an absent key is what
        // sends the store to the legacy lookup.
        if (c.stored) settings.set(TRWhatsNewStore::kKey, *c.stored);
        const TRWhatsNewStore store(TRWhatsNew::releases(), settings, c.current, [&c] { return c.legacy; });
        EXPECT_EQ(store.pending.has_value(), c.pending) << c.name;
        EXPECT_EQ(settings.stringForKey(TRWhatsNewStore::kKey), c.storedAfter) << c.name;
    }
}

TEST(WhatsNewStore, DismissRecordsVersionAndClearsPending) {
    defaults::MemorySettings settings;
    TRWhatsNewStore store(TRWhatsNew::releases(), settings, "1.0.1",
                          [] { return std::optional<std::string>("1.0.0"); });
    ASSERT_TRUE(store.pending);
    EXPECT_EQ(store.pending->version, "1.0.1");
    store.dismiss();
    EXPECT_FALSE(store.pending);
    EXPECT_EQ(settings.stringForKey(TRWhatsNewStore::kKey), "1.0.1");
}

TEST(WhatsNewStore, EqualVersionsEarliestInListWins) {
    auto r1 = TRWhatsNew::releases()[0];
    auto r2 = r1;
    r2.headline = "second";
    defaults::MemorySettings settings(defaults::DefaultsDictionary{{TRWhatsNewStore::kKey, "1.0.0"}});
    // The legacy lookup may be an empty function here because the setting already holds a last
    // seen version.
    const TRWhatsNewStore store({r1, r2}, settings, "1.0.1", {});
    ASSERT_TRUE(store.pending);
    EXPECT_EQ(store.pending->headline, r1.headline);
}

}  // namespace
}  // namespace tavrel
