/*
 * Hosts one LV2 plug-in as a v3 audio unit. instantiate only reads the ports;
 * allocateRenderResources makes the lilv instances once the sample rate and block lengths are
 * known, two of them when the plug-in is mono in and mono out. Parameter values cross threads
 * through the staged_ atomics: setters store there, render copies them to the port buffers before
 * run() and publishes control outputs back. State travels as lilv's text form. Where both locks
 * are held, lilvMutex is taken before the work mutex; render takes neither and relies on the
 * allocated, trapped and restoring flags.
 */
#include "platform/units/Lv2Unit.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/parameters/parameters.h>
#include <lv2/port-props/port-props.h>
#include <lv2/resize-port/resize-port.h>
#include <lv2/state/state.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>

#include "platform/log/Log.h"
#include "platform/units/BufferCopy.h"
#include "platform/units/LV2StatePaths.h"
#include "platform/units/RunGuard.h"

// [SECTION] Ports and parameters
// [SECTION] Instances and host features
// [SECTION] Busses and render resources
// [SECTION] Render
// [SECTION] State

namespace tavrel::units {

namespace {

constexpr const char* kDomain = "tavrel.units.lv2";
constexpr uint32_t kDefaultAtomCapacity = 8192;
constexpr const char* kStatePluginKey = "lv2:plugin";
constexpr const char* kStateKey = "lv2:state";
// How long a state restore waits for a run() in flight; a run is one audio period.
constexpr double kRestoreWaitSeconds = 0.2;

// A plain string search, used while ports are read and not while rendering. A unit outside the
// table comes back as generic, which parameterOf may still turn into indexed.
ParameterUnit unitFromURI(const char* uri) {
    struct Entry {
        const char* uri;
        ParameterUnit unit;
    };
    static const Entry table[] = {
        {LV2_UNITS__db, ParameterUnit::decibels},
        {LV2_UNITS__hz, ParameterUnit::hertz},
        {LV2_UNITS__ms, ParameterUnit::milliseconds},
        {LV2_UNITS__s, ParameterUnit::seconds},
        {LV2_UNITS__pc, ParameterUnit::percent},
        {LV2_UNITS__cent, ParameterUnit::cents},
        {LV2_UNITS__bpm, ParameterUnit::bpm},
        {LV2_UNITS__semitone12TET, ParameterUnit::relativeSemiTones},
        {LV2_UNITS__midiNote, ParameterUnit::midiNoteNumber},
        {LV2_UNITS__oct, ParameterUnit::octaves},
        {LV2_UNITS__frame, ParameterUnit::sampleFrames},
        {LV2_UNITS__degree, ParameterUnit::degrees},
        {LV2_UNITS__beat, ParameterUnit::beats},
    };
    for (const auto& e : table)
        if (std::strcmp(e.uri, uri) == 0) return e.unit;
    return ParameterUnit::generic;
}

// The plug-in's message becomes one console line. The handle is the unit's log:Trace URID:
// traces are the one kind a plug-in may post from run(), and the console is not real-time
// safe, so they are dropped.
int logVprintf(LV2_Log_Handle handle, LV2_URID type, const char* fmt, va_list args) {
    if (type == *static_cast<const LV2_URID*>(handle)) return 0;
    char text[1024];
    const int n = std::vsnprintf(text, sizeof text, fmt, args);
    if (n < 0) return n;
    // vsnprintf returns the length the full text would have had: for 3000 characters n is 3000,
    // but text holds 1023 and a terminator, hence the min. Trailing newlines are cut because the
    // message becomes a single log line.
    std::string_view message(text, std::min(static_cast<size_t>(n), sizeof text - 1));
    while (!message.empty() && message.back() == '\n') message.remove_suffix(1);
    log::line("LV2", message);
    return n;
}

int logPrintf(LV2_Log_Handle handle, LV2_URID type, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int n = logVprintf(handle, type, fmt, args);
    va_end(args);
    return n;
}

// The render path works on separate float buffers, one for the left side and one for the right, so
// interleaved data, other sample types and more than two channels are refused.
bool acceptableBusFormat(const StreamFormat& f) {
    return f.isFloat32() && !f.isInterleaved() && f.sampleRate > 0 && f.channelsPerFrame >= 1 &&
           f.channelsPerFrame <= 2;
}

}  // namespace

// [SECTION] Ports and parameters

Lv2Unit::Lv2Unit(Lv2World& world, const Lv2PluginEntry& entry)
    : world_(world),
      uri_(entry.uri),
      name_(entry.record.name),
      inputFormat_(standardFormat(44100, 2)),
      outputFormat_(standardFormat(44100, 2)) {
    // The URIDs are looked up once here, since the map is shared behind a mutex and render may not
    // lock; prepareAtoms uses the stored numbers. log_.handle points into this object, so the unit
    // must stay at one address while a plug-in can log.
    logTrace_ = world.urids().map(LV2_LOG__Trace);
    log_.handle = &logTrace_;
    log_.printf = logPrintf;
    log_.vprintf = logVprintf;
    atomSequence_ = world.urids().map(LV2_ATOM__Sequence);
    atomChunk_ = world.urids().map(LV2_ATOM__Chunk);
    midiEvent_ = world.urids().map(LV2_MIDI__MidiEvent);
}

Lv2Unit::~Lv2Unit() {
    // LV2 wants deactivate before cleanup, so this comes first. When the host has already
    // deallocated, the call returns at once.
    deallocateRenderResources();
    freeInstances();
}

namespace {

// The classes and properties a port is read by, made once per plug-in and freed with it.
struct PortVocabulary {
    explicit PortVocabulary(LilvWorld* w)
        : audio(w, LV2_CORE__AudioPort),
          control(w, LV2_CORE__ControlPort),
          cv(w, LV2_CORE__CVPort),
          atom(w, LV2_ATOM__AtomPort),
          input(w, LV2_CORE__InputPort),
          unitPredicate(w, LV2_UNITS__unit),
          logarithmic(w, LV2_PORT_PROPS__logarithmic),
          toggled(w, LV2_CORE__toggled),
          integer(w, LV2_CORE__integer),
          enumeration(w, LV2_CORE__enumeration),
          minimumSize(w, LV2_RESIZE_PORT__minimumSize),
          notOnGUI(w, LV2_PORT_PROPS__notOnGUI) {}

