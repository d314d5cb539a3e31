#pragma once
// LV2 plug-ins as v3 components: the lilv world, the URID map every plug-in shares, the codes
// that name each plug-in and the table that maps a code back to its URI.
//
// [x] listing: effects 'aufx', effects taking MIDI 'aumf', instruments 'aumu'
// [x] codes: sub-type from the plug-in URI, manufacturer from its project or author, 32-bit
//     FNV-1a, collisions re-hashed with a counter in URI order
// [x] host features: URID map/unmap, options (block lengths, sample rate), bounded block
//     length, worker, log; a plug-in needing anything else is listed but does not load
// [x] plug-in UIs: platform/editors shows their X11 UIs through suil
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <lilv/lilv.h>
#include <lv2/urid/urid.h>

#include "platform/units/ComponentManager.h"
#include "platform/units/Lv2Worker.h"

namespace tavrel::units {

// A URI node owned for a scope: the classes and properties asked about while reading plug-ins.
class LilvUri {
public:
    LilvUri(LilvWorld* world, const char* uri) : node_(lilv_new_uri(world, uri)) {}
    ~LilvUri() { lilv_node_free(node_); }
    LilvUri(const LilvUri&) = delete;
    LilvUri& operator=(const LilvUri&) = delete;
    operator const LilvNode*() const { return node_; }

private:
    LilvNode* node_;
};

// URIs to integers and back, for every plug-in of the process. Thread-safe.
class UridMap {
public:
    UridMap();
    LV2_URID map(const char* uri);
    const char* unmap(LV2_URID urid);
    LV2_URID_Map* mapFeature() { return &map_; }
    LV2_URID_Unmap* unmapFeature() { return &unmap_; }

private:
    std::mutex mutex_;
    std::unordered_map<std::string, LV2_URID> ids_;
    std::deque<std::string> uris_;  // index = urid − 1; a deque keeps the strings in place
    LV2_URID_Map map_;
    LV2_URID_Unmap unmap_;
};

struct Lv2PluginEntry {
    std::string uri;
    ComponentRecord record;
    std::string missingFeature;  // a required feature the host lacks; empty when none
    // Bundle folders the plug-in's description and UIs come from, its own first (no trailing /).
    std::vector<std::string> bundles = {};
};

class Lv2World {
public:
    // Every bundle on the LV2 path, then `extraBundles` (directories).
    explicit Lv2World(const std::vector<std::string>& extraBundles = {});
    // No bundle yet: plug-ins are added one by one with adopt().
    struct Empty {};
    explicit Lv2World(Empty);
    ~Lv2World();
    Lv2World(const Lv2World&) = delete;
    Lv2World& operator=(const Lv2World&) = delete;

    static Lv2World& shared();
    // The world of the plug-ins a restore finds before the whole scan; lives for the process.
    static Lv2World& early();

    // Any thread: loads the bundles `remembered` names (those not loaded yet) and returns the
    // entry when its plug-in is there, in the same bundle, with the codes and names remembered.
    // None when the plug-in is not found there.
    std::optional<Lv2PluginEntry> adopt(const Lv2PluginEntry& remembered);

    const std::vector<Lv2PluginEntry>& plugins() const { return plugins_; }
    // The URI of the plug-in a saved component code names; empty when none does.
    std::string uriFor(const AudioComponentDescription& description) const;

    // Held while lilv's world is read or written (lilv is not thread-safe).
    std::mutex& lilvMutex() { return mutex_; }
    LilvWorld* lilv() { return world_; }
    const LilvPlugin* plugin(const std::string& uri);  // call with lilvMutex() held
    // Call with lilvMutex() held, before the plug-in's first instantiation: its library stays
    // loaded for the life of the process. lilv closes a library with its last instance, and a
    // library loaded again finds the GLib types, Qt application or one-time initialisation it
    // (or a toolkit it pulled in) registered the first time: ir.lv2 then crashes in its loader,
    // a-fluidsynth deadlocks in g_once_init_enter, Qt plug-ins crash.
    void keepLoaded(const LilvPlugin* plugin);
    // Any thread: an instance that trapped inside run() is never called again, not even to free
    // it; the world keeps it for the life of the process.
    void abandon(LilvInstance* instance);
    UridMap& urids() { return urids_; }
    // The one thread that does the work of every plug-in instance of this world.
    Lv2WorkThread& workThread() { return workThread_; }

    static bool hostProvides(const char* featureURI);

private:
    void scan();

    std::mutex mutex_;
    LilvWorld* world_ = nullptr;
    UridMap urids_;
    std::vector<Lv2PluginEntry> plugins_;
    std::set<std::string> keptLoaded_;     // library paths; guarded by mutex_
    std::set<std::string> loadedBundles_;  // by adopt(); guarded by mutex_
    std::mutex abandonedMutex_;
    std::vector<LilvInstance*> abandoned_;  // guarded by abandonedMutex_
    Lv2WorkThread workThread_;
};

// 32-bit FNV-1a; never 0, which matches anything in a component description.
uint32_t lv2Code(const std::string& text);

// The world's plug-ins as components of the manager; instantiating one makes an Lv2Unit.
std::vector<Component> lv2Components(Lv2World& world);

// The machine's LV2 plug-ins as components: the scan of Lv2World::shared(), the one world a
// process keeps, since a plug-in library is loaded once per process. Any thread; the first call
// scans (seconds with many installed).
std::vector<Component> installedLv2Components();

// main thread, before any other thread starts (it sets an environment variable). Qt-based
// plug-ins (padthv1, drumkv1) make a QApplication when instantiated, and Qt ends the process
// there when its platform cannot start: with no X display, in jalv as here. Unless the user
// chose a platform, Qt is told to use X11, whose windows the editor host embeds, and to fall
// back to drawing offscreen, so those plug-ins also run in a process without a display.
void preparePluginToolkits();

// main thread: scans the machine's LV2 plug-ins on the manager's scan thread (Lv2World::shared(),
// built there) and adds them to its catalogue. The scan takes seconds with many installed.
void loadLv2Catalogue(ComponentManager& manager);

}  // namespace tavrel::units
