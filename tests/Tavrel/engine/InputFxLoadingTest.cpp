// Effect loading and parameters: listing, the v2 and v3 loads and their messages, superseded
// loads, unloads that never free a unit under the render thread, keys and slider laws.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "InputFXHarness.h"
#include "Tavrel/engine/ComponentID.h"
#include "Tavrel/engine/ParamScale.h"
#include "platform/log/Log.h"
#include "platform/units/Lv2Catalog.h"
#include "platform/units/SystemDelay.h"
#include "platform/units/SystemUnits.h"

namespace tavrel {
namespace {

using namespace std::chrono_literals;
using testing::ChainFixture;
using testing::constant;
using testing::Stereo;
using units::FakeBehaviour;
using units::FakeProbe;
using units::FakeV2Failure;
using units::fourCC;

// [SECTION] Listing

TEST(EffectListing, EffectsThenMusicEffectsDeDuplicatedAndSortedByName) {
    ChainFixture f;
    // The fake component comes without a choice of type, so the type is overwritten in its record
    // before it is registered.
    auto add = [&](const char* name, uint32_t type, uint32_t sub) {
        units::Component c = units::fakeComponent(name, sub, false, {});
        c.record.description.componentType = type;
        f.manager.addComponent(std::move(c));
    };
    add("beta", units::kTypeMusicEffect, fourCC("mfx1"));
    add("Beta", units::kTypeEffect, fourCC("fx01"));
    add("alpha", units::kTypeEffect, fourCC("fx02"));
    add("alpha again", units::kTypeEffect, fourCC("fx02"));  // same identifier text: listed once
    add("BETA", units::kTypeEffect, fourCC("fx03"));
    add("Instrument", units::kTypeMusicDevice, fourCC("inst"));

    std::vector<std::string> names;
    for (const auto& e : f.chain->availableEffects()) names.push_back(e.name);
    // Upper and lower case count as equal when sorting. Among the three names that then tie,
    // effects stay ahead of music effects, so beta comes last although it was added first. The
    // instrument is of neither type and is not listed.
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Beta", "BETA", "beta"}));
    // The identifier joins type, subtype and manufacturer in decimal with colons. It is the text
    // by which duplicates are found above.
    EXPECT_EQ(f.chain->availableEffects()[0].id,
              "1635083896:" + std::to_string(fourCC("fx02")) + ":" + std::to_string(units::kManufacturerFake));
}

// Saved chains name their units by this text, as the sample chain in the codec test does, so a
// change of format would orphan stored states. The last two fields of the description do not
// appear in it.
TEST(EffectListing, TheSystemDelayHasItsWellKnownIdentifier) {
    EXPECT_EQ(componentIdentifierText({units::kTypeEffect, units::kSubTypeDelay, units::kManufacturerSystem, 0, 0}),
              "1635083896:1684368505:1634758764");
    EXPECT_EQ(componentIdentifierText({units::kTypeEffect, units::kSubTypeReverb2, units::kManufacturerSystem, 0, 0}),
              "1635083896:1920361010:1634758764");
}

// [SECTION] Loads and their messages

TEST(EffectLoading, V2Messages) {
    struct Case {
        FakeV2Failure failure;
        const char* message;
    };
    const Case cases[] = {
        {FakeV2Failure::inputFormat, "v2 format rejected: -50"},
        {FakeV2Failure::outputFormat, "v2 format rejected: -50"},
        {FakeV2Failure::inputCallback, "v2 input callback rejected: -50"},
        {FakeV2Failure::initialize, "v2 initialize failed: -50"},
    };
    // Shared by the four failing loads, so a unit leaked by one of them would still be counted in
    // the checks that follow.
    auto probe = std::make_shared<FakeProbe>();
    for (const auto& c : cases) {
        ChainFixture f;
        FakeBehaviour b;
        b.v2Failure = c.failure;
        // loadV2 returns its message directly, without the main queue, so nothing has to be pumped
        // here.
        EXPECT_EQ(f.chain->loadV2(f.add("Bad", fourCC("bad2"), false, b, probe), 1, 48000), c.message);
        EXPECT_FALSE(f.chain->isLoaded(1));
        EXPECT_EQ(probe->live.load(), 0);  // the instance it made is gone
    }
    ChainFixture f;
    // Never registered with the manager, so the lookup by description finds nothing and the load
    // stops before a unit is made.
    InputFXChain::ComponentInfo absent{"", "Absent", "", {units::kTypeEffect, fourCC("none"), 1, 0, 0}};
    EXPECT_EQ(f.chain->loadV2(absent, 0, 48000), "v2 component not found");
}

TEST(EffectLoading, V2LoadFillsTheSlot) {
    ChainFixture f;
    f.manager.addComponents(units::systemUnitComponents());
    const auto effects = f.chain->availableEffects();
    ASSERT_EQ(effects.size(), 2u);
    EXPECT_EQ(effects[0].name, "Delay");
    // A count left over from an earlier unit; the successful load must set it back to zero, or the
    // new unit would start with failures it did not cause.
    f.chain->failCounts[2] = 9;
    EXPECT_EQ(f.chain->loadV2(effects[0], 2, 48000), std::nullopt);
    EXPECT_TRUE(f.chain->isLoaded(2));
    // A slot holds a unit of one kind: after a v2 load v2Unit answers and unit stays empty.
    EXPECT_TRUE(f.chain->v2Unit(2));
    EXPECT_FALSE(f.chain->unit(2));
    EXPECT_EQ(f.chain->slotNames[2], "Delay");
    EXPECT_EQ(f.chain->failCounts[2].load(), 0u);
    EXPECT_EQ(f.chain->componentID(2), "1635083896:1684368505:1634758764");
    // The empty slot 1 and the slot numbers 4 and -1 give the same answer, so callers may ask
    // without a range check.
    EXPECT_EQ(f.chain->componentID(1), std::nullopt);
    EXPECT_EQ(f.chain->componentID(4), std::nullopt);
    EXPECT_EQ(f.chain->componentID(-1), std::nullopt);
}

// Walks the stages of a v3 load in order: making the unit, allocating its resources, then checking
// the formats it kept. A unit that starts but holds on to an unusable format is refused too.
TEST(EffectLoading, V3Messages) {
    struct Case {
        const char* name;
        FakeBehaviour behaviour;
        const char* message;
    };
    FakeBehaviour noUnit;
    noUnit.instantiateError = "the unit would not start";
    FakeBehaviour noResources;
    noResources.allocateError = "no memory for the unit";
    FakeBehaviour slowOutput;
    slowOutput.keptOutputRate = 44100;
    // The refusal reports the format the unit holds, not the requested one, which is why 44100Hz
    // appears here although the load asks for 48000.
    FakeBehaviour monoInput;
    monoInput.keptInputChannels = 1;
    FakeBehaviour interleavedOutput;
    interleavedOutput.keepInterleavedOutput = true;
    const Case cases[] = {
        {"no unit", noUnit, "Instantiate failed: the unit would not start"},
        {"no resources", noResources, "Configure failed: no memory for the unit"},
        {"kept 44.1 kHz", slowOutput, "Plugin kept incompatible format: out: 44100Hz 2ch"},
        {"kept mono input", monoInput, "Plugin kept incompatible format: in: 44100Hz 1ch"},
        {"kept interleaved", interleavedOutput, "Plugin kept incompatible format: out: 44100Hz 2ch interleaved"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChainFixture f;
        // Opened before the load so that the line logged during configuration is caught.
        log::Capture console;
        EXPECT_EQ(f.load(f.add(c.name, fourCC("v3no"), true, c.behaviour), 1), c.message);
        EXPECT_FALSE(f.chain->isLoaded(1));
        // keptOutputRate is zero in the other cases, so the log text is compared for the 44.1 kHz
        // case alone.
        if (c.behaviour.keptOutputRate) {
            EXPECT_EQ(console.text(),
                      "[InputFX] format set failed (output format kept); AU default: 2 ch, 44100 Hz, "
                      "Float32-bit, deinterleaved\n");
        }
    }
}

TEST(EffectLoading, ASupersededLoadIsDropped) {
    auto slowProbe = std::make_shared<FakeProbe>();
    FakeBehaviour slow;
    // Long enough for the second load to overtake the first in the same slot.
    slow.instantiateDelayMs = 150;
    ChainFixture f;
    auto first = f.add("Slow", fourCC("slow"), true, slow, slowProbe);
    auto second = f.add("Fast", fourCC("fast"), true, {});

    // Every v3 load posts one result to the main queue.
    int firstCalls = 0;
    // Calls the chain directly and does not pump, so this load is still pending when the next one
    // claims slot 1.
    f.chain->load(first, 1, 48000, [&](std::optional<std::string>) { ++firstCalls; });
    EXPECT_EQ(f.load(second, 1), std::nullopt);
    // The count runs from the making of the queue: one block for the fast load and one for the
    // slow. Checking before both have run would prove nothing about the late result.
    ASSERT_TRUE(f.queue.pumpUntilRan(2));  // the slow result arrives and is dropped
    EXPECT_EQ(firstCalls, 0);
    EXPECT_EQ(f.chain->slotNames[1], "Fast");
    // The late unit was built before its result was dropped, so dropping the result must release
    // it as well.
    EXPECT_EQ(slowProbe->live.load(), 0);

    // A cancelled load is dropped the same way.
    int cancelledCalls = 0;
    f.chain->load(first, 2, 48000, [&](std::optional<std::string>) { ++cancelledCalls; });
    f.chain->cancelPendingLoad(2);
    // Three in total: the two blocks from above and the cancelled load's own, which is still
    // posted.
    ASSERT_TRUE(f.queue.pumpUntilRan(3));
    EXPECT_EQ(cancelledCalls, 0);
    EXPECT_FALSE(f.chain->isLoaded(2));
}

TEST(EffectLoading, AResultArrivingAfterTheChainIsGoneDoesNothing) {
    FakeBehaviour slow;
    slow.instantiateDelayMs = 50;
    ChainFixture f;
    auto info = f.add("Slow", fourCC("slow"), true, slow);
    int calls = 0;
    f.chain->load(info, 0, 48000, [&](std::optional<std::string>) { ++calls; });
    // Destroys the chain while the unit is still being made. The queue outlives it, so the block
    // posted later runs with no chain behind it and must neither touch it nor call the completion.
    f.chain.reset();
    ASSERT_TRUE(f.queue.pumpUntilRan(1));
    EXPECT_EQ(calls, 0);
}

// [SECTION] Unload

TEST(EffectUnloading, ReleasesTheUnitBeforeReturningWhetherOrNotTheEngineRenders) {
    // The probe counts living units, which shows the moment of release and not just an emptied
    // slot.
    auto probe = std::make_shared<FakeProbe>();
    ChainFixture f;
    auto info = f.add("Gain", fourCC("gain"), true, {}, probe);
    ASSERT_EQ(f.load(info, 0), std::nullopt);
    f.chain->unload(0);  // nothing renders: released at once
    EXPECT_EQ(probe->live.load(), 0);
    EXPECT_FALSE(f.chain->isLoaded(0));
    EXPECT_EQ(f.chain->slotNames[0], "");

    ASSERT_EQ(f.load(info, 0), std::nullopt);
    // The second half repeats the unload with a render thread running. The wait for renderPass to
    // reach 2 makes sure that thread is at work before unload is called.
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        Stereo buf = constant(0.1f, 0.1f, 256);
        while (!stop) f.chain->render(buf.l.data(), buf.r.data(), 256);
    });
    while (f.chain->renderPass.load() < 2) std::this_thread::yield();
    f.chain->unload(0);  // waits for the pass in flight, not for a fixed time
    EXPECT_EQ(probe->live.load(), 0);
    // Zero means the wait succeeded and the unit was freed inside unload, not put aside for later.
    EXPECT_EQ(f.chain->deferredReleases(), 0u);
    stop = true;
    audio.join();
}

TEST(EffectUnloading, AUnitARenderIsStillInsideIsReleasedOnlyAfterItLeaves) {
    auto probe = std::make_shared<FakeProbe>();
    ChainFixture f;
    ASSERT_EQ(f.load(f.add("Held", fourCC("held"), true, {}, probe), 0), std::nullopt);
    // Set before the thread starts, so its single render is bound to stay inside the unit until
    // the flag is cleared.
    probe->holdRender = true;
    std::thread audio([&] {
        Stereo buf = constant(0.1f, 0.1f, 64);
        f.chain->render(buf.l.data(), buf.r.data(), 64);
    });
    while (!probe->insideRender) std::this_thread::yield();

    f.chain->unload(0);  // gives up waiting at its bound, with the render still inside
    // The slot gives the unit up, but the unit itself lives on in the deferred list, because
    // freeing it now would pull it from under the running render.
    EXPECT_EQ(probe->live.load(), 1);
    EXPECT_EQ(f.chain->deferredReleases(), 1u);

    // Must come before the join: the thread cannot finish while its render is held.
    probe->holdRender = false;
    audio.join();
    // With the render thread joined nothing can be inside the unit any more, so the deferred
    // release goes through.
    f.chain->releaseDeferred();
    EXPECT_EQ(probe->live.load(), 0);
    EXPECT_EQ(f.chain->deferredReleases(), 0u);
}

// A stress run of loads, bypass and mix changes against a live render thread. Its checks are that
// the loads succeed and that no unit is left deferred at the end.
TEST(EffectUnloading, LoadingAndUnloadingWhileRendering) {
    ChainFixture f;
    auto a = f.add("A", fourCC("aaaa"), true, {});
    auto b = f.add("B", fourCC("bbbb"), false, {});
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        Stereo buf = constant(0.1f, 0.1f, 128);
        while (!stop) {
            f.chain->render(buf.l.data(), buf.r.data(), 128);
            // The chain renders in place, so the buffers are refilled; otherwise one pass's output
            // would become the next pass's input.
            std::fill(buf.l.begin(), buf.l.end(), 0.1f);
            std::fill(buf.r.begin(), buf.r.end(), 0.1f);
        }
    });
    for (int i = 0; i < 20; ++i) {
        // Odd rounds load the v3 unit and even ones the v2 unit, so slots 1 and 3 get v3 and slots
        // 0 and 2 get v2. From round 4 on a load replaces the unit already in its slot, for
        // example round 5 in slot 1.
        EXPECT_EQ(f.load(i % 2 ? a : b, i % 4), std::nullopt);
        f.chain->setBypass(i % 4, i % 3 == 0);
        f.chain->setMix(float(i) / 20, f.chain->wetDry());
    }
    // Runs while the thread still renders, so an unload may have to defer its unit; the release
    // after the join clears what remains.
    for (int s = 0; s < InputFXChain::kSlotCount; ++s) f.chain->unload(s);
    stop = true;
    audio.join();
    f.chain->releaseDeferred();
    EXPECT_EQ(f.chain->deferredReleases(), 0u);
}