    LilvUri audio, control, cv, atom, input, unitPredicate, logarithmic, toggled, integer, enumeration, minimumSize,
        notOnGUI;
};

// The first matching class wins, and a port that does not declare itself an input counts as an
// output. A port of no class tested here becomes other, which gets no buffer and is connected to
// null.
Lv2Unit::PortKind portKindOf(const LilvPlugin* plugin, const LilvPort* port, const PortVocabulary& v) {
    using PortKind = Lv2Unit::PortKind;
    const bool in = lilv_port_is_a(plugin, port, v.input);
    if (lilv_port_is_a(plugin, port, v.audio)) return in ? PortKind::audioIn : PortKind::audioOut;
    if (lilv_port_is_a(plugin, port, v.control)) return in ? PortKind::controlIn : PortKind::controlOut;
    if (lilv_port_is_a(plugin, port, v.cv)) return in ? PortKind::cvIn : PortKind::cvOut;
    if (lilv_port_is_a(plugin, port, v.atom)) return in ? PortKind::atomIn : PortKind::atomOut;
    return PortKind::other;
}

// Port `index` as a parameter: its name (else `symbol`), range and default (finite or made so),
// unit and display flags.
ParameterInfo parameterOf(const LilvPlugin* plugin, const LilvPort* port, uint32_t index, const std::string& symbol,
                          float min, float max, float def, const PortVocabulary& v) {
    ParameterInfo info;
    info.address = index;
    LilvNode* name = lilv_port_get_name(plugin, port);
    info.name = name ? lilv_node_as_string(name) : symbol;
    lilv_node_free(name);
    // lilv reports a missing bound as NaN. With nothing given, the range is 0 to 1 and the default
    // 0. With a minimum of 5 and no maximum, the maximum becomes max(1, 5) = 5, so the made-up
    // bound never falls below the minimum.
    info.minValue = std::isfinite(min) ? min : 0.0f;
    info.maxValue = std::isfinite(max) ? max : std::max(1.0f, info.minValue);
    info.defaultValue = std::isfinite(def) ? def : info.minValue;
    if (LilvNode* unit = lilv_port_get(plugin, port, v.unitPredicate)) {
        if (lilv_node_is_uri(unit)) info.unit = unitFromURI(lilv_node_as_uri(unit));
        lilv_node_free(unit);
    }
    // Toggled replaces whatever unit was read above, while integer and enumeration only fill in
    // indexed where the unit is still generic: a whole-number port in hertz stays in hertz.
    if (lilv_port_has_property(plugin, port, v.toggled))
        info.unit = ParameterUnit::boolean;
    else if (lilv_port_has_property(plugin, port, v.integer) || lilv_port_has_property(plugin, port, v.enumeration))
        info.unit = info.unit == ParameterUnit::generic ? ParameterUnit::indexed : info.unit;
    info.flags = kParameterFlag_IsReadable | kParameterFlag_IsWritable | kParameterFlag_HasName;
    if (lilv_port_has_property(plugin, port, v.logarithmic)) info.flags |= kParameterFlag_DisplayLogarithmic;
    return info;
}

}  // namespace

// Call with lilvMutex() held. One index serves throughout: lilv's port index is also the position
// in ports_ and staged_ and the parameter's address, so the ports must keep lilv's order and none
// may be skipped.
void Lv2Unit::readPorts(const LilvPlugin* plugin) {
    const PortVocabulary vocabulary(world_.lilv());
    const uint32_t count = lilv_plugin_get_num_ports(plugin);
    std::vector<float> mins(count), maxs(count), defs(count);
    lilv_plugin_get_port_ranges_float(plugin, mins.data(), maxs.data(), defs.data());
    ports_.assign(count, Port{});
    staged_ = std::make_unique<std::atomic<float>[]>(count);
    for (uint32_t i = 0; i < count; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        Port& p = ports_[i];
        p.symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
        p.kind = portKindOf(plugin, port, vocabulary);
        // The first atom input is the one that gets the host's MIDI; prepareAtoms hands further
        // ones an empty sequence.
        if (p.kind == PortKind::atomIn && midiPort_ < 0) midiPort_ = i;
        if (p.kind == PortKind::audioIn) audioIns_.push_back(i);
        if (p.kind == PortKind::audioOut) audioOuts_.push_back(i);
        if (p.kind == PortKind::atomIn || p.kind == PortKind::atomOut) {
            LilvNode* size = lilv_port_get(plugin, port, vocabulary.minimumSize);
            // A declared minimum can raise the capacity but not lower it: 65536 is taken as it is,
            // while 4096, a negative number or no declaration gives 8192.
            p.atomCapacity =
                std::max<uint32_t>(kDefaultAtomCapacity, size ? uint32_t(std::max(0, lilv_node_as_int(size))) : 0);
            lilv_node_free(size);
        }
        p.info = parameterOf(plugin, port, i, p.symbol, mins[i], maxs[i], defs[i], vocabulary);
        p.shown = !lilv_port_has_property(plugin, port, vocabulary.notOnGUI);
        // Staged values exist before there is an instance, so parameters can be read and set from
        // here on. They also outlive a rebuild: allocatePortBuffers starts new instances from
        // them.
        staged_[i].store(p.info.defaultValue, std::memory_order_relaxed);
    }
}

std::optional<uint32_t> Lv2Unit::portIndex(const char* symbol) const {
    for (uint32_t i = 0; i < ports_.size(); ++i)
        if (ports_[i].symbol == symbol) return i;
    return std::nullopt;
}

const std::string& Lv2Unit::portSymbol(uint32_t index) const {
    // The function returns a reference, so the empty string for an index out of range has to
    // outlive the call.
    static const std::string none;
    return index < ports_.size() ? ports_[index].symbol : none;
}

// Serves control inputs and outputs, where parameterValue takes inputs alone. An output shows what
// the last successful render stored, or the port's default before that.
bool Lv2Unit::controlValue(uint32_t index, float* value) const {
    if (index >= ports_.size()) return false;
    const PortKind k = ports_[index].kind;
    if (k != PortKind::controlIn && k != PortKind::controlOut) return false;
    *value = staged_[index].load(std::memory_order_relaxed);
    return true;
}

// Ports marked notOnGUI are left out of the list, yet parameterValue and setParameterValue still
// accept their addresses. Addresses are port indices, so the list can have gaps in them.
std::vector<ParameterInfo> Lv2Unit::parameterTree() const {
    std::vector<ParameterInfo> out;
    for (const auto& p : ports_)
        if (p.kind == PortKind::controlIn && p.shown) out.push_back(p.info);
    return out;
}

bool Lv2Unit::parameterValue(uint64_t address, float* value) const {
    if (address >= ports_.size() || ports_[address].kind != PortKind::controlIn) return false;
    *value = staged_[address].load(std::memory_order_relaxed);
    return true;
}

bool Lv2Unit::setParameterValue(uint64_t address, float value) {
    // NaN is refused here because clamp would pass it on: its comparisons with both bounds are
    // false. An infinity ends at the nearer bound, and 1.7 in a range of 0 to 1 is stored as 1.
    // The plug-in gets the value with the next block rendered.
    if (address >= ports_.size() || ports_[address].kind != PortKind::controlIn || std::isnan(value)) return false;
    const ParameterInfo& info = ports_[address].info;
    staged_[address].store(std::clamp(value, info.minValue, info.maxValue), std::memory_order_relaxed);
    return true;
}

// [SECTION] Instances and host features

V3Instantiation Lv2Unit::instantiate(Lv2World& world, const Lv2PluginEntry& entry) {
    if (!entry.missingFeature.empty())
        return {nullptr, UnitError{kDomain, -1,
                                   "\"" + entry.record.name + "\" needs the host feature <" + entry.missingFeature +
                                       ">, which Tavrel does not provide"}};
    std::unique_ptr<Lv2Unit> unit(new Lv2Unit(world, entry));
    // Held to the end because the LilvPlugin pointer and readPorts both use lilv's world. No
    // plug-in library is instantiated yet, so an entry can be listed and its parameters shown at
    // little cost.
    std::lock_guard lock(world.lilvMutex());
    const LilvPlugin* plugin = world.plugin(entry.uri);
    if (!plugin) return {nullptr, UnitError{kDomain, -1, "the plug-in " + entry.uri + " is no longer installed"}};
    unit->readPorts(plugin);
    unit->inputFormat_ = unit->outputFormat_ = standardFormat(48000, 2);
    return {std::shared_ptr<AudioUnitV3>(std::move(unit)), std::nullopt};
}

// Call with lilvMutex() held. The old instances go first because setInstanceOptions rewrites
// options_, whose address they were given as a feature. The rate and block length are recorded at
// the end, so that allocateRenderResources can tell whether a later request still fits these
// instances.
std::optional<UnitError> Lv2Unit::makeInstances(double rate, uint32_t maxFrames) {
    freeInstances();
    const LilvPlugin* plugin = world_.plugin(uri_);
    if (!plugin) return UnitError{kDomain, -1, "the plug-in " + uri_ + " is no longer installed"};
    setInstanceOptions(rate, maxFrames);

    world_.keepLoaded(plugin);
    installRunGuard();
    // One input and one output means a mono plug-in, which gets an instance for each side of a
    // stereo signal. Two inputs and two outputs give one instance, and so do no input and one
    // output, where render copies the single output to both sides.
    const bool dualMono = audioIns_.size() == 1 && audioOuts_.size() == 1;
    // No other instance's work runs while one is made: some plug-ins set up the globals their
    // work uses (FFTW plans in Guitarix's) as they are instantiated.
    std::lock_guard exclusive(world_.workThread().workMutex());
    for (int n = 0; n < (dualMono ? 2 : 1); ++n) {
        std::unique_ptr<Instance> inst = newInstance(plugin, rate);
        if (!inst->lilv) {
            freeInstances();
            return UnitError{kDomain, -1, "\"" + name_ + "\" could not be instantiated"};
        }
        // The buffers must have their final size before connect hands their addresses to the
        // plug-in. Moving the unique_ptr into instances_ later leaves the Instance, and so these
        // addresses, where they are.
        allocatePortBuffers(*inst, maxFrames);
        connect(*inst);
        inst->worker->attach(static_cast<const LV2_Worker_Interface*>(
                                 lilv_instance_get_extension_data(inst->lilv, LV2_WORKER__interface)),
                             lilv_instance_get_handle(inst->lilv));
        instances_.push_back(std::move(inst));
    }
    silence_.assign(maxFrames, 0.0f);
    trapped_.store(false, std::memory_order_relaxed);
    instanceRate_ = rate;
    instanceMaxFrames_ = maxFrames;
    return std::nullopt;
}

// The options every instance is made with: block lengths and the sample rate.
void Lv2Unit::setInstanceOptions(double rate, uint32_t maxFrames) {
    // The options carry pointers to the opt members, not copies of their values, so the values are
    // kept in the unit, which outlives the use its instances make of them.
    UridMap& urids = world_.urids();
    optMaxBlock_ = int32_t(maxFrames);
    optMinBlock_ = 0;
    // A period of 256 with a maximum of 1024 stays 256; one of 2048 is cut to 1024, since no block
    // can be longer than the maximum. Zero stays zero and leaves the option out below.
    optNominalBlock_ = int32_t(std::min(nominalFrames_, maxFrames));
    optSampleRate_ = float(rate);
    const LV2_URID atomInt = urids.map(LV2_ATOM__Int), atomFloat = urids.map(LV2_ATOM__Float);
    options_ = {
        {LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), atomInt, &optMaxBlock_},
        {LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__minBlockLength), sizeof(int32_t), atomInt, &optMinBlock_},
        {LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_PARAMETERS__sampleRate), sizeof(float), atomFloat, &optSampleRate_},
    };
    // The period the device runs at, when the host knows it: plug-ins size FFTs and
    // partitions by it.
    if (optNominalBlock_ > 0)
        options_.push_back({LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__nominalBlockLength), sizeof(int32_t),
                            atomInt, &optNominalBlock_});
    // The zeroed entry marks the end of the array, so it has to be pushed last. newInstance takes
    // options_.data() after this, when the vector no longer grows.
    options_.push_back({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});
}

