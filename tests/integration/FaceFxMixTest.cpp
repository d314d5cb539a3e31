// The FX mix fader end to end on a real JACK server: a face launched with nothing stored shows
// its fader at the centre, "dry"; with "MDA Delay" (mda-lv2) loaded into sub-chain A, what the
// engine plays is the input alone, no echo. Moved to the left end ("A 100"), the echo is heard.
// The input is white noise, so an echo shows as a peak of the output's autocorrelation at the
// delay.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "JackClient.h"
#include "Tavrel/engine/InputFXHarness.h"
#include "Tavrel/face/ContentViewModel.h"
#include "Tavrel/face/FXChainModel.h"
#include "Tavrel/face/FaceFixture.h"
#include "Tavrel/family/FamilyTestRoot.h"
#include "Tavrel/guide/TRWhatsNew.h"
#include "Tavrel/guide/TRWhatsNewStore.h"
#include "platform/dispatch/MainQueue.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr size_t kCapture = 48000;
constexpr size_t kWindow = 16384;
constexpr long kMaxLag = 24000;

using testing::dot;

// The echo in `y` around `lag`: the largest normalised autocorrelation within two frames of it.
// Noise alone gives about 1/sqrt(kWindow), under 0.01.
double echoNear(const std::vector<float>& y, long lag) {
    return testing::strongestEchoAmong(y, size_t(kMaxLag), kWindow, lag - 2, lag + 2).strength;
}

double rms(const std::vector<float>& y) { return std::sqrt(dot(y.data(), y.data(), y.size()) / double(y.size())); }

TEST(FaceFXMix, TheCentreOfAFirstLaunchIsDryAndTheLeftEndIsSubChainAFullyWet) {
    testing::JackTestClient client("tavrel-fxmix-feed", kCapture, 48000 * 20);
    if (!client.ok()) GTEST_SKIP() << "no JACK server reachable (scripts/with-servers starts one)";

    testing::TempRoot root;
    defaults::MemorySettings settings;
    AudioEngine engine{1.0, PlatformServices::system()};
    QuorVaneShared registry;
    TavrelLibrary library(settings, registry, dispatch::mainQueue());
    TRTrainingStore training(TRTraining::tracks(), settings, std::nullopt, "1.0.1", dispatch::mainQueue());
    TRWhatsNewStore whatsNew(TRWhatsNew::releases(), settings, "1.0.1", [] { return std::nullopt; });
    fs::create_directories(root.path / "Documents");
    ContentViewModel::Deps deps =
        testing::faceDeps(engine, settings, library, training, whatsNew, *dispatch::systemClock());
    deps.screen = {1024, 768};
    deps.documents = root.path / "Documents";
    ContentViewModel face(std::move(deps));
    face.beginFrame();
    face.restoreOnAppear();  // the first launch: nothing stored
    ASSERT_TRUE(tavrel::testing::startEngine(engine));
    ASSERT_TRUE(engine.hasRemoteIO());
    engine.setMonitorOn(true);
    const double rate = engine.sampleRate();

    // MDA Delay into slot 0 through the effect sheet: one echo a quarter of its buffer behind
    // (its left delay is the buffer of 32766 frames times the square of the port's value).
    testing::loadInstalledPlugins();
    FXChainModel sheet(
        engine.effectChain(), 0, [&] { return rate; }, [](std::string_view) {}, dispatch::mainQueue());
    sheet.add(0);
    FXPickerModel* picker = sheet.picker();
    ASSERT_NE(picker, nullptr);
    const auto& effects = picker->effects();
    const auto mda = std::find_if(effects.begin(), effects.end(), [](const auto& e) { return e.name == "MDA Delay"; });
    ASSERT_NE(mda, effects.end()) << "mda-lv2 (scripts/setup) provides MDA Delay";
    picker->choose(*mda);
    ASSERT_TRUE(testing::pumpUntil([&] { return !sheet.pickerSlot.has_value(); }, 60s)) << "the load never completed";
    ASSERT_EQ(picker->errorMsg(), std::nullopt);
    sheet.pickerClosed();
    for (AUv3ParamRowModel* row : sheet.card(0).plugInRows()) {
        row->appear();
        if (row->address() == 0) row->setPosition(0.5f);
        if (row->address() == 2) row->setPosition(0.0f);
    }
    const long delayFrames = long(32766 * 0.5f * 0.5f);

    const std::string engineClient = testing::engineClientName();
    for (int c = 0; c < 2; ++c) {
        ASSERT_TRUE(client.connect(client.portName(true, c), engineClient + ":in_" + std::to_string(c + 1)));
        ASSERT_TRUE(client.connect(engineClient + ":out_" + std::to_string(c + 1), client.portName(false, c)));
    }
    auto capture = [&] {
        // The delay line fills (or empties) first.
        EXPECT_TRUE(client.waitFed(client.fedFrames.load() + size_t(rate)));
        EXPECT_TRUE(client.recordNext(kCapture));
        return client.recorded(kCapture);
    };
    client.feeding = true;

    // The fader as the first launch left it: the centre, which the face presents as dry.
    EXPECT_FLOAT_EQ(face.mixer().fxMixBinding().get(), 0.5f);
    const std::vector<float> dry = capture();
    const std::vector<float> fed(client.fed.begin(), client.fed.begin() + kCapture);
    const double dryEcho = echoNear(dry, delayFrames), dryLevel = rms(dry) / rms(fed);
    std::printf("[fx-mix] dry: echo %.3f, level %.3f of the input\n", dryEcho, dryLevel);
    EXPECT_LT(dryEcho, 0.05);
    EXPECT_NEAR(dryLevel, 1.0, 0.05);

    // The left end: sub-chain A fully wet, and the echo is there.
    face.mixer().fxMixBinding().set(0.0f);
    const double wetEcho = echoNear(capture(), delayFrames);
    std::printf("[fx-mix] A 100: echo %.3f\n", wetEcho);
    EXPECT_GT(wetEcho, 0.2);

    client.feeding = false;
    engine.stop();
}

}  // namespace
}  // namespace tavrel