// [SECTION] Parameters

TEST(EffectParameters, SystemDelayParametersAndScales) {
    ChainFixture f;
    f.manager.addComponents(units::systemUnitComponents());
    // The list is sorted by name, which puts Delay first.
    ASSERT_EQ(f.chain->loadV2(f.chain->availableEffects()[0], 0, 48000), std::nullopt);
    const auto params = f.chain->v2Parameters(0);
    ASSERT_EQ(params.size(), 4u);
    EXPECT_EQ(params[1].id, 1u);
    EXPECT_EQ(params[1].unitLabel, "s");
    EXPECT_EQ(params[1].scale, ParamScale::squared);
    EXPECT_FLOAT_EQ(params[1].max, 2);
    EXPECT_EQ(params[0].unitLabel, "%");
    EXPECT_EQ(params[2].unitLabel, "%");
    EXPECT_FLOAT_EQ(params[2].min, -100);
    EXPECT_EQ(params[3].unitLabel, "Hz");
    EXPECT_EQ(params[3].scale, ParamScale::logAudio);
    EXPECT_FLOAT_EQ(params[3].max, 24000);
    EXPECT_TRUE(f.chain->v2Parameters(1).empty());

    f.chain->setV2Parameter(0, 2, 35);
    EXPECT_FLOAT_EQ(f.chain->v2ParameterValue(0, 2), 35);
    // An unknown parameter and an empty slot both read as 0, so a zero alone does not tell a
    // caller that the parameter exists.
    EXPECT_EQ(f.chain->v2ParameterValue(0, 99), 0);
    EXPECT_EQ(f.chain->v2ParameterValue(1, 2), 0);
}