// An instance with its worker and host features; work mutex held.
std::unique_ptr<Lv2Unit::Instance> Lv2Unit::newInstance(const LilvPlugin* plugin, double rate) {
    UridMap& urids = world_.urids();
    auto inst = std::make_unique<Instance>();
    inst->worker = std::make_unique<Lv2Worker>(world_.workThread());
    inst->features = {
        {LV2_URID__map, urids.mapFeature()},
        {LV2_URID__unmap, urids.unmapFeature()},
        {LV2_OPTIONS__options, options_.data()},
        {LV2_BUF_SIZE__boundedBlockLength, nullptr},
        {LV2_WORKER__schedule, inst->worker->scheduleFeature()},
        {LV2_LOG__log, &log_},
    };
    // Pointers are taken once features is complete, since a growing vector would move its
    // elements. The list ends in null, as LV2 requires, and stays with the instance because
    // fullState and setFullState hand it to lilv again.
    for (auto& f : inst->features) inst->featureList.push_back(&f);
    inst->featureList.push_back(nullptr);
    // lilv returns null when the library cannot be loaded or the plug-in refuses; makeInstances
    // tests for that before touching the instance.
    inst->lilv = lilv_plugin_instantiate(plugin, rate, inst->featureList.data());
    return inst;
}

// A buffer for each audio, CV and atom port, sized for the longest block; controls at their
// staged values.
void Lv2Unit::allocatePortBuffers(Instance& inst, uint32_t maxFrames) {
    // The three vectors have a slot for each port, so a port index works in all of them. Slots in
    // samples and atoms that do not apply stay empty, and connect picks the buffer by that.
    inst.controls.assign(ports_.size(), 0.0f);
    inst.samples.resize(ports_.size());
    inst.atoms.resize(ports_.size());
    for (size_t i = 0; i < ports_.size(); ++i) {
        const PortKind k = ports_[i].kind;
        if (k == PortKind::audioIn || k == PortKind::audioOut || k == PortKind::cvIn || k == PortKind::cvOut)
            inst.samples[i].assign(maxFrames, 0.0f);
        // The division rounds down, so one element is added to cover the remainder: 8192 bytes
        // over 16-byte sequence headers is 512, plus 1 makes 513 elements or 8208 bytes. Using
        // this element type also gives the buffer the alignment atoms need.
        if (k == PortKind::atomIn || k == PortKind::atomOut)
            inst.atoms[i].resize(ports_[i].atomCapacity / sizeof(LV2_Atom_Sequence) + 1);
        inst.controls[i] = staged_[i].load(std::memory_order_relaxed);
    }
}

