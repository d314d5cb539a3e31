#pragma once
// The registry of installed components: listing by description, synchronous v2 instances,
// asynchronous v3 instantiation on a worker thread, a catalogue of installed plug-ins scanned on
// a thread of its own, so scanning them never holds up the first frame, and an early lookup of
// the plug-ins a saved chain names, so they load while the scan goes on.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/units/AudioComponent.h"
#include "platform/units/AudioUnitV2.h"
#include "platform/units/AudioUnitV3.h"

namespace tavrel::units {

struct V3Instantiation {
    std::shared_ptr<AudioUnitV3> unit;
    std::optional<UnitError> error;
};

// One registered component and how to make an instance of it.
struct Component {
    ComponentRecord record;
    std::function<OSStatus(std::unique_ptr<AudioUnitV2>*)> makeV2;  // v2 kind
    std::function<V3Instantiation()> makeV3;                        // v3 kind: runs on the worker
};

class ComponentManager {
public:
    ComponentManager();
    ~ComponentManager();  // finishes the instantiations already queued
    ComponentManager(const ComponentManager&) = delete;
    ComponentManager& operator=(const ComponentManager&) = delete;

    // The system's manager: the built-in units at once; the installed plug-ins once a caller
    // starts loading them (loadLv2Catalogue in Lv2Catalog.h).
    static ComponentManager& shared();

    // main thread: runs `load` on a scan thread and adds what it returns; an instantiation of a
    // component not registered yet waits for it. Until it is done the catalogue is not ready. A
    // manager whose catalogue was never loaded nor expected is ready.
    void loadCatalogue(std::function<std::vector<Component>()> load);

    // Finds the components named by saved descriptions without the whole catalogue (where each
    // was found last time); returns what it found, the rest is left to the catalogue. Runs on
    // the worker.
    using EarlyLookup = std::function<std::vector<Component>(const std::vector<AudioComponentDescription>&)>;
    // main thread, before any restore
    void setEarlyLookup(EarlyLookup lookup);
    // any thread: while the catalogue is not ready, looks `wanted` up early on the worker, adds
    // what it finds and then runs `done` there; at once on this thread when the catalogue is
    // ready or no early lookup is set.
    void findEarly(std::vector<AudioComponentDescription> wanted, std::function<void()> done);
    // main thread: a catalogue will be loaded later; until that load has finished the catalogue
    // is not ready, so nothing searches the built-in units alone for a saved plug-in.
    // cancelExpectedCatalogue() takes it back when no load will come.
    void expectCatalogue();
    void cancelExpectedCatalogue();
    // any thread
    bool catalogueReady() const;
    // any thread: runs `block` once the catalogue is ready: at once on this thread when it is,
    // else on the scan thread when the load ends.
    void whenCatalogueReady(std::function<void()> block);

    // main thread
    void addComponent(Component component);
    void addComponents(std::vector<Component> components);

    // main thread. Type, sub-type and manufacturer 0 match anything; registration order.
    std::vector<ComponentRecord> components(const AudioComponentDescription& matching) const;
    std::optional<ComponentRecord> findNext(const AudioComponentDescription& matching) const;

    // main thread: a v2 instance of the first component matching `description`.
    OSStatus instanceNew(const AudioComponentDescription& description, std::unique_ptr<AudioUnitV2>* instance) const;

    // any thread: instantiates the first matching v3 component on the worker thread; `completion`
    // is called there, exactly once, with the unit or the error.
    using V3Completion = std::function<void(std::shared_ptr<AudioUnitV3>, std::optional<UnitError>)>;
    void instantiateV3(const AudioComponentDescription& description, V3Completion completion);

private:
    // Callers hold mutex_.
    std::shared_ptr<const Component> find(const AudioComponentDescription& matching) const;
    bool catalogueReadyLocked() const { return catalogueLoads_ == 0 && !catalogueExpected_; }
    void queueInstantiation(const AudioComponentDescription& description, V3Completion completion);
    void workerLoop();
    // worker thread: joins the scan thread `id` once it has ended.
    void joinScan(std::thread::id id);

    mutable std::mutex mutex_;  // guards everything below but the threads
    EarlyLookup earlyLookup_;
    std::vector<std::shared_ptr<const Component>> components_;
    std::deque<std::function<void()>> jobs_;
    std::condition_variable jobsChanged_;
    bool stopping_ = false;
    int catalogueLoads_ = 0;          // loadCatalogue jobs queued or running
    bool catalogueExpected_ = false;  // expectCatalogue() called, loadCatalogue() not yet
    std::vector<std::function<void()>> catalogueWaiters_;
    std::vector<std::thread> scans_;  // joined by the worker when each ends (joinScan), else by the destructor
    std::thread worker_;
};

bool matches(const AudioComponentDescription& candidate, const AudioComponentDescription& matching);

}  // namespace tavrel::units
