/*
 * Keeps the registered components in one list behind a mutex; a lookup takes the first match in
 * registration order. Slow work runs elsewhere: each catalogue load gets a scan thread, while one
 * worker takes early lookups and v3 instantiations from a job queue. An instantiation that finds
 * no match while the catalogue is not ready is parked among the waiters, and the end of the last
 * load, or a cancelled expectation, queues it again. Callbacks and factories run with the mutex
 * released, since they may call back into the manager.
 */
#include "platform/units/ComponentManager.h"

#include <algorithm>

#include "platform/units/Lv2Catalog.h"
#include "platform/units/SystemUnits.h"

namespace tavrel::units {

// The roles are not symmetric: only a zero in `m` is a wildcard. Flags count only in the bits the
// mask of `m` selects: with mask 6 and flags 2, a candidate with flags 3 matches (3 & 6 is 2) and
// one with flags 4 does not.
bool matches(const AudioComponentDescription& c, const AudioComponentDescription& m) {
    return (m.componentType == 0 || m.componentType == c.componentType) &&
           (m.componentSubType == 0 || m.componentSubType == c.componentSubType) &&
           (m.componentManufacturer == 0 || m.componentManufacturer == c.componentManufacturer) &&
           ((c.componentFlags & m.componentFlagsMask) == (m.componentFlags & m.componentFlagsMask));
}

// The worker uses the mutex and the queue as soon as it starts, so worker_ must stay the last
// member declared: members are initialised in that order.
ComponentManager::ComponentManager() : worker_([this] { workerLoop(); }) {}

ComponentManager::~ComponentManager() {
    std::vector<std::thread> scans;
    {
        // The handles are taken out so that the joins happen without the mutex, which the scans
        // need to finish.
        std::lock_guard lock(mutex_);
        scans.swap(scans_);
    }
    for (auto& t : scans) t.join();  // a finished scan may queue parked instantiations
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    jobsChanged_.notify_all();
    worker_.join();
}

ComponentManager& ComponentManager::shared() {
    static ComponentManager* manager = [] {
        auto* m = new ComponentManager();  // lives for the process: hosted units may outlive statics
        // Added before anyone else can see the manager, so the system's units come first and win
        // over a later component with the same codes.
        m->addComponents(systemUnitComponents());
        return m;
    }();
    return *manager;
}

void ComponentManager::addComponent(Component component) {
    std::lock_guard lock(mutex_);
    // Held by shared pointer, so what find() returns stays valid after the mutex is released and
    // while the list grows.
    components_.push_back(std::make_shared<const Component>(std::move(component)));
}

void ComponentManager::addComponents(std::vector<Component> components) {
    for (auto& c : components) addComponent(std::move(c));
}

std::vector<ComponentRecord> ComponentManager::components(const AudioComponentDescription& matching) const {
    std::lock_guard lock(mutex_);
    std::vector<ComponentRecord> out;
    for (const auto& c : components_)
        if (matches(c->record.description, matching)) out.push_back(c->record);
    return out;
}

std::shared_ptr<const Component> ComponentManager::find(const AudioComponentDescription& matching) const {
    for (const auto& c : components_)
        if (matches(c->record.description, matching)) return c;
    return nullptr;
}

std::optional<ComponentRecord> ComponentManager::findNext(const AudioComponentDescription& matching) const {
    std::lock_guard lock(mutex_);
    const auto c = find(matching);
    if (!c) return std::nullopt;
    return c->record;
}

OSStatus ComponentManager::instanceNew(const AudioComponentDescription& description,
                                       std::unique_ptr<AudioUnitV2>* instance) const {
    std::function<OSStatus(std::unique_ptr<AudioUnitV2>*)> make;
    {
        std::lock_guard lock(mutex_);
        const auto c = find(description);
        if (!c) return kAudioComponentErr_InstanceInvalidated;
        // The factory is copied out so that creating the unit does not hold up other users of the
        // registry.
        make = c->makeV2;
    }
    if (!make) return kAudioComponentErr_NotV2;
    return make(instance);
}

void ComponentManager::loadCatalogue(std::function<std::vector<Component>()> load) {
    std::lock_guard lock(mutex_);
    // Both changes happen under one lock; otherwise another thread could see neither an expected
    // nor a running load and take the catalogue as ready.
    catalogueExpected_ = false;
    ++catalogueLoads_;
    // A thread of its own: the worker stays free for the plug-ins a restore finds early.
    scans_.emplace_back([this, load = std::move(load)] {
        std::vector<Component> loaded = load ? load() : std::vector<Component>{};
        std::vector<std::function<void()>> waiters;
        {
            std::lock_guard lock(mutex_);
            for (auto& c : loaded) components_.push_back(std::make_shared<const Component>(std::move(c)));
            // The components were added under this same lock, so a released waiter finds them.
            // With two loads under way, the first to end takes the count from 2 to 1 and leaves
            // the waiters to the second.
            if (--catalogueLoads_ == 0 && !catalogueExpected_) waiters.swap(catalogueWaiters_);
        }
        for (auto& w : waiters) w();
        // The worker joins the finished scan: the process-wide manager is never destroyed, and a
        // thread left unjoined would be a leak.
        {
            std::lock_guard lock(mutex_);
            // The id is read here, on the scan thread itself. Its handle is already in scans_,
            // because loadCatalogue() holds the mutex until it has stored it.
            jobs_.push_back([this, id = std::this_thread::get_id()] { joinScan(id); });
        }
        jobsChanged_.notify_all();
    });
}

void ComponentManager::joinScan(std::thread::id id) {
    std::thread finished;
    {
        std::lock_guard lock(mutex_);
        const auto it =
            std::find_if(scans_.begin(), scans_.end(), [&](const std::thread& t) { return t.get_id() == id; });
        if (it == scans_.end()) return;  // the destructor took it
        finished = std::move(*it);
        scans_.erase(it);
    }
    finished.join();
}

void ComponentManager::setEarlyLookup(EarlyLookup lookup) {
    std::lock_guard lock(mutex_);
    earlyLookup_ = std::move(lookup);
}

void ComponentManager::findEarly(std::vector<AudioComponentDescription> wanted, std::function<void()> done) {
    {
        std::lock_guard lock(mutex_);
        if (!catalogueReadyLocked() && earlyLookup_) {
            jobs_.push_back([this, lookup = earlyLookup_, wanted = std::move(wanted), done = std::move(done)] {
                std::vector<Component> found = lookup(wanted);
                {
                    std::lock_guard lock(mutex_);
                    for (auto& c : found) components_.push_back(std::make_shared<const Component>(std::move(c)));
                }
                // Runs after the found components are registered, so an instantiation started from
                // `done` can match them.
                done();
            });
            jobsChanged_.notify_one();
            return;
        }
    }
    done();
}

void ComponentManager::expectCatalogue() {
    std::lock_guard lock(mutex_);
    // A running load already keeps the catalogue unready; a flag set now would outlast it and
    // leave the waiters parked.
    if (catalogueLoads_ == 0) catalogueExpected_ = true;
}

void ComponentManager::cancelExpectedCatalogue() {
    std::vector<std::function<void()>> waiters;
    {
        std::lock_guard lock(mutex_);
        if (!catalogueExpected_) return;
        catalogueExpected_ = false;
        // If a load is still running, its end releases the waiters instead.
        if (catalogueLoads_ == 0) waiters.swap(catalogueWaiters_);
    }
    for (auto& w : waiters) w();
}

bool ComponentManager::catalogueReady() const {
    std::lock_guard lock(mutex_);
    return catalogueReadyLocked();
}

void ComponentManager::whenCatalogueReady(std::function<void()> block) {
    {
        std::lock_guard lock(mutex_);
        if (!catalogueReadyLocked()) {
            // Checked and stored under one lock, so a load cannot end in between and miss this
            // block.
            catalogueWaiters_.push_back(std::move(block));
            return;
        }
    }
    block();
}

void ComponentManager::instantiateV3(const AudioComponentDescription& description, V3Completion completion) {
    std::lock_guard lock(mutex_);
    queueInstantiation(description, std::move(completion));
}

void ComponentManager::queueInstantiation(const AudioComponentDescription& description, V3Completion completion) {
    // Looked up when the job runs; one not registered yet waits for the catalogue scan.
    jobs_.push_back([this, description, completion = std::move(completion)]() mutable {
        std::shared_ptr<const Component> component;
        {
            std::lock_guard lock(mutex_);
            component = find(description);
            if (!component && !catalogueReadyLocked()) {
                // The completion moves on to the waiter, so this job must return without calling
                // it. The waiter queues a fresh job, which looks the component up again.
                catalogueWaiters_.push_back([this, description, completion = std::move(completion)]() mutable {
                    std::lock_guard lock(mutex_);
                    queueInstantiation(description, std::move(completion));
                });
                return;
            }
        }
        if (!component || !component->makeV3) {
            completion(nullptr, UnitError{"tavrel.units", -1, "no v3 audio component matches the description"});
            return;
        }
        V3Instantiation result = component->makeV3();
        // A factory that gives neither unit nor error still yields an error for the caller.
        if (!result.unit && !result.error)
            result.error = UnitError{"tavrel.units", -1, "the unit could not be created"};
        completion(std::move(result.unit), std::move(result.error));
    });
    jobsChanged_.notify_one();
}

void ComponentManager::workerLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        jobsChanged_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        // Stopping does not cut the queue short: with three jobs left, all three run before the
        // thread ends.
        if (jobs_.empty()) return;  // stopping, nothing left
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

}  // namespace tavrel::units