void Lv2Unit::freeInstances() {
    // Holding the work mutex keeps plug-in work on the shared thread from running while instances
    // are taken apart.
    std::lock_guard exclusive(world_.workThread().workMutex());
    for (auto& inst : instances_) {
        inst->worker.reset();  // leaves the work thread before its instance goes
        // An instance that trapped inside run() stopped halfway through it: nothing of it is
        // called again, not even cleanup.
        if (inst->trapped.load(std::memory_order_acquire)) {
            log::linef("LV2", "%s trapped inside run() (integer division by zero); its instance was abandoned",
                       name_.c_str());
            world_.abandon(inst->lilv);
            continue;
        }
        // Some plug-ins' cleanup assumes activate ran (swh's IIR filters, ir.lv2): an instance
        // made but never activated (its twin failed to instantiate) gets the whole cycle.
        if (!inst->activated) {
            lilv_instance_activate(inst->lilv);
            lilv_instance_deactivate(inst->lilv);
        }
        lilv_instance_free(inst->lilv);
    }
    instances_.clear();
}

void Lv2Unit::connect(Instance& inst) {
    for (uint32_t i = 0; i < ports_.size(); ++i) {
        // A port of an unknown kind is connected to null, so the plug-in is told about each of its
        // ports before it runs.
        void* where = nullptr;
        if (!inst.samples[i].empty())
            where = inst.samples[i].data();
        else if (!inst.atoms[i].empty())
            where = inst.atoms[i].data();
        else if (ports_[i].kind == PortKind::controlIn || ports_[i].kind == PortKind::controlOut)
            where = &inst.controls[i];
        lilv_instance_connect_port(inst.lilv, i, where);
    }
}

