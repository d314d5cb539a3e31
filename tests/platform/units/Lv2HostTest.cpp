// LV2 plug-ins hosted as v3 units: listing and codes, features, parameters, state, and audio
// processed as the plug-in's own maths (or an independent host, lv2apply) says.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "UnitHarness.h"
#include "platform/log/Log.h"
#include "platform/units/ComponentManager.h"
#include "platform/units/Lv2Catalog.h"
#include "platform/units/Lv2Unit.h"

namespace tavrel::units {
namespace {

using testing::Stereo;

constexpr const char* kAmp = "http://lv2plug.in/plugins/eg-amp";
constexpr const char* kMidiGate = "http://lv2plug.in/plugins/eg-midigate";
constexpr const char* kPiano = "http://drobilla.net/plugins/mda/Piano";
// These two URIs hash to the same lv2Code, and CollidingCodesAreReHashedAndMapBack depends on
// that: replacing either one needs another colliding pair.
constexpr const char* kCollideA = "urn:tavrel:test:collide-129599";
constexpr const char* kCollideB = "urn:tavrel:test:collide-732382";

// One catalogue is built on the first call and shared by the tests below. Both environment
// variables must be set before then, because a std::string cannot be built from the null pointer
// that getenv returns for an unset one.
Lv2World& world() {
    static Lv2World w({std::string(std::getenv("TAVREL_TEST_BUNDLES")) + "/tavrel-test.lv2",
                       std::string(std::getenv("TAVREL_PROBE_BUNDLE"))});
    return w;
}

ComponentManager& manager() {
    // The manager is built once from world() and never deleted, so no destructor runs for it at
    // process exit.
    static ComponentManager* m = [] {
        auto* m = new ComponentManager();
        m->addComponents(lv2Components(world()));
        return m;
    }();
    return *m;
}

// Null means that the catalogue left the URI out, which is itself a result: KindsAndCodes checks
// it for a plug-in that is neither effect nor instrument.
const Lv2PluginEntry* entry(const std::string& uri) {
    for (const auto& p : world().plugins())
        if (p.uri == uri) return &p;
    return nullptr;
}

// Turns the callback form of instantiateV3 into a blocking call. The lambda holds the promise by
// reference, which works because get() keeps this frame alive until the callback has delivered.
// The callback must come exactly once: without it the test hangs, and a second set_value would
// throw.
V3Instantiation instantiate(const std::string& uri) {
    const Lv2PluginEntry* e = entry(uri);
    if (!e) return {nullptr, UnitError{"test", -1, "not listed: " + uri}};
    std::promise<V3Instantiation> done;
    manager().instantiateV3(e->record.description,
                            [&](std::shared_ptr<AudioUnitV3> unit, std::optional<UnitError> error) {
                                done.set_value({std::move(unit), std::move(error)});
                            });
    return done.get_future().get();
}

// Returns a unit that can render at once, or null after a recorded failure, so callers assert on
// the result before using it. Formats and the frame limit are set before allocation, which is when
// the plug-in's instance is made for them. The setters return an optional error, hence
// EXPECT_FALSE for success.
std::shared_ptr<AudioUnitV3> ready(const std::string& uri, double rate = 48000) {
    auto made = instantiate(uri);
    EXPECT_TRUE(made.unit) << (made.error ? made.error->description : "");
    if (!made.unit) return nullptr;
    EXPECT_FALSE(made.unit->setInputBusFormat(0, standardFormat(rate, 2)));
    EXPECT_FALSE(made.unit->setOutputBusFormat(0, standardFormat(rate, 2)));
    made.unit->setMaximumFramesToRender(4096);
    EXPECT_FALSE(made.unit->allocateRenderResources());
    return made.unit;
}

// The channels differ in level, frequency and phase, so swapped, summed or duplicated channels
// show up in a comparison. At frame 0 the left is 0 while the right is 0.25 * sin(1), about 0.21.
Stereo tone(size_t frames) {
    Stereo s{std::vector<float>(frames), std::vector<float>(frames)};
    for (size_t i = 0; i < frames; ++i) {
        s.l[i] = 0.5f * std::sin(0.031f * i);
        s.r[i] = 0.25f * std::sin(0.007f * i + 1);
    }
    return s;
}

TEST(Lv2Listing, KindsAndCodes) {
    const Lv2PluginEntry* amp = entry(kAmp);
    ASSERT_TRUE(amp);
    EXPECT_EQ(amp->record.name, "Simple Amplifier");
    EXPECT_EQ(amp->record.description.componentType, kTypeEffect);
    EXPECT_EQ(amp->record.description.componentFlags, kComponentFlagIsV3AudioUnit);
    EXPECT_EQ(amp->record.description.componentSubType, lv2Code(kAmp));
    EXPECT_EQ(amp->record.description.componentManufacturer, lv2Code("http://lv2plug.in/ns/lv2"));
    // The codes must also lead back to the URI, since a component description carries only the
    // codes.
    EXPECT_EQ(world().uriFor(amp->record.description), kAmp);

    ASSERT_TRUE(entry(kMidiGate));
    EXPECT_EQ(entry(kMidiGate)->record.description.componentType, kTypeMusicEffect);
    ASSERT_TRUE(entry(kPiano));
    EXPECT_EQ(entry(kPiano)->record.description.componentType, kTypeMusicDevice);
    EXPECT_FALSE(entry("http://lv2plug.in/plugins/eg-fifths"));  // MIDI only: neither effect nor instrument

    // Listing by type through the manager.
    const auto effects = manager().components({kTypeEffect, 0, 0, 0, 0});
    // A zero field in the query matches anything, so this list is narrowed by type alone. The
    // instrument must be absent from it although both plug-ins come from the same family.
    EXPECT_TRUE(std::any_of(effects.begin(), effects.end(), [](auto& r) { return r.name == "MDA Delay"; }));
    EXPECT_FALSE(std::any_of(effects.begin(), effects.end(), [](auto& r) { return r.name == "MDA Piano"; }));
}

TEST(Lv2Listing, CollidingCodesAreReHashedAndMapBack) {
    // Without this equality the rest of the test would exercise no collision at all.
    ASSERT_EQ(lv2Code(kCollideA), lv2Code(kCollideB));
    const Lv2PluginEntry* a = entry(kCollideA);
    const Lv2PluginEntry* b = entry(kCollideB);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->record.description.componentSubType, lv2Code(kCollideA));
    // The first of the pair keeps its plain code. The second is hashed again with "#1" appended to
    // its URI, so its code differs while its URI stays as it was.
    EXPECT_EQ(b->record.description.componentSubType, lv2Code(std::string(kCollideB) + "#1"));
    EXPECT_EQ(world().uriFor(a->record.description), kCollideA);
    EXPECT_EQ(world().uriFor(b->record.description), kCollideB);
    // Codes that belong to no listed plug-in give an empty string, not some nearest match.
    EXPECT_EQ(world().uriFor({kTypeEffect, 1, 2, 0, 0}), "");
}

// The whole installed catalogue, as the app scans it from lilv's default path rather than the
// few bundles the other tests see (LV2_PATH): every entry is an effect or an instrument whose
// codes lead back to it alone.
TEST(Lv2Listing, TheWholeInstalledCatalogue) {
    const char* path = std::getenv("LV2_PATH");
    // The value is copied because the pointer from getenv need not stay valid once the variable is
    // unset.
    const std::string saved = path ? path : "";
    ::unsetenv("LV2_PATH");  // before any thread of this process starts
    Lv2World whole;
    // Restored only if it was set before, so an unset variable does not come back as an empty one.
    // This happens straight after construction, so the test relies on the constructor having
    // finished its scan.
    if (path) ::setenv("LV2_PATH", saved.c_str(), 1);
    EXPECT_GT(whole.plugins().size(), world().plugins().size());
    for (const auto& p : whole.plugins()) {
        SCOPED_TRACE(p.uri);
        const auto type = p.record.description.componentType;
        EXPECT_TRUE(type == kTypeEffect || type == kTypeMusicEffect || type == kTypeMusicDevice);
        // If two plug-ins shared a full set of codes, the lookup could return only one URI and
        // this would fail for the other.
        EXPECT_EQ(whole.uriFor(p.record.description), p.uri);
    }
}

// Covers the two stages at which loading can fail: an unsupported required feature stops the unit
// from being made, while a library that cannot be opened shows only at allocation.
TEST(Lv2Loading, FailuresSayWhy) {
    auto missing = instantiate("urn:tavrel:test:needs-feature");
    EXPECT_FALSE(missing.unit);
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(missing.error->description,
              "\"Needs Feature\" needs the host feature <urn:tavrel:test:unheard-of-feature>, which Tavrel does not "
              "provide");
    // The plug-in's library is first opened when render resources are allocated.
    auto absent = instantiate(kCollideA);
    // The unit exists even though its library cannot be loaded, so a successful instantiation does
    // not prove that a plug-in can run.
    ASSERT_TRUE(absent.unit);
    const auto error = absent.unit->allocateRenderResources();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description, "\"Collide A\" could not be instantiated");
    EXPECT_FALSE(absent.unit->renderResourcesAllocated());
}