TEST(EffectParameters, KeysParseStrictly) {
    ChainFixture f;
    FakeBehaviour b;
    // Both units start at 1.5, so a key that reaches its parameter reads 1.5 and a key that is
    // refused or finds nothing reads 0.
    b.gain = 1.5f;
    ASSERT_EQ(f.chain->loadV2(f.add("V2", fourCC("v2gn"), false, b), 0, 48000), std::nullopt);
    ASSERT_EQ(f.load(f.add("V3", fourCC("v3gn"), true, b), 1), std::nullopt);
    struct Case {
        int slot;
        const char* key;
        float expected;
    };
    const Case cases[] = {
        {0, "v2:0", 1.5f},
        {0, "v2:+0", 1.5f},
        {0, "v2:00", 1.5f},
        {0, "au:0", 0},  // the same number under the other prefix addresses the (absent) v3 unit
        {1, "au:0", 1.5f},
        {1, "v2:0", 0},
        {0, "v2:", 0},
        {0, "v2:abc", 0},
        {0, "v2:0x", 0},
        {0, "v2:-0", 0},
        {0, "v2: 0", 0},
        {0, "v2:+", 0},
        {0, "v2:4294967296", 0},            // beyond 32 bits
        {1, "au:18446744073709551616", 0},  // beyond 64 bits
        {0, "V2:0", 0},
        {0, "x:0", 0},
        {0, "", 0},
        {0, "v2:1", 0},
        {4, "v2:0", 0},
        {-1, "au:0", 0},
        {2, "v2:0", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "slot " << c.slot << " key \"" << c.key << "\"");
        EXPECT_EQ(f.chain->value(c.slot, c.key), c.expected);
    }
    // A malformed key and the wrong prefix must leave the value alone when writing too, hence the
    // unchanged 1.5 below.
    f.chain->set(0, "v2:0x", 3);
    f.chain->set(0, "au:0", 3);
    EXPECT_EQ(f.chain->value(0, "v2:0"), 1.5f);
    f.chain->set(0, "v2:0", 2);
    f.chain->set(1, "au:0", 2.5f);
    EXPECT_EQ(f.chain->value(0, "v2:0"), 2.0f);
    EXPECT_EQ(f.chain->value(1, "au:0"), 2.5f);
}

