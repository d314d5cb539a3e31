#pragma once
// A chain over a manager of fake units, with a main queue the test pumps.
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "Tavrel/engine/InputFXChain.h"
#include "platform/units/FakeUnits.h"
#include "platform/units/Lv2Catalog.h"

namespace tavrel::testing {

// The machine's plug-ins in the shared component manager (the app scans them after its first
// frame): scanned once per test program, waited for here.
inline void loadInstalledPlugins() {
    static const bool loaded = [] {
        auto& manager = units::ComponentManager::shared();
        units::loadLv2Catalogue(manager);
        std::promise<void> ready;
        manager.whenCatalogueReady([&] { ready.set_value(); });
        ready.get_future().wait();
        return true;
    }();
    (void)loaded;
}

class PumpedQueue {
public:
    InputFXChain::MainQueue poster() {
        return [this](std::function<void()> block) {
            std::lock_guard lock(mutex_);
            blocks_.push_back(std::move(block));
        };
    }
    // Runs queued blocks until `done` holds; false when it still does not after `timeout`, which
    // only guards against a hang and is generous for a loaded machine.
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            if (!runOne()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    void drainFor(std::chrono::milliseconds time) {
        pumpUntil([] { return false; }, time);
    }
    // Runs queued blocks until `count` blocks have run since the queue was made.
    bool pumpUntilRan(size_t count) {
        return pumpUntil([&] { return ran_.load() >= count; });
    }

private:
    bool runOne() {
        std::function<void()> block;
        {
            std::lock_guard lock(mutex_);
            if (blocks_.empty()) return false;
            block = std::move(blocks_.front());
            blocks_.pop_front();
        }
        block();
        ++ran_;
        return true;
    }
    std::mutex mutex_;
    std::deque<std::function<void()>> blocks_;
    std::atomic<size_t> ran_{0};
};

struct Stereo {
    std::vector<float> l, r;
};

inline Stereo constant(float l, float r, size_t n) { return {std::vector<float>(n, l), std::vector<float>(n, r)}; }

inline InputFXChain::ComponentInfo infoFor(const units::ComponentRecord& r) {
    return {std::to_string(r.description.componentType) + ":" + std::to_string(r.description.componentSubType) + ":" +
                std::to_string(r.description.componentManufacturer),
            r.name, r.manufacturerName, r.description};
}

struct ChainFixture {
    PumpedQueue queue;
    units::ComponentManager manager;
    std::unique_ptr<InputFXChain> chain;

    explicit ChainFixture(uint32_t maxFrames = 4096) {
        chain = std::make_unique<InputFXChain>(maxFrames, queue.poster(), manager);
    }
    // Registers a fake and returns its listing.
    InputFXChain::ComponentInfo add(const std::string& name, uint32_t subType, bool v3, units::FakeBehaviour b = {},
                                    std::shared_ptr<units::FakeProbe> probe = nullptr) {
        auto c = units::fakeComponent(name, subType, v3, b, std::move(probe));
        auto info = infoFor(c.record);
        manager.addComponent(std::move(c));
        return info;
    }
    // Loads and waits for the result; the message, none on success.
    std::optional<std::string> load(const InputFXChain::ComponentInfo& info, int slot) {
        bool done = false;
        std::optional<std::string> message;
        chain->load(info, slot, 48000, [&](std::optional<std::string> m) {
            message = std::move(m);
            done = true;
        });
        if (!queue.pumpUntil([&] { return done; })) return "timed out";
        return message;
    }
    Stereo render(Stereo in, uint32_t frames = 0) {
        chain->render(in.l.data(), in.r.data(), frames ? frames : uint32_t(in.l.size()));
        return in;
    }
};

}  // namespace tavrel::testing
