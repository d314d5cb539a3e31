// The looper bundle loaded through lilv the way a host loads it: ports, defaults, MIDI through
// an atom sequence, block sizes, activation. LV2_PATH points at the bundle in the build tree.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/port-props/port-props.h>
#include <lv2/urid/urid.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "ReplaceableAllocator.h"
#include "Tavrel/engine/render/LooperCore.h"
#include "TavrelLV2/LooperPorts.h"
#include "TavrelLV2/LooperTransportModel.h"

// [SECTION] Counting malloc: every allocation in the process, the plug-in's included, goes
// through here, so a run() that allocates is caught, and large ones can be made to fail.
namespace {
// LooperHost::run() raises this just around lilv_instance_run(), so what the test and the host
// allocate between calls is not counted. The flag is process-wide: an allocation on another thread
// during that window would count too.
std::atomic<bool> countMallocs{false};
// Sums malloc, calloc and realloc calls and is not reset by the host, so a test that reads it must
// set it to 0 first.
std::atomic<long> mallocs{0};
std::atomic<size_t> failMallocsFrom{0};  // 0: none fails
}  // namespace

#if TAVREL_REPLACEABLE_ALLOCATOR
// The limit is inclusive: with failMallocsFrom at 4096, a request for 4095 bytes succeeds and one
// for 4096 fails. Just malloc asks here; calloc and realloc are counted but not made to fail.
static bool failing(size_t n) {
    const size_t from = failMallocsFrom.load(std::memory_order_relaxed);
    return from != 0 && n >= from;
}
// glibc's own entry points. The replacements below must forward to these, because calling malloc
// from inside malloc would recurse without end.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* malloc(size_t n) {
    // Relaxed order is enough, since the counter is a plain total and no other data is published
    // through it.
    if (countMallocs.load(std::memory_order_relaxed)) mallocs.fetch_add(1, std::memory_order_relaxed);
    return failing(n) ? nullptr : __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t size) {
    if (countMallocs.load(std::memory_order_relaxed)) mallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, size_t n) {
    if (countMallocs.load(std::memory_order_relaxed)) mallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
#endif

namespace tavrel {
namespace {

// One vector per channel, expected to be equally long: LooperHost::run() takes the frame count
// from the left input alone.
struct Stereo {
    std::vector<float> l, r;
};

// [SECTION] A small host

class UridMap {
public:
    // The handle is this object's address, which the static callback casts back to reach ids_. The
    // map must therefore stay where it is while an instance uses it.
    LV2_URID_Map feature{this, &UridMap::map};

private:
    static LV2_URID map(LV2_URID_Map_Handle handle, const char* uri) {
        auto& ids = static_cast<UridMap*>(handle)->ids_;
        // The candidate id is computed before the insertion, so ids start at 1 and 0, which LV2
        // reserves for a failed mapping, is not handed out. A known URI keeps its entry and
        // emplace returns it: mapping A, B, A gives 1, 2, 1, and the next new URI gets 3.
        const auto [it, added] = ids.emplace(uri, static_cast<LV2_URID>(ids.size() + 1));
        return it->second;
    }
    std::unordered_map<std::string, LV2_URID> ids_;
};

// Keeps every entry the plug-in logs, as the text it would show.
class HostLog {
public:
    LV2_Log_Log feature{this, &HostLog::printf, &HostLog::vprintf};
    std::vector<std::pair<LV2_URID, std::string>> entries;

private:
    static int printf(LV2_Log_Handle handle, LV2_URID type, const char* format, ...) {
        va_list args;
        va_start(args, format);
        // The variadic entry forwards to the class's own vprintf, not the C library's, so both log
        // callbacks end in the same recording code.
        const int n = vprintf(handle, type, format, args);
        va_end(args);
        return n;
    }
    static int vprintf(LV2_Log_Handle handle, LV2_URID type, const char* format, va_list args) {
        char text[512];
        // Text beyond 511 characters is cut in the stored entry, while the returned count is the
        // full length, as printf callers expect.
        const int n = std::vsnprintf(text, sizeof text, format, args);
        static_cast<HostLog*>(handle)->entries.emplace_back(type, text);
        return n;
    }
};

class LooperWorld {
public:
    // The plugin pointer is borrowed from the world and lives as long as it does. It stays null
    // when no bundle with this URI was found, which the fixture's SetUp() turns into a test
    // failure.
    LooperWorld() {
        world = lilv_world_new();
        lilv_world_load_all(world);  // reads LV2_PATH
        LilvNode* uri = lilv_new_uri(world, kLooperURI);
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        lilv_node_free(uri);
        keepLibraryLoaded();
    }
    ~LooperWorld() { lilv_world_free(world); }
    // Built at first use and shared by the whole process, so the bundles are scanned once and not
    // for each case.
    static LooperWorld& shared() {
        static LooperWorld w;
        return w;
    }
    // The caller owns the returned node and releases it with lilv_node_free().
    LilvNode* uri(const char* u) { return lilv_new_uri(world, u); }

    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;

private:
    // The plug-in carries its own C++ runtime, whose start-up allocations are lost each time
    // lilv unloads the library (LeakSanitizer would report them after every case). Loaded once
    // more here and never unloaded, they stay reachable.
    void keepLibraryLoaded() {
        if (!plugin) return;
        // lilv returns a newly allocated path here, hence the lilv_free() below; the library URI
        // node itself still belongs to the plugin.
        char* path = lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_library_uri(plugin)), nullptr);
        if (!path) return;
        dlopen(path, RTLD_NOW | RTLD_NODELETE);
        lilv_free(path);
    }
};

// One plug-in instance at 48 kHz, activated by the constructor. The control, state, command and
// sequence buffers are members whose addresses the plug-in holds, so a host must not be copied or
// moved while its instance exists. Tests set the inputs, call run(), then read the states.
class LooperHost {
public:
    // A host that offers features offers the URID map and the log.
    explicit LooperHost(bool offerFeatures = true) {
        const LilvPlugin* plugin = LooperWorld::shared().plugin;
        if (!plugin) return;
        // These feature structs are locals, but the data they point to are members, which stay
        // valid for the whole life of the instance as LV2 demands.
        const LV2_Feature mapFeature{LV2_URID__map, &urids_.feature};
        const LV2_Feature logFeature{LV2_LOG__log, &log.feature};
        const LV2_Feature* features[] = {&mapFeature, &logFeature, nullptr};
        instance_ = lilv_plugin_instantiate(plugin, 48000.0, offerFeatures ? features : nullptr);
        if (!instance_) return;
        // The forge takes its atom type ids from the host's map even when the features were
        // withheld. The sequence is then still well formed, but the plug-in has no map with which
        // to recognise its types.
        lv2_atom_forge_init(&forge_, &urids_.feature);
        midiEvent_ = urids_.feature.map(urids_.feature.handle, LV2_MIDI__MidiEvent);
        // Relies on the port numbering: the four switches are ports 0 to 3, and the five state
        // outputs follow one another from portRecording. This is why tests can index controls[] by
        // port, as in controls[portRecord].
        for (uint32_t i = 0; i < 4; ++i) lilv_instance_connect_port(instance_, i, &controls[i]);
        for (uint32_t i = 0; i < 5; ++i) lilv_instance_connect_port(instance_, portRecording + i, &states[i]);
        lilv_instance_connect_port(instance_, portUICommand, &command);
        lilv_instance_connect_port(instance_, portMIDI, sequence_.data());
        // Puts a valid, empty sequence behind the MIDI port before activation, instead of a zeroed
        // buffer.
        writeSequence();
        activate();
    }
    // LV2 wants an active instance deactivated before cleanup. Freeing happens in the destructor
    // body, before the members go, so the log and the URID map still exist while the plug-in
    // cleans up.
    ~LooperHost() {
        if (!instance_) return;
        if (active_) deactivate();
        lilv_instance_free(instance_);
    }
    // Tests must assert this first: activate(), deactivate() and run() use the instance without
    // checking it.
    bool valid() const { return instance_ != nullptr; }
    LV2_URID map(const char* uri) { return urids_.feature.map(urids_.feature.handle, uri); }

    // Each call must alternate with deactivate(), and run() belongs between the two. active_
    // records which half the host is in, so that the destructor does not deactivate twice.
    void activate() {
        lilv_instance_activate(instance_);
        active_ = true;
    }
    void deactivate() {
        lilv_instance_deactivate(instance_);
        active_ = false;
    }

    // Sent with the next run() call.
    void note(uint8_t status, uint8_t number, uint8_t velocity) { notes_.push_back({status, number, velocity}); }

    // Runs the input through the plug-in in calls of at most `block` frames; queued notes go
    // with the first call.
    Stereo run(const std::vector<float>& inL, const std::vector<float>& inR, uint32_t block) {
        Stereo out{std::vector<float>(inL.size()), std::vector<float>(inL.size())};
        // Copies, because a port is connected through a non-const pointer. The inputs and outputs
        // are separate buffers, so processing in place is not exercised here.
        std::vector<float> l(inL), r(inR);
        for (size_t done = 0; done < inL.size();) {
            // The last call takes what remains: 6000 frames in blocks of 512 make eleven full
            // calls and one of 368. The block must be at least 1, since 0 would leave done where
            // it is and the loop would not end.
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(block, inL.size() - done));
            // Rebuilt before each call. The first one empties the note queue, so later calls of
            // the same run see an empty sequence and the notes do not act again.
            writeSequence();
            // The audio ports move along the vectors with each call; the control and atom ports
            // keep the buffers connected in the constructor.
            lilv_instance_connect_port(instance_, portInL, l.data() + done);
            lilv_instance_connect_port(instance_, portInR, r.data() + done);
            lilv_instance_connect_port(instance_, portOutL, out.l.data() + done);
            lilv_instance_connect_port(instance_, portOutR, out.r.data() + done);
            countMallocs = true;
            lilv_instance_run(instance_, n);
            countMallocs = false;
            done += n;
        }
        return out;
    }
    // The frame count is the total, split by the block size as in run(). With silent input,
    // whatever is heard comes from the loop.
    Stereo runSilence(size_t frames, uint32_t block = 512) {
        return run(std::vector<float>(frames), std::vector<float>(frames), block);
    }

    // Switch ports, in address order, and the state outputs (record, play, reverse, monitor,
    // position).
    float controls[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    // Starts at -1, which no test expects of a state, so an output the plug-in failed to write
    // shows up in the comparisons.
    float states[5] = {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
    // Keeps its value between runs like any control port, so the plug-in meets the same word in
    // every call until a test changes it.
    float command = 0.0f;  // the view's command port
    HostLog log;

    // What a view on this host sees: the state outputs as the host would report them.
    LooperOutputs outputs() const { return {states[0], states[1], states[2], states[3], states[4]}; }

private:
    void writeSequence() {
        // Starts again at the front of the buffer each time. It holds 4096 bytes: 16 go to the
        // sequence header and 24 to each note (8 of time, 8 of atom header, 3 of MIDI padded to
        // 8), which leaves room for 170 notes per call.
        lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<uint8_t*>(sequence_.data()), sizeof(sequence_));
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_sequence_head(&forge_, &frame, 0);
        for (const auto& bytes : notes_) {
            // Every note is stamped with frame 0, so it takes effect at the start of the block,
            // and several notes keep the order in which they were queued.
            lv2_atom_forge_frame_time(&forge_, 0);
            lv2_atom_forge_atom(&forge_, 3, midiEvent_);
            lv2_atom_forge_write(&forge_, bytes.data(), 3);  // pads to the next event
        }
        // The forge's stack points at the local frame, so the sequence is closed before that local
        // goes out of scope.
        lv2_atom_forge_pop(&forge_, &frame);
        notes_.clear();
    }

    UridMap urids_;
    LilvInstance* instance_ = nullptr;
    bool active_ = false;
    LV2_Atom_Forge forge_{};
    LV2_URID midiEvent_ = 0;
    std::array<uint64_t, 512> sequence_{};  // 8-byte aligned, as atoms require
    std::vector<std::array<uint8_t, 3>> notes_;
};

// The channels differ in level, frequency and phase, so swapped or mixed channels cannot pass for
// correct ones. Frame 0 is 0 on the left and 0.25 on the right. Levels stay within 0.5, and one
// test expects the left channel back exactly.
Stereo testSignal(size_t frames) {
    Stereo s{std::vector<float>(frames), std::vector<float>(frames)};
    for (size_t j = 0; j < frames; ++j) {
        s.l[j] = 0.5f * std::sin(0.01f * static_cast<float>(j));
        s.r[j] = 0.25f * std::cos(0.013f * static_cast<float>(j));
    }
    return s;
}

// The recording envelope's gain at each of the first `frames` frames of a take.
std::vector<float> envelopeFromRest(size_t frames) {
    std::vector<float> env(frames);
    float e = 0.0f;
    // The gain moves towards 1 by a fixed share of the remaining distance and is stored after the
    // step, so the first frame is already above 0. With a coefficient of 0.5 the gains would be
    // 0.5, 0.75, 0.875.
    for (size_t j = 0; j < frames; ++j) env[j] = e = e + (1.0f - e) * looper::kEnvelopeCoefficient;
    return env;
}

class LooperPluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp() makes googletest skip the test body, so the bodies can use
        // the plugin pointer without checking it.
        ASSERT_NE(LooperWorld::shared().plugin, nullptr)
            << "plug-in " << kLooperURI << " not found; is LV2_PATH set to the build tree's lv2 folder?";
    }
};