TEST(Lv2Amp, ParametersFromTheControlPorts) {
    auto amp = ready(kAmp);
    ASSERT_TRUE(amp);
    const auto tree = amp->parameterTree();
    ASSERT_EQ(tree.size(), 1u);
    // A parameter's address is the index of its control port. The gain is port 0, and address 1,
    // tried below, is an audio port and is therefore rejected.
    EXPECT_EQ(tree[0].address, 0u);
    EXPECT_EQ(tree[0].name, "Gain");
    EXPECT_EQ(tree[0].unit, ParameterUnit::decibels);
    EXPECT_FLOAT_EQ(tree[0].minValue, -90);
    EXPECT_FLOAT_EQ(tree[0].maxValue, 24);
    EXPECT_FLOAT_EQ(tree[0].defaultValue, 0);
    // Starts away from the expected 0, so a getter that returned true without writing anything
    // would be caught.
    float v = 1;
    EXPECT_TRUE(amp->parameterValue(0, &v));
    EXPECT_EQ(v, 0.0f);
    EXPECT_FALSE(amp->setParameterValue(1, 3));   // the audio input is no parameter
    // Out-of-range values are clamped and still count as success: 100 becomes the port's maximum,
    // 24.
    EXPECT_TRUE(amp->setParameterValue(0, 100));  // kept within the port's range
    amp->parameterValue(0, &v);
    EXPECT_EQ(v, 24.0f);
}

