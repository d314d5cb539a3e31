#pragma once
// A stand-in for the app's main queue in a benchmark: blocks posted from any thread wait until the
// benchmark's own thread runs them.
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace tavrel::bench {

struct MainQueue {
    std::mutex mutex;
    std::deque<std::function<void()>> blocks;
    void post(std::function<void()> block) {
        std::lock_guard lock(mutex);
        blocks.push_back(std::move(block));
    }
    // Runs what is posted, including what those blocks post, until none is left; unlocked while
    // a block runs.
    void runAll() {
        std::unique_lock lock(mutex);
        while (!blocks.empty()) {
            auto block = std::move(blocks.front());
            blocks.pop_front();
            lock.unlock();
            block();
            lock.lock();
        }
    }
};

}  // namespace tavrel::bench