// Real-time: an empty sequence into each atom input, the whole capacity offered to each output.
void Lv2Unit::prepareAtoms(Instance& inst) {
    for (uint32_t i = 0; i < ports_.size(); ++i) {
        // The headers are written again before each run because a plug-in replaces those of its
        // outputs with the size and type of what it produced.
        if (inst.atoms[i].empty()) continue;
        auto* seq = inst.atoms[i].data();
        if (ports_[i].kind == PortKind::atomIn) {
            // An atom's size leaves out its own 8-byte header, so an empty sequence has the 8
            // bytes of its body header. Size and type are set before appendMIDI, which adds events
            // to this sequence.
            seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
            seq->atom.type = atomSequence_;
            if (int64_t(i) == midiPort_) appendMIDI(seq, ports_[i].atomCapacity);
        } else {
            // A capacity of 8192 is offered as 8184, the room after the atom header. The chunk
            // type tells the plug-in that this is space to fill, not a sequence to read.
            seq->atom.size = ports_[i].atomCapacity - sizeof(LV2_Atom);
            seq->atom.type = atomChunk_;
        }
        seq->body.unit = 0;
        seq->body.pad = 0;
    }
}

// [SECTION] Busses and render resources

std::optional<UnitError> Lv2Unit::setInputBusFormat(size_t bus, const StreamFormat& format) {
    // Differing input and output rates are not refused here but in allocateRenderResources, so the
    // host can set the two busses in either order.
    if (bus >= inputBusCount()) return UnitError{kDomain, kAudioUnitErr_InvalidElement, "no such input bus"};
    if (!acceptableBusFormat(format))
        return UnitError{kDomain, kAudioUnitErr_FormatNotSupported, "the format is not supported"};
    inputFormat_ = format;
    return std::nullopt;
}

std::optional<UnitError> Lv2Unit::setOutputBusFormat(size_t bus, const StreamFormat& format) {
    if (bus >= outputBusCount()) return UnitError{kDomain, kAudioUnitErr_InvalidElement, "no such output bus"};
    if (!acceptableBusFormat(format))
        return UnitError{kDomain, kAudioUnitErr_FormatNotSupported, "the format is not supported"};
    outputFormat_ = format;
    return std::nullopt;
}

