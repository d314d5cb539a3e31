/*
 * Finds LV2 plug-ins through lilv and turns them into components for the manager. A full world
 * loads the bundles, sorts the plug-ins into instruments and effects, and gives them component
 * codes hashed from their URIs; the early world starts empty and loads only the bundles of
 * remembered entries. Each component keeps a copy of its entry and a reference to its world, so a
 * world has to outlive the components made from it. The full scan runs on the manager's scan
 * thread when started through the catalogue loader.
 */
#include "platform/units/Lv2Catalog.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <tuple>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/worker/worker.h>

#include "platform/units/Lv2Unit.h"

namespace tavrel::units {

// [SECTION] URID map

UridMap::UridMap() {
    // The C callbacks get `this` back through the handle, so the map must stay at one address
    // while a plug-in holds these structs.
    map_.handle = this;
    map_.map = [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*>(h)->map(uri); };
    unmap_.handle = this;
    unmap_.unmap = [](LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<UridMap*>(h)->unmap(id); };
}

LV2_URID UridMap::map(const char* uri) {
    if (!uri) return 0;
    std::lock_guard lock(mutex_);
    // Ids count up from 1 and 0 stays free for "no URI": the first URI gets 1, the second 2, and
    // mapping the first again still gives 1. unmap() subtracts the 1 to find the text.
    auto [it, added] = ids_.try_emplace(uri, LV2_URID(uris_.size() + 1));
    if (added) uris_.emplace_back(uri);
    return it->second;
}

const char* UridMap::unmap(LV2_URID urid) {
    std::lock_guard lock(mutex_);
    if (urid == 0 || urid > uris_.size()) return nullptr;
    return uris_[urid - 1].c_str();
}

// [SECTION] World and scan

uint32_t lv2Code(const std::string& text) {
    // A 32-bit FNV-1a hash, which depends on the text alone, so codes stay the same from run to
    // run.
    uint32_t h = 2166136261u;
    for (unsigned char c : text) {
        h ^= c;
        h *= 16777619u;
    }
    // 0 would act as a wildcard in matches(), so it is never given out as a code.
    return h ? h : 1;
}

bool Lv2World::hostProvides(const char* uri) {
    static const char* const provided[] = {
        LV2_URID__map,        LV2_URID__unmap, LV2_OPTIONS__options,    LV2_BUF_SIZE__boundedBlockLength,
        LV2_WORKER__schedule, LV2_LOG__log,    LV2_CORE__hardRTCapable, LV2_CORE__inPlaceBroken,
        LV2_CORE__isLive,
    };
    return std::any_of(std::begin(provided), std::end(provided),
                       [&](const char* p) { return std::strcmp(p, uri) == 0; });
}

namespace {

// lilv takes a bundle as a folder URI with its trailing slash.
void loadBundle(LilvWorld* world, const std::string& dir) {
    // An empty name stays empty instead of turning into "/", the root folder.
    const std::string path = dir.empty() || dir.back() == '/' ? dir : dir + "/";
    LilvNode* bundle = lilv_new_file_uri(world, nullptr, path.c_str());
    lilv_world_load_bundle(world, bundle);
    lilv_node_free(bundle);
}

}  // namespace

Lv2World::Lv2World(const std::vector<std::string>& extraBundles) : world_(lilv_world_new()) {
    // The installed bundles and the extra ones must all be loaded before scan(), which lists what
    // the world holds at that moment.
    lilv_world_load_all(world_);
    for (const auto& dir : extraBundles) loadBundle(world_, dir);
    scan();
}

// Loads and scans nothing; adopt() brings bundles in one by one.
Lv2World::Lv2World(Empty) : world_(lilv_world_new()) {}

Lv2World::~Lv2World() { lilv_world_free(world_); }

Lv2World& Lv2World::shared() {
    static Lv2World* world = new Lv2World();  // lives for the process, like the manager
    return *world;
}

Lv2World& Lv2World::early() {
    static Lv2World* world = new Lv2World(Empty{});  // its units live as long as any other
    return *world;
}

const LilvPlugin* Lv2World::plugin(const std::string& uri) {
    return lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), LilvUri(world_, uri.c_str()));
}