// A plug-in with one audio channel sits behind a two-channel bus, and each side must come out as
// its own input times the gain. At -6 dB the factor is 10^-0.3, about 0.501. The different
// channels of tone() would expose a side fed from the wrong input.
TEST(Lv2Amp, MonoPluginRunsDualMonoWithItsGain) {
    auto amp = ready(kAmp);
    ASSERT_TRUE(amp);
    EXPECT_EQ(amp->inputBusFormat(0).channelsPerFrame, 2u);
    amp->setParameterValue(0, -6);
    const Stereo in = tone(1000);
    const Stereo out = testing::renderV3(*amp, in, 256);
    ASSERT_EQ(out.l.size(), in.l.size());
    const float g = std::pow(10.0f, -6 * 0.05f);  // eg-amp: 10^(dB/20)
    for (size_t i = 0; i < in.l.size(); ++i) {
        ASSERT_NEAR(out.l[i], g * in.l[i], 1e-6);
        ASSERT_NEAR(out.r[i], g * in.r[i], 1e-6);
    }
    // No sample storage is attached to these buffers, so both calls below must be turned away
    // before anything is written. 4097 is one frame over the limit set in ready().
    audio::AudioBuffer bufs[2];
    audio::AudioBufferList list{2, bufs};
    EXPECT_EQ(amp->render(4097, 0, &list, nullptr), kAudioUnitErr_TooManyFramesToProcess);
    amp->deallocateRenderResources();
    // 16 frames is well within the limit, which leaves the missing render resources as the only
    // reason for an error.
    EXPECT_EQ(amp->render(16, 0, &list, nullptr), kAudioUnitErr_Uninitialized);
}

