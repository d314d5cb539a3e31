/*
 * Loads instruments through an InstrumentHost and checks three things: what the completion
 * callback reports, what the host holds afterwards and what it renders. The fixture registers
 * components in its own manager and collects each callback's outcome in one vector. A v2 load has
 * reported by the time load returns, while v3 and LV2 loads report through the queue, so those
 * tests pump it before looking at the outcome. The last two tests use the system's component list
 * and plug-ins installed on the machine.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "InputFXHarness.h"
#include "Tavrel/engine/InstrumentHost.h"
#include "platform/services/PlatformServices.h"
#include "platform/units/BuiltinSynth.h"
#include "platform/units/FakeUnits.h"
#include "platform/units/SystemUnits.h"

using namespace tavrel;
using namespace tavrel::units;
using tavrel::testing::PumpedQueue;

namespace {

// A fake v3 unit offered as an instrument.
Component fakeInstrument(const std::string& name, uint32_t subType, FakeBehaviour behaviour) {
    Component c = fakeComponent(name, subType, true, behaviour);
    // Set after fakeComponent has filled in the record, so the fake carries the music device type
    // whatever type it was built with.
    c.record.description.componentType = kTypeMusicDevice;
    return c;
}

struct Loads : ::testing::Test {
    // Declared before the manager, so its worker has stopped before they go.
    PumpedQueue queue;
    // One entry per callback, in order of arrival: nullopt for a load that worked, otherwise the
    // error text.
    std::vector<std::optional<std::string>> results;
    ComponentManager components;
    std::shared_ptr<InstrumentHost> host;

    Loads() {
        components.addComponents(systemUnitComponents());
        // Tests add their fakes to the manager after this point and still expect to find them in
        // the host's list.
        host = std::make_shared<InstrumentHost>(4096, components);
    }
    InstrumentHost::ComponentInfo find(const std::string& name) {
        for (const auto& info : host->availableInstruments())
            if (info.name == name) return info;
        // This failure does not stop the test: the caller goes on with an empty description, so a
        // later failed load may only be a consequence of it.
        ADD_FAILURE() << name << " not listed";
        return {};
    }
    void load(const InstrumentHost::ComponentInfo& info) {
        // The callback captures the fixture, so it must not run after the fixture is gone.
        host->load(info, queue.poster(), [this](std::optional<std::string> m) { results.push_back(std::move(m)); });
    }
    // Peak of `frames` frames rendered into silence.
    float play(uint32_t frames, uint32_t block = 256) {
        float peak = 0;
        std::vector<float> l(block), r(block);
        // Renders whole blocks only, so the count is rounded up: 4800 frames in blocks of 256 make
        // 19 blocks, or 4864 frames.
        for (uint32_t done = 0; done < frames; done += block) {
            // Cleared for each block, so a render that adds to the buffers or leaves them alone
            // cannot carry an earlier block into the peak.
            std::fill(l.begin(), l.end(), 0.0f);
            std::fill(r.begin(), r.end(), 0.0f);
            host->render(block, l.data(), r.data());
            for (uint32_t i = 0; i < block; ++i) peak = std::max({peak, std::fabs(l[i]), std::fabs(r[i])});
        }
        return peak;
    }
};

}  // namespace

TEST_F(Loads, BuiltinSynthIsListedAndPlaysANote) {
    const auto info = find("Synth");
    // Written out as a literal, so a change to the synth's codes or to how an id is put together
    // fails here.
    EXPECT_EQ(info.id, "1635085685:1953724782:1634758764");
    load(info);
    // No pumping comes before this: the outcome has to be there as soon as load returns.
    ASSERT_EQ(results, (std::vector<std::optional<std::string>>{std::nullopt}));
    EXPECT_TRUE(host->hasV2Unit());
    EXPECT_EQ(host->loadedName(), "Synth");
    EXPECT_EQ(play(4096), 0.0f);
    host->sendMIDI(0x90, 60, 100);
    EXPECT_GT(play(4800), 0.01f);
    host->sendMIDI(0x80, 60, 0);
    // The peak of these 375 blocks is ignored because it still holds the note's tail; only the
    // next call must be exactly silent.
    play(48000 * 2);  // past the release
    EXPECT_EQ(play(1024), 0.0f);
}

TEST_F(Loads, V2ErrorsLeaveTheHostEmpty) {
    InstrumentHost::ComponentInfo missing;
    missing.name = "Missing";
    missing.componentDescription = {kTypeMusicDevice, fourCC("none"), fourCC("none"), 0, 0};
    load(missing);
    EXPECT_EQ(results.back(), "v2 component not found");
    host->sampleRate = -1;  // a format the synth refuses
    load(find("Synth"));
    EXPECT_EQ(results.back(), "v2 format rejected");
    EXPECT_FALSE(host->isLoaded());
}

TEST_F(Loads, V3OutputFormatTheHostCannotMixIsRejected) {
    FakeBehaviour b;
    // The fake holds its output at this rate, and the error text has to name it.
    b.keptOutputRate = 44100;
    components.addComponent(fakeInstrument("Stubborn", fourCC("stub"), b));
    load(find("Stubborn"));
    // Must be an assertion that ends the test, since back() on an empty vector is undefined.
    ASSERT_TRUE(queue.pumpUntil([&] { return !results.empty(); }));
    EXPECT_EQ(results.back(), "Plugin kept incompatible format: out: 44100Hz 2ch");
    EXPECT_FALSE(host->isLoaded());
}

// A plug-in instrument with audio inputs is fed silence rather than failing every render.
TEST_F(Loads, V3InstrumentWithAudioInputsRendersOnSilence) {
    FakeBehaviour b;
    b.rightOffset = 0.25f;  // its own sound, on the right
    components.addComponent(fakeInstrument("Sidechained", fourCC("side"), b));
    load(find("Sidechained"));
    ASSERT_TRUE(queue.pumpUntil([&] { return !results.empty(); }));
    ASSERT_EQ(results.back(), std::nullopt);
    EXPECT_FLOAT_EQ(play(1024), 0.25f);
    // The peak would reach 0.25 with just one good block out of the four, so failed renders have
    // to be counted separately.
    EXPECT_EQ(host->renderErrors.load(), 0u);
}

TEST_F(Loads, V3InstantiationErrorIsReported) {
    FakeBehaviour b;
    b.instantiateError = "no such plug-in";
    components.addComponent(fakeInstrument("Broken", fourCC("brkn"), b));
    load(find("Broken"));
    ASSERT_TRUE(queue.pumpUntil([&] { return !results.empty(); }));
    // The host puts its own prefix before the text the unit supplied.
    EXPECT_EQ(results.back(), "Instantiate failed: no such plug-in");
}

TEST_F(Loads, SupersededV3LoadIsDroppedSilently) {
    FakeBehaviour slow;
    slow.instantiateDelayMs = 50;
    components.addComponent(fakeInstrument("Slow", fourCC("slow"), slow));
    load(find("Slow"));
    load(find("Synth"));  // replaces the pending one
    // A wait for a first result would end at once, because the synth has already reported.
    // Draining for 200 ms gives the 50 ms instantiation time to deliver a late second one.
    queue.drainFor(std::chrono::milliseconds(200));
    EXPECT_EQ(results.size(), 1u);
    EXPECT_EQ(host->loadedName(), "Synth");
    EXPECT_TRUE(host->hasV2Unit());
}

TEST_F(Loads, HostGoneBeforeTheV3ResultArrives) {
    FakeBehaviour slow;
    slow.instantiateDelayMs = 20;
    components.addComponent(fakeInstrument("Slow", fourCC("slow"), slow));
    load(find("Slow"));
    // Drops the fixture's reference while the instantiation is still under way.
    host.reset();
    // The slow instantiation's result still reaches the main queue; wait for it to run there.
    ASSERT_TRUE(queue.pumpUntilRan(1));
    // Means something only after the wait above; before it, the list would be empty simply because
    // nothing had arrived.
    EXPECT_TRUE(results.empty());
}

// An LV2 instrument from Debian's mda-lv2 package (scripts/setup installs it), through the
// system's own list.
TEST(LV2Instrument, MdaPianoSoundsForANote) {
    tavrel::testing::loadInstalledPlugins();
    auto host = std::make_shared<InstrumentHost>(4096, PlatformServices::system().components);
    std::optional<InstrumentHost::ComponentInfo> piano;
    for (const auto& info : host->availableInstruments())
        if (info.name == "MDA Piano") piano = info;
    ASSERT_TRUE(piano) << "MDA Piano is not listed: is mda-lv2 installed (scripts/setup)?";
    PumpedQueue queue;
    std::vector<std::optional<std::string>> results;
    host->load(*piano, queue.poster(), [&](std::optional<std::string> m) { results.push_back(std::move(m)); });
    ASSERT_TRUE(queue.pumpUntil([&] { return !results.empty(); }));
    ASSERT_EQ(results[0], std::nullopt);
    EXPECT_TRUE(host->hasRenderBlock());
    ASSERT_NE(host->unit(), nullptr);

    std::vector<float> l(256), r(256);
    host->render(256, l.data(), r.data());
    host->sendMIDI(0x90, 60, 110);
    float peakL = 0, peakR = 0;
    // Forty blocks are 10240 frames. Each side keeps its own peak, so a silent channel is not
    // hidden by the other.
    for (int pass = 0; pass < 40; ++pass) {
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
        host->render(256, l.data(), r.data());
        for (int i = 0; i < 256; ++i) {
            peakL = std::max(peakL, std::fabs(l[i]));
            peakR = std::max(peakR, std::fabs(r[i]));
        }
    }
    EXPECT_GT(peakL, 0.01f);
    EXPECT_GT(peakR, 0.01f);
    host->unload();
    EXPECT_EQ(host->unit(), nullptr);
}

// avldrums (Debian's avldrums.lv2) loads its kit in its worker after its first run and plays
// only then: each pass here is a period at 48 kHz, and the notes repeat until one is heard or
// a bound far past a slow disk's load time runs out.
TEST(LV2Instrument, AvlDrumsSoundsOnceItsKitIsLoaded) {
    tavrel::testing::loadInstalledPlugins();
    auto host = std::make_shared<InstrumentHost>(4096, PlatformServices::system().components);
    // Set before the load and equal to the block size rendered below.
    host->nominalFrames = 256;
    std::optional<InstrumentHost::ComponentInfo> kit;
    for (const auto& info : host->availableInstruments())
        if (info.name == "Black Pearl Drumkit") kit = info;
    if (!kit) GTEST_SKIP() << "avldrums is not installed (Debian package avldrums.lv2)";
    PumpedQueue queue;
    std::vector<std::optional<std::string>> results;
    host->load(*kit, queue.poster(), [&](std::optional<std::string> m) { results.push_back(std::move(m)); });
    ASSERT_TRUE(queue.pumpUntil([&] { return !results.empty(); }));
    ASSERT_EQ(results[0], std::nullopt);

    std::vector<float> l(256), r(256);
    float peak = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int pass = 0; peak < 0.01f && std::chrono::steady_clock::now() < end; ++pass) {
        // Note-on falls on passes 0, 40, 80 and note-off on 20, 60, 100. With the 2 ms sleep, a
        // new hit comes at least 80 ms after the last.
        if (pass % 40 == 0) host->sendMIDI(0x90, 38, 100);  // snare
        if (pass % 40 == 20) host->sendMIDI(0x80, 38, 0);
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
        host->render(256, l.data(), r.data());
        for (int i = 0; i < 256; ++i) peak = std::max({peak, std::fabs(l[i]), std::fabs(r[i])});
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the kit loads on another thread
    }
    EXPECT_GT(peak, 0.01f) << "no sound within a minute";
    host->unload();
}