void Lv2World::keepLoaded(const LilvPlugin* plugin) {
    char* path = lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_library_uri(plugin)), nullptr);
    if (!path) return;
    // The path is noted first and taken out again if loading fails, so a later call retries; a
    // library already held is not opened a second time.
    if (keptLoaded_.insert(path).second) {
        // The handle is never closed; RTLD_NODELETE keeps the library even past lilv's dlclose.
        if (!dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) keptLoaded_.erase(path);
    }
    lilv_free(path);
}

void Lv2World::abandon(LilvInstance* instance) {
    // Has a mutex of its own, so handing over an instance does not wait for a scan or an adoption
    // that holds the other one.
    std::lock_guard lock(abandonedMutex_);
    abandoned_.push_back(instance);
}

// Compares all three codes exactly, with no wildcards, and leaves the flags out. The result is
// empty when no plug-in matches.
std::string Lv2World::uriFor(const AudioComponentDescription& d) const {
    for (const auto& p : plugins_) {
        const auto& r = p.record.description;
        if (r.componentType == d.componentType && r.componentSubType == d.componentSubType &&
            r.componentManufacturer == d.componentManufacturer)
            return p.uri;
    }
    return {};
}

namespace {

// Takes ownership of the node and accepts null, which gives an empty string. The text is copied
// before the node is freed, as it belongs to the node.
std::string takeString(LilvNode* node) {
    std::string s = node ? lilv_node_as_string(node) : "";
    lilv_node_free(node);
    return s;
}

// "file:///usr/lib/lv2/mda.lv2/" → "/usr/lib/lv2/mda.lv2"; a file's URI gives its folder.
std::string folderOf(const LilvNode* uri, bool isFile) {
    if (!uri || !lilv_node_is_uri(uri)) return {};
    char* parsed = lilv_file_uri_parse(lilv_node_as_uri(uri), nullptr);
    if (!parsed) return {};
    std::string path = parsed;
    lilv_free(parsed);
    // "/a/b.ttl" becomes "/a". A file directly under the root gives an empty string, which
    // bundlesOf() leaves out.
    if (isFile) path = path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The plug-in's own bundle first, then the folders of its other data files and of its UIs.
std::vector<std::string> bundlesOf(const LilvPlugin* p) {
    std::vector<std::string> out;
    auto add = [&](std::string folder) {
        // A folder is listed once, at its first place; data files mostly share the plug-in's own
        // bundle.
        if (!folder.empty() && std::find(out.begin(), out.end(), folder) == out.end()) out.push_back(std::move(folder));
    };
    add(folderOf(lilv_plugin_get_bundle_uri(p), false));
    const LilvNodes* data = lilv_plugin_get_data_uris(p);
    LILV_FOREACH(nodes, it, data) add(folderOf(lilv_nodes_get(data, it), true));
    LilvUIs* uis = lilv_plugin_get_uis(p);
    LILV_FOREACH(uis, it, uis) add(folderOf(lilv_ui_get_bundle_uri(lilv_uis_get(uis, it)), false));
    // The UI list belongs to the caller and is freed here; the data URIs belong to the plug-in and
    // are not.
    lilv_uis_free(uis);
    return out;
}

std::string missingFeatureOf(const LilvPlugin* p) {
    std::string missing;
    LilvNodes* required = lilv_plugin_get_required_features(p);
    LILV_FOREACH(nodes, r, required) {
        const char* uri = lilv_node_as_uri(lilv_nodes_get(required, r));
        if (!Lv2World::hostProvides(uri)) {
            // Copied into a string, since the URI is freed with the list below. The first
            // unsupported feature is enough to report.
            missing = uri;
            break;
        }
    }
    lilv_nodes_free(required);
    return missing;
}

}  // namespace

// Brings a plug-in from an earlier scan into this world without searching the others. The
// remembered entry is returned with its codes unchanged, so saved descriptions still match; only
// the missing feature is worked out anew. Nothing is returned when the plug-in is gone or now
// lives in another bundle, which leaves it to the full scan.
std::optional<Lv2PluginEntry> Lv2World::adopt(const Lv2PluginEntry& remembered) {
    if (remembered.bundles.empty()) return std::nullopt;
    std::lock_guard lock(mutex_);
    // Each folder is loaded once per world, even when several remembered plug-ins share it.
    for (const auto& dir : remembered.bundles)
        if (loadedBundles_.insert(dir).second) loadBundle(world_, dir);
    const LilvPlugin* p = plugin(remembered.uri);
    // The first remembered folder is compared because bundlesOf() puts the plug-in's own bundle
    // first.
    if (!p || folderOf(lilv_plugin_get_bundle_uri(p), false) != remembered.bundles.front()) return std::nullopt;
    Lv2PluginEntry entry = remembered;
    entry.missingFeature = missingFeatureOf(p);
    return entry;
}

namespace {

// The classes a scan sorts plug-ins by, made for one scan and freed with it.
struct ScanNodes {
    explicit ScanNodes(LilvWorld* w)
        : audioPort(w, LV2_CORE__AudioPort),
          inputPort(w, LV2_CORE__InputPort),
          atomPort(w, LV2_ATOM__AtomPort),
          midiEvent(w, LV2_MIDI__MidiEvent),
          doapName(w, "http://usefulinc.com/ns/doap#name") {}