// [SECTION] Description

TEST_F(LooperPluginTest, DescribesItsPortsAsTheTableSays) {
    LooperWorld& w = LooperWorld::shared();
    const LilvPlugin* p = w.plugin;
    EXPECT_TRUE(lilv_plugin_verify(p));
    LilvNode* name = lilv_plugin_get_name(p);
    EXPECT_STREQ(lilv_node_as_string(name), "Tavrel Looper");
    lilv_node_free(name);
    LilvNodes* required = lilv_plugin_get_required_features(p);
    EXPECT_EQ(lilv_nodes_size(required), 0u) << "hosts that pass no features must run it";
    lilv_nodes_free(required);
    ASSERT_EQ(lilv_plugin_get_num_ports(p), static_cast<uint32_t>(portCount));
    LilvNode* author = lilv_plugin_get_author_name(p);
    // A missing value comes back as null; comparing an empty string instead gives a readable
    // failure, and lilv_node_free() accepts null.
    EXPECT_STREQ(author ? lilv_node_as_string(author) : "", "Quorvane");
    lilv_node_free(author);
    // What hosts track the plug-in by: a release version (even minor) and its license.
    const struct {
        const char* predicate;
        const char* value;
    } facts[] = {
        {LV2_CORE__minorVersion, "2"},
        {LV2_CORE__microVersion, "0"},
        {"http://usefulinc.com/ns/doap#license", "https://quorvane.app/license"},
    };
    for (const auto& f : facts) {
        LilvNode* predicate = w.uri(f.predicate);
        LilvNode* value = lilv_world_get(w.world, lilv_plugin_get_uri(p), predicate, nullptr);
        EXPECT_STREQ(value ? lilv_node_as_string(value) : "", f.value) << f.predicate;
        lilv_node_free(value);
        lilv_node_free(predicate);
    }
    LilvUIs* uis = lilv_plugin_get_uis(p);
    ASSERT_EQ(lilv_uis_size(uis), 1u);
    // Borrowed from the collection, which is why the collection is freed only after the last use
    // of ui.
    const LilvUI* ui = lilv_uis_get(uis, lilv_uis_begin(uis));
    EXPECT_STREQ(lilv_node_as_uri(lilv_ui_get_uri(ui)), kLooperUIURI);
    LilvNode* x11 = w.uri("http://lv2plug.in/ns/extensions/ui#X11UI");
    EXPECT_TRUE(lilv_ui_is_a(ui, x11));
    lilv_node_free(x11);
    lilv_uis_free(uis);

    // The values index the kinds array below, so both must keep the same order: control, audio,
    // atom.
    enum Kind { control, audio, atom };
    struct Case {
        uint32_t index;
        const char* symbol;
        bool input;
        Kind kind;
        float def;  // NaN: none
        bool toggled;
        // Just the command port exceeds 1. Its limit is the largest command word, 2097151 * 8 + 7
        // = 16777215, or 2^24 - 1, which a float holds exactly.
        float max = 1.0f;
    };
    const float none = NAN;
    const Case cases[] = {
        {portRecord, "record", true, control, 0.0f, true},
        {portPlay, "play", true, control, 1.0f, true},
        {portReverse, "reverse", true, control, 0.0f, true},
        {portMonitor, "monitor", true, control, 1.0f, true},
        {portInL, "in_l", true, audio, none, false},
        {portInR, "in_r", true, audio, none, false},
        {portOutL, "out_l", false, audio, none, false},
        {portOutR, "out_r", false, audio, none, false},
        {portMIDI, "midi_in", true, atom, none, false},
        {portRecording, "recording", false, control, none, true},
        {portPlaying, "playing", false, control, none, true},
        {portReversed, "reversed", false, control, none, true},
        {portMonitoring, "monitoring", false, control, none, true},
        {portPosition, "position", false, control, none, false},
        {portUICommand, "ui_command", true, control, 0.0f, false, 16777215.0f},
    };
    LilvNode* inputClass = w.uri(LV2_CORE__InputPort);
    LilvNode* outputClass = w.uri(LV2_CORE__OutputPort);
    LilvNode* kinds[] = {w.uri(LV2_CORE__ControlPort), w.uri(LV2_CORE__AudioPort), w.uri(LV2_ATOM__AtomPort)};
    LilvNode* toggled = w.uri(LV2_CORE__toggled);
    LilvNode* optional = w.uri(LV2_CORE__connectionOptional);
    LilvNode* midiEvent = w.uri(LV2_MIDI__MidiEvent);
    LilvNode* notAutomatic = w.uri(LV2_PORT_PROPS__notAutomatic);
    // lilv writes one float per port into each array, with NaN where the bundle gives no value.
    // The port count asserted above guarantees that these sizes fit.
    std::vector<float> mins(portCount), maxs(portCount), defs(portCount);
    lilv_plugin_get_port_ranges_float(p, mins.data(), maxs.data(), defs.data());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol);
        const LilvPort* port = lilv_plugin_get_port_by_index(p, c.index);
        ASSERT_NE(port, nullptr);
        EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(p, port)), c.symbol);
        EXPECT_TRUE(lilv_port_is_a(p, port, c.input ? inputClass : outputClass));
        EXPECT_TRUE(lilv_port_is_a(p, port, kinds[c.kind]));
        EXPECT_EQ(lilv_port_has_property(p, port, toggled), c.toggled);
        // NaN compares unequal even to itself, so an absent default needs its own check.
        if (std::isnan(c.def)) {
            EXPECT_TRUE(std::isnan(defs[c.index]));
        } else {
            EXPECT_EQ(defs[c.index], c.def);
        }
        if (c.kind == control) {
            EXPECT_EQ(mins[c.index], 0.0f);
            EXPECT_EQ(maxs[c.index], c.max);
        }
        EXPECT_EQ(lilv_port_has_property(p, port, notAutomatic), c.index == portUICommand)
            << "a host that records automation must not replay view commands";
        if (c.index == portPosition) {
            LilvNode* unit = w.uri("http://lv2plug.in/ns/extensions/units#unit");
            LilvNodes* units = lilv_port_get_value(p, port, unit);
            EXPECT_STREQ(units ? lilv_node_as_uri(lilv_nodes_get_first(units)) : "",
                         "http://lv2plug.in/ns/extensions/units#coef");
            lilv_nodes_free(units);
            lilv_node_free(unit);
        }
        if (c.kind == atom) {
            EXPECT_TRUE(lilv_port_has_property(p, port, optional)) << "hosts without MIDI leave it unconnected";
            EXPECT_TRUE(lilv_port_supports_event(p, port, midiEvent));
        }
    }
    for (LilvNode* n :
         {inputClass, outputClass, kinds[0], kinds[1], kinds[2], toggled, optional, midiEvent, notAutomatic})
        lilv_node_free(n);
}