void Lv2Unit::setMaximumFramesToRender(uint32_t frames) {
    // Ignored while allocated, because the instances and their buffers are sized for the old
    // value. Zero is ignored too, and the earlier maximum stays.
    if (!allocated_.load(std::memory_order_relaxed) && frames > 0) maxFrames_ = frames;
}

void Lv2Unit::setNominalFramesToRender(uint32_t frames) {
    // Unlike the maximum, zero is accepted: it stands for a period the host does not know.
    if (!allocated_.load(std::memory_order_relaxed)) nominalFrames_ = frames;
}

std::optional<UnitError> Lv2Unit::allocateRenderResources() {
    if (allocated_.load(std::memory_order_relaxed)) return std::nullopt;
    // A unit without an input bus skips this, since its input format is not used.
    if (inputBusCount() && inputFormat_.sampleRate != outputFormat_.sampleRate)
        return UnitError{kDomain, kAudioUnitErr_FormatNotSupported, "the input and output sample rates differ"};
    const double rate = outputFormat_.sampleRate;
    // Existing instances are reused when nothing they were made with has changed. The nominal
    // length is compared after the cut to the maximum: going from 2048 to 4096 with a maximum of
    // 1024 gives 1024 both times, so nothing is rebuilt.
    if (instances_.empty() || trapped_.load(std::memory_order_acquire) || rate != instanceRate_ ||
        maxFrames_ != instanceMaxFrames_ || int32_t(std::min(nominalFrames_, maxFrames_)) != optNominalBlock_) {
        // The sample rate and block lengths are fixed when an LV2 plug-in is instantiated, so the
        // instances are made here, on the caller's (main) thread, once they are known. A rebuild
        // for other ones keeps what the plug-in held; the old instances were activated and
        // deactivated before they go.
        // A trapped instance is not asked for its state: the control values carry over alone.
        const std::optional<FullState> kept =
            instances_.empty() || trapped_.load(std::memory_order_acquire) ? std::nullopt : fullState();
        {
            // This scope ends before setFullState, and fullState ran before it, because both lock
            // the same mutex and it is not recursive. On an error the unit stays unallocated, and
            // render keeps returning an error.
            std::lock_guard lock(world_.lilvMutex());
            if (auto error = makeInstances(rate, maxFrames_)) return error;
        }
        // The result can be ignored: the new instances already hold the staged control values, so
        // a refused state loses the plug-in's own data but not its parameters.
        if (kept) setFullState(*kept);
    }
    {
        std::lock_guard exclusive(world_.workThread().workMutex());
        for (auto& inst : instances_) {
            lilv_instance_activate(inst->lilv);
            inst->activated = true;
        }
    }
    // Stored last, with release order: a render that reads true with acquire also sees the
    // finished and activated instances.
    allocated_.store(true, std::memory_order_release);
    return std::nullopt;
}

void Lv2Unit::deallocateRenderResources() {
    // The exchange makes a second call do nothing, so an instance is not deactivated twice when
    // the destructor follows the host's own call.
    if (!allocated_.exchange(false)) return;
    std::lock_guard exclusive(world_.workThread().workMutex());
    for (auto& inst : instances_)
        if (!inst->trapped.load(std::memory_order_acquire)) lilv_instance_deactivate(inst->lilv);
}

// [SECTION] Render

// Real-time: no allocation, locks or I/O.
OSStatus Lv2Unit::render(uint32_t frameCount, int64_t outputBus, audio::AudioBufferList* outputData,
                         const PullInputBlock* pullInput) {
    if (!allocated_.load(std::memory_order_acquire)) return kAudioUnitErr_Uninitialized;
    if (outputBus != 0) return kAudioUnitErr_InvalidElement;
    // The port buffers hold instanceMaxFrames_ samples and the plug-in was given that limit in its
    // options, so a longer block would run past their end.
    if (frameCount > instanceMaxFrames_) return kAudioUnitErr_TooManyFramesToProcess;
    if (!outputData) return kAudioUnitErr_NoConnection;
    const dispatch::Reclaimer::Pass pass(passes_);
    // The pass has to be open before this flag is read. In the other order, a restore could raise
    // the flag and find no pass to wait for, while this render had already seen it down and went
    // on into run().
    if (restoring_.load(std::memory_order_relaxed)) return kAudioUnitErr_CannotDoInCurrentContext;
    // An instance trapped in an earlier run: the unit stays silent until it is made again.
    if (trapped_.load(std::memory_order_relaxed)) return kAudioUnitErr_Uninitialized;

    Instance& a = *instances_[0];
    Instance* b = instances_.size() > 1 ? instances_[1].get() : nullptr;  // the right side of a dual-mono pair
    // A dual-mono pair uses the same port index in two instances; otherwise both sides are ports
    // of the first instance. With one input and two outputs inR stays null, and the right channel
    // of the input is not used.
    float* inL = audioIns_.empty() ? nullptr : a.samples[audioIns_[0]].data();
    float* inR = b ? b->samples[audioIns_[0]].data() : audioIns_.size() > 1 ? a.samples[audioIns_[1]].data() : nullptr;
    if (inL)
        if (const OSStatus status = pullInputInto(inL, inR, frameCount, pullInput); status != noErr) return status;

    if (!runInstances(frameCount)) return kAudioUnitErr_Uninitialized;
    // Cleared after both instances have run, so that each half of a dual-mono pair receives the
    // same events.
    pendingMIDICount_ = 0;
    // The editor reads control outputs from here, never from the buffer run() writes into.
    for (uint32_t i = 0; i < ports_.size(); ++i)
        if (ports_[i].kind == PortKind::controlOut) staged_[i].store(a.controls[i], std::memory_order_relaxed);

    // A single output in a single instance serves both sides, because outR falls back to outL.
    float* outL = a.samples[audioOuts_[0]].data();
    float* outR = b ? b->samples[audioOuts_[0]].data() : audioOuts_.size() > 1 ? a.samples[audioOuts_[1]].data() : outL;
    // A host that passes one buffer gets the left side alone, and buffers beyond the second are
    // left as they are.
    const uint32_t buffers = std::min<uint32_t>(outputData->numberBuffers, 2);
    if (buffers >= 1) writeChannel(outputData->buffers[0], outL, frameCount);
    if (buffers >= 2) writeChannel(outputData->buffers[1], outR, frameCount);
    return noErr;
}