    LilvUri audioPort, inputPort, atomPort, midiEvent, doapName;
};

// What a plug-in is offered as: an instrument (with audio out), an effect (audio in and out; with
// a MIDI input a music effect), or 0 for neither.
uint32_t componentTypeOf(const LilvPlugin* p, const ScanNodes& n) {
    int audioIn = 0, audioOut = 0;
    bool midiIn = false;
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports(p); ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(p, i);
        const bool in = lilv_port_is_a(p, port, n.inputPort);
        if (lilv_port_is_a(p, port, n.audioPort))
            (in ? audioIn : audioOut) += 1;
        else if (in && lilv_port_is_a(p, port, n.atomPort) && lilv_port_supports_event(p, port, n.midiEvent))
            midiIn = true;
    }
    const char* classURI = lilv_node_as_uri(lilv_plugin_class_get_uri(lilv_plugin_get_class(p)));
    // The instrument class is tested first, so a synth that also has audio inputs stays an
    // instrument. Otherwise two audio inputs, two outputs and a MIDI input make a music effect,
    // and a plug-in with outputs alone is left out.
    if (std::strcmp(classURI, LV2_CORE__InstrumentPlugin) == 0 && audioOut > 0) return kTypeMusicDevice;
    if (audioIn > 0 && audioOut > 0) return midiIn ? kTypeMusicEffect : kTypeEffect;
    return 0;
}

struct FoundPlugin {
    Lv2PluginEntry entry;
    std::string manufacturerKey;  // hashed into the manufacturer code
};

// A plug-in's entry before its codes: URI, name, maker, what it needs and where it lives.
FoundPlugin describePlugin(LilvWorld* world, const LilvPlugin* p, uint32_t type, const ScanNodes& n) {
    FoundPlugin f;
    f.entry.uri = lilv_node_as_uri(lilv_plugin_get_uri(p));
    f.entry.record.name = takeString(lilv_plugin_get_name(p));
    // Sub-type and manufacturer stay 0 until assignComponentCodes() fills them in.
    f.entry.record.description = {type, 0, 0, kComponentFlagIsV3AudioUnit, 0};
    LilvNode* project = lilv_plugin_get_project(p);
    const std::string author = takeString(lilv_plugin_get_author_name(p));
    std::string projectName;
    if (project) projectName = takeString(lilv_world_get(world, project, n.doapName, nullptr));
    // The project's URI is preferred to the author's name, so plug-ins of one project share a
    // manufacturer code. It is copied here because the project node is freed on the next line.
    f.manufacturerKey = project ? lilv_node_as_uri(project) : !author.empty() ? author : "lv2";
    lilv_node_free(project);
    f.entry.record.manufacturerName = !author.empty() ? author : !projectName.empty() ? projectName : "LV2";
    f.entry.missingFeature = missingFeatureOf(p);
    f.entry.bundles = bundlesOf(p);
    return f;
}

// Codes are given in URI order so that the same set of plug-ins always gets the same codes; a
// code already taken (by the system's own units too) is re-hashed with a counter.
void assignComponentCodes(std::vector<FoundPlugin>& found) {
    // The order decides which of two colliding plug-ins keeps its plain code, and lilv's own order
    // is not relied on for that.
    std::sort(found.begin(), found.end(),
              [](const FoundPlugin& a, const FoundPlugin& b) { return a.entry.uri < b.entry.uri; });
    std::set<std::tuple<uint32_t, uint32_t, uint32_t>> taken = {{kTypeEffect, kSubTypeDelay, kManufacturerSystem},
                                                                {kTypeEffect, kSubTypeReverb2, kManufacturerSystem}};
    for (auto& f : found) {
        auto& d = f.entry.record.description;
        d.componentManufacturer = lv2Code(f.manufacturerKey);
        d.componentSubType = lv2Code(f.entry.uri);
        // Only the sub-type changes on a clash: the hash of the URI with "#1" added is tried, then
        // "#2", until the triple is free. The manufacturer code stays common to the maker's
        // plug-ins.
        for (int n = 1; taken.count({d.componentType, d.componentSubType, d.componentManufacturer}); ++n)
            d.componentSubType = lv2Code(f.entry.uri + "#" + std::to_string(n));
        taken.insert({d.componentType, d.componentSubType, d.componentManufacturer});
    }
}

}  // namespace

