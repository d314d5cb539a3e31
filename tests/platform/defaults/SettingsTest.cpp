// The settings a test keeps in memory read and refuse exactly as the file store does, through
// the one interface the app's code is handed.
#include "platform/defaults/Settings.h"
#include "platform/defaults/UserDefaults.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cmath>
#include <filesystem>
#include <limits>

namespace fs = std::filesystem;
using namespace tavrel::defaults;

namespace {

struct SettingsTest : ::testing::Test {
    // The process id in the name keeps test processes running at the same time out of each other's
    // directories.
    fs::path dir = fs::temp_directory_path() / ("tavrel-settings-test-" + std::to_string(::getpid()));
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }
};

// Everything a Settings can answer about one key, so two stores can be compared whole.
struct Reads {
    bool present, b;
    std::int64_t i;
    double d;
    std::optional<std::string> s;
    std::optional<Data> data;
    std::optional<std::vector<std::string>> strings;
    std::optional<std::map<std::string, std::string>> map;
    // Compares member by member, so one differing answer makes two stores unequal. The optionals
    // also tell a missing value from an empty one.
    bool operator==(const Reads&) const = default;
};
// Takes the base class by reference, so both stores are read through the same virtual calls. The
// order of the values must follow the order of the members in Reads.
Reads readAll(Settings& store, const std::string& key) {
    return {store.object(key).has_value(), store.boolForKey(key),     store.integerForKey(key),
            store.doubleForKey(key),       store.stringForKey(key),   store.dataForKey(key),
            store.stringArrayForKey(key),  store.stringMapForKey(key)};
}

}  // namespace

TEST_F(SettingsTest, MemoryAndFileStoresReadEveryValueAlike) {
    // The pairs that nearly match matter most: a dictionary whose values are all text reads as a
    // string map, and one number among them may change that answer, but it must change it in both
    // stores.
    const struct {
        const char* name;
        std::optional<DefaultsValue> value;
    } cases[] = {
        {"absent", std::nullopt},
        {"true", true},
        {"whole number", 7},
        {"real number", 2.75},
        {"text YES", "YES"},
        {"text number", "12.5"},
        {"text word", "live"},
        {"bytes", Data{1, 2, 3}},
        {"texts", std::vector<std::string>{"a", "b"}},
        {"mixed array", DefaultsArray{1, "b"}},
        {"dictionary", DefaultsDictionary{{"k", 1}}},
        {"text map", DefaultsDictionary{{"k", "v"}, {"l", "w"}}},
        {"map with one number", DefaultsDictionary{{"k", "v"}, {"l", 2}}},
    };
    UserDefaults file(dir / "defaults.json");
    MemorySettings memory;
    for (const auto& c : cases) {
        const std::string key = std::string("k.") + c.name;
        // The casts give both pointers one type, which the braced list needs to be iterated.
        for (Settings* store : {static_cast<Settings*>(&file), static_cast<Settings*>(&memory)})
            store->setObject(key, c.value);
        // This only proves that the stores agree with each other; the next check ties the memory
        // store to the value that was actually set.
        EXPECT_EQ(readAll(memory, key), readAll(file, key)) << c.name;
        EXPECT_EQ(memory.object(key), c.value) << c.name;
    }
    // After the loop both stores hold every case under its own key, so this compares their whole
    // contents, with the absent case missing from both.
    EXPECT_EQ(memory.dictionaryRepresentation(), file.dictionaryRepresentation());
}

TEST_F(SettingsTest, StringArraysAndMapsRoundTripThroughBothStores) {
    const std::vector<std::string> strings{"first-loop", "reverse"};
    const std::map<std::string, std::string> map{{"first-loop", "1.0.1"}, {"reverse", "?"}};
    {
        // The inner scope destroys this store before the file is opened again, so the later reads
        // can only be served from disk.
        UserDefaults file(dir / "collections.json");
        MemorySettings memory;
        for (Settings* store : {static_cast<Settings*>(&file), static_cast<Settings*>(&memory)}) {
            store->setStringArray("a", strings);
            store->setStringMap("m", map);
            store->setStringMap("empty", {});
            EXPECT_EQ(store->stringArrayForKey("a"), strings);
            EXPECT_EQ(store->stringMapForKey("m"), map);
            // An empty map is a stored value. It must read back as an empty map and not as an
            // absent key.
            EXPECT_EQ(store->stringMapForKey("empty"), (std::map<std::string, std::string>{}));
            EXPECT_EQ(store->stringMapForKey("a"), std::nullopt);  // an array is not a map
            EXPECT_EQ(store->stringArrayForKey("m"), std::nullopt);
        }
        ASSERT_TRUE(file.synchronize());
    }
    UserDefaults reopened(dir / "collections.json");
    EXPECT_EQ(reopened.stringArrayForKey("a"), strings);
    EXPECT_EQ(reopened.stringMapForKey("m"), map);
}

TEST_F(SettingsTest, MemoryStoreRefusesWhatTheFileCannotHoldAndKeepsTheOldValue) {
    // The store starts with one real and one text, so a refused write shows up either as a changed
    // value or as an extra key.
    MemorySettings memory(DefaultsDictionary{{"gain", 0.5}, {"name", "kept"}});
    memory.set("gain", std::numeric_limits<double>::quiet_NaN());
    // The infinity sits inside an array, so a check of the outermost value alone would let it
    // through.
    memory.set("gain", DefaultsArray{std::numeric_limits<double>::infinity()});
    memory.set("name", std::string("\xff\xfe"));
    // Keys are held to the same UTF-8 rule as values: 0xc0 cannot appear in valid text.
    memory.set(std::string("bad\xc0key"), 1);
    EXPECT_EQ(memory.dictionaryRepresentation(), (DefaultsDictionary{{"gain", 0.5}, {"name", "kept"}}));
    // Refused writes must not block later changes, so a plain removal still takes effect.
    memory.removeObject("gain");
    EXPECT_FALSE(memory.object("gain"));
    EXPECT_TRUE(memory.synchronize());
}