// Real-time: the input pulled into the left input port's buffer and the right one's, if any.
OSStatus Lv2Unit::pullInputInto(float* inL, float* inR, uint32_t frameCount, const PullInputBlock* pullInput) {
    if (!pullInput || !pullInput->pull) return kAudioUnitErr_NoConnection;
    // Sizes are in bytes, four for each float: 512 frames make 2048. Without a right input port,
    // silence_ takes the right channel as scratch space, so the supplier still has somewhere to
    // write it.
    audio::AudioBuffer pulled[2] = {{1, frameCount * 4, inL}, {1, frameCount * 4, inR ? inR : silence_.data()}};
    audio::AudioBufferList list{inputFormat_.channelsPerFrame >= 2 ? 2u : 1u, pulled};
    const OSStatus status = pullInput->pull(pullInput->context, frameCount, 0, &list);
    if (status != noErr) {
        std::fill_n(silence_.data(), frameCount, 0.0f);
        return status;
    }
    // The supplier may have pointed the buffers at its own memory; read through them.
    readChannel(pulled[0], inL, frameCount);
    if (inR) {
        // The count is read again after the pull, since a supplier may lower it. With one buffer
        // left, or a mono input format from the start, the right side gets a copy of the left.
        if (list.numberBuffers >= 2)
            readChannel(pulled[1], inR, frameCount);
        else
            std::copy_n(inL, frameCount, inR);
    }
    std::fill_n(silence_.data(), frameCount, 0.0f);  // in case the supplier wrote into it
    return noErr;
}

// Real-time: each instance run with the staged controls and this block's atoms; false when one
// trapped.
bool Lv2Unit::runInstances(uint32_t frameCount) {
    for (auto& inst : instances_) {
        // Values are taken over once per block and instance, so a parameter set during run()
        // reaches the plug-in with the next block and not halfway through this one.
        for (uint32_t i = 0; i < ports_.size(); ++i)
            if (ports_[i].kind == PortKind::controlIn) inst->controls[i] = staged_[i].load(std::memory_order_relaxed);
        prepareAtoms(*inst);
        inst->worker->beginRun();
        if (!runGuarded(inst->lilv, frameCount)) {
            // Its responses and end_run are not delivered either: the instance is never called again.
            inst->trapped.store(true, std::memory_order_release);
            // The instance's own flag tells freeInstances which one to abandon. The unit's flag
            // makes later renders return early and the next allocateRenderResources build new
            // instances. A trap in the first instance leaves the second one unrun for this block.
            trapped_.store(true, std::memory_order_release);
            return false;
        }
        inst->worker->endRun();
    }
    return true;
}

// [SECTION] State

std::optional<FullState> Lv2Unit::fullState() const {
    auto* self = const_cast<Lv2Unit*>(this);
    // Callers must not hold lilvMutex themselves. Without an instance there is no state to ask
    // for, so a unit that was never allocated returns none here, even when its parameters were
    // set.
    std::lock_guard lock(self->world_.lilvMutex());
    const LilvPlugin* plugin = self->world_.plugin(uri_);
    if (!plugin || instances_.empty()) return std::nullopt;
    UridMap& urids = self->world_.urids();
    struct Ctx {
        const Lv2Unit* unit;
        // lilv reads each value through the pointer getValue returns, so the values need memory
        // that lasts until the state is built. One slot per port keeps a later value from
        // overwriting an earlier one.
        std::vector<float> values;
        LV2_URID floatType;
    } ctx{this, std::vector<float>(ports_.size()), urids.map(LV2_ATOM__Float)};
    auto getValue = [](const char* symbol, void* user, uint32_t* size, uint32_t* type) -> const void* {
        auto* c = static_cast<Ctx*>(user);
        const auto index = c->unit->portIndex(symbol);
        if (!index || c->unit->ports_[*index].kind != PortKind::controlIn) {
            *size = *type = 0;
            return nullptr;
        }
        c->values[*index] = c->unit->staged_[*index].load(std::memory_order_relaxed);
        *size = sizeof(float);
        *type = c->floatType;
        return &c->values[*index];
    };
    // The first instance speaks for a dual-mono pair: both run with the same controls, and
    // setFullState restores the text into both.
    LilvState* state = lilv_state_new_from_instance(
        plugin, instances_[0]->lilv, urids.mapFeature(), nullptr, nullptr, nullptr, nullptr, getValue, &ctx,
        LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, instances_[0]->featureList.data());
    if (!state) return std::nullopt;
    char* text = lilv_state_to_string(self->world_.lilv(), urids.mapFeature(), urids.unmapFeature(), state,
                                      "urn:tavrel:state", nullptr);
    lilv_state_free(state);
    if (!text) return std::nullopt;
    // The text is copied into the map before lilv_free releases lilv's own buffer.
    FullState out{{kStatePluginKey, uri_}, {kStateKey, text}};
    lilv_free(text);
    return out;
}