void Lv2World::scan() {
    std::lock_guard lock(mutex_);
    std::vector<FoundPlugin> found;
    {
        // The class nodes belong to this world and are freed at the end of the block, well before
        // the world itself.
        const ScanNodes nodes(world_);
        const LilvPlugins* all = lilv_world_get_all_plugins(world_);
        LILV_FOREACH(plugins, it, all) {
            const LilvPlugin* p = lilv_plugins_get(all, it);
            const uint32_t type = componentTypeOf(p, nodes);
            if (!type) continue;  // neither an effect nor an instrument
            found.push_back(describePlugin(world_, p, type, nodes));
        }
    }
    // Codes need the whole set at once, so they are given after the loop and before the entries
    // move to the list.
    assignComponentCodes(found);
    for (auto& f : found) plugins_.push_back(std::move(f.entry));
}

// [SECTION] Components

std::vector<Component> lv2Components(Lv2World& world) {
    std::vector<Component> out;
    for (const auto& entry : world.plugins()) {
        Component c;
        c.record = entry.record;
        // The entry is captured by value because the factory runs later, on the manager's worker;
        // the world is captured by reference and must still exist then.
        c.makeV3 = [&world, entry] { return Lv2Unit::instantiate(world, entry); };
        out.push_back(std::move(c));
    }
    return out;
}

std::vector<Component> installedLv2Components() { return lv2Components(Lv2World::shared()); }

// Qt tries the listed platforms in order: X11 first, then drawing without a display. The last
// argument 0 keeps a value the user has already set. Qt reads the variable when its application
// object is created, so this has to run before that.
void preparePluginToolkits() { ::setenv("QT_QPA_PLATFORM", "xcb;offscreen", 0); }

// Passes the function without calling it, so the shared world is first built on the scan thread,
// unless something asked for it earlier.
void loadLv2Catalogue(ComponentManager& manager) { manager.loadCatalogue(installedLv2Components); }

}  // namespace tavrel::units