// [SECTION] Running

TEST_F(LooperPluginTest, RunsInAHostThatPassesNoFeaturesAndIgnoresItsMIDIThen) {
    LooperHost host(false);
    ASSERT_TRUE(host.valid());
    host.note(0x90, 24, 100);
    // Two of the three left samples and two of the right reach or pass full scale, so the clipper
    // has work to do. With the default ports nothing records, and the output is the monitored
    // input through softClip().
    const Stereo in{{0.5f, 1.0f, -2.0f}, {0.25f, -1.0f, 2.0f}};
    const Stereo out = host.run(in.l, in.r, 64);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(out.l[i], looper::softClip(in.l[i]));
        EXPECT_EQ(out.r[i], looper::softClip(in.r[i]));
    }
    EXPECT_EQ(host.states[0], 0.0f) << "without a URID map the note cannot be read";
    EXPECT_EQ(host.states[1], 1.0f);
    EXPECT_EQ(host.states[3], 1.0f);
}

// Render buffers that cannot be made leave the output silent, and the host hears why: through
// its log when it offers one, else on the console.
TEST_F(LooperPluginTest, RenderBuffersThatCannotBeMadeAreReportedAndTheOutputIsSilent) {
    TAVREL_SKIP_WITHOUT_REPLACEABLE_ALLOCATOR();
    const Stereo signal = testSignal(512);
    for (const bool offerFeatures : {true, false}) {
        SCOPED_TRACE(offerFeatures ? "host log" : "console");
        LooperHost host(offerFeatures);
        ASSERT_TRUE(host.valid());
        // The constructor has already activated the instance, so it is taken down here and the
        // next activate() has to make its buffers while large requests fail.
        host.deactivate();
        ::testing::internal::CaptureStdout();
        failMallocsFrom = 4096;  // below the kernel's scratch buffers, above what a log line needs
        host.activate();
        // Lifted before the captured text is collected, because the limit applies to the test's
        // own allocations as much as to the plug-in's.
        failMallocsFrom = 0;
        const std::string console = ::testing::internal::GetCapturedStdout();
        const Stereo out = host.run(signal.l, signal.r, 256);
        // The monitor switch is on by default, so silence here means that even the live input is
        // not passed through.
        EXPECT_EQ(out.l, std::vector<float>(512, 0.0f));
        EXPECT_EQ(out.r, std::vector<float>(512, 0.0f));
        if (offerFeatures) {
            // Compares the whole list: one entry, of the error type, and nothing else. host.map()
            // gives the id the plug-in got, since both use the same map.
            EXPECT_EQ(host.log.entries,
                      (std::vector<std::pair<LV2_URID, std::string>>{
                          {host.map(LV2_LOG__Error),
                           "tavrel-looper: out of memory for the render buffers; the output stays silent\n"}}));
            EXPECT_EQ(console, "");
        } else {
            EXPECT_EQ(console, "[Looper] out of memory for the render buffers; the output stays silent\n");
        }
    }
}