bool Lv2Unit::setFullState(const FullState& full) {
    const auto pluginIt = full.find(kStatePluginKey);
    const auto stateIt = full.find(kStateKey);
    // These cheap tests come before the lock: a state without both keys, or saved from another
    // plug-in, is turned down without waiting for lilv.
    if (pluginIt == full.end() || stateIt == full.end() || pluginIt->second != uri_) return false;
    std::lock_guard lock(world_.lilvMutex());
    // A state may come from another process: it may name no file outside the plug-in's bundle.
    const LilvPlugin* plugin = world_.plugin(uri_);
    if (!plugin) return false;
    std::vector<std::filesystem::path> roots;
    if (char* bundle = lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_bundle_uri(plugin)), nullptr)) {
        roots.emplace_back(bundle);
        lilv_free(bundle);
    }
    // Tested on the raw text, before lilv parses it and before the plug-in could open a file it
    // names.
    if (auto outside = lv2StateFileOutside(stateIt->second, roots)) {
        log::linef("LV2", "state for %s refused: it names %s, outside the plug-in's bundle", uri_.c_str(),
                   outside->c_str());
        return false;
    }
    UridMap& urids = world_.urids();
    LilvState* state = lilv_state_new_from_string(world_.lilv(), urids.mapFeature(), stateIt->second.c_str());
    if (!state) return false;
    const LilvNode* stateURI = lilv_state_get_plugin_uri(state);
    // The URI inside the text is compared as well, because the map's plug-in key and the text are
    // separate entries and can disagree.
    if (!stateURI || uri_ != lilv_node_as_uri(stateURI) || instances_.empty()) {
        lilv_state_free(state);
        return false;
    }
    struct Ctx {
        Lv2Unit* unit;
        LV2_URID floatType, doubleType, intType;
    } ctx{this, urids.map(LV2_ATOM__Float), urids.map(LV2_ATOM__Double), urids.map(LV2_ATOM__Int)};
    auto setValue = [](const char* symbol, void* user, const void* value, uint32_t size, uint32_t type) {
        auto* c = static_cast<Ctx*>(user);
        const auto index = c->unit->portIndex(symbol);
        // A symbol the plug-in does not have, or one that is not a control input, is skipped; the
        // rest of the state still applies.
        if (!index || c->unit->ports_[*index].kind != PortKind::controlIn) return;
        float v;
        // Type and size must both match before the pointer is read. An int of 3 becomes 3.0f, and
        // a value of a type not listed here leaves the parameter as it was.
        if (type == c->floatType && size == sizeof(float))
            v = *static_cast<const float*>(value);
        else if (type == c->doubleType && size == sizeof(double))
            v = float(*static_cast<const double*>(value));
        else if (type == c->intType && size == sizeof(int32_t))
            v = float(*static_cast<const int32_t*>(value));
        else
            return;
        // Goes through the normal setter, so a saved value outside the port's range is clamped and
        // NaN is dropped: 3 on a port of 0 to 2 is staged as 2.
        c->unit->setParameterValue(*index, v);
    };
    // A plug-in's restore may not run concurrently with run(): renders meanwhile return an error
    // and their host passes the input dry. One stalled inside run() makes the restore fail.
    restoring_.store(true, std::memory_order_relaxed);
    // The flag is raised before the mark is taken: renders that start later turn back at the flag,
    // and the wait is for those already under way.
    const bool clear = passes_.waitPassed(passes_.mark(), kRestoreWaitSeconds);
    // The same text goes into both halves of a dual-mono pair. If the wait ran out, nothing has
    // changed: setValue is called from lilv_state_restore alone, so the staged values are still
    // the old ones too.
    if (clear)
        for (auto& inst : instances_)
            lilv_state_restore(state, inst->lilv, setValue, &ctx, 0, inst->featureList.data());
    restoring_.store(false, std::memory_order_release);
    lilv_state_free(state);
    if (!clear)
        log::linef("LV2", "state for %s not restored: the audio thread is stuck inside the plug-in", uri_.c_str());
    return clear;
}

}  // namespace tavrel::units
