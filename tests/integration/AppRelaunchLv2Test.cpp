// The app binary itself keeps an LV2 effect across launches, on a JACK server under an X display:
// PATCH A holds the built-in Delay and "MDA Delay" (mda-lv2); the app is quit, started again,
// killed, started again, and each time the plug-in is heard on the monitored output as an echo of
// the fed noise exactly its delay time behind (32766 × 0.5² frames at its default setting).
// The noise is white, so the output's autocorrelation peaks at that lag and at no other nearby.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "AppProcess.h"
#include "JackClient.h"
#include "Shell.h"
#include "Tavrel/engine/ComponentID.h"
#include "Tavrel/engine/FXChainState.h"
#include "Tavrel/face/ContentViewModel.h"
#include "Tavrel/face/SettingsKeys.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/paths/Paths.h"
#include "platform/units/Lv2Catalog.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavrel::testing::AppProcess;
using tavrel::testing::shell;

constexpr long kMdaEcho = long(32766 * 0.5f * 0.5f);  // MDA Delay's left delay at its default
constexpr size_t kCapture = 48000;
constexpr size_t kWindow = 16384;
constexpr long kMaxLag = 24000;

// What an earlier session left in `root`'s settings: `chain` and monitoring on; the settings file.
fs::path seedSettings(const fs::path& root, const FXChainState& chain) {
    const fs::path defaultsFile = root / "config" / std::string(paths::kAppID) / "defaults.json";
    defaults::UserDefaults seed(defaultsFile);
    const std::string json = *encodeFXChainState(chain);
    seed.set(keys::kFXChainState, defaults::Data(json.begin(), json.end()));
    seed.set(keys::kMonitor, true);
    return defaultsFile;
}

// Connects a feeding and listening client to the app's ports once they exist, then listens in
// one-second stretches until MDA Delay's echo is heard; false when it never is (the app restores
// its chain once its plug-in scan, seconds long, has finished).
bool heardMdaDelay(const std::string& why) {
    testing::JackTestClient client("tavrel-relaunch-ear", kCapture, 48000 * 600);
    if (!client.ok()) return false;
    std::string ports;
    for (int i = 0; i < 6000 && ports.empty(); ++i) {
        ports = shell("jack_lsp 2>/dev/null | grep -E '^Tavrel(-[0-9]+)?:in_1$' | head -n1");
        if (ports.empty()) std::this_thread::sleep_for(10ms);
    }
    if (ports.empty()) {
        ADD_FAILURE() << why << ": the app's JACK ports never appeared";
        return false;
    }
    const std::string app = ports.substr(0, ports.find(':'));
    for (int c = 0; c < 2; ++c) {
        EXPECT_TRUE(client.connect(client.portName(true, c), app + ":in_" + std::to_string(c + 1)));
        EXPECT_TRUE(client.connect(app + ":out_" + std::to_string(c + 1), client.portName(false, c)));
    }
    client.feeding = true;
    testing::Echo echo;
    for (int attempt = 0; attempt < 120; ++attempt) {
        client.capturedFrames = 0;
        client.capturing = true;
        while (client.capturedFrames.load() < kCapture) std::this_thread::sleep_for(5ms);
        client.capturing = false;
        echo = testing::strongestEcho(std::vector<float>(client.captured.begin(), client.captured.begin() + kCapture),
                                      kMaxLag, kWindow);
        if (std::labs(echo.lag - kMdaEcho) <= 2 && echo.strength > 0.1) return true;
    }
    ADD_FAILURE() << why << ": no echo at " << kMdaEcho << " frames; the strongest was at " << echo.lag << " ("
                  << echo.strength << ")";
    return false;
}

TEST(AppRelaunch, AnLv2EffectInPatchAComesBackAfterAQuitAndAfterAKill) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    if (!testing::JackTestClient("tavrel-relaunch-probe").ok()) GTEST_SKIP() << "no JACK server reachable";
    const fs::path root = testing::appRoot("relaunch");

    // What an earlier session left: PATCH A with the built-in Delay and MDA Delay, monitoring on.
    units::Lv2World lv2;
    const auto mda = std::find_if(lv2.plugins().begin(), lv2.plugins().end(),
                                  [](const auto& p) { return p.uri == "http://drobilla.net/plugins/mda/Delay"; });
    ASSERT_NE(mda, lv2.plugins().end()) << "mda-lv2 (scripts/packages/audio.txt) provides MDA Delay";
    FXChainState chain;
    chain.crossfade = 1;  // PATCH A only
    chain.slots = {
        {.slot = 0,
         .componentID = componentIdentifierText({units::kTypeEffect, units::kSubTypeDelay, units::kManufacturerSystem}),
         .name = "AUDelay",
         .bypass = false,
         .auv3State = std::nullopt,
         .v2Params = std::nullopt},
        {.slot = 1,
         .componentID = componentIdentifierText(mda->record.description),
         .name = "MDA Delay",
         .bypass = false,
         .auv3State = std::nullopt,
         .v2Params = std::nullopt},
    };
    const fs::path defaultsFile = seedSettings(root, chain);
    const std::string savedSlot1 = "jq -r '.\"tavrel.fxChainState\".\"$data\"' '" + defaultsFile.string() +
                                   "' | base64 -d | jq -r '.slots[] | select(.slot == 1) | .componentID'";
    ASSERT_EQ(shell(savedSlot1), chain.slots[1].componentID);

    {
        AppProcess first(root);
        ASSERT_TRUE(first.started());
        ASSERT_TRUE(heardMdaDelay("first launch"));
        EXPECT_EQ(first.end(SIGTERM), 0) << "a quit ends the app cleanly";
    }
    // The quit saved the chain with the plug-in's own state.
    EXPECT_EQ(shell(savedSlot1), chain.slots[1].componentID);
    EXPECT_EQ(shell("jq -r '.\"tavrel.fxChainState\".\"$data\"' '" + defaultsFile.string() +
                    "' | base64 -d | jq -r '.slots[] | select(.slot == 1) | has(\"auv3State\")'"),
              "true");
    {
        AppProcess second(root);
        ASSERT_TRUE(second.started());
        ASSERT_TRUE(heardMdaDelay("after the quit"));
        EXPECT_EQ(second.end(SIGKILL), 128 + SIGKILL);
    }
    {
        AppProcess third(root);
        ASSERT_TRUE(third.started());
        ASSERT_TRUE(heardMdaDelay("after the kill"));
        EXPECT_EQ(third.end(SIGTERM), 0);
    }
    EXPECT_EQ(shell(savedSlot1), chain.slots[1].componentID);
    EXPECT_EQ(shell("grep -c 'is not installed' '" + (root / "app.log").string() + "' || true"), "0")
        << shell("cat '" + (root / "app.log").string() + "'");
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