TEST_F(LooperPluginTest, RecordsAndLoopsAtEveryBlockSize) {
    for (const uint32_t block : {1u, 64u, 4096u, 10000u}) {
        SCOPED_TRACE(block);
        LooperHost host;
        ASSERT_TRUE(host.valid());
        // Switches are read per call, so the take must end on a call boundary. Blocks of 1, 64,
        // 4096 and 10000 give takes of 5000, 5056, 8192 and 10000 frames.
        const size_t take = (5000 + block - 1) / block * block;  // whole calls of at least 5000 frames
        const Stereo signal = testSignal(take);
        host.controls[portRecord] = 1.0f;
        const Stereo monitored = host.run(signal.l, signal.r, block);
        EXPECT_EQ(monitored.l, signal.l) << "the first take is heard as it comes in";
        EXPECT_EQ(host.states[0], 1.0f);

        host.controls[portRecord] = 0.0f;
        const Stereo played = host.runSilence(2 * take, block);
        const std::vector<float> env = envelopeFromRest(take);
        // The input is silent, so the output is the loop alone: the take shaped by the recording
        // envelope. Two passes also check the seam, where frame take must sound like frame 0
        // again.
        for (size_t m = 0; m < 2 * take; ++m) {
            const size_t j = m % take;
            ASSERT_NEAR(played.l[m], signal.l[j] * env[j], 1e-6) << "frame " << m;
            ASSERT_NEAR(played.r[m], signal.r[j] * env[j], 1e-6) << "frame " << m;
        }
        EXPECT_EQ(host.states[0], 0.0f);
        EXPECT_EQ(host.states[4], 0.0f) << "two whole passes end at the loop's start";
        // The position is a fraction of the loop. Half a take past its start gives 0.5, exactly so
        // because all four takes have an even length.
        host.runSilence(take / 2, block);
        EXPECT_FLOAT_EQ(host.states[4], 0.5f);
    }
}