TEST(Lv2Amp, FullStateRoundTrip) {
    auto a = ready(kAmp);
    auto b = ready(kAmp);
    ASSERT_TRUE(a && b);
    a->setParameterValue(0, -12);
    const auto state = a->fullState();
    ASSERT_TRUE(state);
    // The state carries the URI of the plug-in it came from, which is how the Delay further down
    // can tell that it is not its own.
    EXPECT_EQ(state->at("lv2:plugin"), kAmp);
    EXPECT_TRUE(b->setFullState(*state));
    float v = 0;
    b->parameterValue(0, &v);
    EXPECT_FLOAT_EQ(v, -12);
    auto other = ready("http://drobilla.net/plugins/mda/Delay");
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->setFullState(*state));  // another plug-in's state is refused

    // A state that names a file outside the plug-in's bundle is refused whole.
    auto foreign = *state;
    // The state is Turtle text, so one more statement can simply be appended. The rest stays as
    // saved, including the gain of -12.
    foreign["lv2:state"] += "\n<urn:tavrel:x> <urn:tavrel:file> <file:///etc/passwd> .\n";
    // 3 differs from the -12 held in the state. If the refusal came after some values had been
    // applied, the final check would read -12.
    b->setParameterValue(0, 3);
    {
        // The capture lives only for this block, so the comparison sees just the lines logged by
        // the refused restore.
        log::Capture console;
        EXPECT_FALSE(b->setFullState(foreign));
        EXPECT_EQ(console.lines(),
                  std::vector<std::string>{std::string("[LV2] state for ") + kAmp +
                                           " refused: it names /etc/passwd, outside the plug-in's bundle"});
    }
    b->parameterValue(0, &v);
    EXPECT_FLOAT_EQ(v, 3);
}

// Runs at 44100 Hz, not the default 48000 of ready(), and still expects the plain gain: 6 dB is
// 10^0.3, about 1.995. Frame 100 stands for the whole block.
TEST(Lv2Amp, ReinstantiatesAtTheRateTheBussesAskFor) {
    auto amp = ready(kAmp, 44100);
    ASSERT_TRUE(amp);
    amp->setParameterValue(0, 6);
    const Stereo in = tone(300);
    const Stereo out = testing::renderV3(*amp, in, 300);
    ASSERT_FALSE(out.l.empty());
    EXPECT_NEAR(out.l[100], std::pow(10.0f, 0.3f) * in.l[100], 1e-5);
}

// [SECTION] Instances: made once, where and when render resources are allocated

float control(AudioUnitV3& unit, uint32_t port) {
    float v = -1;
    EXPECT_TRUE(static_cast<Lv2Unit&>(unit).controlValue(port, &v));
    return v;
}

// The probe reports on its control outputs how many instances this process made, and the
// period, rate and thread each was made with; its cleanup aborts for one never activated.
TEST(Lv2Instances, MadeOnceOnTheAllocatingThreadWithTheRealRateAndPeriodAndRebuiltForANewOne) {
    // Port indices of the probe's control outputs. They must match the probe bundle's own port
    // numbering.
    enum { made = 4, nominal = 5, rate = 6, mainThread = 7 };
    EXPECT_TRUE(instantiate("urn:tavrel:test:probe").unit) << "a unit never allocated goes without an instance";
    // Holds the plug-in's library open (lilv closes it with its last instance), so the count
    // goes on across the instances below.
    auto holder = ready("urn:tavrel:test:probe");
    ASSERT_TRUE(holder);
    // The outputs are read only after a block has been rendered, here and for each probe below.
    testing::renderV3(*holder, tone(256), 256);
    const float before = control(*holder, made);

    auto probe = instantiate("urn:tavrel:test:probe").unit;  // on the component worker
    ASSERT_TRUE(probe);
    ASSERT_FALSE(probe->setInputBusFormat(0, standardFormat(44100, 2)));
    ASSERT_FALSE(probe->setOutputBusFormat(0, standardFormat(44100, 2)));
    // The maximum and the nominal size differ on purpose of the check: a reported period of 256
    // can only have come from the nominal setting.
    probe->setMaximumFramesToRender(4096);
    probe->setNominalFramesToRender(256);
    ASSERT_FALSE(probe->allocateRenderResources());
    const Stereo in = tone(512);
    Stereo out = testing::renderV3(*probe, in, 256);
    ASSERT_EQ(out.l, in.l);
    EXPECT_EQ(control(*probe, made), before + 1) << "instantiated more than once";
    EXPECT_EQ(control(*probe, nominal), 256);
    EXPECT_EQ(control(*probe, rate), 44100);
    // The unit object came from the manager's worker, but its plug-in instance must be made by
    // allocateRenderResources(), which this test calls on its own thread.
    EXPECT_EQ(control(*probe, mainThread), 1) << "instantiated off the main thread";

    // Allocating again with the same settings keeps the instance; a new period rebuilds it.
    probe->deallocateRenderResources();
    ASSERT_FALSE(probe->allocateRenderResources());
    testing::renderV3(*probe, in, 256);
    EXPECT_EQ(control(*probe, made), before + 1);
    probe->deallocateRenderResources();
    // Going from 256 to 1024 must raise the count by exactly one more. The render that follows
    // uses blocks of 512, so the reported 1024 is the setting and not the size of a block.
    probe->setNominalFramesToRender(1024);
    ASSERT_FALSE(probe->allocateRenderResources());
    out = testing::renderV3(*probe, in, 512);
    EXPECT_EQ(out.r, in.r);
    EXPECT_EQ(control(*probe, made), before + 2);
    EXPECT_EQ(control(*probe, nominal), 1024);
}