// A chain of two LV2 effects (MDA Delay, then x42's peak limiter) comes back from a large
// catalogue (every installed bundle) before that catalogue's scan ends: the first launch scans it
// and remembers where each plug-in was; the next one loads both slots from their own bundles, so
// both are restored before the console reports the scan done, and the echo is heard.
TEST(AppRelaunch, TwoLv2EffectsComeBackBeforeTheWholeCatalogueIsScanned) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    if (!testing::JackTestClient("tavrel-relaunch-probe").ok()) GTEST_SKIP() << "no JACK server reachable";
    const fs::path root = testing::appRoot("relaunch");
    fs::create_directories(root / "cache");
    // The whole installed catalogue, as the app sees it outside the tests (this process is the
    // case's own: ctest runs each case alone).
    ::setenv("LV2_PATH", "/usr/lib/lv2", 1);
    const std::vector<std::string> env = {"LV2_PATH=/usr/lib/lv2", "XDG_CACHE_HOME=" + (root / "cache").string()};

    units::Lv2World lv2;
    auto find = [&](const char* uri) {
        return std::find_if(lv2.plugins().begin(), lv2.plugins().end(), [&](const auto& p) { return p.uri == uri; });
    };
    const auto mda = find("http://drobilla.net/plugins/mda/Delay");
    const auto dpl = find("http://gareus.org/oss/lv2/dpl#stereo");
    ASSERT_NE(mda, lv2.plugins().end()) << "mda-lv2 (scripts/packages/audio.txt) provides MDA Delay";
    ASSERT_NE(dpl, lv2.plugins().end()) << "x42-plugins (scripts/packages/fxstate.txt) provides x42-dpl";
    FXChainState chain;
    chain.crossfade = 1;  // PATCH A only
    chain.slots = {
        {.slot = 0,
         .componentID = componentIdentifierText(mda->record.description),
         .name = mda->record.name,
         .bypass = false,
         .auv3State = std::nullopt,
         .v2Params = std::nullopt},
        {.slot = 1,
         .componentID = componentIdentifierText(dpl->record.description),
         .name = dpl->record.name,
         .bypass = false,
         .auv3State = std::nullopt,
         .v2Params = std::nullopt},
    };
    seedSettings(root, chain);
    const fs::path places = root / "cache" / std::string(paths::kAppID) / "lv2-places.json";
    // The console lines of one launch that tell how the chain came back, in their order.
    auto milestones = [&](const std::string& log) {
        return shell("grep -E '\\[LV2\\] catalogue scanned|\\[InputFX\\] slot [01]: .* restored' '" +
                     (root / log).string() + "' | sed -E 's/: [0-9]+ plug-ins//; s/slot ([01]): .*/slot \\1/'");
    };
    {
        AppProcess first(root, "first.log", env);
        ASSERT_TRUE(first.started());
        ASSERT_TRUE(heardMdaDelay("first launch"));
        for (int i = 0; i < 6000 && !fs::exists(places); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(fs::exists(places)) << "the scan remembers where it found each plug-in";
        EXPECT_EQ(first.end(SIGTERM), 0);
    }
    // Nothing remembered yet: both slots waited for the scan.
    EXPECT_EQ(milestones("first.log"), "[LV2] catalogue scanned\n[InputFX] slot 0\n[InputFX] slot 1")
        << shell("cat '" + (root / "first.log").string() + "'");
    {
        AppProcess second(root, "second.log", env);
        ASSERT_TRUE(second.started());
        ASSERT_TRUE(heardMdaDelay("second launch"));
        const fs::path log = root / "second.log";
        for (int i = 0; i < 6000 && shell("grep -c 'catalogue scanned' '" + log.string() + "' || true") != "1"; ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(second.end(SIGTERM), 0);
    }
    const std::string second = shell("cat '" + (root / "second.log").string() + "'");
    EXPECT_EQ(milestones("second.log"), "[InputFX] slot 0\n[InputFX] slot 1\n[LV2] catalogue scanned") << second;
    EXPECT_NE(second.find("[LV2] found " + mda->record.name + " in "), std::string::npos) << second;
    EXPECT_EQ(second.find("is not installed"), std::string::npos) << second;
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

}  // namespace
}  // namespace tavrel