// A display flag outranks the unit: seconds with the logarithmic flag give logAudio, and hertz
// with the square-root flag give squared. Without a display flag the unit decides: hertz is
// logarithmic, seconds and milliseconds are squared, percent and decibels linear. The readable
// flag has no say.
TEST(ParamScaleLaws, ScalesFromFlagsAndUnits) {
    using units::ParameterUnit;
    struct Case {
        uint32_t flags;
        ParameterUnit unit;
        ParamScale scale;
    };
    const Case cases[] = {
        {units::kParameterFlag_DisplayLogarithmic, ParameterUnit::seconds, ParamScale::logAudio},
        {units::kParameterFlag_DisplayExponential, ParameterUnit::generic, ParamScale::logAudio},
        {units::kParameterFlag_DisplaySquareRoot, ParameterUnit::hertz, ParamScale::squared},
        {units::kParameterFlag_DisplaySquared, ParameterUnit::generic, ParamScale::squared},
        {units::kParameterFlag_DisplayCubed, ParameterUnit::generic, ParamScale::squared},
        {units::kParameterFlag_DisplayCubeRoot, ParameterUnit::generic, ParamScale::squared},
        {0, ParameterUnit::milliseconds, ParamScale::squared},
        {0, ParameterUnit::hertz, ParamScale::logAudio},
        {0, ParameterUnit::seconds, ParamScale::squared},
        {0, ParameterUnit::percent, ParamScale::linear},
        {units::kParameterFlag_IsReadable, ParameterUnit::decibels, ParamScale::linear},
    };
    for (const auto& c : cases) EXPECT_EQ(paramScale(c.flags, c.unit), c.scale) << c.flags << " " << int(c.unit);
}