// [SECTION] Stereo plug-ins against an independent host

void writeWav(const std::string& path, const Stereo& s) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_TRUE(f);
    std::vector<float> inter(2 * s.l.size());
    for (size_t i = 0; i < s.l.size(); ++i) {
        inter[2 * i] = s.l[i];
        inter[2 * i + 1] = s.r[i];
    }
    // The writef and readf calls count frames, not single samples: the buffer holds twice as many
    // floats as the number passed here.
    sf_writef_float(f, inter.data(), sf_count_t(s.l.size()));
    sf_close(f);
}

// Gives an empty Stereo if the file cannot be opened or is not two-channel. The caller's length
// check turns that into a test failure.
Stereo readWav(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f || info.channels != 2) return {};
    std::vector<float> inter(2 * size_t(info.frames));
    sf_readf_float(f, inter.data(), info.frames);
    sf_close(f);
    Stereo s{std::vector<float>(size_t(info.frames)), std::vector<float>(size_t(info.frames))};
    for (size_t i = 0; i < s.l.size(); ++i) {
        s.l[i] = inter[2 * i];
        s.r[i] = inter[2 * i + 1];
    }
    return s;
}

// Holds the same settings twice, by port index for our unit and by port symbol for lv2apply. Both
// lists must name the same ports with the same values, or the two hosts render different things.
struct StereoCase {
    const char* uri;
    std::vector<std::pair<uint32_t, float>> controls;  // port index, value
    std::vector<std::pair<const char*, float>> symbols;
};

// Renders one input through our unit and through lv2apply, then compares the results sample by
// sample. It needs lv2apply on the PATH and the plug-ins where that tool can find them.
TEST(Lv2Stereo, MdaEffectsMatchAnIndependentHost) {
    const StereoCase cases[] = {
        {"http://drobilla.net/plugins/mda/Delay",
         {{0, 0.02f}, {1, 0.05f}, {2, 0.6f}, {4, 0.8f}},
         {{"l_delay", 0.02f}, {"r_delay", 0.05f}, {"feedback", 0.6f}, {"fx_mix", 0.8f}}},
        {"http://drobilla.net/plugins/mda/Image", {{1, 0.3f}, {4, 0.2f}}, {{"s_width", 0.3f}, {"m_pan", 0.2f}}},
    };
    // The process id keeps test processes that run side by side out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("tavrel-lv2-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const Stereo in = tone(12000);
    writeWav(dir / "in.wav", in);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        auto unit = ready(c.uri);
        ASSERT_TRUE(unit);
        for (auto [port, value] : c.controls) ASSERT_TRUE(unit->setParameterValue(port, value));
        const Stereo ours = testing::renderV3(*unit, in, 256);

        std::string command = "lv2apply -i " + (dir / "in.wav").string() + " -o " + (dir / "out.wav").string();
        for (auto [symbol, value] : c.symbols) command += " -c " + std::string(symbol) + " " + std::to_string(value);
        command += " " + std::string(c.uri) + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const Stereo theirs = readWav(dir / "out.wav");
        ASSERT_EQ(theirs.l.size(), in.l.size());

        double diff = 0, changed = 0;
        for (size_t i = 0; i < in.l.size(); ++i) {
            // Tracks the worst single frame, with the errors of both channels added, so one bad
            // sample cannot be averaged away.
            diff = std::max<double>(diff, std::fabs(ours.l[i] - theirs.l[i]) + std::fabs(ours.r[i] - theirs.r[i]));
            // Agreement alone would also hold if both hosts passed the input through untouched, so
            // the distance from the input is measured as well.
            changed = std::max<double>(changed, std::fabs(ours.l[i] - in.l[i]) + std::fabs(ours.r[i] - in.r[i]));
        }
        EXPECT_LT(diff, 1e-5);
        EXPECT_GT(changed, 0.01);  // the plug-in did process the signal
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tavrel::units