// All steps run on one host, so each starts from the state the step before left and the order of
// the rows matters. A note toggles its switch, while a port sets it and acts only when its own
// on/off value changes.
TEST_F(LooperPluginTest, NotesAndSwitchPortsActIndependently) {
    LooperHost host;
    ASSERT_TRUE(host.valid());
    struct Step {
        const char* name;
        std::array<float, 4> ports;  // record, play, reverse, monitor
        std::vector<std::array<uint8_t, 3>> notes;
        std::array<float, 4> states;
    };
    const Step steps[] = {
        {"defaults", {0, 1, 0, 1}, {}, {0, 1, 0, 1}},
        {"note 24 records", {0, 1, 0, 1}, {{0x90, 24, 100}}, {1, 1, 0, 1}},
        {"a record port still at 0 does not undo it", {0, 1, 0, 1}, {}, {1, 1, 0, 1}},
        {"record port 0 to 1", {1, 1, 0, 1}, {}, {1, 1, 0, 1}},
        {"note 24 stops recording", {1, 1, 0, 1}, {{0x9A, 24, 1}}, {0, 1, 0, 1}},
        {"a record port still at 1 does not redo it", {1, 1, 0, 1}, {}, {0, 1, 0, 1}},
        {"two notes 24 in one block cancel", {1, 1, 0, 1}, {{0x90, 24, 100}, {0x90, 24, 100}}, {0, 1, 0, 1}},
        {"velocity 0 is a note-off", {1, 1, 0, 1}, {{0x90, 24, 0}}, {0, 1, 0, 1}},
        {"record port 1 to 0 to 1", {0, 1, 0, 1}, {}, {0, 1, 0, 1}},
        {"record port back to 1", {1, 1, 0, 1}, {}, {1, 1, 0, 1}},
        {"note 26 stops", {1, 1, 0, 1}, {{0x90, 26, 100}}, {0, 0, 0, 1}},
        {"note 25 plays", {1, 1, 0, 1}, {{0x94, 25, 100}}, {0, 1, 0, 1}},
        {"reverse and monitor ports", {1, 1, 1, 0}, {}, {0, 1, 1, 0}},
        {"ports at 0.5 and 0.49", {1, 1, 0.49f, 0.5f}, {}, {0, 1, 0, 1}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        std::copy(s.ports.begin(), s.ports.end(), host.controls);
        for (const auto& n : s.notes) host.note(n[0], n[1], n[2]);
        // One block of 64 frames, so the states show the result of a single call that saw both the
        // ports and the notes.
        host.runSilence(64);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(host.states[i], s.states[i]) << "switch " << i;
    }
}

TEST_F(LooperPluginTest, Note27ClearsTheLoop) {
    LooperHost host;
    ASSERT_TRUE(host.valid());
    // With monitoring off, the output holds the loop and nothing of the input, so a cleared loop
    // must give exact zeros.
    host.controls[portMonitor] = 0.0f;
    const Stereo signal = testSignal(6000);
    host.note(0x90, 24, 100);
    host.run(signal.l, signal.r, 512);
    // The second note 24 ends the take at the first frame of the silent run. The loop is then 6000
    // frames long and 1000 frames in after it, at about 0.17.
    host.note(0x90, 24, 100);
    const Stereo looping = host.runSilence(1000);
    EXPECT_NE(looping.l[999], 0.0f);
    EXPECT_GT(host.states[4], 0.0f);

    host.note(0x90, 27, 100);
    const Stereo cleared = host.runSilence(1000);
    EXPECT_EQ(host.states[4], 0.0f);
    EXPECT_EQ(host.states[0], 0.0f);
    for (float v : cleared.l) ASSERT_EQ(v, 0.0f);
}

// [SECTION] The view's command port

constexpr float word(uint32_t sequence, LooperAction action) {
    // The word is sequence * 8 + action, so word(7, playReverse) is 7 * 8 + 3 = 59.
    return LooperCommand{.sequence = sequence, .action = action}.word();
}

// The steps share one host and build on each other. The first word seen after activation serves as
// a baseline; later, a valid word acts when it differs from the one remembered. Rows that hold a
// record-on word while a note ends the recording show that the held word does not switch it back
// on.
TEST_F(LooperPluginTest, EachNewCommandWordActsOnce) {
    LooperHost host;
    ASSERT_TRUE(host.valid());
    using A = LooperAction;
    struct Step {
        const char* name;
        float command;
        std::vector<std::array<uint8_t, 3>> notes;
        std::array<float, 4> states;  // record, play, reverse, monitor
        bool reactivate = false;
    };
    // This is 2^21 - 1 = 2097151. The row with 16777216 tries the value just above the largest
    // word.
    const uint32_t last = LooperCommand::lastSequence;
    const Step steps[] = {
        {"a word already there at activate is only remembered", word(5, A::recordOn), {}, {0, 1, 0, 1}},
        {"and stays so", word(5, A::recordOn), {}, {0, 1, 0, 1}},
        {"a new word acts", word(6, A::recordOn), {}, {1, 1, 0, 1}},
        {"a repeated word does not act again", word(6, A::recordOn), {{0x90, 24, 100}}, {0, 1, 0, 1}},
        {"backwards play", word(7, A::playReverse), {}, {0, 1, 1, 1}},
        {"forwards play", word(8, A::playForward), {}, {0, 1, 0, 1}},
        {"monitor off", word(9, A::monitorOff), {}, {0, 1, 0, 0}},
        {"monitor on", word(10, A::monitorOn), {}, {0, 1, 0, 1}},
        {"record off while off", word(11, A::recordOff), {}, {0, 1, 0, 1}},
        {"stop", word(12, A::stop), {}, {0, 0, 0, 1}},
        {"not a word: fractional", 100.5f, {}, {0, 0, 0, 1}},
        {"not a word: negative", -16.0f, {}, {0, 0, 0, 1}},
        {"not a word: beyond the last sequence", 16777216.0f, {}, {0, 0, 0, 1}},
        {"not a word: NaN", NAN, {}, {0, 0, 0, 1}},
        {"the last sequence", word(last, A::playForward), {}, {0, 1, 0, 1}},
        {"wraps to sequence 1", word(1, A::recordOn), {}, {1, 1, 0, 1}},
        {"the held word after re-activation is not replayed",
         word(1, A::recordOn),
         {{0x90, 24, 100}},
         {0, 1, 0, 1},
         true},
        {"the next word acts", word(2, A::recordOn), {}, {1, 1, 0, 1}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // Re-activation comes before the command is written, so the run that follows is the first
        // to read the port and takes the held word as its new baseline.
        if (s.reactivate) {
            host.deactivate();
            host.activate();
        }
        host.command = s.command;
        for (const auto& n : s.notes) host.note(n[0], n[1], n[2]);
        host.runSilence(64);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(host.states[i], s.states[i]) << "switch " << i;
    }
}

// A take started by MIDI note 24 leaves the record port at 0, so no switch write could stop it;
// the view's presses can, whether record or stop.
TEST_F(LooperPluginTest, ViewStopsATakeThatMIDIStarted) {
    for (const TransportButton button : {TransportButton::record, TransportButton::stop}) {
        SCOPED_TRACE(button == TransportButton::record ? "record" : "stop");
        LooperHost host;
        ASSERT_TRUE(host.valid());
        LooperTransportModel view;
        host.runSilence(64);  // the port's first value, remembered
        const Stereo signal = testSignal(6000);
        host.note(0x90, 24, 100);
        host.run(signal.l, signal.r, 512);
        // The view knows only what the outputs tell it. Without this sync it would still think
        // nothing records, and its record press would ask for recording to start.
        view.sync(host.outputs());
        ASSERT_TRUE(view.layering());

        const PortWrite w = view.press(button);
        ASSERT_EQ(w.port, portUICommand);
        host.command = w.value;
        host.runSilence(64);
        view.sync(host.outputs());
        EXPECT_FALSE(view.layering());
        // Record ends the take and lets the loop play on; stop ends the take and the playback
        // together.
        EXPECT_EQ(view.playing(), button == TransportButton::record);

        host.command = view.press(TransportButton::playForward).value;
        // Short of a whole pass of the 6000-frame loop, so the position does not land on 0 again:
        // after the record press it stands at 64 + 3000 = 3064 frames.
        host.runSilence(3000);
        view.sync(host.outputs());
        EXPECT_GT(view.progress(), 0.0) << "the take became a loop that plays";
    }
}

// One press is one word, however briefly the button was held: CLR between two run() calls clears.
TEST_F(LooperPluginTest, ClearPressedWithinOneCycleClears) {
    LooperHost host;
    ASSERT_TRUE(host.valid());
    host.controls[portMonitor] = 0.0f;
    LooperTransportModel view;
    const Stereo signal = testSignal(6000);
    host.runSilence(64);  // the port's first value, remembered
    host.command = view.press(TransportButton::record).value;
    host.run(signal.l, signal.r, 512);
    // The two record presses differ only through this sync: the first is sent as record on, and
    // the second becomes record off because the view now sees a take running.
    view.sync(host.outputs());
    host.command = view.press(TransportButton::record).value;
    host.runSilence(1000);
    view.sync(host.outputs());
    ASSERT_GT(view.progress(), 0.0);

    host.command = view.press(TransportButton::clear).value;
    // A single call, so the clear must take effect within the very block that first carries the
    // word.
    const Stereo cleared = host.runSilence(512, 512);
    view.sync(host.outputs());
    EXPECT_EQ(view.progress(), 0.0);
    EXPECT_FALSE(view.layering());
    for (float v : cleared.l) ASSERT_EQ(v, 0.0f);
    host.runSilence(512, 512);
    EXPECT_EQ(host.states[4], 0.0f) << "still empty: nothing was recorded";
}

TEST_F(LooperPluginTest, ActivateDeactivateActivateKeepsTheLoop) {
    LooperHost host;
    ASSERT_TRUE(host.valid());
    const Stereo signal = testSignal(6000);
    host.controls[portRecord] = 1.0f;
    host.run(signal.l, signal.r, 256);
    host.controls[portRecord] = 0.0f;
    // Exactly one pass of the 6000-frame loop, so it ends at the loop's start. The pass after
    // re-activation begins at the same place and can be compared sample for sample.
    const Stereo before = host.runSilence(6000, 256);

    host.deactivate();
    host.activate();
    const Stereo after = host.runSilence(6000, 256);
    EXPECT_EQ(after.l, before.l);
    EXPECT_EQ(after.r, before.r);
}

TEST_F(LooperPluginTest, RunDoesNotAllocate) {
    TAVREL_SKIP_WITHOUT_REPLACEABLE_ALLOCATOR();
    LooperHost host;
    ASSERT_TRUE(host.valid());
    const Stereo signal = testSignal(20000);
    // Reset after the host and the signal are built; the count then adds up over all four runs,
    // and a single allocation in any of them fails the test.
    mallocs = 0;
    host.note(0x90, 24, 100);
    host.run(signal.l, signal.r, 10000);  // first take, in pieces
    host.note(0x90, 24, 100);
    host.controls[portReverse] = 1.0f;
    host.run(signal.l, signal.r, 64);  // overdub, reversed
    // The port held 0 through the earlier runs, so this word is new to the plug-in and is acted
    // on.
    host.command = word(1, LooperAction::playForward);
    host.run(signal.l, signal.r, 256);  // a view's command
    host.note(0x90, 27, 100);
    host.run(signal.l, signal.r, 4096);
    EXPECT_EQ(mallocs.load(), 0) << "allocations inside run()";
}

}  // namespace
}  // namespace tavrel