TEST(ParamScaleLaws, ValuesPositionsAndRoundTrips) {
    // Half way on the logarithmic law is the geometric mean: 20 times the square root of 1000,
    // about 632.456.
    EXPECT_NEAR(paramValue(ParamScale::logAudio, 0.5f, 20, 20000), 632.456f, 0.01f);
    EXPECT_FLOAT_EQ(paramValue(ParamScale::logAudio, 0.5f, 0, 100), 25);  // min 0: the squared law
    // A quarter of the 200-wide range above -100 is -50. The squared law below squares the
    // position first: 2 times 0.25 is 0.5.
    EXPECT_FLOAT_EQ(paramValue(ParamScale::linear, 0.25f, -100, 100), -50);
    EXPECT_FLOAT_EQ(paramValue(ParamScale::squared, 0.5f, 0, 2), 0.5f);
    // Positions beyond 1 are held at the maximum, and NaN falls to the minimum so that it cannot
    // reach a unit as a value.
    EXPECT_FLOAT_EQ(paramValue(ParamScale::linear, 7, 0, 1), 1);
    EXPECT_FLOAT_EQ(paramValue(ParamScale::linear, NAN, 3, 5), 3);
    EXPECT_EQ(paramPosition(ParamScale::linear, 5, 5, 5), 0);  // an empty range
    // Values outside the range clamp to the nearer end of the slider.
    EXPECT_EQ(paramPosition(ParamScale::linear, -3, 0, 1), 0);
    EXPECT_EQ(paramPosition(ParamScale::logAudio, 1e6f, 20, 20000), 1);
    EXPECT_EQ(paramPosition(ParamScale::squared, -1, 0, 1), 0);

    struct Range {
        ParamScale scale;
        float min, max;
    };
    // Includes a logarithmic range that starts at 0, so the fallback to the squared law must be
    // inverted the same way in both functions. The inner loop visits nine positions; the slight
    // excess over 1 in its bound keeps the end point in.
    const Range ranges[] = {{ParamScale::linear, -100, 100},
                            {ParamScale::logAudio, 20, 20000},
                            {ParamScale::logAudio, 0, 10},
                            {ParamScale::squared, 0.001f, 2}};
    for (const auto& r : ranges)
        for (float p = 0; p <= 1.0001f; p += 0.125f) {
            SCOPED_TRACE(::testing::Message() << int(r.scale) << " " << r.min << " " << p);
            EXPECT_NEAR(paramPosition(r.scale, paramValue(r.scale, p, r.min, r.max), r.min, r.max), p, 1e-4);
        }
}

// [SECTION] Real effects in the chain

TEST(RealEffects, TheSystemDelayEchoesTheInput) {
    ChainFixture f;
    f.manager.addComponents(units::systemUnitComponents());
    ASSERT_EQ(f.load(f.chain->availableEffects()[0], 0), std::nullopt);
    // Passes the current wetDry back so that only the first argument changes. Slot 0 is heard at 1
    // here, while the LV2 test hears slot 3 at 0.
    f.chain->setMix(1, f.chain->wetDry());
    f.chain->set(0, "v2:0", 100);
    f.chain->set(0, "v2:1", 0.01f);  // 480 frames
    f.chain->set(0, "v2:2", 0);
    Stereo in = constant(0, 0, 256);
    // A single impulse at frame 10 makes the echo easy to place: it is due at frame 490, which is
    // index 234 of the second block.
    in.l[10] = in.r[10] = 1;
    Stereo first = f.render(in);
    // Has to follow directly on the first render, since the delayed impulse is carried inside the
    // unit from one block to the next.
    Stereo second = f.render(constant(0, 0, 256));
    // No dry signal may remain at the impulse's own position.
    EXPECT_EQ(first.l[10], 0.0f);
    EXPECT_NEAR(second.l[10 + 480 - 256], 1.0f, 1e-4);  // 0.01 s is 480 frames, within float precision
    EXPECT_NEAR(second.r[10 + 480 - 256], 1.0f, 1e-4);
}

TEST(RealEffects, AnLv2PluginProcessesTheInput) {
    ChainFixture f;
    f.manager.addComponents(units::lv2Components(units::Lv2World::shared()));
    const auto effects = f.chain->availableEffects();
    auto amp = std::find_if(effects.begin(), effects.end(), [](auto& e) { return e.name == "Simple Amplifier"; });
    // Stops the test when the plug-in is not installed, before the iterator is dereferenced.
    ASSERT_NE(amp, effects.end());
    EXPECT_EQ(f.load(*amp, 3), std::nullopt);
    EXPECT_TRUE(f.chain->unit(3));
    // The plug-in is held as a v3 unit, so its parameter is addressed with the au prefix.
    f.chain->set(3, "au:0", -6);
    EXPECT_FLOAT_EQ(f.chain->value(3, "au:0"), -6);
    f.chain->setMix(0, f.chain->wetDry());
    Stereo out = f.render(constant(0.5f, -0.25f, 256));
    // A gain of -6 dB is 10 to the power -6/20, about 0.501, so 0.5 comes out near 0.2506 and
    // -0.25 near -0.1253. Different levels left and right would reveal swapped or merged channels.
    EXPECT_NEAR(out.l[100], 0.5f * std::pow(10.0f, -0.3f), 1e-6);
    EXPECT_NEAR(out.r[100], -0.25f * std::pow(10.0f, -0.3f), 1e-6);
}

}  // namespace
}  // namespace tavrel
